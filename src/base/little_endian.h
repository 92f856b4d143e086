// Little-endian numbers in on-disk formats: the one reader and writer that
// every format module uses.
#pragma once

#include <stdint.h>

inline uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

inline void put_le16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline uint64_t le64(const uint8_t *p)
{
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

inline void put_le32(uint8_t *p, uint32_t value)
{
    put_le16(p, static_cast<uint16_t>(value));
    put_le16(p + 2, static_cast<uint16_t>(value >> 16));
}

inline void put_le64(uint8_t *p, uint64_t value)
{
    put_le32(p, static_cast<uint32_t>(value));
    put_le32(p + 4, static_cast<uint32_t>(value >> 32));
}
