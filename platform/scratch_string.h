// A std::string lent from a per-thread store of buffers and given back, its
// capacity intact, at the end of the borrower's scope. Texts built afresh on
// every call of a hot path (a bound statement's shape) then allocate only
// while the store warms up. Borrowers nest freely (a row callback building a
// statement of its own takes another buffer).
#pragma once

#include <string>

namespace platform {

class ScratchString {
 public:
  // An empty buffer of this thread's store.
  ScratchString();
  // Hands the buffer back; a very large one is freed instead.
  ~ScratchString();
  ScratchString(const ScratchString&) = delete;
  ScratchString& operator=(const ScratchString&) = delete;

  std::string& operator*() const { return *m_pText; }
  std::string* operator->() const { return m_pText; }

 private:
  std::string* m_pText;
};

}  // namespace platform
