// The tz database's compiled zone files (TZif), read in place and checked as
// glibc checks them; leap seconds are not read. The caller brings the bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One local time type: its offset from UTC and how its transitions are told.
struct tz_file_type {
    long offset; // seconds east of UTC
    bool is_dst;
    bool is_std; // the transitions into it are given in standard time
    bool is_ut;  // ... or in UTC
};

// A file read in place: the arrays point into the caller's bytes.
struct tz_file {
    const uint8_t *times;   // transition_count times, big-endian, time_width bytes each
    const uint8_t *type_of; // the type each transition starts
    const uint8_t *types;   // type_count records of 6 bytes
    const uint8_t *is_std, *is_ut;
    size_t transition_count, type_count, is_std_count, is_ut_count;
    int time_width;     // 4 in a version 1 file, else 8 (the second header's data)
    const char *footer; // the rule after the last transition, or nullptr
    size_t footer_length;
};

enum tz_file_result { tz_file_ok = 0, tz_file_bad = -1 };

// Reads a whole file's bytes; tz_file_bad where glibc would not use it.
[[nodiscard]] tz_file_result tz_file_read(const uint8_t *bytes, size_t size,
                                          tz_file *file) noexcept;

// The moment of transition i, and type t, of a file that was read.
[[nodiscard]] int64_t tz_file_transition(const tz_file &file, size_t i) noexcept;
[[nodiscard]] tz_file_type tz_file_type_at(const tz_file &file, size_t t) noexcept;
