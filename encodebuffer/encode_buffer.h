// The buffer allocator component: encoded images travel in IEncodeBuffer
// objects that an allocator creates.
//
// A buffer is a reference-counted block of bytes whose size is fixed when it
// is allocated. Whoever holds a reference may read it; the bytes are written
// between Lock and Unlock, and hold nothing defined before the first write. The allocator is itself reference counted and is
// only needed to create buffers: buffers outlive it.
//
// Reference counts are atomic, so references may be dropped on any thread;
// the bytes themselves are not guarded (one writer, while locked).
#pragma once

#include <cstdint>

#include "platform/status.h"

class IEncodeBuffer {
 public:
  virtual uint32_t AddRef() = 0;
  // Drops one reference; the buffer is destroyed with the last. Returns the
  // references left.
  virtual uint32_t Release() = 0;
  // Gives the address of the bytes for writing `nSize` of them. E_POINTER
  // for a null `ppData`; E_INVALIDARG when `nSize` is negative or larger
  // than the buffer; E_FAIL while already locked. On failure *ppData is null.
  virtual HRESULT Lock(int32_t nSize, uint8_t** ppData) = 0;
  // Ends the write begun by Lock; E_FAIL when not locked.
  virtual HRESULT Unlock() = 0;
  // The size in bytes given at allocation.
  virtual int32_t GetSize() = 0;
  // The address of the bytes; never null, also for a buffer of size 0.
  virtual const uint8_t* GetData() = 0;

 protected:
  ~IEncodeBuffer() = default;
};

class IEncodeBufferAllocator {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // A new buffer of `nSize` bytes holding one reference, in
  // *ppBuffer. E_POINTER for a null `ppBuffer`, E_INVALIDARG for a negative
  // size, E_OUTOFMEMORY when the bytes cannot be allocated; *ppBuffer is
  // null on failure.
  virtual HRESULT allocateEncodeBuffer(int32_t nSize, IEncodeBuffer** ppBuffer) = 0;
  // A new buffer, holding one reference, whose bytes are the `nSize` bytes at
  // `pData` instead of a copy of them: a reader that already holds the image
  // in a block of its own hands it over. The block must be writable and
  // reachable by nobody else; the buffer gives it back with
  // pfnFree(pContext) when it is destroyed. The errors of
  // allocateEncodeBuffer (E_POINTER also for a null `pData` or `pfnFree`);
  // on failure nothing is taken over.
  virtual HRESULT adoptEncodeBuffer(uint8_t* pData, int32_t nSize, void (*pfnFree)(void*),
                                    void* pContext, IEncodeBuffer** ppBuffer) = 0;

 protected:
  ~IEncodeBufferAllocator() = default;
};

// Creates the allocator (the component's creation), holding one reference,
// in *ppAllocator; E_POINTER for null, E_OUTOFMEMORY when it cannot be made.
HRESULT CreateEncodeBufferAllocator(IEncodeBufferAllocator** ppAllocator);

namespace encodebuffer {

// A buffer of `nSize` bytes holding a copy of `data`, one reference; null
// when memory runs out or the size is negative. For the binding layer's
// new_IEncodeBuffer, without an allocator.
IEncodeBuffer* NewBufferWithCopy(const void* data, int32_t nSize);

// Called with the address of every buffer as it is destroyed (the binding
// layer forgets pointer objects naming it). Null removes the hook.
typedef void (*DestroyHook)(const IEncodeBuffer* buffer);
void SetDestroyHook(DestroyHook hook);

// Buffers that exist now, process-wide.
int64_t LiveBufferCount();

// Test hooks: make the next `count` allocator creations, or allocations,
// fail as if memory had run out.
void TEST_FailAllocatorCreations(int count);
void TEST_FailAllocations(int count);

}  // namespace encodebuffer
