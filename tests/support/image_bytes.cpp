// Sparse image bytes: pages in a map, zeros or the filler between them.
#include "image_bytes.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Keeps an image as a map of 4096-byte pages that come into being on the first write to them,
// while the gaps are computed on demand from the filler or as zeros. Writing and reading both cut
// their range at page borders, and the put functions go through write, so size and pages change
// together there. Saving and comparing walk the stored pages only, which keeps large, mostly empty
// images cheap.
void image_bytes::unwritten(uint64_t offset, uint8_t *p, size_t length) const
{
    if (filler.empty()) {
        std::memset(p, 0, length);
        return;
    }
    // The filler's phase follows the absolute offset, so any piece of a gap reads the same: with 3
    // filler bytes, offset 4 gives filler[1].
    for (size_t i = 0; i < length; i++)
        p[i] = filler[(offset + i) % filler.size()];
}

void image_bytes::write(uint64_t offset, const void *data, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(data);
    // Done before the loop, so even an empty write extends the image to its offset.
    size = std::max(size, offset + length);
    while (length > 0) {
        const uint64_t within = offset % page_size;
        // Stops at the page border: 10 bytes at offset 4090 go as 6 into page 0 and 4 into page 1.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, page_size - within));
        const uint64_t number = offset / page_size;
        std::vector<uint8_t> &page = pages[number];
        // A page just made by the lookup is empty; it takes the gap's bytes first, so those around
        // the written range read as before.
        if (page.empty()) {
            page.resize(page_size);
            unwritten(number * page_size, page.data(), page_size);
        }
        std::memcpy(page.data() + within, p, n);
        p += n;
        offset += n;
        length -= n;
    }
}

void image_bytes::read(uint64_t offset, void *buffer, size_t length) const
{
    auto *p = static_cast<uint8_t *>(buffer);
    while (length > 0) {
        const uint64_t within = offset % page_size;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, page_size - within));
        // Looked up with find, so reading never adds a page.
        const auto page = pages.find(offset / page_size);
        if (page == pages.end())
            unwritten(offset, p, n);
        else
            std::memcpy(p, page->second.data() + within, n);
        p += n;
        offset += n;
        length -= n;
    }
}

std::vector<uint8_t> image_bytes::read(uint64_t offset, size_t length) const
{
    std::vector<uint8_t> out(length);
    read(offset, out.data(), length);
    return out;
}

void image_bytes::put8(uint64_t offset, uint8_t value)
{
    write(offset, &value, 1);
}

void image_bytes::put16(uint64_t offset, uint16_t value)
{
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    write(offset, b, 2);
}

void image_bytes::put32(uint64_t offset, uint32_t value)
{
    // Low half first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
    put16(offset, static_cast<uint16_t>(value));
    put16(offset + 2, static_cast<uint16_t>(value >> 16));
}

bool image_bytes::save(const std::string &path) const
{
    // With a filler the file is not even opened, so an existing one stays untouched.
    const int fd = filler.empty() ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    if (fd < 0)
        return false;
    // Sets the full length first, which leaves holes between the pages and after the last.
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto &[number, page] : pages) {
        const uint64_t at = number * page_size;
        // The last page is cut at size, or the file would come out longer than the image.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(page_size, size - at));
        // After a failure no further page is written, but the file is still closed.
        ok = ok && pwrite(fd, page.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    return close(fd) == 0 && ok;
}

std::vector<uint64_t> differing_offsets(const image_bytes &a, const image_bytes &b)
{
    // Pages stored in neither image are skipped: with the same filler they read alike.
    std::vector<uint64_t> numbers;
    for (const auto &[number, page] : a.pages)
        numbers.push_back(number);
    for (const auto &[number, page] : b.pages)
        numbers.push_back(number);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // One buffer for each image, as both pages may be gaps and are compared side by side.
    uint8_t unwritten_a[image_bytes::page_size], unwritten_b[image_bytes::page_size];
    const auto page_of = [](const image_bytes &image, uint64_t number, uint8_t *unwritten) {
        const auto page = image.pages.find(number);
        if (page != image.pages.end())
            return static_cast<const uint8_t *>(page->second.data());
        image.read(number * image_bytes::page_size, unwritten, image_bytes::page_size);
        return static_cast<const uint8_t *>(unwritten);
    };
    std::vector<uint64_t> at;
    const uint64_t common = std::min(a.size, b.size);
    for (const uint64_t number : numbers) {
        const uint64_t start = number * image_bytes::page_size;
        // The numbers are sorted, so all later pages are past the shorter image too.
        if (start >= common)
            break;
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(image_bytes::page_size, common - start));
        const uint8_t *x = page_of(a, number, unwritten_a);
        const uint8_t *y = page_of(b, number, unwritten_b);
        if (std::memcmp(x, y, n) == 0)
            continue;
        for (size_t i = 0; i < n; i++)
            if (x[i] != y[i])
                at.push_back(start + i);
    }
    // Sizes 10 and 12 add the offsets 10 and 11.
    for (uint64_t i = common; i < std::max(a.size, b.size); i++)
        at.push_back(i);
    return at;
}
