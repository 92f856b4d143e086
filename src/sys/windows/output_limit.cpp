// Output past the file-size limit on Windows, which limits no file's
// size: a write fails only as any write does, so there is nothing to do.
#include "sys/console.h"

void keep_output_past_the_limit_failing() noexcept
{
}
