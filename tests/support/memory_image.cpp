// The image layer of sys/image_access.h over images in memory, for the
// unit tests and fuzz targets: it replaces the system's image access there.
#include "memory_image.h"

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "sys/image_access.h"

namespace
{

// Built on first use, so it is ready however early a test registers an image. The pointers are
// borrowed and nothing here deletes them.
std::map<std::string, memory_image *> &registered()
{
    static std::map<std::string, memory_image *> images;
    return images;
}

// Open images by handle; a handle is a slot here, whatever the system's
// handle type is, and a closed one's slot is used again.
std::vector<memory_image *> &opened()
{
    static std::vector<memory_image *> images;
    return images;
}

// Pointer handles are shifted by one so that slot 0 does not become a null pointer: slot 0 is
// handle 1, and slot_of takes the one off again. Integer handles are the slot itself.
template <typename Handle> Handle handle_of(size_t slot)
{
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<Handle>(slot + 1);
    else
        return static_cast<Handle>(slot);
}

template <typename Handle> size_t slot_of(Handle handle)
{
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<size_t>(handle) - 1;
    else
        return static_cast<size_t>(handle);
}

// The handle must be open: a closed slot holds null, and a slot never handed out makes at() throw,
// which ends the program because the callers are noexcept.
memory_image &image_of(const image_file &file)
{
    return *opened().at(slot_of(file.handle));
}

// Counts the call; true when it is the one that must fail.
bool fails(int &count, int fail_at)
{
    // Counting comes first, so calls number from 1 and a fail_at of 0 matches none. With 3, the
    // third call fails and the fourth works again.
    return ++count == fail_at;
}

} // namespace

void add_memory_image(const std::string &name, memory_image *image)
{
    registered()[name] = image;
}

void remove_memory_image(const std::string &name)
{
    registered().erase(name);
}

image_result open_image(const char *name, size_t length, bool writable, image_file *image,
                        sys_error *error) noexcept
{
    const auto found = registered().find(std::string(name, length));
    if (found == registered().end()) {
        error->code = ENOENT;
        return image_cannot_open;
    }
    memory_image &m = *found->second;
    if (writable && m.read_only)
        return image_read_only;
    if (writable && m.in_use)
        return image_in_use;
    m.opens++;
    std::vector<memory_image *> &slots = opened();
    // The lowest free slot is taken, and the table grows only when there is none: with slots 0 and
    // 2 open, the next handle is slot 1.
    size_t slot = std::find(slots.begin(), slots.end(), nullptr) - slots.begin();
    if (slot == slots.size())
        slots.push_back(nullptr);
    slots[slot] = &m;
    image->handle = handle_of<system_handle>(slot);
    image->size = m.bytes.size;
    // A limit of 0 makes write_image refuse any data through a handle opened for reading.
    image->write_limit = writable ? m.write_limit : 0;
    return image_ok;
}

image_result read_image(const image_file &image, uint64_t offset, void *buffer,
                        size_t length) noexcept
{
    memory_image &m = image_of(image);
    // The call is counted even when the range is bad. Comparing length with what is left after
    // offset avoids a sum that could overflow: at size 100, offset 90 leaves 10, so a length of 20
    // fails.
    if (fails(m.reads, m.fail_read) || offset > m.bytes.size || length > m.bytes.size - offset)
        return image_failed;
    m.bytes.read(offset, buffer, length);
    return image_ok;
}

image_result write_image(const image_file &image, uint64_t offset, const void *data,
                         size_t length) noexcept
{
    memory_image &m = image_of(image);
    // Bounded by the limit and not by the size, so a write may lengthen the image. length is
    // checked first to keep the subtraction from wrapping: with a limit of 100 and a length of 20,
    // the last offset allowed is 80.
    if (fails(m.writes, m.fail_write) || length > image.write_limit ||
        offset > image.write_limit - length)
        return image_failed;
    m.bytes.write(offset, data, length);
    m.written.push_back({offset, length});
    return image_ok;
}

image_result sync_image(const image_file &image) noexcept
{
    memory_image &m = image_of(image);
    return fails(m.syncs, m.fail_sync) ? image_failed : image_ok;
}

void close_image(const image_file &image) noexcept
{
    // Counted before the slot is cleared, since image_of finds the image through it.
    image_of(image).closes++;
    opened()[slot_of(image.handle)] = nullptr;
}
