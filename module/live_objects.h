// The native objects Python may name, process-wide.
//
// A pointer object handed to Python records the address, the type and the
// serial under which the object was registered here. It reaches the object
// only while that same registration is live: once an object is destroyed (or
// its owner stops lending it) every pointer object naming it is refused, and
// an object later built at the same address gets a new serial, so old
// pointer objects never reach it.
//
// Calls in progress hold their objects: destroying an object that a call is
// using (another thread's call while it waits with the interpreter lock
// released, or a callback running inside a call) only makes it unreachable;
// it is destroyed when the last such call returns.
//
// Thread-safe.
#pragma once

#include <cstdint>

class CDBAccessThreadMgr;
class IZNTinyDB;
class IEncodeBuffer;
class PyDBAccessMgr;
class PyThumbnailInfo;
class PyThumbnailInfoMgr;

// The registered class types: id, C++ class, the name Python sees.
#define DBACCESS_NATIVE_TYPES(X)                               \
  X(ThreadMgr, CDBAccessThreadMgr, "CDBAccessThreadMgr *")     \
  X(TinyDB, IZNTinyDB, "IZNTinyDB *")                          \
  X(EncodeBuffer, IEncodeBuffer, "IEncodeBuffer *")            \
  X(Manager, PyDBAccessMgr, "PyDBAccessMgr *")                 \
  X(ThumbnailInfo, PyThumbnailInfo, "PyThumbnailInfo *")       \
  X(ThumbnailInfoMgr, PyThumbnailInfoMgr, "PyThumbnailInfoMgr *")

enum class NativeType : uint8_t {
#define DBACCESS_NATIVE_TYPE_ID(id, cls, name) k##id,
  DBACCESS_NATIVE_TYPES(DBACCESS_NATIVE_TYPE_ID)
#undef DBACCESS_NATIVE_TYPE_ID
};
constexpr int kNativeTypeCount = 0
#define DBACCESS_NATIVE_TYPE_COUNT(id, cls, name) +1
    DBACCESS_NATIVE_TYPES(DBACCESS_NATIVE_TYPE_COUNT)
#undef DBACCESS_NATIVE_TYPE_COUNT
    ;

// "PyDBAccessMgr *" and so on.
const char* NativeTypeName(NativeType type);

// NativeTypeOf<PyDBAccessMgr>::value == NativeType::kManager; undefined for
// classes that are not registered.
template <typename T>
struct NativeTypeOf;
#define DBACCESS_NATIVE_TYPE_OF(id, cls, name)                     \
  template <>                                                      \
  struct NativeTypeOf<cls> {                                       \
    static constexpr NativeType value = NativeType::k##id;         \
    static constexpr const char* kName = name;                     \
  };
DBACCESS_NATIVE_TYPES(DBACCESS_NATIVE_TYPE_OF)
#undef DBACCESS_NATIVE_TYPE_OF

namespace live_objects {

// Identifies one registration; 0 is never used.
typedef uint64_t Serial;

// An object just created for Python: replaces any registration at the address.
Serial RegisterNew(const void* address, NativeType type);
// An object its owner lends to Python (the manager's database and thread
// manager): keeps the current serial when the address is already live with
// this type, so repeated returns name the same object.
Serial Register(const void* address, NativeType type);
// The object is gone, or its owner no longer lends it. Unknown addresses are
// ignored. The manager calls this (through its forget hook) for the objects
// it lent before it destroys or replaces them.
void Unregister(const void* address);
// True while the registration is live and not waiting to be destroyed.
bool IsLive(const void* address, NativeType type, Serial serial);

// Marks a call in progress on the object; false (nothing marked) when the
// registration is not live. Pair every true with LeaveCall.
bool EnterCall(const void* address, NativeType type, Serial serial);
// Ends a call; runs a destruction that waited for it.
void LeaveCall(const void* address, Serial serial);

// How a type's objects are destroyed from Python (delete_*, or an owned
// pointer object being collected). Types without one are never destroyed
// from Python: their owner does it.
typedef void (*Destroyer)(void* address);
void SetDestroyer(NativeType type, Destroyer destroyer);
// Destroys the object of a live registration with its type's destroyer:
// unreachable at once, destroyed now or when the last call on it returns.
// Does nothing for a registration that is not live, or a type without a
// destroyer. The destroyer runs without the registry's lock held.
void Destroy(const void* address, NativeType type, Serial serial);

}  // namespace live_objects
