// Export, split, library copy and clean-up: several tasks on the database pair.
#pragma once

#include "manager/composite_ops.h"
#include "manager/operation.h"

namespace ops {

using CompositesOperations = OperationList<
    MgrFn<"SeparateDBByClip", "WCHAR * folder,WCHAR * extension,WCHAR * productVersion",
          &SeparateDBByClip>,
    MgrFn<"ExportEffectDB", "WCHAR * folder,WCHAR * fileName,WCHAR * productVersion,INT VideoID",
          &ExportEffectDB>,
    MgrFn<"ClearInvalidData",
          "PyObject * pyTrackingIDData,PyObject * pyMagicSelectIDData,"
          "PyObject * pySelectionMaskIDData,WCHAR * pwzDBFile",
          &ClearInvalidData, Defaults<nullptr>>,
    MgrFn<"StopExportDB", "INT exportId", &StopExportDB>,
    MgrFn<"ExportWholeDB", "WCHAR * folder,WCHAR * fileName,INT exportId", &ExportWholeDB>,
    MgrFn<"CopyLibrayVideoDB", "WCHAR * path", &CopyLibrayVideoDB>>;

}  // namespace ops
