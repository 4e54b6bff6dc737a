#include "shared/memory/keep_freed_memory.h"

#include <malloc.h>

namespace kmcp::memory {

void KeepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most glibc allows
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace kmcp::memory
