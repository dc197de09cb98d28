// One entry per function of the module, in the order of the interface's
// table. Adding a function: its manager method, then one entry here (its
// module name, its argument types as the native prototype names them, the
// callable), then its forwarding method in python/PyDBAccessMgr.py.
#include "module/function_table.h"

#include "db/zn_tiny_db.h"
#include "manager/py_db_access_mgr.h"
#include "module/function_wrap.h"

namespace function_table {
namespace {

using fnwrap::Def;
using fnwrap::Function;
using fnwrap::Overloaded;
using fnwrap::Variant;

// A method of PyDBAccessMgr under its module name.
#define DBACCESS_MGR(method, types) \
  Def<Function<"PyDBAccessMgr_" #method, types, &PyDBAccessMgr::method>>()

PyMethodDef g_methods[] = {
    Def<Function<"InitSQLiteDllPath", "WCHAR *", &InitSQLiteDllPath>>(),

    Def<Overloaded<"new_PyDBAccessMgr", "PyDBAccessMgr",
                   Variant<"int,WCHAR const *,WCHAR const *",
                           &fnwrap::New<PyDBAccessMgr, int32_t, const char16_t*, const char16_t*>>,
                   Variant<"int,WCHAR const *", &fnwrap::New<PyDBAccessMgr, int32_t, const char16_t*>>,
                   Variant<"int", &fnwrap::New<PyDBAccessMgr, int32_t>>,
                   Variant<"", &fnwrap::New<PyDBAccessMgr>>>>(),
    Def<Function<"delete_PyDBAccessMgr", "PyDBAccessMgr *", &fnwrap::Delete<PyDBAccessMgr>>>(),
    DBACCESS_MGR(Destroy, ""),
    Def<Overloaded<"PyDBAccessMgr_CreateDB", "CreateDB",
                   Variant<"WCHAR *,int", &PyDBAccessMgr::CreateDB>,
                   Variant<"WCHAR *", +[](PyDBAccessMgr& m, const char16_t* path) {
                     return m.CreateDB(path);
                   }>>>(),
    DBACCESS_MGR(OpenDB, "WCHAR *"),
    DBACCESS_MGR(CloseDB, ""),
    DBACCESS_MGR(Sync, ""),
    DBACCESS_MGR(AsyncSync, ""),
    DBACCESS_MGR(SetPyCallback, "PyObject *"),
    DBACCESS_MGR(GetDBGUID, ""),
    DBACCESS_MGR(IsDBValid, ""),
    DBACCESS_MGR(UpdateDBCompatible, ""),

    DBACCESS_MGR(GetBackupDBPath, ""),
    DBACCESS_MGR(UpdateBackupDBPath, "WCHAR *"),
    DBACCESS_MGR(GetAllBookmarksFromDB, ""),
    DBACCESS_MGR(SetAllBookmarksToDB, "WCHAR *"),

    Def<Function<"PyDBAccessMgr_CallbackManger", "ULONG_PTR",
                 &PyDBAccessMgr::CallbackMangerFromAddress>>(),
    DBACCESS_MGR(GetPlaylistOrderList, ""),
    DBACCESS_MGR(SetPlaylistOrderList, "WCHAR *"),
    DBACCESS_MGR(GetPlaylistFocusID, ""),
    DBACCESS_MGR(SetPlaylistFocusID, "int"),
    DBACCESS_MGR(GetProductVersion, ""),
    DBACCESS_MGR(SetProductVersion, "WCHAR *"),
    DBACCESS_MGR(GetVCacheFilePath, ""),
    DBACCESS_MGR(SetVCacheFilePath, "WCHAR *"),
    DBACCESS_MGR(GetACacheFilePath, ""),
    DBACCESS_MGR(SetACacheFilePath, "WCHAR *"),
    DBACCESS_MGR(GetLibraryFocusID, ""),
    DBACCESS_MGR(SetLibraryFocusID, "int"),
    DBACCESS_MGR(GetIsPackedPrj, ""),
    DBACCESS_MGR(SetIsPackedPrj, "int"),
    DBACCESS_MGR(getDBAccessThreadMgr, ""),
    DBACCESS_MGR(GetIZNTinyDB, ""),
    DBACCESS_MGR(CreateNewIZNTinyDB, ""),

    DBACCESS_MGR(UpdateSettingData, "SETTING_TYPE,WCHAR *"),
    DBACCESS_MGR(GetSettingData, "SETTING_TYPE"),

    // The proxy layer's registration calls.
    Def<Function<"PyThumbnailInfo_swigregister", "PyObject *",
                 &fnwrap::RegisterClass<NativeType::kThumbnailInfo>>>(),
    Def<Function<"PyThumbnailInfoMgr_swigregister", "PyObject *",
                 &fnwrap::RegisterClass<NativeType::kThumbnailInfoMgr>>>(),
    Def<Function<"PyDBAccessMgr_swigregister", "PyObject *",
                 &fnwrap::RegisterClass<NativeType::kManager>>>(),
    {nullptr, nullptr, 0, nullptr}};

#undef DBACCESS_MGR

}  // namespace

PyMethodDef* Methods() { return g_methods; }

void InstallDestroyers() {
  // Through the virtual destructor, which runs Destroy first.
  live_objects::SetDestroyer(NativeType::kManager,
                             [](void* p) { delete static_cast<PyDBAccessMgr*>(p); });
}

}  // namespace function_table
