// File date and time through the POSIX file services.
#include "file_stamp_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

time_t stamp_to_time(file_stamp stamp) noexcept
{
    const stamp_fields f = fields_from_stamp(stamp);
    struct tm tm = {};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1; // let the zone's rules decide daylight saving
    return mktime(&tm);
}

int local_fields(time_t when, stamp_fields *fields) noexcept
{
    struct tm tm;
    if (localtime_r(&when, &tm) == nullptr)
        return -1;
    *fields = {.year = tm.tm_year + 1900,
               .month = tm.tm_mon + 1,
               .day = tm.tm_mday,
               .hour = tm.tm_hour,
               .minute = tm.tm_min,
               .second = tm.tm_sec};
    return 0;
}

int stamp_from_time(time_t when, file_stamp *stamp) noexcept
{
    stamp_fields fields;
    if (local_fields(when, &fields) < 0 || fields.year < 1980 || fields.year > 2107)
        return -1;
    *stamp = stamp_from_fields(fields);
    return 0;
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
