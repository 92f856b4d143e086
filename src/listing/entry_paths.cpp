// Entries by path for -r; see entry_paths.h.
#include "listing/entry_paths.h"

#include <stdlib.h>
#include <string.h>

#include "base/grow.h"
#include "base/word_bytes.h"
#include "listing/listing_reader.h"

// A slot of the hash table: a name's hash and the entry it is a name of,
// with second_name_bit set for the entry's second name and shared_bit
// where another entry answers to it too.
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
    uint32_t position; // among its directory's entries, from 0
    uint32_t children; // of a directory, added so far
    size_t name_at[2]; // in names, folded
    uint32_t name_length[2];
    uint32_t hash[2];
};

// An entry that shares a name, keyed by its directory (high half) and its
// position there.
struct entry_path_place {
    uint64_t key;
    uint32_t entry;
};

namespace
{

constexpr uint32_t shared_bit = 1u << 31;
constexpr uint32_t second_name_bit = 1u << 30;
constexpr uint32_t entry_bits = second_name_bit - 1;

// ASCII letters in lower case; without a branch, as names mix cases.
char fold(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return static_cast<char>(b + (static_cast<unsigned char>(b - 'A') < 26 ? 'a' - 'A' : 0));
}

// Of a name already folded, with its parent and the label bit: a word at
// a time, each mixed in by a multiply and a shift; never 0.
uint32_t hash_of(uint32_t parent, bool label, const char *folded, size_t length)
{
    uint64_t h =
        (parent | static_cast<uint64_t>(label) << 32 | static_cast<uint64_t>(length) << 33) *
        0x9E3779B97F4A7C15u;
    for (size_t at = 0; at < length; at += 8) {
        uint64_t present;
        h = (h ^ word_load_part(folded, at, length, &present)) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    }
    // The slot is picked by the low bits: the multiply's high ones.
    const auto mixed = static_cast<uint32_t>((h * 0xBF58476D1CE4E5B9u) >> 32);
    return mixed != 0 ? mixed : 1;
}

// Whether entry answers to the folded name in parent.
bool answers(const entry_paths &p, uint32_t entry, uint32_t parent, bool label, const char *folded,
             size_t length)
{
    const entry_path_record &r = p.entries[entry];
    if (r.parent != parent || r.label != label)
        return false;
    for (int n = 0; n < r.name_count; n++)
        if (r.name_length[n] == length && words_equal(p.names + r.name_at[n], folded, length))
            return true;
    return false;
}

ptrdiff_t fold_ascii_case(const char *name, size_t length, char *out, const void *) noexcept
{
    for (size_t i = 0; i < length; i++)
        out[i] = fold(name[i]);
    return static_cast<ptrdiff_t>(length);
}

ptrdiff_t fold_nothing(const char *name, size_t length, char *out, const void *) noexcept
{
    if (length > 0)
        memcpy(out, name, length);
    return static_cast<ptrdiff_t>(length);
}

// Whether the slot is the folded name's in parent: the one name of its
// entry's that it was made for, as the entry's other name may have the
// same hash.
bool holds(const entry_paths &p, entry_path_slot s, uint32_t parent, bool label, const char *folded,
           size_t length)
{
    const entry_path_record &r = p.entries[s.entry & entry_bits];
    const int n = s.entry & second_name_bit ? 1 : 0;
    return r.parent == parent && r.label == label && r.name_length[n] == length &&
           words_equal(p.names + r.name_at[n], folded, length);
}

// The slot that holds the key, or the empty one where it would go.
entry_path_slot *slot_of(const entry_paths &p, uint32_t hash, uint32_t parent, bool label,
                         const char *name, size_t length)
{
    for (uint32_t i = hash & (p.slot_count - 1);; i = (i + 1) & (p.slot_count - 1)) {
        entry_path_slot *s = &p.slots[i];
        if (s->hash == 0 || (s->hash == hash && holds(p, *s, parent, label, name, length)))
            return s;
    }
}

// Name i of entry e into the table: where another entry's name holds the
// slot already (an entry's own two names never fold alike), the slot and
// both entries are marked as sharing it.
void table_name(entry_paths *p, uint32_t e, int i)
{
    entry_path_record &r = p->entries[e];
    entry_path_slot *s =
        slot_of(*p, r.hash[i], r.parent, r.label, p->names + r.name_at[i], r.name_length[i]);
    if (s->hash == 0) {
        *s = {r.hash[i], e | (i == 1 ? second_name_bit : 0)};
        return;
    }
    s->entry |= shared_bit;
    r.shared = true;
    p->entries[s->entry & entry_bits].shared = true;
}

bool build_table(entry_paths *p);

} // namespace

