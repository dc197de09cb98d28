/* Counts the bytes a process copies in blocks of 1 KB or more: memcpy and
   memmove calls that go through the dynamic linker, and file reads into
   memory (pread). Preloaded into a benchmark (LD_PRELOAD), which reads the
   running total with copy_count_bytes() around a call: the bytes copied
   divided by the payload's size is how many times the payload was copied,
   by SQLite, the module and the interpreter alike. Smaller copies (names,
   values, page headers) are left out. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/types.h>

enum { kCountedFrom = 1024 };

static unsigned long long g_bytes;
static void* (*g_memcpy)(void*, const void*, size_t);
static void* (*g_memmove)(void*, const void*, size_t);
static ssize_t (*g_pread)(int, void*, size_t, off_t);

static void Count(size_t n) {
  if (n >= kCountedFrom) __atomic_fetch_add(&g_bytes, n, __ATOMIC_RELAXED);
}

unsigned long long copy_count_bytes(void) { return __atomic_load_n(&g_bytes, __ATOMIC_RELAXED); }

void* memcpy(void* to, const void* from, size_t n) {
  if (!g_memcpy) g_memcpy = (void* (*)(void*, const void*, size_t))dlsym(RTLD_NEXT, "memcpy");
  Count(n);
  return g_memcpy(to, from, n);
}

void* memmove(void* to, const void* from, size_t n) {
  if (!g_memmove) g_memmove = (void* (*)(void*, const void*, size_t))dlsym(RTLD_NEXT, "memmove");
  Count(n);
  return g_memmove(to, from, n);
}

void* __memcpy_chk(void* to, const void* from, size_t n, size_t room) {
  (void)room;
  return memcpy(to, from, n);
}

void* __memmove_chk(void* to, const void* from, size_t n, size_t room) {
  (void)room;
  return memmove(to, from, n);
}

ssize_t pread64(int fd, void* out, size_t n, off_t at) {
  if (!g_pread) g_pread = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  ssize_t got = g_pread(fd, out, n, at);
  if (got > 0) Count((size_t)got);
  return got;
}

ssize_t pread(int fd, void* out, size_t n, off_t at) { return pread64(fd, out, n, at); }
