// Listings and other text through the POSIX file services, read in order
// with read(2), so a pipe serves as well as a file.
#include "sys/text_input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

text_input_result open_text_input(const char *name, text_input *input, sys_error *error) noexcept
{
    if (strcmp(name, "-") == 0) {
        *input = {STDIN_FILENO, true};
        return text_input_ok;
    }
    // O_NOCTTY: a terminal named here never becomes the controlling one.
    const int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error->code = errno;
        return text_input_cannot_open;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        error->code = EISDIR;
        return text_input_cannot_open;
    }
    *input = {fd, false};
    return text_input_ok;
}

ptrdiff_t read_text_input(const text_input &input, void *buffer, size_t size,
                          sys_error *error) noexcept
{
    for (;;) {
        const ssize_t n = read(input.handle, buffer, size);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error->code = errno;
            return -1;
        }
    }
}

void close_text_input(const text_input &input) noexcept
{
    if (!input.standard)
        close(input.handle); // nothing was written: nothing to lose
}
