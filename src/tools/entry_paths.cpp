// Entries by path for -r; see entry_paths.h.
#include "tools/entry_paths.h"

#include <stdlib.h>
#include <string.h>

#include "tools/listing_reader.h"

constexpr uint32_t ambiguous_entry = UINT32_MAX; // two entries answer to the slot's name

struct entry_path_slot {
    uint32_t hash; // 0: an empty slot
    uint32_t parent;
    uint32_t entry; // or ambiguous_entry
    bool label;
    size_t name_at; // in names
    size_t name_length;
};

namespace
{

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the parent, the label bit and the folded name; never 0.
uint32_t hash_of(uint32_t parent, bool label, const char *name, size_t length)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (int i = 0; i < 4; i++)
        mix(static_cast<uint8_t>(parent >> 8 * i));
    mix(label ? 1 : 0);
    for (size_t i = 0; i < length; i++)
        mix(static_cast<uint8_t>(fold(name[i])));
    return h != 0 ? h : 1;
}

bool same_key(const entry_paths &p, const entry_path_slot &s, uint32_t hash, uint32_t parent,
              bool label, const char *name, size_t length)
{
    if (s.hash != hash || s.parent != parent || s.label != label || s.name_length != length)
        return false;
    const char *stored = p.names + s.name_at;
    for (size_t i = 0; i < length; i++)
        if (stored[i] != fold(name[i]))
            return false;
    return true;
}

// The slot that holds the key, or the empty one where it would go.
entry_path_slot *slot_of(const entry_paths &p, uint32_t hash, uint32_t parent, bool label,
                         const char *name, size_t length)
{
    for (uint32_t i = hash & (p.slot_count - 1);; i = (i + 1) & (p.slot_count - 1)) {
        entry_path_slot *s = &p.slots[i];
        if (s->hash == 0 || same_key(p, *s, hash, parent, label, name, length))
            return s;
    }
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
    entry_path_slot *old = p->slots;
    const uint32_t old_count = p->slot_count;
    p->slots = slots;
    p->slot_count = count;
    for (uint32_t i = 0; i < old_count; i++) {
        if (old[i].hash == 0)
            continue;
        uint32_t at = old[i].hash & (count - 1);
        while (slots[at].hash != 0)
            at = (at + 1) & (count - 1);
        slots[at] = old[i];
    }
    free(old);
    return true;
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

} // namespace

void begin_entry_paths(entry_paths *paths) noexcept
{
    *paths = {};
}

void end_entry_paths(entry_paths *paths) noexcept
{
    free(paths->slots);
    free(paths->names);
    free(paths->directory);
    *paths = {};
}

uint32_t add_entry(entry_paths *paths, bool directory) noexcept
{
    size_t capacity = paths->capacity;
    if (paths->entries == entry_paths_root - 1 ||
        !grow(reinterpret_cast<void **>(&paths->directory), &capacity, paths->entries + 1ull, 1))
        return entry_paths_root;
    paths->capacity = static_cast<uint32_t>(capacity < UINT32_MAX ? capacity : UINT32_MAX);
    paths->directory[paths->entries] = directory ? 1 : 0;
    return paths->entries++;
}

bool add_entry_name(entry_paths *paths, uint32_t parent, uint32_t entry, const char *name,
                    size_t length, bool label) noexcept
{
    if ((paths->used + 1ull) * 2 > paths->slot_count && !grow_slots(paths))
        return false;
    const uint32_t hash = hash_of(parent, label, name, length);
    entry_path_slot *s = slot_of(*paths, hash, parent, label, name, length);
    if (s->hash != 0) {
        if (s->entry != entry)
            s->entry = ambiguous_entry; // its long name and 8.3 name may fold alike
        return true;
    }
    if (!grow(reinterpret_cast<void **>(&paths->names), &paths->names_capacity,
              paths->names_used + length, 1))
        return false;
    char *stored = paths->names + paths->names_used;
    for (size_t i = 0; i < length; i++)
        stored[i] = fold(name[i]);
    *s = {hash, parent, entry, label, paths->names_used, length};
    paths->names_used += length;
    paths->used++;
    return true;
}

entry_path_result find_entry_path(const entry_paths &paths, const char *escaped, size_t length,
                                  bool label, uint32_t *entry) noexcept
{
    char *part = static_cast<char *>(malloc(length + 1));
    if (part == nullptr)
        return entry_path_no_memory;
    uint32_t parent = entry_paths_root;
    entry_path_result result = entry_path_root_named;
    const char *end = escaped + length;
    for (const char *p = escaped; p < end;) {
        const char *slash = static_cast<const char *>(memchr(p, '/', static_cast<size_t>(end - p)));
        const char *stop = slash != nullptr ? slash : end;
        const char *next = stop;
        while (next < end && *next == '/')
            next++;
        if (stop == p) {
            p = next;
            continue;
        }
        if (result == entry_path_found && paths.directory[parent] == 0) {
            result = entry_path_not_directory;
            break;
        }
        const ptrdiff_t n = unescape_name(p, static_cast<size_t>(stop - p), part);
        if (n < 0) {
            result = entry_path_malformed;
            break;
        }
        const bool last = next == end;
        const auto size = static_cast<size_t>(n);
        const uint32_t hash = hash_of(parent, label && last, part, size);
        const entry_path_slot *s = paths.slot_count == 0
                                       ? nullptr
                                       : slot_of(paths, hash, parent, label && last, part, size);
        if (s == nullptr || s->hash == 0) {
            result = entry_path_unknown;
            break;
        }
        if (s->entry == ambiguous_entry) {
            result = entry_path_ambiguous;
            break;
        }
        parent = s->entry;
        result = entry_path_found;
        p = next;
    }
    free(part);
    *entry = parent;
    return result;
}
