#include "platform/scratch_string.h"

#include <memory>
#include <vector>

namespace platform {

namespace {

// Buffers grown past this are not kept.
constexpr size_t kKeptCapacity = 64 * 1024;
// Nesting deeper than this allocates, as a plain std::string would.
constexpr size_t kKeptBuffers = 16;

struct Store {
  std::vector<std::unique_ptr<std::string>> idle;
};

thread_local Store t_store;

}  // namespace

ScratchString::ScratchString() {
  std::vector<std::unique_ptr<std::string>>& idle = t_store.idle;
  if (idle.empty()) {
    m_pText = new std::string;
  } else {
    m_pText = idle.back().release();
    idle.pop_back();
    m_pText->clear();
  }
}

ScratchString::~ScratchString() {
  std::unique_ptr<std::string> text(m_pText);
  std::vector<std::unique_ptr<std::string>>& idle = t_store.idle;
  if (text->capacity() > kKeptCapacity || idle.size() >= kKeptBuffers) return;
  try {
    idle.push_back(std::move(text));
  } catch (...) {
    // Out of memory for the store itself: the buffer goes.
  }
}

}  // namespace platform
