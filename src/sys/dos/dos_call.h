// One DOS service call (INT 21h) with the four general registers.
#pragma once

#include <stdint.h>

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
