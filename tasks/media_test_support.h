// Shared fixture of the media and clip tests: a fresh catalogue, imports in
// one line, and a look at the file through a second connection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tasks/task_test_util.h"
#include "tasks/tasks.h"

namespace media_test {

using task_test::Inspector;
using task_test::RunTask;
using task_test::TaskRun;
using Column = std::vector<std::optional<std::string>>;

class CatalogueTest : public task_test::CatalogueTest {
 protected:
  // Runs SQL on the catalogue through the task's own connection.
  void Write(const std::string& sql) {
    ASSERT_EQ(m_db->WriteSQLCommand(sql.c_str()), S_OK) << sql;
  }

  // The new clip id; 0 when the import failed (status 1).
  int32_t Import(const std::u16string& path, const std::u16string& name,
                 const FieldValueSet& metadata = {}, bool library = false) {
    ImportVideoInput in{path, name, metadata, library ? 1 : 0};
    TaskRun run = RunTask(&TaskImportVideoIntoDB, m_db.get(), &in);
    EXPECT_EQ(run.status, run.args.output.n != 0 ? kTaskOk : kTaskFailed);
    return run.args.output.n;
  }
  int32_t ImportLibrary(const std::u16string& path, const std::u16string& name,
                        const FieldValueSet& metadata = {}) {
    return Import(path, name, metadata, true);
  }

  void RunWithIds(TaskFn fn, std::vector<int32_t> ids) {
    IdList in{std::move(ids)};
    TaskRun run = RunTask(fn, m_db.get(), &in);
    EXPECT_EQ(run.status, kTaskOk);
    EXPECT_EQ(run.args.output.p, nullptr);
  }

  std::string Scalar(const std::string& sql) {
    std::optional<std::string> value = Inspect().Scalar(sql);
    return value ? *value : "<none>";
  }

};

inline std::string Str(int64_t value) { return std::to_string(value); }

}  // namespace media_test
