// File date and time through the DOS file services: the two words go to
// the directory entry exactly as given, with no zone and no carry.
#include "sys/file_stamp_access.h"

#include "dos_call.h"

int open_for_stamp(const char *name) noexcept
{
    // Read-only files and directories are refused by their attributes,
    // even where the system (DOSBox-X) would let the open through.
    const dos_registers attributes = dos_call(0x4300, 0, 0, near_offset(name));
    if (attributes.carry || (attributes.cx & (0x01 | 0x10)) != 0)
        return -1;
    // Write access only, compatibility sharing; the file must exist.
    const dos_registers opened = dos_call(0x3D01, 0, 0, near_offset(name));
    return opened.carry ? -1 : opened.ax;
}

int apply_file_stamp(int handle, file_stamp stamp) noexcept
{
    const dos_registers r =
        dos_call(0x5701, static_cast<uint16_t>(handle), stamp.time_word, stamp.date_word);
    return r.carry ? -1 : 0;
}

int close_stamp_file(int handle) noexcept
{
    return dos_call(0x3E00, static_cast<uint16_t>(handle), 0, 0).carry ? -1 : 0;
}
