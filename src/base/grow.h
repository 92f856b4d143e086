// Room that grows: a buffer of units of a given size, doubled by realloc
// until it holds what is needed. The one grower every room uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Room for need units of unit bytes at *buffer, which has room for
// *capacity units (0 for none yet): grown to twice that or more, from at
// least first units; false, the buffer kept, when memory ran out or the
// size is out of reach.
[[nodiscard]] bool grow_room(void **buffer, size_t *capacity, uint64_t need, size_t unit,
                             size_t first = 1024) noexcept;

// The same for a buffer of some type.
template <typename T>
[[nodiscard]] bool grow_room(T **buffer, size_t *capacity, uint64_t need,
                             size_t first = 1024) noexcept
{
    void *p = *buffer;
    const bool grown = grow_room(&p, capacity, need, sizeof(T), first);
    *buffer = static_cast<T *>(p);
    return grown;
}
