// Cabinets in place: the header and its optional fields read as cabextract
// reads them, every member record found before any command runs, and the
// changed records' stamp bytes written in a few large pieces.
#include "cab_cabinet.h"

#include <stdlib.h>
#include <string.h>

#include "base/little_endian.h"
#include "cab_layout.h"

namespace
{

// The fixed header, its reserve sizes, the largest header reserve and
// four names of neighbours with their NULs: all that comes before the
// folder table.
constexpr size_t header_most =
    cab_header::size + cab_header::reserve_sizes + 65535 + 4 * (cab_name_most + 1);
// A gap up to this size between changed records is written over with its
// own bytes, so that a clamp writes the records in a few large pieces.
constexpr size_t written_gap = 4096;

cab_result read_at(const cab_cabinet &c, uint64_t offset, void *buffer, size_t length)
{
    return read_image(c.image, offset, buffer, length) == image_ok ? cab_ok : cab_read_failed;
}

// A neighbour's name at *at, NUL-terminated within the header read.
bool skip_name(const uint8_t *header, size_t length, size_t *at)
{
    for (size_t i = 0; i <= cab_name_most && *at + i < length; i++) {
        if (header[*at + i] == 0) {
            *at += i + 1;
            return true;
        }
    }
    return false;
}

// What the header says, as far as the members need it.
struct header_facts {
    uint64_t folders_offset;
    size_t folder_entry_size; // with its reserve
    uint16_t folder_count;
};

cab_result read_header(cab_cabinet *c, header_facts *facts)
{
    const uint64_t size = c->image.size;
    uint8_t *header = static_cast<uint8_t *>(malloc(header_most));
    if (header == nullptr)
        return cab_no_memory;
    const size_t length = size < header_most ? static_cast<size_t>(size) : header_most;
    cab_result result = read_at(*c, 0, header, length);
    if (result == cab_ok) {
        if (length < 4 || memcmp(header, cab_header::signature, 4) != 0)
            result = length >= 4 && memcmp(header, cab_installshield_signature, 4) == 0
                         ? cab_installshield
                         : cab_not_cabinet;
        else if (length <= cab_header::version_major)
            result = cab_bad_header;
        else if (header[cab_header::version_major] != 1)
            result = cab_bad_version;
        else if (length < cab_header::size)
            result = cab_bad_header;
    }
    if (result != cab_ok) {
        free(header);
        return result;
    }
    const uint16_t flags = le16(header + cab_header::flags);
    size_t at = cab_header::size;
    size_t folder_reserve = 0;
    if (flags & cab_reserve_present) {
        if (length < at + cab_header::reserve_sizes) {
            free(header);
            return cab_bad_header;
        }
        const uint16_t reserve = le16(header + cab_header::header_reserve);
        folder_reserve = header[cab_header::folder_reserve];
        at += cab_header::reserve_sizes;
        // The reserve that signing tools write points at the signature
        // stored past the cabinet's stated size.
        const uint8_t *r = header + at;
        c->is_signed =
            reserve == cab_signature_reserve::size && length >= at + reserve &&
            le32(r + cab_signature_reserve::offset) == le32(header + cab_header::stated_size) &&
            le32(r + cab_signature_reserve::length) != 0;
        at += reserve;
    }
    bool names = at <= length;
    if (names && (flags & cab_previous_cabinet))
        names = skip_name(header, length, &at) && skip_name(header, length, &at);
    if (names && (flags & cab_next_cabinet))
        names = skip_name(header, length, &at) && skip_name(header, length, &at);
    facts->folders_offset = at;
    facts->folder_entry_size = cab_folder::size + folder_reserve;
    facts->folder_count = le16(header + cab_header::folder_count);
    c->members_offset = le32(header + cab_header::members_offset);
    c->member_count = le16(header + cab_header::member_count);
    free(header);
    return names ? cab_ok : cab_bad_header;
}

// Where the member records must end: the file's end, or the first data
// block after them of a folder that has any.
cab_result members_limit(const cab_cabinet &c, const header_facts &facts, uint64_t *limit)
{
    const uint64_t size = c.image.size;
    const uint64_t table = uint64_t{facts.folder_count} * facts.folder_entry_size;
    if (facts.folders_offset + table > size)
        return cab_bad_folders;
    if (c.member_count > 0 && c.members_offset < facts.folders_offset + table)
        return cab_bad_member;
    *limit = size;
    if (table == 0)
        return cab_ok;
    uint8_t *folders = static_cast<uint8_t *>(malloc(static_cast<size_t>(table)));
    if (folders == nullptr)
        return cab_no_memory;
    const cab_result result = read_at(c, facts.folders_offset, folders, static_cast<size_t>(table));
    for (uint16_t i = 0; result == cab_ok && i < facts.folder_count; i++) {
        const uint8_t *f = folders + i * facts.folder_entry_size;
        const uint64_t data = le32(f + cab_folder::data_offset);
        if (le16(f + cab_folder::data_blocks) != 0 && data > c.members_offset && data < *limit)
            *limit = data;
    }
    free(folders);
    return result;
}

// Every member record from the held bytes, each with its NUL-terminated
// name, before limit.
cab_result find_records(cab_cabinet *c, size_t held)
{
    size_t at = 0;
    for (uint32_t i = 0; i < c->member_count; i++) {
        if (at >= held)
            return cab_missing_members;
        if (held - at < cab_member::size)
            return cab_bad_member;
        c->record_at[i] = static_cast<uint32_t>(at);
        const uint8_t *name = c->members + at + cab_member::size;
        const size_t room = held - at - cab_member::size;
        const size_t most = room < cab_name_most + 1 ? room : cab_name_most + 1;
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(name, 0, most));
        if (nul == nullptr)
            return cab_bad_name;
        at += cab_member::size + static_cast<size_t>(nul - name) + 1;
    }
    c->record_at[c->member_count] = static_cast<uint32_t>(at);
    c->members_length = at;
    return cab_ok;
}

