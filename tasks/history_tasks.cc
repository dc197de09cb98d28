// Develop history: the steps of ImageDevelopHistoryStep.
#include <new>

#include "platform/utf.h"
#include "tasks/field_columns.h"
#include "tasks/task_common.h"

namespace {

// By field index (PY_HISTORY_*).
constexpr FieldColumn kHistoryColumns[] = {
    {u"id_local", u"id_local"},
    {u"DateCreated", u"DateCreated"},
    {u"HasDevelopAdjustments", u"HasDevelopAdjustments"},
    {u"IsBlackWhite", u"IsBlackWhite"},
    {u"Formating", u"Formating"},
    {u"Name", u"Name"},
    {u"RelValueString", u"RelValueString"},
    {u"Text", u"Text"},
    {u"ValueString", u"ValueString"},
};
constexpr FieldCategory kHistoryFields = {0x60000000u, kHistoryColumns,
                                          sizeof(kHistoryColumns) / sizeof(kHistoryColumns[0])};

bool ListsIdLocal(const IdList& fields) {
  for (int32_t id : fields.ids) {
    if (id == kHistoryIdLocalField) return true;
  }
  return false;
}

}  // namespace

int32_t TaskAddHistoryStep(TaskArgs* args) {
  return WithDatabase(args, [&] {
    auto* step = InputOf<HistoryStep>(args);
    if (!step) return kTaskMissingObject;
    IZNTinyDB* db = args->pDB;
    const int32_t id = GetNextLocalID(db);
    if (id == -1) {
      args->output.n = -1;
      return kTaskOk;
    }
    // The tabs are part of the statement as the catalogue has always had it.
    HRESULT hr = db->WriteBoundCommand(
        BoundSql(u"INSERT INTO ImageDevelopHistoryStep (id_local, ImageID, HasDevelopAdjustments, "
                 u"IsBlackWhite, Text,\t\t\t\t\t\t\t\tFormating, Name, RelValueString, "
                 u"ValueString) VALUES (",
                 id, u", ", step->nImageID, u", ", step->nHasDevelopAdjustments, u", ",
                 step->nIsBlackWhite, u", ", Quoted{step->wstrText}, u", ",
                 Quoted{step->wstrFormating}, u", ", Quoted{step->wstrName}, u", ",
                 Quoted{step->wstrRelValueString}, u", ", Quoted{step->wstrValueString}, u")"));
    // The id is spent either way: a failed insert may have met a row that
    // already holds it. Handing it out would name another clip's step.
    SetLocalIDCounter(db, id);
    args->output.n = FAILED(hr) ? -1 : id;
    return kTaskOk;
  });
}

int32_t TaskReadHistory(TaskArgs* args) {
  return WithInput<ReadHistoryInput>(args, [&](ReadHistoryInput* in) {
    const bool with_text = in->bWithText != 0;
    // Read on every undo and redo: straight from the statement, by position.
    std::vector<HistoryStep> steps;
    steps.reserve(16);
    bool out_of_memory = false;
    auto fill = [&](int argc, char** values) {
      if (out_of_memory || argc < (with_text ? 6 : 5)) return;
      auto text = [&](int column, std::u16string* out) {
        if (values[column]) platform::AppendUtf8ToUtf16(values[column], out);
      };
      try {
        HistoryStep& step = steps.emplace_back();
        int column = 0;
        step.nIdLocal = CellInt(values[column++]);
        text(column++, &step.wstrFormating);
        text(column++, &step.wstrName);
        if (with_text) text(column++, &step.wstrText);
        text(column++, &step.wstrRelValueString);
        text(column++, &step.wstrValueString);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;  // the row callback must not throw
      }
    };
    HRESULT hr;
    if (with_text) {
      hr = ReadRows(args->pDB,
               BoundSql(u"SELECT id_local, Formating, Name, Text, RelValueString, ValueString FROM "
                        u"ImageDevelopHistoryStep WHERE ImageID = ",
                        in->nImageID),
               fill);
    } else {
      hr = ReadRows(args->pDB,
               BoundSql(u"SELECT id_local, Formating, Name, RelValueString, ValueString FROM "
                        u"ImageDevelopHistoryStep WHERE ImageID = ",
                        in->nImageID),
               fill);
    }
    if (out_of_memory) return kTaskNoMemory;
    if (FAILED(hr)) return kTaskFailed;  // unreadable is not "no steps"
    if (steps.empty()) return kTaskOk;
    return StoreOutput<HistoryStepList>(args,
                                        [&](HistoryStepList& list) { list.steps.swap(steps); });
  });
}

