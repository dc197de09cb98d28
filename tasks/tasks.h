// Catalogue operations: plain task functions over plain records.
//
// The manager zero-fills a TaskArgs, points pDB at its database and pInput at
// the operation's input record, queues the task function and, once it ran,
// reads `output`: either an output object the task allocated (ownership
// passes to the manager, which converts and deletes it) or a 32-bit result
// written in place. Task functions return 0 when the operation ran (also
// when it found nothing), 2 when an output object could not be allocated.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/zn_tiny_db.h"
#include "taskthread/db_access_thread_mgr.h"

struct TaskArgs {
  IZNTinyDB* pDB;        // the database worked on (the source of copies)
  IZNTinyDB* pTargetDB;  // destination of the copying operations, else null
  void* pInput;          // the operation's input record, or null
  union {
    void* p;             // an output object allocated by the task
    int32_t n;           // or a result written in place
  } output;
  uint32_t nFlags;       // METADATA_* mask and asynchronous-kind bits
};

// Task statuses.
constexpr int32_t kTaskOk = 0;
constexpr int32_t kTaskFailed = 1;
constexpr int32_t kTaskNoMemory = 2;

// Shared input and output records.
struct TextValue {
  std::u16string wstrText;
};
struct IntValue {
  int32_t nValue;
};
struct IdList {
  std::vector<int32_t> ids;
};

// Named values from a Python dictionary, one ordered map per value type,
// keyed by narrow ASCII field name.
struct FieldValueSet {
  std::map<std::string, std::string> narrowTexts;
  std::map<std::string, std::u16string> wideTexts;
  std::map<std::string, float> floats;
  std::map<std::string, int32_t> ints;

  // Narrow map first (converted from UTF-8), then the wide map; empty text
  // when neither has the name.
  std::u16string GetText(const std::string& name) const;
  float GetFloat(const std::string& name) const;  // 0 when absent
  int32_t GetInt(const std::string& name) const;  // 0 when absent
  bool empty() const {
    return narrowTexts.empty() && wideTexts.empty() && floats.empty() && ints.empty();
  }
};
