/*
 * Turns the step records of a history read into nested Python dictionaries, clip by clip in the
 * order of the id list. The direct path takes ownership of the output and frees it after
 * conversion, while the asynchronous path registers a converter and a separate deleter for the
 * same shape.
 */
#include "manager/history_convert.h"

#include <memory>

#include "manager/async_call.h"
#include "manager/metadata_convert.h"
#include "module/py_compat.h"

namespace {

// The dictionary of one clip's steps, [first, last) of the output's steps.
PyObject* StepsToPython(const HistoryFieldResult& output, const HistoryFieldResult::Step* first,
                        const HistoryFieldResult::Step* last, FieldDictBuilder* fields) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  // An empty range skips the loop, so a clip without steps gets an empty dictionary.
  for (const HistoryFieldResult::Step* step = first; step != last; ++step) {
    PyObject* key = pycompat::IntFrom(step->nStep);
    PyObject* value = fields->Build(
        output.intKeys, [&](size_t i) { return output.Int(*step, i); }, output.textKeys,
        [&](size_t i) { return output.Text(*step, i); });
    // PyDict_SetItem takes its own references, so both local ones are dropped whether or not the
    // store worked.
    const bool ok = key && value && PyDict_SetItem(dict, key, value) == 0;
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (!ok) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

PyObject* ConvertHistory(void* output, const IdList* ids) {
  return HistoryToPython(static_cast<const HistoryFieldResult*>(output), ids);
}

// The asynchronous delivery under key 514 converts outputs of this shape.
const bool g_registered = [] {
  // The converter must leave the output alive, because freeing it is the job of the deleter
  // registered beside it.
  RegisterAsyncShape(AsyncOutputShape::kHistory, &ConvertHistory,
                     [](void* output) { delete static_cast<HistoryFieldResult*>(output); });
  return true;
}();

}  // namespace

PyObject* HistoryToPython(const HistoryFieldResult* output, const IdList* ids) {
  if (!output || !ids) Py_RETURN_NONE;
  PyObject* result = PyDict_New();
  if (!result) return nullptr;
  FieldDictBuilder fields;
  // An id listed twice is converted twice, and the second dictionary replaces the first under the
  // same key.
  for (int32_t id : ids->ids) {
    const auto [first, last] = output->StepsOf(id);
    PyObject* key = pycompat::IntFrom(id);
    PyObject* value = StepsToPython(*output, first, last, &fields);
    const bool ok = key && value && PyDict_SetItem(result, key, value) == 0;
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (!ok) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

PyObject* TakeHistoryOutput(HistoryFieldResult* output, const IdList* ids) {
  // Owning the output first frees it on each way out, including null ids and a failed conversion.
  std::unique_ptr<HistoryFieldResult> owned(output);
  return HistoryToPython(owned.get(), ids);
}
