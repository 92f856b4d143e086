// Windows onto the first FAT of a FAT or exFAT volume: following chains
// costs a read per window, not one per cluster. A walk follows the chain
// of the directory it reads, those of the entries in it and, as it goes
// back up, those of the directories above, each of which may lie in
// another part of the FAT: a few windows are kept, the one used longest
// ago read over. No C library call beyond the image's reads.
#pragma once

#include <stdint.h>

#include "sys/image_access.h"

constexpr uint32_t fat_window_bytes = 32768;
constexpr int fat_window_count = 4;

struct fat_window {
    uint64_t start;  // within the FAT
    uint32_t length; // 0: nothing read
    uint64_t used;   // the windows' clock when it was last used
    uint8_t bytes[fat_window_bytes];
};

struct fat_windows {
    const image_file *image;
    uint64_t fat_start; // in the image
    uint64_t fat_size;  // bytes that may be read from fat_start on
    uint64_t clock;     // of 64 bits: no walk makes as many lookups
    int last;           // the window used last, tried first
    fat_window window[fat_window_count];
};

// Windows onto the size bytes of a FAT at start in image, none read yet.
// No entry lies across a window's end: FAT16, FAT32 and exFAT entries
// are aligned, and a FAT12 FAT (under 4085 clusters) fits in one window.
void begin_fat_windows(fat_windows *w, const image_file &image, uint64_t start,
                       uint64_t size) noexcept;

// The window read for the bytes at at, replacing the one used longest ago:
// see fat_bytes_at.
[[nodiscard]] const uint8_t *fat_bytes_read(fat_windows *w, uint64_t at, uint32_t need) noexcept;

// The need bytes (at most 4) at offset at within the FAT, where
// at + need <= its size: null when they cannot be read. The window used
// last is tried here, as a chain's next entry is nearly always in it.
[[nodiscard]] inline const uint8_t *fat_bytes_at(fat_windows *w, uint64_t at,
                                                 uint32_t need) noexcept
{
    fat_window &last = w->window[w->last];
    if (last.length == 0 || at < last.start || at + need > last.start + last.length)
        return fat_bytes_read(w, at, need);
    last.used = ++w->clock;
    return last.bytes + (at - last.start);
}
