// Disk images through the POSIX file services.
#include "sys/image_access.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_image(const char *name, bool writable, image_file *image) noexcept
{
    // O_NONBLOCK: a FIFO fails to be an image instead of hanging.
    const int fd = open(name, (writable ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (writable && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        close(fd);
        return -2;
    }
    image->handle = fd;
    image->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return 0;
}

namespace
{

// pread and pwrite alike: the whole length, going on after a short
// transfer or a signal; -1 on an error or at the end of the file.
template <typename Byte, typename Call>
int transfer_all(const image_file &image, uint64_t offset, Byte *p, size_t length, Call call)
{
    while (length > 0) {
        const ssize_t n = call(image.handle, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

int read_image(const image_file &image, uint64_t offset, void *buffer, size_t length) noexcept
{
    return transfer_all(image, offset, static_cast<unsigned char *>(buffer), length, pread);
}

int write_image(const image_file &image, uint64_t offset, const void *data, size_t length) noexcept
{
    return transfer_all(image, offset, static_cast<const unsigned char *>(data), length, pwrite);
}

int sync_image(const image_file &image) noexcept
{
    return fsync(image.handle) == 0 ? 0 : -1;
}

void close_image(const image_file &image) noexcept
{
    close(image.handle);
}
