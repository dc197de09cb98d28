#include "manager/live_managers.h"

#include "manager/py_db_access_mgr.h"

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace live_managers {
namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<PyDBAccessMgr*>& Managers() {
  static auto* set = new std::unordered_set<PyDBAccessMgr*>();  // never destroyed: used at exit
  return *set;
}
std::atomic<ForgetHook> g_hook{nullptr};

}  // namespace

void Add(PyDBAccessMgr* manager) {
  std::lock_guard<std::mutex> lock(Mutex());
  Managers().insert(manager);
}

void Remove(PyDBAccessMgr* manager) {
  std::lock_guard<std::mutex> lock(Mutex());
  Managers().erase(manager);
}

bool IsLive(PyDBAccessMgr* manager) {
  std::lock_guard<std::mutex> lock(Mutex());
  return Managers().count(manager) != 0;
}

void DestroyAll() {
  std::vector<PyDBAccessMgr*> managers;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    managers.assign(Managers().begin(), Managers().end());
  }
  // Destroy only: the Python objects that own the managers delete them later.
  for (PyDBAccessMgr* m : managers) m->Destroy();
}

void SetForgetHook(ForgetHook hook) { g_hook.store(hook); }

void ForgetNativeObject(PyDBAccessMgr*, void* native_object) {
  ForgetHook hook = g_hook.load();
  if (hook && native_object) hook(native_object);
}

void ForgetNativeObjects(PyDBAccessMgr* manager) {
  ForgetNativeObject(manager, manager->GetIZNTinyDB());
  ForgetNativeObject(manager, manager->getDBAccessThreadMgr());
}

}  // namespace live_managers
