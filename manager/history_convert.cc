#include "manager/history_convert.h"

#include <memory>

#include "manager/async_call.h"
#include "manager/metadata_convert.h"
#include "module/py_compat.h"

namespace {

// The dictionary of one clip's steps.
PyObject* StepsToPython(const std::map<int32_t, HistoryStepFields>& steps,
                        FieldDictBuilder* fields) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  for (const auto& [step, values] : steps) {
    PyObject* key = pycompat::IntFrom(step);
    PyObject* value = fields->Build(&values.ints, &values.texts);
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
  const std::map<int32_t, HistoryStepFields> no_steps;
  for (int32_t id : ids->ids) {
    auto it = output->clips.find(id);
    PyObject* key = pycompat::IntFrom(id);
    PyObject* value = StepsToPython(it == output->clips.end() ? no_steps : it->second, &fields);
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
  std::unique_ptr<HistoryFieldResult> owned(output);
  return HistoryToPython(owned.get(), ids);
}
