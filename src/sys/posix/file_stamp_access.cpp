// File date and time through the POSIX file services.
#include "sys/file_stamp_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "time/local_time.h"

int open_for_stamp(const char *name) noexcept
{
    // Never create or truncate. O_NONBLOCK: a FIFO without a reader fails
    // at once instead of hanging. O_NOCTTY: a terminal named here never
    // becomes our controlling terminal.
    const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;

    // A file with no write bit is read-only, and root must not get past
    // that. Ask the open descriptor, so the name cannot change under us.
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int apply_file_stamp(int handle, file_stamp stamp) noexcept
{
    // Every stamp names a moment from 1979 on, so -1 can only mean failure.
    const time_t when = stamp_to_time(stamp);
    if (when == static_cast<time_t>(-1))
        return -1;

    // [0] is the access time, left alone; [1] is the modification time.
    const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                      {.tv_sec = when, .tv_nsec = 0}};
    return futimens(handle, times) == 0 ? 0 : -1;
}

int close_stamp_file(int handle) noexcept
{
    return close(handle) == 0 ? 0 : -1;
}

int stamp_of_file(const char *name, file_stamp *stamp) noexcept
{
    struct stat st;
    if (stat(name, &st) != 0)
        return -1;
    return stamp_from_time(st.st_mtime, stamp) == 0 ? 0 : -2;
}
