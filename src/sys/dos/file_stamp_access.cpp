// File date and time through the DOS file services: the two words go to
// the directory entry exactly as given, with no zone and no carry.
#include "sys/file_stamp_access.h"

#include "dos_call.h"

file_result open_for_stamp(const char *name, stamp_file *file) noexcept
{
    // Read-only files and directories are refused by their attributes,
    // even where the system (DOSBox-X) would let the open through.
    const dos_registers attributes = dos_call(dos_get_attributes, 0, 0, near_offset(name));
    if (attributes.carry ||
        (attributes.cx & (dos_attribute_read_only | dos_attribute_directory)) != 0)
        return file_cannot_open;
    // Write access only, compatibility sharing; the file must exist.
    const dos_registers opened = dos_call(dos_open_write_only, 0, 0, near_offset(name));
    if (opened.carry)
        return file_cannot_open;
    file->handle = opened.ax;
    return file_ok;
}

file_result apply_file_stamp(stamp_file file, file_stamp stamp) noexcept
{
    const dos_registers r =
        dos_call(dos_set_file_time, file.handle, stamp.time_word, stamp.date_word);
    return r.carry ? file_refused : file_ok;
}

file_result close_stamp_file(stamp_file file) noexcept
{
    return dos_call(dos_close, file.handle, 0, 0).carry ? file_failed : file_ok;
}
