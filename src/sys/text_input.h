// Text read once from start to end, as a stream: a file, a pipe, or
// standard input for "-". Nothing seeks, so pipes and /dev/fd/N work.
// Filled by: posix/, windows/. Used by: datomark-fat, datomark-zip, datomark-cab, datomark-tree.
#pragma once

#include <stddef.h>

#include "sys/sys_error.h"
#include "system_handle.h"

struct text_input {
    system_handle handle;
    bool standard; // standard input, which is not closed
};

enum text_input_result {
    text_input_ok = 0,
    text_input_cannot_open = -1, // the sys_error says why
};

// Opens name, or standard input when name is "-".
[[nodiscard]] text_input_result open_text_input(const char *name, text_input *input,
                                                sys_error *error) noexcept;

// Up to size bytes into buffer: how many, 0 at the end, -1 when the read
// fails (with the reason in error).
[[nodiscard]] ptrdiff_t read_text_input(const text_input &input, void *buffer, size_t size,
                                        sys_error *error) noexcept;

// Only read from, so a failed close loses nothing.
void close_text_input(const text_input &input) noexcept;