cab_result read_members(cab_cabinet *c, uint64_t limit)
{
    // Records take 17 bytes at least and 272 at most.
    const uint64_t most = uint64_t{c->member_count} * (cab_member::size + cab_name_most + 1);
    const uint64_t room = limit > c->members_offset ? limit - c->members_offset : 0;
    const size_t held = static_cast<size_t>(room < most ? room : most);
    c->members = static_cast<uint8_t *>(malloc(held + 1));
    c->record_at = static_cast<uint32_t *>(malloc((c->member_count + 1u) * sizeof(uint32_t)));
    c->changed = static_cast<bool *>(calloc(c->member_count + 1u, sizeof(bool)));
    if (c->members == nullptr || c->record_at == nullptr || c->changed == nullptr)
        return cab_no_memory;
    const cab_result result = read_at(*c, c->members_offset, c->members, held);
    return result == cab_ok ? find_records(c, held) : result;
}

} // namespace

cab_result open_cab_cabinet(const char *name, bool writable, cab_cabinet *cabinet,
                            sys_error *error) noexcept
{
    memset(cabinet, 0, sizeof *cabinet);
    const image_result opened = open_image(name, strlen(name), writable, &cabinet->image, error);
    if (opened == image_cannot_open)
        return cab_no_image;
    if (opened == image_read_only)
        return cab_read_only;
    if (opened == image_in_use)
        return cab_held;
    header_facts facts = {};
    uint64_t limit = 0;
    cab_result result = read_header(cabinet, &facts);
    if (result == cab_ok)
        result = members_limit(*cabinet, facts, &limit);
    if (result == cab_ok)
        result = read_members(cabinet, limit);
    if (result != cab_ok)
        close_cab_cabinet(cabinet);
    return result;
}

const char *cab_result_text(int result) noexcept
{
    switch (result) {
        IMAGE_RESULT_MAP(IMAGE_RESULT_TEXT)
        CAB_RESULT_MAP(IMAGE_RESULT_TEXT)
    default:
        return "a write failed";
    }
}

