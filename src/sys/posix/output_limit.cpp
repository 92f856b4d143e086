// Output past the file-size limit on POSIX systems: a failed write, not
// the signal. Apart from the console, so that datomark, which keeps the
// signal's default, links none of it.
#include "sys/console.h"
#include "sys/posix/file_size_signal.h"

void keep_output_past_the_limit_failing() noexcept
{
    ignore_file_size_signal();
}
