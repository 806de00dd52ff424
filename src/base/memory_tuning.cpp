#include "base/memory_tuning.hpp"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace perivo {

void tune_allocator() {
#if defined(__GLIBC__)
    // glibc would otherwise raise its threshold after the first large block
    // is freed and keep the later ones in its heaps, where malloc_trim cannot
    // reach the top of a thread's heap.
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024); });
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    // Blocks below the threshold stay with the allocator once freed, spread
    // over the arenas of several threads, and would be kept for good.
    ::malloc_trim(0);
#endif
}

}  // namespace perivo