const entry_name_fold entry_fold_ascii_case = {fold_ascii_case, nullptr, 1};
const entry_name_fold entry_fold_exact = {fold_nothing, nullptr, 1};

void begin_entry_paths(entry_paths *paths, const entry_name_fold &fold) noexcept
{
    *paths = {};
    paths->fold = fold;
    paths->last_entry = entry_paths_root;
}

void end_entry_paths(entry_paths *paths) noexcept
{
    free(paths->slots);
    free(paths->names);
    free(paths->entries);
    free(paths->places);
    free(paths->prefix);
    free(paths->kept);
    free(paths->kept_ends);
    free(paths->part);
    free(paths->folded);
    *paths = {};
}

uint32_t add_entry(entry_paths *paths, uint32_t parent, bool directory, bool label) noexcept
{
    if (paths->entries_count >= entry_bits ||
        !grow_room(&paths->entries, &paths->entries_capacity, paths->entries_count + 1ull))
        return entry_paths_root;
    const uint32_t position =
        parent == entry_paths_root ? paths->root_children++ : paths->entries[parent].children++;
    paths->entries[paths->entries_count] = {parent,   directory, label, false, 0,
                                            position, 0,         {},    {},    {}};
    return paths->entries_count++;
}

bool add_entry_name(entry_paths *paths, const char *name, size_t length) noexcept
{
    const uint32_t entry = paths->entries_count - 1;
    entry_path_record &r = paths->entries[entry];
    if (r.name_count == 2 || length > UINT32_MAX / paths->fold.room)
        return false;
    if (!grow_room(reinterpret_cast<void **>(&paths->names), &paths->names_capacity,
                   paths->names_used + paths->fold.room * length, 1))
        return false;
    char *stored = paths->names + paths->names_used;
    const ptrdiff_t n = paths->fold.fold(name, length, stored, paths->fold.context);
    // A name that no listing's name folds to is none to find by; two names
    // that fold alike (a long name and its 8.3 name) are one.
    if (n < 0 || answers(*paths, entry, r.parent, r.label, stored, static_cast<size_t>(n)))
        return true;
    r.name_at[r.name_count] = paths->names_used;
    r.name_length[r.name_count] = static_cast<uint32_t>(n);
    r.hash[r.name_count++] = hash_of(r.parent, r.label, stored, static_cast<size_t>(n));
    paths->names_used += static_cast<size_t>(n);
    paths->used++;
    // Added after the first lookup: into the table, made anew as it fills.
    if (paths->slots == nullptr)
        return true;
    if (paths->places_made) { // made again, with this one, when next needed
        free(paths->places);
        paths->places = nullptr;
        paths->places_count = 0;
        paths->places_made = false;
    }
    if (paths->used * 2ull <= paths->slot_count) {
        table_name(paths, entry, r.name_count - 1);
        return true;
    }
    free(paths->slots);
    paths->slots = nullptr;
    return build_table(paths);
}

