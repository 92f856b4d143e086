// What an open file is to POSIX systems: a file descriptor.
#pragma once

using system_handle = int;
