// Entries by path for -r; see entry_paths.h.
#include "tools/entry_paths.h"

#include <stdlib.h>
#include <string.h>

#include "tools/listing_reader.h"

// A slot of the hash table: a name's hash and the entry that answers to
// it, with shared_bit set where another entry answers to it too.
struct entry_path_slot {
    uint32_t hash; // 0: an empty slot
    uint32_t entry;
};

struct entry_path_record {
    uint32_t parent;
    bool directory;
    bool label;
    bool shared; // a name of it is another entry's too
    uint8_t name_count;
    size_t name_at[2]; // in names, folded
    uint32_t name_length[2];
};

namespace
{

constexpr uint32_t shared_bit = 1u << 31;

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the parent, the label bit and the folded name, mixed; never 0.
uint32_t hash_of(uint32_t parent, bool label, const char *name, size_t length)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (int i = 0; i < 4; i++)
        mix(static_cast<uint8_t>(parent >> 8 * i));
    mix(label ? 1 : 0);
    for (size_t i = 0; i < length; i++)
        mix(static_cast<uint8_t>(fold(name[i])));
    // FNV's low bits, which pick the slot, differ little between names
    // that differ only near their end ("file 00123"): mix the high ones in.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h != 0 ? h : 1;
}

// Whether entry answers to the name in parent.
bool answers(const entry_paths &p, uint32_t entry, uint32_t parent, bool label, const char *name,
             size_t length)
{
    const entry_path_record &r = p.entries[entry];
    if (r.parent != parent || r.label != label)
        return false;
    for (int n = 0; n < r.name_count; n++) {
        if (r.name_length[n] != length)
            continue;
        const char *stored = p.names + r.name_at[n];
        size_t i = 0;
        while (i < length && stored[i] == fold(name[i]))
            i++;
        if (i == length)
            return true;
    }
    return false;
}

// The slot that holds the key, or the empty one where it would go.
entry_path_slot *slot_of(const entry_paths &p, uint32_t hash, uint32_t parent, bool label,
                         const char *name, size_t length)
{
    for (uint32_t i = hash & (p.slot_count - 1);; i = (i + 1) & (p.slot_count - 1)) {
        entry_path_slot *s = &p.slots[i];
        if (s->hash == 0 ||
            (s->hash == hash && answers(p, s->entry & ~shared_bit, parent, label, name, length)))
            return s;
    }
}

bool grow(void **buffer, size_t *capacity, size_t need, size_t unit)
{
    if (need <= *capacity)
        return true;
    size_t more = *capacity == 0 ? 4096 : *capacity;
    while (more < need) {
        if (more > SIZE_MAX / 2 / unit)
            return false;
        more *= 2;
    }
    void *grown = realloc(*buffer, more * unit);
    if (grown == nullptr)
        return false;
    *buffer = grown;
    *capacity = more;
    return true;
}

// Twice the slots, every key placed again; false when memory ran out.
bool grow_slots(entry_paths *p)
{
    const uint32_t count = p->slot_count == 0 ? 1024 : p->slot_count * 2;
    if (count < p->slot_count)
        return false;
    auto *slots = static_cast<entry_path_slot *>(calloc(count, sizeof(entry_path_slot)));
    if (slots == nullptr)
        return false;
    for (uint32_t i = 0; i < p->slot_count; i++) {
        if (p->slots[i].hash == 0)
            continue;
        uint32_t at = p->slots[i].hash & (count - 1);
        while (slots[at].hash != 0)
            at = (at + 1) & (count - 1);
        slots[at] = p->slots[i];
    }
    free(p->slots);
    p->slots = slots;
    p->slot_count = count;
    return true;
}

} // namespace

void begin_entry_paths(entry_paths *paths) noexcept
{
    *paths = {};
    paths->last_parent = entry_paths_root;
    paths->last_entry = entry_paths_root;
}

void end_entry_paths(entry_paths *paths) noexcept
{
    free(paths->slots);
    free(paths->names);
    free(paths->entries);
    free(paths->last_directory);
    free(paths->part);
    *paths = {};
}

uint32_t add_entry(entry_paths *paths, uint32_t parent, bool directory, bool label) noexcept
{
    size_t capacity = paths->entries_capacity;
    if (paths->entries_count >= shared_bit - 1 ||
        !grow(reinterpret_cast<void **>(&paths->entries), &capacity, paths->entries_count + 1ull,
              sizeof(entry_path_record)))
        return entry_paths_root;
    paths->entries_capacity = static_cast<uint32_t>(capacity < shared_bit ? capacity : shared_bit);
    paths->entries[paths->entries_count] = {parent, directory, label, false, 0, {}, {}};
    return paths->entries_count++;
}

