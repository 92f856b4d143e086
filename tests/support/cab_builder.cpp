// Builds cabinets from a plan; see cab_builder.h.
#include "cab_builder.h"

namespace
{

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
void put16(std::string *s, uint16_t v)
{
    s->push_back(static_cast<char>(v));
    s->push_back(static_cast<char>(v >> 8));
}

void put32(std::string *s, uint32_t v)
{
    put16(s, static_cast<uint16_t>(v));
    put16(s, static_cast<uint16_t>(v >> 16));
}

// Overwrites four bytes that are already in the string, low byte first; it never grows it, so at +
// 4 must not pass the end.
void set32(std::string *s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Which folder holds a member's data: continued members' the first or last.
int folder_of(const cab_plan &plan, const cab_built_member &m)
{
    if (m.folder == 0xFFFD || m.folder == 0xFFFF)
        return 0;
    if (m.folder == 0xFFFE)
        return plan.folders - 1;
    // An index past the last folder puts the data in folder 0, while the member's record still
    // states the index as given.
    return m.folder < plan.folders ? m.folder : 0;
}

} // namespace

// Appends header, folder entries, member records and data blocks in that order. Offsets and the
// total size are written as 0 first and filled in by set32 once the length of h gives them. A plan
// with members needs at least one folder.
cab_built build_cabinet(const cab_plan &plan)
{
    const bool reserve = plan.reserve_present || !plan.header_reserve.empty() ||
                         plan.folder_reserve != 0 || plan.data_reserve != 0;
    const bool previous = !plan.previous_cabinet.empty();
    const bool next = !plan.next_cabinet.empty();
    std::string h = "MSCF";
    put32(&h, 0);
    put32(&h, 0); // the stated size, set at the end
    put32(&h, 0);
    put32(&h, 0); // where the records start, set below
    put32(&h, 0);
    h += '\x03';
    h += '\x01';
    put16(&h, static_cast<uint16_t>(plan.folders));
    put16(&h, static_cast<uint16_t>(plan.members.size()));
    // A previous cabinet plus reserve fields gives 1 | 4 = 5.
    put16(&h, static_cast<uint16_t>((previous ? 1 : 0) | (next ? 2 : 0) | (reserve ? 4 : 0)));
    put16(&h, 0x1234); // the set's ID
    put16(&h, previous ? 1 : 0);
    if (reserve) {
        put16(&h, static_cast<uint16_t>(plan.header_reserve.size()));
        h += static_cast<char>(plan.folder_reserve);
        h += static_cast<char>(plan.data_reserve);
        h += plan.header_reserve;
    }
    // The '\0' is a char, so it really is appended; a "\0" literal would add nothing.
    if (previous)
        h += plan.previous_cabinet + '\0' + plan.previous_disk + '\0';
    if (next)
        h += plan.next_cabinet + '\0' + plan.next_disk + '\0';
    // Each folder's data, and each member's offset in it.
    std::vector<std::string> data(static_cast<size_t>(plan.folders));
    std::vector<uint32_t> offsets;
    for (const cab_built_member &m : plan.members) {
        std::string &d = data[static_cast<size_t>(folder_of(plan, m))];
        // Taken before the append: two 5-byte members of one folder get 0 and 5.
        offsets.push_back(static_cast<uint32_t>(d.size()));
        d += m.data;
    }
    // Not a constant, as the reserve fields and names above vary in length.
    const size_t folders_at = h.size();
    for (int f = 0; f < plan.folders; f++) {
        put32(&h, 0); // the data's offset, set below
        // One data block, matching the single one written per folder below, even for an empty
        // folder.
        put16(&h, 1);
        put16(&h, 0); // stored
        h += std::string(plan.folder_reserve, 'F');
    }
    set32(&h, 16, static_cast<uint32_t>(h.size()));
    cab_built built;
    for (size_t i = 0; i < plan.members.size(); i++) {
        const cab_built_member &m = plan.members[i];
        built.records.push_back(h.size());
        put32(&h, static_cast<uint32_t>(m.data.size()));
        put32(&h, offsets[i]);
        put16(&h, m.folder);
        put16(&h, m.date_word);
        put16(&h, m.time_word);
        put16(&h, m.attributes);
        h += m.name + '\0';
    }
    for (int f = 0; f < plan.folders; f++) {
        // An entry is 4 + 2 + 2 bytes plus its reserve: with a reserve of 4, folder 2's is at
        // folders_at + 24.
        set32(&h, folders_at + static_cast<size_t>(f) * (8 + plan.folder_reserve),
              static_cast<uint32_t>(h.size()));
        put32(&h, 0); // no checksum
        // Packed and unpacked sizes are equal because the data is stored; each must fit in 16
        // bits.
        put16(&h, static_cast<uint16_t>(data[static_cast<size_t>(f)].size()));
        put16(&h, static_cast<uint16_t>(data[static_cast<size_t>(f)].size()));
        h += std::string(plan.data_reserve, 'D');
        h += data[static_cast<size_t>(f)];
    }
    set32(&h, 8, static_cast<uint32_t>(h.size()));
    built.bytes = h;
    return built;
}
