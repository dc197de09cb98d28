// LUT records and copying clip data.
#pragma once

#include <memory>

#include "manager/operation.h"
#include "manager/value_convert.h"
#include "module/py_compat.h"

namespace ops {
namespace luts {

// [id, isNew]; None without a result.
struct LutIDOut {
  static constexpr ResultText kResult = {
      "Optional[List[int]]",
      "[id, isNew]: the path's LUT id, isNew 1 for an id not yet used; None when the LUTs cannot be "
      "read"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    std::unique_ptr<LUTIDResult> result(static_cast<LUTIDResult*>(args.output.p));
    if (!result) Py_RETURN_NONE;
    return PackList({pycompat::IntFrom(result->nID), pycompat::IntFrom(result->nIsNew)});
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// The LUT's bytes; None when the read failed or the id has no row.
struct LutDataOut {
  static constexpr ResultText kResult = {"Optional[bytes]",
                                         "the LUT's bytes; None without the row or when it cannot be read"};
  static PyObject* Take(TaskArgs& args, int32_t) {
    std::unique_ptr<LUTDataResult> result(static_cast<LUTDataResult*>(args.output.p));
    if (!result || !result->pData) Py_RETURN_NONE;
    return pycompat::BytesFrom(result->pData.get(), result->nSize);
  }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

// id, FilePath, the size the caller states and the byte string. The size
// must not reach past the bytes: a larger or negative one refuses the call
// and nothing is written. None writes NULL data (with size 0).
struct LutWriteIn {
  using Record = LUTInfoInput;
  static bool Fill(Request<LUTInfoInput>& r, int32_t id, const char16_t* path, int32_t size,
                   ByteString data) {
    if (!data.Holds(size)) return false;
    r.input.nID = id;
    r.input.wstrFilePath = path ? path : u"";
    r.input.blob = {size, data.pData};
    return true;
  }
};

struct SetLutIn {
  using Record = SetLUTIDInput;
  static bool Fill(Request<SetLUTIDInput>& r, PyObject* ids, int32_t lut) {
    ListToIdList(ids, &r.input.ids);
    r.input.nLutID = lut;
    return true;
  }
};

struct RegionalIn {
  using Record = RegionalCopyInput;
  static bool Fill(Request<RegionalCopyInput>& r, int32_t from, int32_t to) {
    r.input = {from, to};
    return true;
  }
};

// None, also once the task ran.
struct NoneOut {
  static constexpr ResultText kResult = {"None", "None, also once the copy ran"};
  static PyObject* Take(TaskArgs&, int32_t) { Py_RETURN_NONE; }
  static PyObject* Failure() { Py_RETURN_NONE; }
};

}  // namespace luts

// Writers give 0 when their task failed (a statement that did not reach the
// file, a table that cannot be read, no database open), 1 when it ran.
using LutsOperations = OperationList<
    Op<"GenerateLUTID", "WCHAR * FilePath", "GenerateLUTID Task", &TaskGenerateLUTID, in::Text,
       luts::LutIDOut, kTaskPriorityHigh>,
    Op<"GetLUTFilePath", "int id", "GetLUTFilePath Task", &TaskGetLUTFilePath, in::Int, out::Text,
       kTaskPriorityHigh>,
    Op<"GetLUTInfo", "int id", "GetLUTInfo Task", &TaskGetLUTInfo, in::Int, luts::LutDataOut,
       kTaskPriorityHigh>,
    Op<"AddLUTInfo", "int id,WCHAR * FilePath,int size,char * data", "AddLUTInfo Task",
       &TaskAddLUTInfo, luts::LutWriteIn, out::Succeeded, kTaskPriorityHigh>,
    Op<"UpdateLUTInfo", "int id,WCHAR * FilePath,int size,char * data", "UpdateLUTInfo Task",
       &TaskUpdateLUTInfo, luts::LutWriteIn, out::Succeeded, kTaskPriorityHigh>,
    Op<"SetLUTID", "PyObject * ids,int lutId", "SetLUTID Task", &TaskSetLUTID, luts::SetLutIn,
       out::Succeeded>,
    Op<"ClearUnusedLutInfo", "", "ClearUnusedLutInfo Task", &TaskClearUnusedLutInfo, in::None,
       out::Succeeded>,
    Op<"CopyRegionalDataFromOtherVideo", "int fromVideoID,int toVideoID",
       "CopyRegionalDataFromOtherVideo Task", &TaskCopyRegionalDataFromOtherVideo,
       luts::RegionalIn, luts::NoneOut, kTaskPriorityHigh>>;

}  // namespace ops
