// A cabinet's member stamps in place: the header, folder table and every
// member record checked when it opens, the records held, and only their
// date and time words written. Sets of cabinets are not followed. No
// command line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "formats/image_result.h"
#include "stamp/stamp_number.h"
#include "sys/image_access.h"

// The cabinet's own results, beside the shared ones (formats/image_result.h).
#define CAB_RESULT_MAP(XX)                                                                         \
    XX(not_cabinet, IMAGE_MORE_RESULTS, "not a cabinet")                                           \
    XX(installshield, IMAGE_MORE_RESULTS - 1, "an InstallShield cabinet, not a Microsoft one")     \
    XX(bad_version, IMAGE_MORE_RESULTS - 2, "a cabinet of another major version than 1")           \
    XX(bad_header, IMAGE_MORE_RESULTS - 3,                                                         \
       "a damaged header (its reserve or a neighbouring cabinet's name runs past the end)")        \
    XX(bad_folders, IMAGE_MORE_RESULTS - 4, "a damaged folder table (running past the end)")       \
    XX(bad_member, IMAGE_MORE_RESULTS - 5,                                                         \
       "a damaged member record (running past the end, or into the folder table)")                 \
    XX(missing_members, IMAGE_MORE_RESULTS - 6, "more members claimed than there are")             \
    /* a name without its NUL, or over 255 bytes before it */                                      \
    XX(bad_name, IMAGE_MORE_RESULTS - 7, "a member name without its NUL, or over 255 bytes")       \
    /* an Authenticode signature, which any change breaks */                                       \
    XX(signed, IMAGE_MORE_RESULTS - 8,                                                             \
       "a signed cabinet: any change would break its signature (stamp it before signing)")         \
    XX(no_such_member, IMAGE_MORE_RESULTS - 9, "no such member")                                   \
    XX(ambiguous, IMAGE_MORE_RESULTS - 10, "more than one member has this name")                   \
    XX(no_memory, IMAGE_MORE_RESULTS - 11, "not enough memory")                                    \
    XX(read_failed, IMAGE_MORE_RESULTS - 12, "a read failed")

#define CAB_RESULT_NAME(name, value, text) cab_##name = value,
enum cab_result { cab_ok = 0, IMAGE_RESULT_MAP(CAB_RESULT_NAME) CAB_RESULT_MAP(CAB_RESULT_NAME) };
#undef CAB_RESULT_NAME

// The text of a refusal for a result; null for cab_no_image, whose text is
// the system's reason.
[[nodiscard]] const char *cab_result_text(int result) noexcept;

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
    uint32_t size;   // uncompressed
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
