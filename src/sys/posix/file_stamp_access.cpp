// File date and time through the POSIX file services.
#include "sys/file_stamp_access.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "time/local_time.h"

file_result open_for_stamp(const char *name, stamp_file *file) noexcept
{
    // Never create or truncate. O_NONBLOCK: a FIFO without a reader fails
    // at once instead of hanging. O_NOCTTY: a terminal named here never
    // becomes our controlling terminal.
    const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return file_cannot_open;

    // A file with no write bit is read-only, and root must not get past
    // that. Ask the open descriptor, so the name cannot change under us.
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        close(fd);
        return file_cannot_open;
    }
    file->handle = fd;
    return file_ok;
}

file_result apply_file_stamp(stamp_file file, file_stamp stamp) noexcept
{
    // Every stamp names a moment from 1979 on, so -1 can only mean failure.
    const time_t when = stamp_to_time(stamp);
    if (when == static_cast<time_t>(-1))
        return file_refused;

    // [0] is the access time, left alone; [1] is the modification time.
    const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                      {.tv_sec = when, .tv_nsec = 0}};
    return futimens(file.handle, times) == 0 ? file_ok : file_refused;
}

file_result close_stamp_file(stamp_file file) noexcept
{
    return close(file.handle) == 0 ? file_ok : file_failed;
}

file_result read_file_stamp(const char *name, file_stamp *stamp, sys_error *error) noexcept
{
    struct stat st;
    if (stat(name, &st) != 0) {
        error->code = errno;
        return file_cannot_read;
    }
    return stamp_from_time(st.st_mtime, stamp) ? file_ok : file_out_of_range;
}
