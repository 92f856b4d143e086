// Disk images, files or block devices, through the POSIX file services.
#include "sys/image_access.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/posix/file_size_signal.h"

namespace
{

// The file-size limit, where a write fails instead of ending the process.
uint64_t file_size_limit()
{
    ignore_file_size_signal();
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

} // namespace

image_result open_image(const char *name, size_t length, bool writable, image_file *image,
                        sys_error *error) noexcept
{
    char path[PATH_MAX];
    if (length >= sizeof path) {
        error->code = ENAMETOOLONG;
        return image_cannot_open;
    }
    memcpy(path, name, length);
    path[length] = '\0';
    // O_NONBLOCK: a FIFO fails to be an image instead of hanging. O_EXCL
    // claims a block device on Linux, failing with EBUSY while the device
    // or one of its partitions is mounted, whose cached directories the
    // system writes back at its own time; on other files it does nothing.
    const int fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_EXCL);
    if (fd < 0 && errno == EBUSY)
        return image_in_use;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error->code = errno;
        if (fd >= 0)
            close(fd);
        return image_cannot_open;
    }
    // A directory opens for reading, but holds no image: say so, rather
    // than that its bytes are no file system.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        error->code = EISDIR;
        return image_cannot_open;
    }
    if (writable && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        close(fd);
        return image_read_only;
    }
    image->handle = fd;
    image->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const uint64_t limit = file_size_limit();
    image->write_limit = writable ? limit : 0;
    // A block device has no size of its own in its file information: its
    // end is where seeking to the end lands.
    if (S_ISBLK(st.st_mode)) {
        const off_t end = lseek(fd, 0, SEEK_END);
        image->size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    return image_ok;
}

namespace
{

// pread and pwrite alike: the whole length, going on after a short
// transfer or a signal; image_failed on an error or at the end of the file.
template <typename Byte, typename Call>
image_result transfer_all(const image_file &image, uint64_t offset, Byte *p, size_t length,
                          Call call)
{
    while (length > 0) {
        const ssize_t n = call(image.handle, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return image_failed;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return image_ok;
}

} // namespace

image_result read_image(const image_file &image, uint64_t offset, void *buffer,
                        size_t length) noexcept
{
    return transfer_all(image, offset, static_cast<unsigned char *>(buffer), length, pread);
}

image_result write_image(const image_file &image, uint64_t offset, const void *data,
                         size_t length) noexcept
{
    if (length > image.write_limit || offset > image.write_limit - length)
        return image_failed;
    return transfer_all(image, offset, static_cast<const unsigned char *>(data), length, pwrite);
}

image_result sync_image(const image_file &image) noexcept
{
    return fsync(image.handle) == 0 ? image_ok : image_failed;
}

void close_image(const image_file &image) noexcept
{
    close(image.handle);
}
