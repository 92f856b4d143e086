// IMAGE or FILE@@OFFSET, as the image tools name a file system: the one
// reading of the name that the FAT and exFAT modules share.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Splits at the last "@@": the file's name is the first *length bytes, the
// file system starts *start bytes into it (0 without "@@"). False when the
// offset is no plain decimal number of bytes.
[[nodiscard]] bool split_image_name(const char *image_name, size_t *length,
                                    uint64_t *start) noexcept;
