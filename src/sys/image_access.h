// A disk image as bytes at offsets: the only code of datomark-fat that
// calls the file services. Each system has its own file behind this.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct image_file {
    int handle;
    uint64_t size;
};

// 0; -1 when the file cannot be opened (errno tells why); -2 when it is
// opened for writing and has no write permission bit at all (read-only,
// root included).
[[nodiscard]] int open_image(const char *name, bool writable, image_file *image) noexcept;

// The whole length at offset, or -1.
[[nodiscard]] int read_image(const image_file &image, uint64_t offset, void *buffer,
                             size_t length) noexcept;

// The whole length at offset, or -1.
[[nodiscard]] int write_image(const image_file &image, uint64_t offset, const void *data,
                              size_t length) noexcept;

// Everything written is on the disk: 0, or -1.
[[nodiscard]] int sync_image(const image_file &image) noexcept;

// Only read from, or synced already, so a failed close loses nothing.
void close_image(const image_file &image) noexcept;
