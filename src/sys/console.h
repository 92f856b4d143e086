// Entry and output: the system starts the program and writes its lines;
// the program's driver decides what is written and the exit status.
// Filled by: posix/, windows/, dos/ (with its start-up code in start.cpp;
// no write_text, which no DOS program needs), the output limit apart in
// output_limit.cpp. Used by: every program.
#pragma once

#include <stddef.h>

// The program's driver, called by the system's entry point with the
// arguments as UTF-8 text (on DOS, bytes in the machine's code page) and
// entry 0 the program. Returns the exit status.
int program_main(int argc, char *argv[]) noexcept;

enum class stream { out, err };

// Writes the texts one after another, then the system's line end, as one
// line. 0, or -1 when the write fails.
int write_line(stream to, const char *const texts[], int count) noexcept;

// Writes length bytes of text as they are, each '\n' as the system's line
// end: 0, or -1. For output in large pieces, such as listings; a piece may
// end inside a line, never inside a UTF-8 character.
int write_text(stream to, const char *text, size_t length) noexcept;

// From here on, output that runs past the file-size limit fails as any
// failed write does, instead of ending the program (SIGXFSZ on POSIX;
// Windows limits no file's size). For the programs whose output is their
// work, which link output_limit.cpp beside the console; DOS has none.
void keep_output_past_the_limit_failing() noexcept;

inline int write_line(stream to, const char *text) noexcept
{
    return write_line(to, &text, 1);
}

inline int write_line(stream to, const char *first, const char *second) noexcept
{
    const char *const texts[] = {first, second};
    return write_line(to, texts, 2);
}
