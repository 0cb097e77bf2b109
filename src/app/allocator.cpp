#include "app/allocator.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sh {

namespace {
[[maybe_unused]] constexpr int kTrimThreshold = 64 * 1024 * 1024;  // freed memory kept before any is returned
[[maybe_unused]] constexpr int kMmapThreshold =
    32 * 1024 * 1024;  // blocks from here on get pages of their own
}  // namespace

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace sh