namespace
{

// Every entry that shares a name with another marked, before the first
// lookup: the names' hashes sorted (by radix, four bytes, which keeps the
// entries' order within a run of one hash), and each name of a run
// compared with the entries after it up to the first that answers to it:
// that one's name carries on in its turn, so a directory of one name many
// times over costs one pass, not one per pair. false when memory ran out.
bool mark_shared(entry_paths *p)
{
    const size_t n = p->used;
    auto *const both = static_cast<uint64_t *>(malloc((n + 1) * 2 * sizeof(uint64_t)));
    if (both == nullptr)
        return false;
    uint64_t *keys = both;
    uint64_t *other = both + n + 1;
    size_t k = 0;
    for (uint32_t e = 0; e < p->entries_count; e++)
        for (int i = 0; i < p->entries[e].name_count; i++)
            keys[k++] = static_cast<uint64_t>(p->entries[e].hash[i]) << 32 | e << 1 | i;
    for (int shift = 32; shift < 64; shift += 8) {
        size_t counts[257] = {};
        for (size_t i = 0; i < n; i++)
            counts[(keys[i] >> shift & 0xFF) + 1]++;
        for (int b = 0; b < 256; b++)
            counts[b + 1] += counts[b];
        for (size_t i = 0; i < n; i++)
            other[counts[keys[i] >> shift & 0xFF]++] = keys[i];
        uint64_t *swap = keys;
        keys = other;
        other = swap;
    }
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n && keys[j] >> 32 == keys[i] >> 32; j++) {
            const uint32_t a = static_cast<uint32_t>(keys[i]) >> 1;
            const uint32_t b = static_cast<uint32_t>(keys[j]) >> 1;
            const entry_path_record &ra = p->entries[a];
            const int name = static_cast<int>(keys[i] & 1);
            if (a != b && answers(*p, b, ra.parent, ra.label, p->names + ra.name_at[name],
                                  ra.name_length[name])) {
                p->entries[a].shared = p->entries[b].shared = true;
                break;
            }
        }
    }
    free(both);
    return true;
}

// Every name into the hash table, once a lookup needs it (and again as
// names added after it fill it); false when memory ran out.
bool build_table(entry_paths *p)
{
    uint32_t count = 1024;
    while (count < p->used * 2ull) {
        if (count >= UINT32_MAX / 2)
            return false;
        count *= 2;
    }
    p->slots = static_cast<entry_path_slot *>(calloc(count, sizeof(entry_path_slot)));
    if (p->slots == nullptr)
        return false;
    p->slot_count = count;
    for (uint32_t e = 0; e < p->entries_count; e++)
        for (int i = 0; i < p->entries[e].name_count; i++)
            table_name(p, e, i);
    return true;
}

} // namespace

