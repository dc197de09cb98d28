// A new file written under a temporary name beside its final one and moved
// into place only once it is complete, so that a process killed (or a step
// failing) half-way never leaves a cut-short file under the final name.
//
// The temporary name is "<folder>/.<name>.partial". Writers of the same
// final name exclude each other through a cross-process lock of that name
// (held from Begin to Publish or Discard; a dead holder's is taken over), so
// Begin may clear what a killed writer left there (the file and its
// journals) without touching a live writer's file.
#pragma once

#include <memory>
#include <string>

namespace platform {

class NamedRWLock;

class PendingFile {
 public:
  explicit PendingFile(std::string final_path);
  // Discards the temporary file unless it was published.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Waits for the name's lock, then clears leftovers under the temporary
  // name. False (nothing held) when the final name is taken by anything but
  // an empty file, when a leftover cannot be removed, or without the lock.
  bool Begin();
  const std::string& temp_path() const { return m_temp; }
  // Moves the closed, complete file into place: never over a file that is
  // not empty. False when that failed; the temporary file is then removed.
  // Either way the lock is given back.
  bool Publish();
  // Removes the temporary file and its journals and gives the lock back.
  void Discard();

 private:
  void Release();

  std::string m_final;
  std::string m_temp;
  std::unique_ptr<NamedRWLock> m_lock;
  bool m_held = false;
};

// "<folder>/.<name>.partial" of a final path.
std::string PendingPathOf(const std::string& final_path);

}  // namespace platform
