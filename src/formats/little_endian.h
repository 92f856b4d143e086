// Little-endian numbers in on-disk formats: the one reader and writer that
// every format module uses.
#pragma once

#include <stdint.h>

// Converts numbers one byte at a time, lowest first, so neither the host's byte order nor the
// pointer's alignment matters. The caller must provide the full width at p.
inline uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t le32(const uint8_t *p)
{
    // The top byte is widened to unsigned first: as an int, 0x80 << 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

inline void put_le16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