namespace
{

// A name folded: found, with *part and *length its folded form; unknown
// where no entry's name folds to it; or no memory.
entry_path_result fold_part(entry_paths *p, const char *name, size_t name_length, const char **part,
                            size_t *length)
{
    // A name compared exactly is its own folded form: no copy of it, which
    // may be as long as the listing's longest line.
    const bool exact = p->fold.fold == fold_nothing;
    if (!exact && !grow_room(reinterpret_cast<void **>(&p->folded), &p->folded_capacity,
                             p->fold.room * name_length, 1))
        return entry_path_no_memory;
    const ptrdiff_t folded = exact ? static_cast<ptrdiff_t>(name_length)
                                   : p->fold.fold(name, name_length, p->folded, p->fold.context);
    if (folded < 0)
        return entry_path_unknown;
    *part = exact ? name : p->folded;
    *length = static_cast<size_t>(folded);
    return entry_path_found;
}

// The entries that share a name sorted by their directory and position,
// for entry=N; false when memory ran out.
bool make_places(entry_paths *p)
{
    uint32_t n = 0;
    for (uint32_t e = 0; e < p->entries_count; e++)
        n += p->entries[e].shared;
    p->places = static_cast<entry_path_place *>(malloc((n + 1ull) * sizeof(entry_path_place)));
    if (p->places == nullptr)
        return false;
    for (uint32_t e = 0; e < p->entries_count; e++)
        if (p->entries[e].shared)
            p->places[p->places_count++] = {
                static_cast<uint64_t>(p->entries[e].parent) << 32 | p->entries[e].position, e};
    qsort(p->places, p->places_count, sizeof(entry_path_place), [](const void *a, const void *b) {
        const uint64_t x = static_cast<const entry_path_place *>(a)->key;
        const uint64_t y = static_cast<const entry_path_place *>(b)->key;
        return x < y ? -1 : x > y ? 1 : 0;
    });
    p->places_made = true;
    return true;
}

// The entry at position in parent that answers to the folded name, whose
// slot s holds: the slot's own entry where no other shares it.
entry_path_result find_at(entry_paths *p, const entry_path_slot &s, uint32_t parent, bool label,
                          const char *part, size_t length, uint64_t position, uint32_t *entry)
{
    if (position > UINT32_MAX)
        return entry_path_unknown;
    uint32_t e = s.entry & entry_bits;
    if (s.entry & shared_bit) {
        if (!p->places_made && !make_places(p))
            return entry_path_no_memory;
        const uint64_t key = static_cast<uint64_t>(parent) << 32 | position;
        uint32_t low = 0, high = p->places_count;
        while (low < high) {
            const uint32_t mid = low + (high - low) / 2;
            if (p->places[mid].key < key)
                low = mid + 1;
            else
                high = mid;
        }
        if (low == p->places_count || p->places[low].key != key)
            return entry_path_unknown;
        e = p->places[low].entry;
    }
    if (p->entries[e].position != position || !answers(*p, e, parent, label, part, length))
        return entry_path_unknown;
    *entry = e;
    return entry_path_found;
}

// The entry one part names in parent: the entry after the last one found,
// or that one, when it answers and shares no name (or is at the position
// given); else the one the table holds.
entry_path_result find_part(entry_paths *p, uint32_t parent, bool label, const char *name,
                            size_t name_length, uint64_t position, uint32_t *entry)
{
    const char *part;
    size_t length;
    const entry_path_result folded = fold_part(p, name, name_length, &part, &length);
    if (folded != entry_path_found)
        return folded;
    // The next entry, or the last one itself: the directory whose "."
    // comes next.
    const uint32_t next = p->last_entry + 1; // 0 after entry_paths_root
    const uint32_t guesses[] = {next, p->last_entry};
    for (const uint32_t guess : guesses) {
        if (guess < p->entries_count &&
            (position == entry_any_position ? !p->entries[guess].shared
                                            : p->entries[guess].position == position) &&
            answers(*p, guess, parent, label, part, length)) {
            *entry = guess;
            return entry_path_found;
        }
    }
    if (p->slots == nullptr && !build_table(p))
        return entry_path_no_memory;
    const entry_path_slot *s =
        slot_of(*p, hash_of(parent, label, part, length), parent, label, part, length);
    if (s->hash == 0)
        return entry_path_unknown;
    if (position != entry_any_position)
        return find_at(p, *s, parent, label, part, length, position, entry);
    if (s->entry & shared_bit)
        return entry_path_ambiguous;
    *entry = s->entry & entry_bits;
    return entry_path_found;
}

// Keeps a directory found, its path being the first end bytes of escaped.
bool keep_directory(entry_paths *p, const char *escaped, size_t end, uint32_t directory)
{
    if (!grow_room(reinterpret_cast<void **>(&p->prefix), &p->prefix_capacity, end + 1, 1) ||
        !grow_room(reinterpret_cast<void **>(&p->kept), &p->kept_capacity, p->kept_count + 1ull,
                   sizeof(uint32_t)) ||
        !grow_room(reinterpret_cast<void **>(&p->kept_ends), &p->kept_ends_capacity,
                   p->kept_count + 1ull, sizeof(size_t)))
        return false;
    memcpy(p->prefix + p->prefix_length, escaped + p->prefix_length, end - p->prefix_length);
    p->prefix[end] = '/';
    p->prefix_length = end + 1;
    p->kept[p->kept_count] = directory;
    p->kept_ends[p->kept_count++] = end + 1;
    return true;
}

// The entries that share a name marked, before the first lookup; false
// when memory ran out.
bool mark_once(entry_paths *p)
{
    if (p->shared_marked)
        return true;
    p->shared_marked = mark_shared(p);
    return p->shared_marked;
}

} // namespace

