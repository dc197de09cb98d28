#include "manager/thumbnail_info_mgr.h"

#include <cstring>
#include <new>
#include <string_view>

#include "diag/log.h"
#include "encodebuffer/encode_buffer.h"
#include "manager/live_managers.h"
#include "platform/utf.h"
#include "tasks/tasks.h"

namespace {

// Null for null; else a NUL-terminated heap copy. Throws std::bad_alloc.
std::unique_ptr<char16_t[]> CopyText(const char16_t* text, size_t length) {
  if (!text) return nullptr;
  std::unique_ptr<char16_t[]> copy(new char16_t[length + 1]);
  std::memcpy(copy.get(), text, length * sizeof(char16_t));
  copy[length] = u'\0';
  return copy;
}

std::unique_ptr<char16_t[]> CopyText(const char16_t* text) {
  return CopyText(text, platform::WStrLen(text));
}

// Pointer objects that still name `object` must fail from now on.
void ForgetDestroyed(void* object) { live_managers::ForgetNativeObject(nullptr, object); }

void FreeDatabaseBlock(void* block) { FreeBlobData(block); }

// A buffer of the record's size holding its image, or null (logged). An image
// the task read into a block of the database layer is taken over, so the
// image is copied once between the database and the buffer; any other is
// copied in.
IEncodeBuffer* FillBuffer(IEncodeBufferAllocator* allocator, ThumbnailRecord& record) {
  IEncodeBuffer* buffer = nullptr;
  HRESULT hr;
  if (record.block && !record.block.get_deleter().pfnReleaseOwner &&
      record.block.get() == record.pData) {
    auto* block = const_cast<uint8_t*>(record.block.get());
    hr = allocator->adoptEncodeBuffer(block, record.nSize, &FreeDatabaseBlock, block, &buffer);
    if (SUCCEEDED(hr)) record.block.release();
    LogA("[PyThumbnailInfoMgr][Constructor]allocateEncodeBuffer, HR = %x", static_cast<unsigned>(hr));
    LogA("[PyThumbnailInfoMgr][Constructor]pEncodeBuffer size = %d", buffer ? buffer->GetSize() : -1);
    return buffer;
  }
  hr = allocator->allocateEncodeBuffer(record.nSize, &buffer);
  LogA("[PyThumbnailInfoMgr][Constructor]allocateEncodeBuffer, HR = %x", static_cast<unsigned>(hr));
  LogA("[PyThumbnailInfoMgr][Constructor]pEncodeBuffer size = %d", buffer ? buffer->GetSize() : -1);
  if (!buffer) return nullptr;
  uint8_t* bytes = nullptr;
  if (FAILED(buffer->Lock(record.nSize, &bytes))) {
    // A buffer that claims the image's size without its bytes would hand the
    // caller a wrong image: none at all is better.
    buffer->Release();
    return nullptr;
  }
  if (record.nSize > 0 && record.pData)
    std::memcpy(bytes, record.pData, static_cast<size_t>(record.nSize));
  buffer->Unlock();
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------

PyThumbnailInfo::~PyThumbnailInfo() {
  ForgetDestroyed(this);
  if (pIEncodeBuffer) pIEncodeBuffer->Release();
}

void PyThumbnailInfo::SetColor(const char16_t* text) { pwzColor = CopyText(text); }
void PyThumbnailInfo::SetQuality(const char16_t* text) { pwzQuality = CopyText(text); }

void PyThumbnailInfo::AdoptEncodeBuffer(IEncodeBuffer* buffer) {
  IEncodeBuffer* previous = pIEncodeBuffer;
  pIEncodeBuffer = buffer;
  if (previous) previous->Release();
}

// ---------------------------------------------------------------------------

PyThumbnailInfoMgr::PyThumbnailInfoMgr(ThumbnailMap* pThumbnailMap) {
  HRESULT hr = CreateEncodeBufferAllocator(&m_pBufferAllocator);
  LogA("[PyThumbnailInfoMgr][Constructor]m_pBufferAllocator, HR = %x", static_cast<unsigned>(hr));
  if (pThumbnailMap) {
    // No exception may leave a constructor that Python's call reaches: a
    // record that cannot be made is left out.
    m_pInfoMap.reset(new (std::nothrow) InfoMap());
    auto& records = pThumbnailMap->records;
    for (auto it = records.begin(); m_pInfoMap && it != records.end(); it = records.erase(it)) {
      ThumbnailRecord& record = it->second;
      try {
        auto info = std::make_unique<PyThumbnailInfo>();
        info->m_bHeldByManager = true;
        info->nImageID = it->first;
        info->pwzColor = CopyText(record.Color.data(), record.Color.size());
        info->pwzQuality = CopyText(record.Quality.data(), record.Quality.size());
        info->nWidth = record.Width;
        info->nHeight = record.Height;
        if (m_pBufferAllocator) info->pIEncodeBuffer = FillBuffer(m_pBufferAllocator, record);
        m_pInfoMap->insert_or_assign(it->first, std::move(info));
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (m_pBufferAllocator) m_pBufferAllocator->Release();
  m_pBufferAllocator = nullptr;
}

PyThumbnailInfoMgr::~PyThumbnailInfoMgr() { ForgetDestroyed(this); }

PyThumbnailInfo* PyThumbnailInfoMgr::GetThumbnailInfo(int32_t nImageID) {
  if (!m_pInfoMap) return nullptr;
  auto it = m_pInfoMap->find(nImageID);
  return it == m_pInfoMap->end() ? nullptr : it->second.get();
}
