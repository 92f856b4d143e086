// Entry and output on POSIX systems: main, which makes sure descriptors 0,
// 1 and 2 are open first, and lines written straight to the descriptors
// with no stdio buffer between.
#include "sys/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

// A file that the program opens takes the lowest free descriptor, so with
// 0, 1 or 2 closed an image would become standard input, output or error,
// and a message would be written into it. A closed one gets the null
// device, opened in the mode it is not used in (as the C library does for
// set-user-ID programs), so that its reads or writes still fail as they
// did. False when one cannot be opened.
bool standard_descriptors_open()
{
    // One call asks after all three: a closed one comes back POLLNVAL.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    int polled;
    do
        polled = poll(standard, 3, 0);
    while (polled < 0 && errno == EINTR);
    if (polled < 0)
        return false;
    for (int fd = 0; fd <= 2; fd++)
        if ((standard[fd].revents & POLLNVAL) != 0 &&
            open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            return false;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Without its standard descriptors the program runs nothing, so
    // nothing can be written where it was not asked to be.
    if (!standard_descriptors_open())
        return 2;
    return program_main(argc, argv);
}

int write_line(stream to, const char *const texts[], int count) noexcept
{
    struct iovec parts[8];
    const int most = static_cast<int>(sizeof parts / sizeof parts[0]) - 1;
    if (count < 0 || count > most)
        return -1;
    for (int i = 0; i < count; i++)
        parts[i] = {const_cast<char *>(texts[i]), strlen(texts[i])};
    parts[count] = {const_cast<char *>("\n"), 1};

    // One writev for the whole line; go on after a short write or a signal.
    const int fd = to == stream::out ? 1 : 2;
    struct iovec *next = parts;
    int left = count + 1;
    while (left > 0) {
        ssize_t n = writev(fd, next, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        for (; left > 0 && static_cast<size_t>(n) >= next->iov_len; next++, left--)
            n -= static_cast<ssize_t>(next->iov_len);
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + n;
            next->iov_len -= static_cast<size_t>(n);
        }
    }
    return 0;
}

int write_text(stream to, const char *text, size_t length) noexcept
{
    const int fd = to == stream::out ? 1 : 2;
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}
