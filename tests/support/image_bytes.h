// An image's bytes in memory, kept sparsely like a file with holes, for
// the tests' images: written at offsets, compared, saved as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Only pages that were written hold memory; every other byte up to size
// reads as zero, or as the filler repeated from offset 0 when there is one
// (an image of any size that holds data everywhere).
struct image_bytes {
    static constexpr size_t page_size = 4096;
    uint64_t size = 0;
    std::map<uint64_t, std::vector<uint8_t>> pages; // by page number, each page_size long
    std::vector<uint8_t> filler;

    // Writing past size makes the image longer.
    void write(uint64_t offset, const void *data, size_t length);
    void read(uint64_t offset, void *buffer, size_t length) const; // zeros past size too
    std::vector<uint8_t> read(uint64_t offset, size_t length) const;
    void put8(uint64_t offset, uint8_t value);
    void put16(uint64_t offset, uint16_t value);
    void put32(uint64_t offset, uint32_t value);
    // A sparse file of size bytes, holes where no page was written; false
    // for an image with a filler.
    [[nodiscard]] bool save(const std::string &path) const;

  private:
    void unwritten(uint64_t offset, uint8_t *p, size_t length) const;
};

// Offsets at which two images with the same filler differ, a difference in
// size included as the offsets past the shorter one.
std::vector<uint64_t> differing_offsets(const image_bytes &a, const image_bytes &b);
