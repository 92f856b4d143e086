// Images held in memory for the unit tests and fuzz targets: the image
// layer of sys/image_access.h over byte buffers registered by name, with a
// chosen read, write or sync made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An image's bytes, kept sparsely like a file with holes: only pages that
// were written hold memory, every other byte up to size reads as zero.
struct image_bytes {
    static constexpr size_t page_size = 4096;
    uint64_t size = 0;
    std::map<uint64_t, std::vector<uint8_t>> pages; // by page number, each page_size long

    // Writing past size makes the image longer.
    void write(uint64_t offset, const void *data, size_t length);
    void read(uint64_t offset, void *buffer, size_t length) const; // zeros past size too
    std::vector<uint8_t> read(uint64_t offset, size_t length) const;
    void put8(uint64_t offset, uint8_t value);
    void put16(uint64_t offset, uint16_t value);
    void put32(uint64_t offset, uint32_t value);
    // A sparse file of size bytes, holes where no page was written.
    [[nodiscard]] bool save(const std::string &path) const;
};

// Offsets at which two images differ, a difference in size included as the
// offsets past the shorter one.
std::vector<uint64_t> differing_offsets(const image_bytes &a, const image_bytes &b);

struct memory_image {
    image_bytes bytes;
    bool read_only = false; // opening it for writing is refused as read-only
    bool in_use = false;    // and as held open for writing by another program
    // The call of each kind, counted from 1 over the image's life, that
    // fails; 0 for none.
    int fail_read = 0;
    int fail_write = 0;
    int fail_sync = 0;
    int reads = 0; // calls made so far, the failed one included
    int writes = 0;
    int syncs = 0;
    int opens = 0;  // images opened on it
    int closes = 0; // and closed
};

// open_image finds image by name until it is removed; the image must live
// that long. Any other name fails to open with ENOENT.
void add_memory_image(const std::string &name, memory_image *image);
void remove_memory_image(const std::string &name);