void close_cab_cabinet(cab_cabinet *cabinet) noexcept
{
    free(cabinet->members);
    free(cabinet->record_at);
    free(cabinet->changed);
    cabinet->members = nullptr;
    cabinet->record_at = nullptr;
    cabinet->changed = nullptr;
    close_image(cabinet->image);
}

cab_result check_cab_writes(const cab_cabinet &cabinet) noexcept
{
    if (cabinet.is_signed)
        return cab_signed;
    if (cabinet.member_count == 0)
        return cab_ok;
    const uint64_t last = cabinet.record_at[cabinet.member_count - 1];
    const uint64_t end = cabinet.members_offset + last + cab_member::attributes;
    return end > cabinet.image.write_limit ? cab_beyond_limit : cab_ok;
}

cab_entry cab_member_at(const cab_cabinet &cabinet, uint16_t index) noexcept
{
    const uint8_t *record = cabinet.members + cabinet.record_at[index];
    cab_entry e;
    e.name = record + cab_member::size;
    e.name_length = cabinet.record_at[index + 1] - cabinet.record_at[index] - cab_member::size - 1;
    e.size = le32(record + cab_member::file_size);
    e.folder = le16(record + cab_member::folder);
    e.attributes = le16(record + cab_member::attributes);
    e.stamp.date_word = le16(record + cab_member::date);
    e.stamp.time_word = le16(record + cab_member::time);
    return e;
}

bool cab_name_is(const uint8_t *stored, size_t stored_length, const char *name,
                 size_t length) noexcept
{
    if (stored_length != length)
        return false;
    for (size_t i = 0; i < length; i++) {
        const uint8_t a = stored[i] == '\\' ? '/' : stored[i];
        const uint8_t b = name[i] == '\\' ? '/' : static_cast<uint8_t>(name[i]);
        if (a != b)
            return false;
    }
    return true;
}

cab_result find_cab_member(const cab_cabinet &cabinet, const char *name, size_t length,
                           uint16_t *index) noexcept
{
    cab_result result = cab_no_such_member;
    for (uint32_t i = 0; i < cabinet.member_count; i++) {
        const cab_entry e = cab_member_at(cabinet, static_cast<uint16_t>(i));
        if (!cab_name_is(e.name, e.name_length, name, length))
            continue;
        if (result == cab_ok)
            return cab_ambiguous;
        result = cab_ok;
        *index = static_cast<uint16_t>(i);
    }
    return result;
}

void put_cab_stamp(cab_cabinet *cabinet, uint16_t index, file_stamp stamp) noexcept
{
    uint8_t *record = cabinet->members + cabinet->record_at[index];
    put_le16(record + cab_member::date, stamp.date_word);
    put_le16(record + cab_member::time, stamp.time_word);
    cabinet->changed[index] = true;
}

cab_result write_cab_changes(cab_cabinet *cabinet) noexcept
{
    size_t first = 0, end = 0; // the piece gathered, none where end is 0
    for (uint32_t i = 0; i <= cabinet->member_count; i++) {
        const bool last = i == cabinet->member_count;
        const size_t stamp_at = last ? 0 : cabinet->record_at[i] + cab_member::date;
        if (!last && !cabinet->changed[i])
            continue;
        if (end != 0 && (last || stamp_at - end > written_gap)) {
            if (write_image(cabinet->image, cabinet->members_offset + first,
                            cabinet->members + first, end - first) != image_ok)
                return cab_write_failed;
            end = 0;
        }
        if (last)
            break;
        cabinet->changed[i] = false;
        if (end == 0)
            first = stamp_at;
        end = stamp_at + 4;
    }
    return sync_image(cabinet->image) == image_ok ? cab_ok : cab_write_failed;
}

cab_result clamp_cab_cabinet(cab_cabinet *cabinet, file_stamp limit) noexcept
{
    const uint32_t most = number_from_stamp(limit);
    for (uint32_t i = 0; i < cabinet->member_count; i++) {
        const uint16_t index = static_cast<uint16_t>(i);
        if (number_from_stamp(cab_member_at(*cabinet, index).stamp) > most)
            put_cab_stamp(cabinet, index, limit);
    }
    return write_cab_changes(cabinet);
}
