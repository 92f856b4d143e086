// Room that grows: a buffer of units of a given size, doubled by realloc
// until it holds what is needed. The one grower every room uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Grows the room; see grow_room.
[[nodiscard]] bool grow_room_to(void **buffer, size_t *capacity, uint64_t need, size_t unit,
                                size_t first) noexcept;

// Room for need units of unit bytes at *buffer, which has room for
// *capacity units (0 for none yet): grown to twice that or more, from at
// least first units; false, the buffer kept, when memory ran out or the
// size is out of reach. Inline, as most calls find the room there.
[[nodiscard]] inline bool grow_room(void **buffer, size_t *capacity, uint64_t need, size_t unit,
                                    size_t first = 1024) noexcept
{
    return need <= *capacity || grow_room_to(buffer, capacity, need, unit, first);
}

// The same for a buffer of some type.
template <typename T>
[[nodiscard]] bool grow_room(T **buffer, size_t *capacity, uint64_t need,
                             size_t first = 1024) noexcept
{
    if (need <= *capacity)
        return true;
    void *p = *buffer;
    const bool grown = grow_room_to(&p, capacity, need, sizeof(T), first);
    *buffer = static_cast<T *>(p);
    return grown;
}
