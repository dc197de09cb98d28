// The metadata conversion: per-clip field maps (MetadataExResult, the output
// of GetMetadataEx and GetDevelopSettingEx, and the asynchronous key 512) to
// {clip id: {field name: value}}. All calls need the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tasks/tasks.h"

// Builds {name: value} dictionaries from a record's field maps: the integer
// fields first, then the text fields, so a name in both ends with the text.
// The records of one result repeat the same names, so each distinct name
// becomes one unicode object, shared by every dictionary built here.
class FieldDictBuilder {
 public:
  FieldDictBuilder() = default;
  ~FieldDictBuilder();
  FieldDictBuilder(const FieldDictBuilder&) = delete;
  FieldDictBuilder& operator=(const FieldDictBuilder&) = delete;

  // Either map may be null (no fields of that type). New reference, or null
  // with a Python error set.
  PyObject* Build(const std::map<std::u16string, int32_t>* ints,
                  const std::map<std::u16string, std::u16string>* texts);

 private:
  PyObject* Key(const std::u16string& name);  // borrowed, or null with an error

  std::map<std::u16string, PyObject*, std::less<>> m_keys;
};

// One dictionary per id of `ids`, in list order, under the id: the clip's
// fields, or an empty dictionary for a clip without any. None for a null
// output or null ids. New reference, or null with a Python error set.
PyObject* MetadataToPython(const MetadataExResult* output, const IdList* ids);
// The same, then deletes the output.
PyObject* TakeMetadataOutput(MetadataExResult* output, const IdList* ids);
