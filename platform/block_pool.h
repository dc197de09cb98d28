// Blocks of bytes whose memory is kept for the next reader once freed.
//
// Reads hand large values (images, masks, streams) from the database layer to
// their final owner in blocks of their own. A browser reads the same amount
// again and again; freshly allocated, every byte of it would be faulted in
// anew each time, since the C library hands freed heap tops back to the system.
// Freed blocks of 4 KB to 8 MB are therefore kept, up to kCachedBytesLimit in
// all, and given to the next request of their size class (sizes rounded up to
// a quarter of their power of two). Smaller and larger blocks, and any above
// the limit, go straight back to the C library. The pool keeps only what one
// burst of reads needed, bounded, and touches no process-wide setting.
//
// Thread-safe: a block may be freed on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Room for `size` bytes (at least one byte, 16-byte aligned); null when memory
// runs out even after the kept blocks were given back.
void* AllocateBlock(size_t size);
// Gives a block of AllocateBlock back; null is accepted.
void FreeBlock(void* block);

// The bytes AllocateBlock reserved for a request of `size` (its class).
size_t BlockCapacity(size_t size);

// Most bytes kept for reuse at any time.
constexpr size_t kCachedBytesLimit = 32u << 20;

// Bytes kept for reuse now; gives them all back to the C library.
size_t CachedBlockBytes();
void ReleaseCachedBlocks();

// Keeps the heap memory in use on the calling thread with the thread once it
// is freed. The C library hands the freed top of a thread's heap back to the
// system, so what one connection's page cache used is faulted in anew, 4 KB
// at a time, by the next connection on the same thread. Called before such a
// release (a connection's close), this leaves one block of kHeapCapBytes
// above what is in use, kept until a later call places one higher or the
// thread ends: what is freed below it stays for the thread's next
// allocations, so the thread keeps at most the largest heap it had at such a
// call. Nothing under AddressSanitizer.
void KeepThreadHeap();

// Below the C library's smallest threshold for blocks of their own mapping,
// so the block comes from the thread's heap, and larger than what the
// temporary allocations of statements leave free below the heap's top, so it
// comes from that top.
constexpr size_t kHeapCapBytes = 96u << 10;

}  // namespace platform