entry_path_result find_entry_path(entry_paths *paths, const char *escaped, size_t length,
                                  bool label, uint64_t position, uint32_t *entry) noexcept
{
    // The trailing '/' of a directory goes; the last part is then the name.
    while (length > 0 && escaped[length - 1] == '/')
        length--;
    size_t cut = length;
    while (cut > 0 && escaped[cut - 1] != '/')
        cut--;
    if (length == 0)
        return entry_path_root_named;
    if (!grow_room(reinterpret_cast<void **>(&paths->part), &paths->part_capacity, length, 1) ||
        !mark_once(paths))
        return entry_path_no_memory;
    // From the deepest directory kept whose path the name starts with: most
    // often the last name's own directory.
    entry_paths &p = *paths;
    while (p.kept_count > 0 && (p.kept_ends[p.kept_count - 1] > cut ||
                                !words_equal(escaped, p.prefix, p.kept_ends[p.kept_count - 1])))
        p.kept_count--;
    p.prefix_length = p.kept_count > 0 ? p.kept_ends[p.kept_count - 1] : 0;
    uint32_t directory = p.kept_count > 0 ? p.kept[p.kept_count - 1] : entry_paths_root;
    for (size_t at = p.prefix_length; at < cut;) {
        // The part before cut ends at a '/': escaped[cut - 1] is one.
        const size_t stop = static_cast<size_t>(
            static_cast<const char *>(memchr(escaped + at, '/', cut - at)) - escaped);
        if (stop > at) {
            const ptrdiff_t n = unescape_name(escaped + at, stop - at, p.part);
            if (n < 0)
                return entry_path_malformed;
            const entry_path_result r =
                find_part(paths, directory, false, p.part, static_cast<size_t>(n),
                          entry_any_position, &directory);
            if (r != entry_path_found)
                return r;
            if (!p.entries[directory].directory)
                return entry_path_not_directory;
            if (!keep_directory(paths, escaped, stop, directory))
                return entry_path_no_memory;
        }
        at = stop + 1;
    }
    const ptrdiff_t n = unescape_name(escaped + cut, length - cut, p.part);
    if (n < 0)
        return entry_path_malformed;
    if (n == 0)
        return entry_path_root_named;
    const entry_path_result r =
        find_part(paths, directory, label, p.part, static_cast<size_t>(n), position, entry);
    if (r != entry_path_found)
        return r;
    p.last_entry = *entry;
    if (p.entries[*entry].directory && !keep_directory(paths, escaped, length, *entry))
        return entry_path_no_memory;
    return r;
}

entry_path_result find_entry_name(entry_paths *paths, uint32_t parent, const char *name,
                                  size_t length, uint32_t *entry) noexcept
{
    if (!mark_once(paths))
        return entry_path_no_memory;
    const entry_path_result r =
        find_part(paths, parent, false, name, length, entry_any_position, entry);
    if (r == entry_path_found)
        paths->last_entry = *entry;
    return r;
}

const char *entry_path_reason(entry_path_result result) noexcept
{
    switch (result) {
    case entry_path_unknown:
        return "no such file or directory";
    case entry_path_ambiguous:
        return "more than one entry has this name";
    case entry_path_not_directory:
        return "a file used as a directory";
    case entry_path_root_named:
        return "the root directory has no entry of its own";
    case entry_path_malformed:
        return "a malformed line: an escape in the name that listings never write";
    default:
        return "not enough memory";
    }
}

entry_path_result shared_on_path(entry_paths *paths, uint32_t entry, bool short_name) noexcept
{
    if (!mark_once(paths) || (paths->slots == nullptr && !build_table(paths)))
        return entry_path_no_memory;
    for (bool first = true; entry != entry_paths_root; first = false) {
        const entry_path_record &r = paths->entries[entry];
        // Only an entry marked as sharing a name needs its name looked up.
        const int name = first && short_name ? 0 : r.name_count - 1;
        if (r.shared) {
            const entry_path_slot *s = slot_of(*paths, r.hash[name], r.parent, r.label,
                                               paths->names + r.name_at[name], r.name_length[name]);
            if (s->entry & shared_bit)
                return entry_path_ambiguous;
        }
        entry = r.parent;
    }
    return entry_path_found;
}

entry_path_result shown_name_shared(entry_paths *paths, uint32_t entry, uint32_t *position) noexcept
{
    if (!mark_once(paths))
        return entry_path_no_memory;
    const entry_path_record &r = paths->entries[entry];
    *position = r.position;
    if (!r.shared)
        return entry_path_found;
    if (paths->slots == nullptr && !build_table(paths))
        return entry_path_no_memory;
    const int name = r.name_count - 1; // the long name is added last
    const entry_path_slot *s = slot_of(*paths, r.hash[name], r.parent, r.label,
                                       paths->names + r.name_at[name], r.name_length[name]);
    return s->entry & shared_bit ? entry_path_ambiguous : entry_path_found;
}

bool part_is_name(const char *part, const char *name, size_t length) noexcept
{
    // A listing that -L wrote holds the name's own bytes: a vector compare
    // of them where the machine has one, before the folding compare.
    if (chunks_plain_equal(part, name, length))
        return true;
    for (size_t at = 0; at < length; at += 8) {
        uint64_t present;
        const uint64_t a = word_load_part(part, at, length, &present);
        const uint64_t b = word_load_part(name, at, length, &present);
        const uint64_t special = word_bytes_below(a, 0x20) | word_bytes_of(a, 0x7F) |
                                 word_bytes_of(a, '\\') | word_bytes_of(a, '/');
        if ((special & present) != 0 || (a != b && word_lower_ascii(a) != word_lower_ascii(b)))
            return false;
    }
    return true;
}

