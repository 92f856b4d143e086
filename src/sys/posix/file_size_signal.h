// The file-size limit's signal, set aside by the image access and by the
// console alike.
#pragma once

#include <signal.h>

// A write at or past the file-size limit is cut short, and by default the
// process is killed with SIGXFSZ in the middle of its work. Ignored, the
// write fails with EFBIG, which the caller reports. signal() fails only
// for an invalid signal number, so its result says nothing here.
inline void ignore_file_size_signal() noexcept
{
    signal(SIGXFSZ, SIG_IGN);
}
