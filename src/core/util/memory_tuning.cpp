#include "util/memory_tuning.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace bc {

void tune_allocator() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, kMallocArenas);
#endif
}

}  // namespace bc
