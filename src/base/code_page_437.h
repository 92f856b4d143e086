// Text of old formats as UTF-8: bytes read as code page 437, the default of
// DOS and of ZIP names without a UTF-8 flag, and the UTF-8 encoder and
// checker that FAT and ZIP names share.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The character a code page 437 byte stands for; below 0x80 it is ASCII.
[[nodiscard]] uint32_t code_point_437(uint8_t byte) noexcept;

// The UTF-8 bytes of a code point into bytes (room for 4); their count.
[[nodiscard]] int encode_utf8(uint32_t code_point, char *bytes) noexcept;

// The length of the one well-formed UTF-8 character that text starts with
// (no overlong form, no surrogate, nothing past U+10FFFF), or 0 when it
// starts with none. A NUL byte counts as none.
[[nodiscard]] size_t utf8_character_length(const uint8_t *text, size_t length) noexcept;
