/*
 * Makes reference-counted byte buffers for encoded images, and the allocator that hands them out.
 * A buffer either keeps its bytes right behind itself in one allocation or takes over a caller's
 * block together with the function that gives it back; Lock, Unlock and Release treat both alike.
 * The last Release runs Destroy, which calls the process-wide hook, lowers the live count, frees
 * the object and then returns an adopted block. Buffers keep no link to their allocator, so either
 * may go first.
 */
#include "encodebuffer/encode_buffer.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

std::atomic<encodebuffer::DestroyHook> g_destroyHook{nullptr};
// Raised in the CEncodeBuffer constructor and lowered in Destroy, so it covers both kinds of
// buffer.
std::atomic<int64_t> g_liveBuffers{0};
std::atomic<int> g_failCreations{0};
// Shared by allocateEncodeBuffer and adoptEncodeBuffer; NewBufferWithCopy does not consult it.
std::atomic<int> g_failAllocations{0};

// True when a test asked for this call to fail (and counts it down).
bool TakeInjectedFailure(std::atomic<int>& counter) {
  // A failed exchange reloads `n`, so the loop retries with the current count and stops at 0. With
  // a count of 2 and three callers at once, exactly two get true.
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// The bytes follow the object in the same allocation (one allocation per
// thumbnail), or are a block taken over from whoever read them.
class CEncodeBuffer final : public IEncodeBuffer {
 public:
  static CEncodeBuffer* Create(int32_t nSize) {
    if (nSize < 0) return nullptr;
    // Even for size 0 the object itself is allocated, so the address just past it is never null.
    void* memory = ::operator new(sizeof(CEncodeBuffer) + static_cast<size_t>(nSize), std::nothrow);
    if (!memory) return nullptr;
    auto* buffer = new (memory) CEncodeBuffer(nSize);
    buffer->m_pBytes = reinterpret_cast<uint8_t*>(buffer + 1);
    return buffer;
  }

  // Checks nothing itself; adoptEncodeBuffer has tested the arguments. On null the block still
  // belongs to the caller.
  static CEncodeBuffer* Adopt(uint8_t* pData, int32_t nSize, void (*pfnFree)(void*),
                              void* pContext) {
    void* memory = ::operator new(sizeof(CEncodeBuffer), std::nothrow);
    if (!memory) return nullptr;
    auto* buffer = new (memory) CEncodeBuffer(nSize);
    buffer->m_pBytes = pData;
    buffer->m_pfnFree = pfnFree;
    buffer->m_pFreeContext = pContext;
    return buffer;
  }

  uint32_t AddRef() override { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32_t Release() override {
    // Acquire-release makes what other threads did before dropping their references visible to the
    // one that destroys. The result is kept in a local because the object may be gone by the
    // return.
    uint32_t left = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) Destroy();
    return left;
  }

  HRESULT Lock(int32_t nSize, uint8_t** ppData) override {
    if (!ppData) return E_POINTER;
    *ppData = nullptr;
    if (nSize < 0 || nSize > m_nSize) return E_INVALIDARG;
    // Comes after the size check, so a refused size does not leave the buffer locked. exchange
    // returns the old state, so of two callers only one gets the lock.
    if (m_bLocked.exchange(true)) return E_FAIL;
    *ppData = Bytes();
    return S_OK;
  }

  HRESULT Unlock() override { return m_bLocked.exchange(false) ? S_OK : E_FAIL; }

  int32_t GetSize() override { return m_nSize; }
  const uint8_t* GetData() override { return Bytes(); }

 private:
  // The bytes are left as they are: every buffer is written before anyone
  // reads it (the thumbnail manager copies the image in or releases the
  // buffer), and a second pass over each image costs as much as the copy.
  explicit CEncodeBuffer(int32_t nSize) : m_nSize(nSize) {
    g_liveBuffers.fetch_add(1, std::memory_order_relaxed);
  }
  ~CEncodeBuffer() = default;

  uint8_t* Bytes() { return m_pBytes; }

  void Destroy() {
    // Told before the memory goes, so nothing can name a reused address.
    encodebuffer::DestroyHook hook = g_destroyHook.load();
    if (hook) hook(this);
    g_liveBuffers.fetch_sub(1, std::memory_order_relaxed);
    // Copied out first, because the members are gone once the object is deleted. The block goes
    // back last, when the buffer no longer exists.
    void (*pfnFree)(void*) = m_pfnFree;
    void* context = m_pFreeContext;
    this->~CEncodeBuffer();
    ::operator delete(static_cast<void*>(this));
    if (pfnFree) pfnFree(context);
  }

  std::atomic<uint32_t> m_nRef{1};
  const int32_t m_nSize;
  std::atomic<bool> m_bLocked{false};
  // Points just past this object or at an adopted block. Deleting the object frees the first kind;
  // the second needs m_pfnFree.
  uint8_t* m_pBytes = nullptr;
  void (*m_pfnFree)(void*) = nullptr;  // set for a block taken over
  void* m_pFreeContext = nullptr;
};

class CEncodeBufferAllocator final : public IEncodeBufferAllocator {
 public:
  uint32_t AddRef() override { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT allocateEncodeBuffer(int32_t nSize, IEncodeBuffer** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    if (nSize < 0) return E_INVALIDARG;
    // Bad arguments have already returned, so they do not use up an injected failure.
    if (TakeInjectedFailure(g_failAllocations)) return E_OUTOFMEMORY;
    *ppBuffer = CEncodeBuffer::Create(nSize);
    return *ppBuffer ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT adoptEncodeBuffer(uint8_t* pData, int32_t nSize, void (*pfnFree)(void*), void* pContext,
                            IEncodeBuffer** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    if (!pData || !pfnFree) return E_POINTER;
    if (nSize < 0) return E_INVALIDARG;
    if (TakeInjectedFailure(g_failAllocations)) return E_OUTOFMEMORY;
    *ppBuffer = CEncodeBuffer::Adopt(pData, nSize, pfnFree, pContext);
    return *ppBuffer ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::atomic<uint32_t> m_nRef{1};
};

}  // namespace

HRESULT CreateEncodeBufferAllocator(IEncodeBufferAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  if (TakeInjectedFailure(g_failCreations)) return E_OUTOFMEMORY;
  *ppAllocator = new (std::nothrow) CEncodeBufferAllocator();
  return *ppAllocator ? S_OK : E_OUTOFMEMORY;
}

namespace encodebuffer {

// Null `data` is accepted only with size 0, and memcpy is then skipped because it may not be given
// a null pointer. Lock cannot find the new buffer locked, as nobody else has its address yet.
IEncodeBuffer* NewBufferWithCopy(const void* data, int32_t nSize) {
  if (nSize < 0 || (nSize > 0 && !data)) return nullptr;
  CEncodeBuffer* buffer = CEncodeBuffer::Create(nSize);
  if (!buffer) return nullptr;
  uint8_t* bytes = nullptr;
  if (buffer->Lock(nSize, &bytes) == S_OK) {
    if (nSize > 0) std::memcpy(bytes, data, static_cast<size_t>(nSize));
    buffer->Unlock();
  }
  return buffer;
}

void SetDestroyHook(DestroyHook hook) { g_destroyHook.store(hook); }

int64_t LiveBufferCount() { return g_liveBuffers.load(); }

void TEST_FailAllocatorCreations(int count) { g_failCreations.store(count); }
void TEST_FailAllocations(int count) { g_failAllocations.store(count); }

}  // namespace encodebuffer
