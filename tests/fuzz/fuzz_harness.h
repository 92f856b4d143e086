// What every fuzz target shares: the check that aborts with the target's
// name and what failed, and the image forms the image targets run an
// input in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_image.h"

// The target's name, which begins every failure's line: each target
// defines it.
extern const char *const fuzz_target_name;

// What must hold on any input: when it does not, one line and an abort,
// which the fuzzer and the replay both take as a fault.
inline void check(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "%s: %s\n", fuzz_target_name, what);
    std::abort();
}

// As above, with the input text that broke it.
inline void check(bool holds, const char *what, const std::string &text)
{
    if (holds)
        return;
    std::fprintf(stderr, "%s: %s: \"%s\"\n", fuzz_target_name, what, text.c_str());
    std::abort();
}

// The input as an image of exactly its size.
inline memory_image image_of(const uint8_t *data, size_t size)
{
    memory_image image;
    image.bytes.write(0, data, size);
    image.bytes.size = size;
    return image;
}

// A volume's input exercised as stored and, when its boot sector claims a
// larger size, at that size: once as a sparse file, once as the bytes
// repeated to that size (a large volume with data everywhere).
template <class Exercise>
void exercise_volume_forms(const uint8_t *data, size_t size, uint64_t claimed, Exercise exercise)
{
    memory_image stored = image_of(data, size);
    exercise(stored);
    if (claimed <= size)
        return;
    memory_image sparse = image_of(data, size);
    sparse.bytes.size = claimed;
    exercise(sparse);
    memory_image repeated;
    repeated.bytes.filler.assign(data, data + size);
    repeated.bytes.size = claimed;
    exercise(repeated);
}