int32_t TaskReadHistoryEx(TaskArgs* args) {
  return WithInput<IdListPair>(args, [&](IdListPair* in) {
    std::u16string sql = u"SELECT ImageID ";
    AppendFieldColumns(&in->second, kHistoryFields, &sql);
    if (!ListsIdLocal(in->second)) sql.append(u", id_local");
    sql.append(u" FROM ImageDevelopHistoryStep WHERE ImageID IN ");
    FormatIdList(&in->first, &sql);
    // The step id is the key; index 0 is never a value.
    const std::vector<ReportedField> fields = ReportedFields(&in->second, kHistoryFields, 1);
    TaskQuery query(args->pDB, sql);
    if (FAILED(query.status())) return kTaskFailed;
    return StoreOutput<HistoryFieldResult>(args, [&](HistoryFieldResult& result) {
      const int32_t rows = query.RowCount();
      for (int32_t row = 0; row < rows; ++row) {
        HistoryStepFields& step =
            result.clips[query.Int(row, u"ImageID")][query.Int(row, u"id_local")];
        step.ints.clear();
        step.texts.clear();
        ReadFieldRow(query, row, fields, &step.ints, &step.texts);
      }
    });
  });
}

int32_t TaskGetHistoryTextByHistoryID(TaskArgs* args) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    TaskQuery query(args->pDB,
                    SqlText(u"SELECT ImageID, Text FROM ImageDevelopHistoryStep WHERE id_local = ",
                            in->nValue));
    if (!query.HasRows()) return query.NoRowStatus();
    // A result that cannot be allocated reads as a missing step.
    StoreOutput<HistoryTextResult>(args, [&](HistoryTextResult& result) {
      result.nImageID = query.Int(0, u"ImageID");
      result.wstrText = query.Text(0, u"Text");
    });
    return kTaskOk;
  });
}

int32_t TaskGetLatestHistoryTextByImageID(TaskArgs* args) {
  return WithInput<IntValue>(args, [&](IntValue* in) {
    // MAX over no rows is NULL, which leaves no row in the view.
    TaskQuery query(args->pDB,
                    SqlText(u"SELECT id_local, Text FROM ImageDevelopHistoryStep WHERE id_local = "
                            u"(SELECT MAX(id_local) FROM ImageDevelopHistoryStep WHERE ImageID = ",
                            in->nValue, u")"));
    if (FAILED(query.status())) return kTaskFailed;
    return StoreTextOutput(args, query.HasRows() ? query.Text(0, u"Text") : u"");
  });
}

int32_t TaskUpdateHistoryText(TaskArgs* args) {
  return WithInput<HistoryTextInput>(args, [&](HistoryTextInput* in) {
    IZNTinyDB* db = args->pDB;
    TaskQuery query(db, SqlText(u"SELECT Text FROM ImageDevelopHistoryStep WHERE id_local = ",
                                in->nHistoryID, u" AND ImageID = ", in->nImageID));
    if (!query.HasRows()) {
      args->output.n = 1;
      return kTaskOk;
    }
    db->WriteSQLCommand(SqlText(u"UPDATE ImageDevelopHistoryStep SET Text = ", Quoted{in->wstrText},
                                u" WHERE id_local = ", in->nHistoryID, u" AND ImageID = ",
                                in->nImageID)
                            .c_str());
    return kTaskOk;
  });
}

int32_t TaskUpdateLatestHistoryText(TaskArgs* args) {
  return WithInput<LatestHistoryTextInput>(args, [&](LatestHistoryTextInput* in) {
    IZNTinyDB* db = args->pDB;
    TaskQuery query(db, SqlText(u"SELECT id_local FROM ImageDevelopHistoryStep WHERE id_local = "
                                u"(SELECT MAX(id_local) FROM ImageDevelopHistoryStep WHERE ImageID = ",
                                in->nImageID, u")"));
    if (!query.HasRows()) {
      args->output.n = 1;
      return kTaskOk;
    }
    db->WriteSQLCommand(SqlText(u"UPDATE ImageDevelopHistoryStep SET Text = ", Quoted{in->wstrText},
                                u" WHERE id_local = ", query.Int(0, u"id_local"))
                            .c_str());
    return kTaskOk;
  });
}

int32_t TaskDeleteHistory(TaskArgs* args) {
  return WithInput<HistoryStepRef>(args, [&](HistoryStepRef* in) {
    args->pDB->WriteSQLCommand(SqlText(u"DELETE FROM ImageDevelopHistoryStep WHERE ImageID = ",
                                       in->nImageID, u" AND id_local > ", in->nHistoryID)
                                   .c_str());
    return kTaskOk;
  });
}

int32_t TaskDeleteUndoHistory(TaskArgs* args) {
  return WithInput<IdList>(args, [&](IdList* in) {
    IZNTinyDB* db = args->pDB;
    const std::vector<int32_t>& ids = in->ids;
    if (ids.empty()) return kTaskOk;
    auto current_step = [](int32_t id) {
      return SqlText(u"SELECT HistorySettingsID FROM ImageDevelopSetting WHERE ImageID = ", id);
    };
    // One view for the whole list; each statement is answered by an index
    // on ImageID, so the cost grows with the clips and their steps only.
    TaskQuery query(db, current_step(ids.front()));
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) query.Run(current_step(ids[i]));
      // No setting row (or no current step): the clip keeps its history.
      if (!query.HasRows()) continue;
      db->WriteSQLCommand(SqlText(u"DELETE FROM ImageDevelopHistoryStep WHERE ImageID = ", ids[i],
                                  u" AND id_local <> ", query.Int(0, u"HistorySettingsID"))
                              .c_str());
    }
    return kTaskOk;
  });
}
