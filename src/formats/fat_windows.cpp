// The FAT read through a few windows; see fat_windows.h.
#include "fat_windows.h"

// Serves FAT bytes from four cached pieces of the image and reads the image only when a lookup
// misses them all. begin_fat_windows must run before the first lookup, and a returned pointer
// holds only until its window is read over.
void begin_fat_windows(fat_windows *w, const image_file &image, uint64_t start,
                       uint64_t size) noexcept
{
    w->image = &image;
    w->fat_start = start;
    w->fat_size = size;
    w->clock = 0;
    w->last = 0;
    for (fat_window &window : w->window)
        window.length = window.used = 0;
}

const uint8_t *fat_bytes_read(fat_windows *w, uint64_t at, uint32_t need) noexcept
{
    fat_window *found = nullptr;
    fat_window *oldest = &w->window[0];
    for (int i = 0; i < fat_window_count && found == nullptr; i++) {
        fat_window &window = w->window[i];
        if (window.length != 0 && at >= window.start && at + need <= window.start + window.length)
            found = &window;
        if (window.used < oldest->used)
            oldest = &window;
    }
    if (found == nullptr) {
        found = oldest;
        // Windows start at multiples of 32768, so byte 70000 is served from the one at 65536; the
        // FAT's last window may be shorter.
        found->start = at - at % fat_window_bytes;
        const uint64_t left = w->fat_size - found->start;
        found->length = static_cast<uint32_t>(left < fat_window_bytes ? left : fat_window_bytes);
        if (read_image(*w->image, w->fat_start + found->start, found->bytes, found->length) !=
            image_ok) {
            // The buffer may be partly overwritten by now, so no later lookup may match it.
            found->length = 0;
            return nullptr;
        }
    }
    w->last = static_cast<int>(found - w->window);
    found->used = ++w->clock;
    return found->bytes + (at - found->start);
}
