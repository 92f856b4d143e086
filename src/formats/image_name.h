// IMAGE or FILE@@OFFSET, as mtools names a file system inside a file: the
// split of the name, and the offset in the forms mtools reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Splits at the last "@@": *length is the file's name's length, *offset the
// OFFSET in bytes (0 without "@@"). OFFSET is decimal, or hexadecimal after
// 0x or 0X, followed by at most one of s or S (512-byte sectors), k or K,
// m or M, g or G (KiB, MiB, GiB). A leading 0 stays decimal, where mtools
// reads octal, as earlier versions did. False for any other OFFSET, or one
// past 64 bits.
[[nodiscard]] bool split_image_name(const char *name, size_t *length, uint64_t *offset) noexcept;
