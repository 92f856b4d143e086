// What an open file is to DOS: the 16-bit handle of INT 21h.
#pragma once

#include <stdint.h>

using system_handle = uint16_t;
