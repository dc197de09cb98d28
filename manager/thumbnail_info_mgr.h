// The thumbnail information manager: the result of a thumbnail read as one
// record per clip, each owning an encode buffer with the clip's image.
//
// PyDBAccessMgr::GetThumbnail builds a PyThumbnailInfoMgr from the task's
// ThumbnailMap and hands it to Python, which frees it exactly once
// (FreePyThumbnailInfoMgr or delete_PyThumbnailInfoMgr). The records and
// their buffers live as long as their manager; a buffer lives on while
// someone else still holds a reference to it.
//
// Every record and manager reports its own destruction through the manager
// folder's forget hook (live_managers.h), so pointer objects naming it stop
// reaching it.
//
// Built on the calling Python thread after the task has run; used from
// Python threads only (under the interpreter lock). No locking.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

class IEncodeBuffer;
class IEncodeBufferAllocator;
struct ThumbnailMap;

// One clip's thumbnail as Python sees it; a new record is all zero.
class PyThumbnailInfo {
 public:
  PyThumbnailInfo() = default;
  // Frees the texts and releases the buffer.
  ~PyThumbnailInfo();
  PyThumbnailInfo(const PyThumbnailInfo&) = delete;
  PyThumbnailInfo& operator=(const PyThumbnailInfo&) = delete;

  // Texts: a private copy of `text` replaces the previous one; null clears.
  void SetColor(const char16_t* text);
  void SetQuality(const char16_t* text);
  const char16_t* Color() const { return pwzColor.get(); }      // null when empty
  const char16_t* Quality() const { return pwzQuality.get(); }  // null when empty
  // Takes over one reference to `buffer` (may be null) and releases the
  // previous buffer's.
  void AdoptEncodeBuffer(IEncodeBuffer* buffer);
  // True for the records a PyThumbnailInfoMgr owns: only the manager
  // destroys them.
  bool IsHeldByManager() const { return m_bHeldByManager; }

  int32_t nImageID = 0;
  std::unique_ptr<char16_t[]> pwzColor;
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  std::unique_ptr<char16_t[]> pwzQuality;
  IEncodeBuffer* pIEncodeBuffer = nullptr;  // one reference, or null

 private:
  friend class PyThumbnailInfoMgr;
  bool m_bHeldByManager = false;
};

class PyThumbnailInfoMgr {
 public:
  // One record per clip of `pThumbnailMap`, in ascending id order, each with
  // a fresh buffer holding the clip's image (null when the allocator or the
  // buffer could not be made). The map's records are consumed: the map is
  // left empty for its owner to delete. A null map builds a manager
  // without records.
  explicit PyThumbnailInfoMgr(ThumbnailMap* pThumbnailMap);
  // Destroys every record (releasing its buffer) and the map.
  ~PyThumbnailInfoMgr();
  PyThumbnailInfoMgr(const PyThumbnailInfoMgr&) = delete;
  PyThumbnailInfoMgr& operator=(const PyThumbnailInfoMgr&) = delete;

  // The clip's record, still owned by this manager; null when there is none.
  PyThumbnailInfo* GetThumbnailInfo(int32_t nImageID);

 private:
  using InfoMap = std::map<int32_t, std::unique_ptr<PyThumbnailInfo>>;
  // Null when built without a thumbnail map.
  std::unique_ptr<InfoMap> m_pInfoMap;
  // Held only while the constructor runs.
  IEncodeBufferAllocator* m_pBufferAllocator = nullptr;
};
