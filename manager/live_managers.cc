#include "manager/live_managers.h"

#include "manager/py_db_access_mgr.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace live_managers {
namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}
// Each live manager with the number of its birth, so that a manager made at
// the address of a deleted one is not taken for it.
std::unordered_map<PyDBAccessMgr*, uint64_t>& Managers() {
  static auto* map = new std::unordered_map<PyDBAccessMgr*, uint64_t>();  // never destroyed: used at exit
  return *map;
}
uint64_t g_nextBirth = 0;  // guarded by Mutex()
std::atomic<ForgetHook> g_hook{nullptr};

}  // namespace

void Add(PyDBAccessMgr* manager) {
  std::lock_guard<std::mutex> lock(Mutex());
  Managers()[manager] = ++g_nextBirth;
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
  // Destroying one manager can delete others (its callback held the last
  // reference to them), and a callback can make new ones: each round takes
  // one manager still alive and not yet destroyed here, so none is touched
  // after its deletion and each is destroyed once. The Python objects that
  // own the managers delete them later.
  std::unordered_set<uint64_t> done;
  for (;;) {
    PyDBAccessMgr* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      for (const auto& [manager, birth] : Managers()) {
        if (done.insert(birth).second) {
          next = manager;
          break;
        }
      }
    }
    if (!next) return;
    next->Destroy();
  }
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
