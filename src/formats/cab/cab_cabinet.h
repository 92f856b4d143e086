// A cabinet's member stamps in place: the header, folder table and every
// member record checked when it opens, the records held, and only their
// date and time words written. Sets of cabinets are not followed. No
// command line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stamp/stamp_number.h"
#include "sys/image_access.h"

enum cab_result {
    cab_ok = 0,
    cab_no_cabinet = -1, // the file cannot be opened (the sys_error says why)
    cab_read_only = -2,  // no write permission bit, and writing was asked for
    cab_in_use = -3,     // mounted, or held by another program
    cab_not_cabinet = -4,
    cab_installshield = -5,    // an InstallShield cabinet, another format
    cab_bad_version = -6,      // a major version other than 1
    cab_bad_header = -7,       // the header, its reserve or a neighbour's name runs past the end
    cab_bad_folders = -8,      // the folder table runs past the end
    cab_bad_member = -9,       // a member record runs past the end, or into the folder table
    cab_missing_members = -10, // more members claimed than there are
    cab_bad_name = -11,        // a name without its NUL, or over 255 bytes before it
    cab_signed = -12,          // an Authenticode signature, which any change breaks
    cab_beyond_limit = -13,    // stamps past the file-size limit, where no write reaches
    cab_no_such_member = -14,
    cab_ambiguous = -15, // more than one member carries the name
    cab_no_memory = -16,
    cab_read_failed = -17,
    cab_write_failed = -18,
};

struct cab_cabinet {
    image_file image;
    uint64_t members_offset; // of the first member record in the file
    uint8_t *members;        // every member record, as stored
    size_t members_length;
    uint32_t *record_at; // each record's start within members
    uint16_t member_count;
    bool is_signed;
    bool *changed; // per member: its stamp put and not yet written
};

// Opens the cabinet and checks it whole, as every command needs: its
// header, reserve, neighbours' names, folder table and every member
// record. On a refusal nothing is left open.
[[nodiscard]] cab_result open_cab_cabinet(const char *name, bool writable, cab_cabinet *cabinet,
                                          sys_error *error) noexcept;

void close_cab_cabinet(cab_cabinet *cabinet) noexcept;

// What a write needs besides: no signature, and every stamp before the
// image's write_limit. Every write path checks so before its first write.
[[nodiscard]] cab_result check_cab_writes(const cab_cabinet &cabinet) noexcept;

// A member record as stored.
struct cab_entry {
    const uint8_t *name; // as stored, without its NUL
    size_t name_length;
    uint16_t folder; // its folder's index, or cab_continued_*
    uint16_t attributes;
    file_stamp stamp;
};

// The member record at index (below member_count).
[[nodiscard]] cab_entry cab_member_at(const cab_cabinet &cabinet, uint16_t index) noexcept;

// Whether a stored name is name, where '/' and '\' both separate parts.
[[nodiscard]] bool cab_name_is(const uint8_t *stored, size_t stored_length, const char *name,
                               size_t length) noexcept;

// The member that carries the name, '/' and '\' alike: cab_ok with its
// index, cab_no_such_member or cab_ambiguous.
[[nodiscard]] cab_result find_cab_member(const cab_cabinet &cabinet, const char *name,
                                         size_t length, uint16_t *index) noexcept;

// The member's date and time words in the held records, to go out with
// write_cab_changes.
void put_cab_stamp(cab_cabinet *cabinet, uint16_t index, file_stamp stamp) noexcept;

// Every changed record's four stamp bytes written (with the bytes between
// near ones as they are, in pieces that never split a record's four),
// then synced. The cabinet checked by check_cab_writes first.
[[nodiscard]] cab_result write_cab_changes(cab_cabinet *cabinet) noexcept;

// Every member whose number is greater than limit's becomes limit's; then
// written as write_cab_changes writes.
[[nodiscard]] cab_result clamp_cab_cabinet(cab_cabinet *cabinet, file_stamp limit) noexcept;
