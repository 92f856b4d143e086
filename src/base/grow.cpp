// Room that grows; see grow.h.
#include "base/grow.h"

#include <stdlib.h>

bool grow_room_to(void **buffer, size_t *capacity, uint64_t need, size_t unit,
                  size_t first) noexcept
{
    uint64_t more = *capacity > first ? *capacity : first;
    while (more < need) {
        if (more > SIZE_MAX / 2 / unit)
            return false;
        more *= 2;
    }
    if (more > SIZE_MAX / unit)
        return false;
    void *grown = realloc(*buffer, static_cast<size_t>(more) * unit);
    if (grown == nullptr)
        return false;
    *buffer = grown;
    *capacity = static_cast<size_t>(more);
    return true;
}
