/*
 * Keeps one process-wide map from address to its current registration, and uses it to decide
 * whether a caller holding an address, type and serial may still reach the object. Registering
 * hands out a serial. EnterCall and LeaveCall then bracket each use with a count, and Destroy
 * either removes an idle entry or marks a busy one for the last LeaveCall to remove. One mutex
 * guards the map and the serial counter, while the destroyers sit in a separate atomic table that
 * is read without it.
 */
#include "module/live_objects.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
  NativeType type;
  live_objects::Serial serial;
  uint32_t calls;        // calls in progress using the object
  bool destroy_pending;  // destroyed when `calls` drops to 0
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, Entry> entries;
  // Incremented before use, so the first registration gets 1, and never wound back when entries
  // are erased.
  live_objects::Serial last_serial = 0;
};

// Never destroyed: pointer objects may be collected during interpreter exit,
// after static destructors would have run.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// Static storage starts these null, so a type has no destroyer until SetDestroyer stores one.
std::atomic<live_objects::Destroyer> g_destroyers[kNativeTypeCount];

bool Matches(const Entry& e, NativeType type, live_objects::Serial serial) {
  // A pending entry fails here, so IsLive, EnterCall and a second Destroy refuse an object that
  // still exists.
  return e.type == type && e.serial == serial && !e.destroy_pending;
}

void RunDestroyer(NativeType type, const void* address) {
  live_objects::Destroyer destroy = g_destroyers[static_cast<int>(type)].load();
  if (destroy) destroy(const_cast<void*>(address));
}

}  // namespace

const char* NativeTypeName(NativeType type) {
  switch (type) {
#define DBACCESS_NATIVE_TYPE_NAME(id, cls, name) \
  case NativeType::k##id:                        \
    return name;
    DBACCESS_NATIVE_TYPES(DBACCESS_NATIVE_TYPE_NAME)
#undef DBACCESS_NATIVE_TYPE_NAME
  }
  return "?";
}

namespace live_objects {

Serial RegisterNew(const void* address, NativeType type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Serial serial = ++r.last_serial;
  r.entries[address] = Entry{type, serial, 0, false};
  return serial;
}

Serial Register(const void* address, NativeType type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(address);
  if (it != r.entries.end() && it->second.type == type && !it->second.destroy_pending)
    return it->second.serial;
  Serial serial = ++r.last_serial;
  r.entries[address] = Entry{type, serial, 0, false};
  return serial;
}

void Unregister(const void* address) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.erase(address);
}

bool IsLive(const void* address, NativeType type, Serial serial) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(address);
  return it != r.entries.end() && Matches(it->second, type, serial);
}

bool EnterCall(const void* address, NativeType type, Serial serial) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(address);
  if (it == r.entries.end() || !Matches(it->second, type, serial)) return false;
  ++it->second.calls;
  return true;
}

void LeaveCall(const void* address, Serial serial) {
  NativeType type;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(address);
    // Unregistered meanwhile (its owner destroyed it): nothing left to do.
    if (it == r.entries.end() || it->second.serial != serial) return;
    Entry& e = it->second;
    // The test keeps an unmatched leave from wrapping the unsigned count.
    if (e.calls > 0) --e.calls;
    if (e.calls > 0 || !e.destroy_pending) return;
    type = e.type;
    // Erased under the lock, so no other thread can find the entry and run the destroyer again.
    r.entries.erase(it);
  }
  RunDestroyer(type, address);
}

void SetDestroyer(NativeType type, Destroyer destroyer) {
  g_destroyers[static_cast<int>(type)].store(destroyer);
}

void Destroy(const void* address, NativeType type, Serial serial) {
  // Checked before anything is marked, so an object without a destroyer stays reachable.
  if (!g_destroyers[static_cast<int>(type)].load()) return;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(address);
    if (it == r.entries.end() || !Matches(it->second, type, serial)) return;
    if (it->second.calls > 0) {
      // With calls at 2, the first LeaveCall drops it to 1 and returns; the second reaches 0 and
      // destroys.
      it->second.destroy_pending = true;
      return;
    }
    r.entries.erase(it);
  }
  // The mutex is not recursive, so a destroyer that ends up in Unregister would deadlock if it
  // were still held.
  RunDestroyer(type, address);
}

}  // namespace live_objects