struct name_key {
    uint64_t hash;
    uint32_t entry;
};

void begin_name_keys(name_keys *keys) noexcept
{
    *keys = {};
    keys->depth = -1;
}

void end_name_keys(name_keys *keys) noexcept
{
    free(keys->keys);
    free(keys->starts);
    free(keys->slots);
    *keys = {};
}

namespace
{

// The keys from the deepest open directory's start on, compared (until
// two hashes have met, which sends the listing to the table) and
// dropped: open addressing by the hash's high bits, a slot holding a
// key's number from that start plus 1.
bool close_directory(name_keys *keys)
{
    const size_t start = keys->starts[keys->depth--];
    const size_t n = keys->count - start;
    keys->count = start;
    if (keys->may_meet)
        return true;
    if (n >= UINT32_MAX)
        return false;
    int bits = 4;
    while ((static_cast<size_t>(1) << bits) < n * 2)
        bits++;
    const size_t count = static_cast<size_t>(1) << bits;
    if (!grow_room(reinterpret_cast<void **>(&keys->slots), &keys->slots_capacity, count,
                   sizeof(uint32_t)))
        return false;
    memset(keys->slots, 0, count * sizeof(uint32_t));
    for (size_t k = 0; k < n && !keys->may_meet; k++) {
        const name_key &key = keys->keys[start + k];
        for (size_t i = key.hash >> (64 - bits);; i = (i + 1) & (count - 1)) {
            if (keys->slots[i] == 0) {
                keys->slots[i] = static_cast<uint32_t>(k + 1);
                break;
            }
            const name_key &held = keys->keys[start + keys->slots[i] - 1];
            // One entry's two names may fold alike: that is one name.
            if (held.hash == key.hash) {
                keys->may_meet = held.entry != key.entry;
                break;
            }
        }
    }
    return true;
}

// The key in the deepest open directory, those deeper closed first.
inline bool store_key(name_keys *keys, int depth, uint32_t entry, uint64_t hash)
{
    while (keys->depth > depth)
        if (!close_directory(keys))
            return false;
    if (keys->depth < depth &&
        !grow_room(reinterpret_cast<void **>(&keys->starts), &keys->starts_capacity,
                   static_cast<size_t>(depth) + 1, sizeof(size_t)))
        return false;
    while (keys->depth < depth) // one deeper: a directory's first entry
        keys->starts[++keys->depth] = keys->count;
    if (keys->count == keys->capacity &&
        !grow_room(reinterpret_cast<void **>(&keys->keys), &keys->capacity, keys->count + 1,
                   sizeof(name_key)))
        return false;
    keys->keys[keys->count++] = {hash, entry};
    return true;
}

} // namespace

bool add_name_key(name_keys *keys, int depth, bool label, uint32_t entry, const char *name,
                  size_t length) noexcept
{
    // A word at a time, each mixed in by a multiply and a shift. Bit 5 of
    // every byte set folds the ASCII letters' cases together in one step,
    // and a few other pairs ('[' and '{') too: names that differ only by
    // those fold to one hash, which only sends the listing to the table.
    uint64_t h = (label ? 1u : 0u) ^ static_cast<uint64_t>(length) << 33;
    for (size_t at = 0; at < length; at += 8) {
        uint64_t present;
        h = (h ^ word_case_blind(word_load_part(name, at, length, &present))) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    }
    return store_key(keys, depth, entry, h * 0xBF58476D1CE4E5B9u ^ h >> 31);
}

bool add_name_hash(name_keys *keys, int depth, bool label, uint32_t entry, uint64_t hash) noexcept
{
    // A label's names meet only labels'.
    return store_key(keys, depth, entry, label ? ~hash : hash);
}

name_keys_result compare_name_keys(name_keys *keys) noexcept
{
    while (keys->depth >= 0)
        if (!close_directory(keys))
            return names_no_memory;
    return keys->may_meet ? names_may_meet : names_apart;
}
