// Develop history: the steps of ImageDevelopHistoryStep.
#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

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
    using List = HistoryStepList;
    const bool with_text = in->bWithText != 0;
    // The columns after id_local, in the order selected.
    static constexpr List::Field kWithText[] = {List::kFormating, List::kName, List::kText,
                                                List::kRelValueString, List::kValueString};
    static constexpr List::Field kWithoutText[] = {List::kFormating, List::kName,
                                                   List::kRelValueString, List::kValueString};
    const List::Field* fields = with_text ? kWithText : kWithoutText;
    const int texts = with_text ? 5 : 4;
    // Read on every undo and redo: straight from the statement, by position.
    List list;
    list.steps.reserve(64);
    list.wstrTexts.reserve(1024);
    bool out_of_memory = false;
    auto fill = [&](int argc, char** values) {
      if (out_of_memory || argc < texts + 1) return;
      try {
        List::Step& step = list.steps.emplace_back();
        step.nIdLocal = CellInt(values[0]);
        for (int i = 0; i < texts; ++i) {
          const List::Field field = fields[i];
          step.nBegin[field] = list.wstrTexts.size();
          if (values[i + 1]) platform::AppendUtf8ToUtf16(values[i + 1], &list.wstrTexts);
          step.nLength[field] = list.wstrTexts.size() - step.nBegin[field];
        }
        // Text not asked for: an empty text at the end of the others.
        if (!with_text) step.nBegin[List::kText] = list.wstrTexts.size();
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
    if (list.steps.empty()) return kTaskOk;
    return StoreOutput<List>(args, [&](List& out) { out = std::move(list); });
  });
}

namespace {

// Where ReadHistoryEx finds its values: the first result column of each
// name, as a view would look it up; -1 for a name the result lacks (read as
// 0 or an empty text).
struct ExLayout {
  int image = -1;
  int step = -1;
  std::vector<int> ints;   // by HistoryFieldResult::intKeys
  std::vector<int> texts;  // by HistoryFieldResult::textKeys
};

int ColumnNamed(const char16_t* column, int argc, char** names) {
  const std::string name = platform::Utf16ToUtf8(column);
  for (int i = 0; i < argc; ++i) {
    if (names[i] && name == names[i]) return i;
  }
  return -1;
}

}  // namespace

int32_t TaskReadHistoryEx(TaskArgs* args) {
  return WithInput<IdListPair>(args, [&](IdListPair* in) {
    std::u16string sql = u"SELECT ImageID ";
    AppendFieldColumns(&in->second, kHistoryFields, &sql);
    if (!ListsIdLocal(in->second)) sql.append(u", id_local");
    sql.append(u" FROM ImageDevelopHistoryStep WHERE ImageID IN ");
    FormatIdList(&in->first, &sql);
    // The step id is the key; index 0 is never a value. A later field of a
    // name replaces an earlier one of the same type.
    std::map<std::u16string_view, const char16_t*> int_columns, text_columns;
    for (const ReportedField& field : ReportedFields(&in->second, kHistoryFields, 1)) {
      (field.bText ? text_columns : int_columns)[field.pColumn->pwzKey] = field.pColumn->pwzColumn;
    }
    HistoryFieldResult result;
    {
      for (const auto& entry : int_columns) result.intKeys.push_back(entry.first);
      for (const auto& entry : text_columns) result.textKeys.push_back(entry.first);
      // 1,000 clips are some 10,000 rows: straight from the statement, into
      // flat arrays, sorted into clip and step order once at the end.
      ExLayout layout;
      bool named = false;
      bool out_of_memory = false;
      std::vector<HistoryFieldResult::Step> rows;
      auto cell_int = [](char** values, int at) { return at < 0 ? 0 : CellInt(values[at]); };
      const HRESULT read = ReadRows(args->pDB, sql, [&](int argc, char** values, char** names) {
        if (out_of_memory) return;
        try {
          if (!named) {
            named = true;
            layout.image = ColumnNamed(u"ImageID", argc, names);
            layout.step = ColumnNamed(u"id_local", argc, names);
            for (const auto& entry : int_columns)
              layout.ints.push_back(ColumnNamed(entry.second, argc, names));
            for (const auto& entry : text_columns)
              layout.texts.push_back(ColumnNamed(entry.second, argc, names));
          }
          rows.push_back({cell_int(values, layout.image), cell_int(values, layout.step), rows.size()});
          for (int at : layout.ints) result.ints.push_back(cell_int(values, at));
          for (int at : layout.texts) {
            result.textBegin.push_back(result.wstrTexts.size());
            if (at >= 0 && values[at]) platform::AppendUtf8ToUtf16(values[at], &result.wstrTexts);
            result.textLength.push_back(result.wstrTexts.size() - result.textBegin.back());
          }
        } catch (const std::bad_alloc&) {
          out_of_memory = true;  // the row callback must not throw
        }
      });
      if (out_of_memory) return kTaskNoMemory;
      // Unreadable is not "no steps".
      if (FAILED(read)) return kTaskFailed;
      // A later row of the same clip and step replaces an earlier one.
      std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.nClip != b.nClip ? a.nClip < b.nClip : a.nStep < b.nStep;
      });
      result.steps.reserve(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        const bool replaced = i + 1 < rows.size() && rows[i + 1].nClip == rows[i].nClip &&
                              rows[i + 1].nStep == rows[i].nStep;
        if (!replaced) result.steps.push_back(rows[i]);
      }
    }
    return StoreOutput<HistoryFieldResult>(args,
                                           [&](HistoryFieldResult& out) { out = std::move(result); });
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
    return FlagFailedWrite(
        args, db->WriteSQLCommand(SqlText(u"UPDATE ImageDevelopHistoryStep SET Text = ",
                                          Quoted{in->wstrText}, u" WHERE id_local = ",
                                          in->nHistoryID, u" AND ImageID = ", in->nImageID)
                                      .c_str()));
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
    return FlagFailedWrite(
        args, db->WriteSQLCommand(SqlText(u"UPDATE ImageDevelopHistoryStep SET Text = ",
                                          Quoted{in->wstrText}, u" WHERE id_local = ",
                                          query.Int(0, u"id_local"))
                                      .c_str()));
  });
}

int32_t TaskDeleteHistory(TaskArgs* args) {
  return WithInput<HistoryStepRef>(args, [&](HistoryStepRef* in) {
    return TaskStatusOf(args->pDB->WriteSQLCommand(
        SqlText(u"DELETE FROM ImageDevelopHistoryStep WHERE ImageID = ", in->nImageID,
                u" AND id_local > ", in->nHistoryID)
            .c_str()));
  });
}

int32_t TaskDeleteUndoHistory(TaskArgs* args) {
  return WithInput<IdList>(args, [&](IdList* in) {
    IZNTinyDB* db = args->pDB;
    const std::vector<int32_t>& ids = in->ids;
    if (ids.empty()) return kTaskOk;
    // Two statements per clip, each answered by an index on ImageID and
    // compiled once for the whole list: the cost grows with the clips and
    // their steps only.
    for (int32_t id : ids) {
      int32_t current = 0;
      // No setting row (or no current step): the clip keeps its history.
      if (ReadFirstInt(db,
                       BoundSql(u"SELECT HistorySettingsID FROM ImageDevelopSetting WHERE ImageID = ",
                                id),
                       &current) != Found::kYes) {
        continue;
      }
      db->WriteBoundCommand(BoundSql(u"DELETE FROM ImageDevelopHistoryStep WHERE ImageID = ", id,
                                     u" AND id_local <> ", current));
    }
    return kTaskOk;
  });
}
