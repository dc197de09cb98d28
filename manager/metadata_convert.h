// The metadata conversion: per-clip field maps (MetadataExResult, the output
// of GetMetadataEx and GetDevelopSettingEx, and the asynchronous key 512) to
// {clip id: {field name: value}}. All calls need the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tasks/tasks.h"

// Builds {name: value} dictionaries from a record's field maps: the integer
// fields first, then the text fields, so a name in both ends with the text.
// The records of one result repeat the same names in the same order, so
// each distinct name becomes one unicode object, shared by every dictionary
// built here, and is found again by its position first.
class FieldDictBuilder {
 public:
  FieldDictBuilder() = default;
  ~FieldDictBuilder();
  FieldDictBuilder(const FieldDictBuilder&) = delete;
  FieldDictBuilder& operator=(const FieldDictBuilder&) = delete;

  // Maps from a name (std::u16string or std::u16string_view) to an int32_t
  // or a wide text; either may be null (no fields of that type). New
  // reference, or null with a Python error set.
  template <typename IntMap, typename TextMap>
  PyObject* Build(const IntMap* ints, const TextMap* texts) {
    PyObject* dict = PyDict_New();
    if (!dict) return nullptr;
    m_nNext = 0;
    bool ok = true;
    if (ints) {
      for (auto it = ints->begin(); ok && it != ints->end(); ++it)
        ok = Store(dict, it->first, IntValue(it->second));
    }
    if (texts) {
      for (auto it = texts->begin(); ok && it != texts->end(); ++it)
        ok = Store(dict, it->first, TextValue(it->second));
    }
    if (!ok) Py_CLEAR(dict);
    return dict;
  }
  // The same from key lists and the values at their positions:
  // int_at(i) the value of int_keys[i], text_at(i) that of text_keys[i].
  template <typename IntAt, typename TextAt>
  PyObject* Build(const std::vector<std::u16string_view>& int_keys, IntAt&& int_at,
                  const std::vector<std::u16string_view>& text_keys, TextAt&& text_at) {
    PyObject* dict = PyDict_New();
    if (!dict) return nullptr;
    m_nNext = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < int_keys.size(); ++i) ok = Store(dict, int_keys[i], IntValue(int_at(i)));
    for (size_t i = 0; ok && i < text_keys.size(); ++i)
      ok = Store(dict, text_keys[i], TextValue(text_at(i)));
    if (!ok) Py_CLEAR(dict);
    return dict;
  }

 private:
  static PyObject* IntValue(int32_t value);
  static PyObject* TextValue(std::u16string_view value);
  // Stores `value` (a new reference, possibly null) under the key `name`.
  bool Store(PyObject* dict, std::u16string_view name, PyObject* value);
  PyObject* Key(std::u16string_view name);  // borrowed, or null with an error

  std::vector<std::pair<std::u16string, PyObject*>> m_keys;
  size_t m_nNext = 0;  // where the next name of this record is expected
};

// One dictionary per id of `ids`, in list order, under the id: the clip's
// fields, or an empty dictionary for a clip without any. None for a null
// output or null ids. New reference, or null with a Python error set.
PyObject* MetadataToPython(const MetadataExResult* output, const IdList* ids);
// The same, then deletes the output.
PyObject* TakeMetadataOutput(MetadataExResult* output, const IdList* ids);
