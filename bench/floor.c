/* The floor for one stamp: only the calls the job needs (open, fstat,
 * mktime, futimens, close), with the time fixed at 1994-01-01 12:00:00.
 * Built static, it is the least any program doing this can cost. */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 1;
    int fd = open(argv[1], O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 2;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 2;
    struct tm tm = {.tm_year = 94, .tm_mon = 0, .tm_mday = 1, .tm_hour = 12, .tm_isdst = -1};
    struct timespec times[2] = {{.tv_nsec = UTIME_OMIT}, {.tv_sec = mktime(&tm)}};
    int failed = futimens(fd, times) != 0;
    return close(fd) != 0 || failed ? 3 : 0;
}
