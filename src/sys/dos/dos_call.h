// The DOS services DATOMARK.COM calls (INT 21h), by name, and the one call
// with the four general registers.
#pragma once

#include <stdint.h>

// AH is the service; AL, where given, its subfunction or access mode.
enum dos_service : uint16_t {
    dos_open_write_only = 0x3D01, // open an existing file, access 1, compatibility sharing
    dos_close = 0x3E00,
    dos_write = 0x4000,
    dos_get_attributes = 0x4300,
    dos_exit = 0x4C00, // AL holds the status
    dos_set_file_time = 0x5701,
};

// Attribute bits, as service 43h returns them in CX.
constexpr uint16_t dos_attribute_read_only = 0x01;
constexpr uint16_t dos_attribute_directory = 0x10;

struct dos_registers {
    uint16_t ax, bx, cx, dx;
    bool carry; // set by DOS on failure
};

inline dos_registers dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    dos_registers r = {ax, bx, cx, dx, false};
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(r.carry)
                 :
                 : "memory");
    return r;
}

// A near pointer: in a .COM program every address is an offset into the
// one segment.
inline uint16_t near_offset(const void *p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}
