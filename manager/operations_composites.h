// Export, split, library copy and clean-up: several tasks on the database pair.
#pragma once

#include "manager/composite_ops.h"
#include "manager/operation.h"

namespace ops {

using CompositesOperations = OperationList<
    MgrFn<"SeparateDBByClip", "WCHAR * folder,WCHAR * extension,WCHAR * productVersion",
          &SeparateDBByClip,
          Says<"int", "1 when every clip has its file; 0 when a clip failed, there are no clips "
                      "or the manager is not ready">>,
    MgrFn<"ExportEffectDB", "WCHAR * folder,WCHAR * fileName,WCHAR * productVersion,INT VideoID",
          &ExportEffectDB, Says<"int", "1 when the file is written and closed, else 0">>,
    MgrFn<"ClearInvalidData",
          "PyObject * pyTrackingIDData,PyObject * pyMagicSelectIDData,"
          "PyObject * pySelectionMaskIDData,WCHAR * pwzDBFile",
          &ClearInvalidData,
          Says<"int", "1 after the clean-up; 0 when the manager is not ready, a map is missing or "
                      "of the wrong shape, or the file cannot be opened or committed">,
          Defaults<nullptr>>,
    MgrFn<"StopExportDB", "INT exportId", &StopExportDB,
          Says<"int", "1, whether or not an export of that id runs (one that runs stops)">>,
    MgrFn<"ExportWholeDB", "WCHAR * folder,WCHAR * fileName,INT exportId", &ExportWholeDB,
          Says<"int", "0 on success; -2147467259 (0x80004005) when the copy fails, the id is "
                      "already exporting or the manager is not ready, 0x11000 when the file "
                      "cannot be made, 0x11002 when it cannot be closed">>,
    MgrFn<"CopyLibrayVideoDB", "WCHAR * path", &CopyLibrayVideoDB,
          Says<"int", "1 after the copy; 0 when the file is missing, invalid or cannot be "
                      "opened, the copy fails or the manager is not ready">>>;

}  // namespace ops