bool add_entry_name(entry_paths *paths, const char *name, size_t length) noexcept
{
    const uint32_t entry = paths->entries_count - 1;
    entry_path_record &r = paths->entries[entry];
    if (r.name_count == 2 || length > UINT32_MAX)
        return false;
    if ((paths->used + 1ull) * 2 > paths->slot_count && !grow_slots(paths))
        return false;
    const uint32_t hash = hash_of(r.parent, r.label, name, length);
    entry_path_slot *s = slot_of(*paths, hash, r.parent, r.label, name, length);
    if (s->hash != 0) {
        // Its long name and 8.3 name may fold alike: that is one entry.
        const uint32_t other = s->entry & ~shared_bit;
        if (other != entry) {
            s->entry |= shared_bit;
            paths->entries[other].shared = true;
            r.shared = true;
        }
        return true;
    }
    if (!grow(reinterpret_cast<void **>(&paths->names), &paths->names_capacity,
              paths->names_used + length, 1))
        return false;
    char *stored = paths->names + paths->names_used;
    for (size_t i = 0; i < length; i++)
        stored[i] = fold(name[i]);
    r.name_at[r.name_count] = paths->names_used;
    r.name_length[r.name_count++] = static_cast<uint32_t>(length);
    *s = {hash, entry};
    paths->names_used += length;
    paths->used++;
    return true;
}

namespace
{

// The entry one part names in parent: the entry after the last one found
// when it answers and shares no name, else the one the table holds.
entry_path_result find_part(const entry_paths &p, uint32_t parent, bool label, const char *part,
                            size_t length, uint32_t *entry)
{
    const uint32_t next = p.last_entry + 1; // 0 after entry_paths_root
    if (next < p.entries_count && !p.entries[next].shared &&
        answers(p, next, parent, label, part, length)) {
        *entry = next;
        return entry_path_found;
    }
    if (p.slot_count == 0)
        return entry_path_unknown;
    const entry_path_slot *s =
        slot_of(p, hash_of(parent, label, part, length), parent, label, part, length);
    if (s->hash == 0)
        return entry_path_unknown;
    if (s->entry & shared_bit)
        return entry_path_ambiguous;
    *entry = s->entry;
    return entry_path_found;
}

// The directory that the escaped parts before the last name, walked part
// by part: entry_paths_root for none.
entry_path_result find_directory(entry_paths *p, const char *escaped, size_t length,
                                 uint32_t *directory)
{
    *directory = entry_paths_root;
    const char *end = escaped + length;
    for (const char *at = escaped; at < end;) {
        const char *slash =
            static_cast<const char *>(memchr(at, '/', static_cast<size_t>(end - at)));
        const char *stop = slash != nullptr ? slash : end;
        if (stop > at) {
            const ptrdiff_t n = unescape_name(at, static_cast<size_t>(stop - at), p->part);
            if (n < 0)
                return entry_path_malformed;
            uint32_t found;
            const entry_path_result r =
                find_part(*p, *directory, false, p->part, static_cast<size_t>(n), &found);
            if (r != entry_path_found)
                return r;
            if (!p->entries[found].directory)
                return entry_path_not_directory;
            *directory = found;
        }
        at = stop + 1;
    }
    return entry_path_found;
}

} // namespace

entry_path_result find_entry_path(entry_paths *paths, const char *escaped, size_t length,
                                  bool label, uint32_t *entry) noexcept
{
    // The trailing '/' of a directory goes; the last part is then the name.
    while (length > 0 && escaped[length - 1] == '/')
        length--;
    size_t cut = length;
    while (cut > 0 && escaped[cut - 1] != '/')
        cut--;
    if (length == 0)
        return entry_path_root_named;
    if (!grow(reinterpret_cast<void **>(&paths->part), &paths->part_capacity, length, 1))
        return entry_path_no_memory;
    // The directory part is most often the last one's again.
    uint32_t directory = paths->last_parent;
    if (cut != paths->last_directory_length || memcmp(escaped, paths->last_directory, cut) != 0) {
        const entry_path_result r = find_directory(paths, escaped, cut, &directory);
        if (r != entry_path_found)
            return r;
        if (!grow(reinterpret_cast<void **>(&paths->last_directory),
                  &paths->last_directory_capacity, cut, 1))
            return entry_path_no_memory;
        memcpy(paths->last_directory, escaped, cut);
        paths->last_directory_length = cut;
        paths->last_parent = directory;
    }
    const ptrdiff_t n = unescape_name(escaped + cut, length - cut, paths->part);
    if (n < 0)
        return entry_path_malformed;
    if (n == 0)
        return entry_path_root_named;
    const entry_path_result r =
        find_part(*paths, directory, label, paths->part, static_cast<size_t>(n), entry);
    if (r == entry_path_found)
        paths->last_entry = *entry;
    return r;
}
