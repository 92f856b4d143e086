// Local time through the C library's zone rules, TZ read first as glibc
// 2.36 reads it, so that musl's static programs agree with glibc's.
#include "time/local_clock.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "time/tz_file.h"
#include "time/zone_rule.h"

// glibc looks for a zone file of TZ's name (under TZDIR when set) before it
// reads TZ as a POSIX rule; musl reads a name such as EST5EDT as a rule and
// ignores TZDIR. So a file found goes to the C library as ":/path", which
// both read as that file; a rule glibc reads its own way goes as a rule both
// read alike, or, for a rule without dates over posixrules, as a table.
namespace
{

// A rule over posixrules keeps the file and the table made from it in one
// mapping of their own, for the programs need no allocator otherwise.
struct zone_memory {
    uint8_t *bytes;
    size_t size;
};

// Where TZ was when it was read (its entry in the environment, the one put
// in its place, or the environment's end when unset), and for a rule over
// posixrules, its table.
struct zone_state {
    bool read;
    char **environment;
    char **slot;
    char *entry;
    bool by_table;
    zone_table table;
    zone_memory memory;
};
zone_state zone = {};

// glibc reads a changed TZ only in tzset, also one left as set; musl reads
// TZ at every conversion, so there the call would only cost a run time.
#ifdef __GLIBC__
constexpr bool libc_caches_tz = true;
#else
constexpr bool libc_caches_tz = false;
#endif

// TZ as it goes to the C library, in place of the value that was read.
char tz_entry[PATH_MAX + 8];

// Into TZ's own entry of the environment, as putenv would put it, without
// putenv's search for the entry (the one cost that counts in a run).
void put_tz(char **slot, const char *prefix, const char *value, size_t length)
{
    const size_t p = strlen(prefix);
    memcpy(tz_entry, "TZ=", 3);
    memcpy(tz_entry + 3, prefix, p);
    memcpy(tz_entry + 3 + p, value, length);
    tz_entry[3 + p + length] = '\0';
    *slot = tz_entry;
}

// TZ's entry in the environment (the end when unset; none when clearenv
// left no environment at all) and the zone directory (TZDIR when set and
// not empty), in one pass: getenv would take one each.
struct zone_names {
    char **slot;
    const char *dir;
};

zone_names find_names()
{
    zone_names n = {nullptr, nullptr};
    char **e = environ;
    if (e == nullptr)
        return n;
    for (; *e != nullptr; e++) {
        if ((*e)[0] != 'T' || (*e)[1] != 'Z')
            continue;
        if ((*e)[2] == '=' && n.slot == nullptr)
            n.slot = e;
        else if (strncmp(*e + 2, "DIR=", 4) == 0 && n.dir == nullptr && (*e)[6] != '\0')
            n.dir = *e + 6;
    }
    if (n.slot == nullptr)
        n.slot = e;
    return n;
}

// dir/name, false when the path is too long to open.
bool zone_path(const char *dir, const char *name, char (&path)[PATH_MAX])
{
    if (dir == nullptr)
        dir = "/usr/share/zoneinfo";
    const size_t d = strlen(dir), n = strlen(name);
    if (d + 1 + n >= sizeof path)
        return false;
    memcpy(path, dir, d);
    path[d] = '/';
    memcpy(path + d + 1, name, n + 1);
    return true;
}

bool is_zone_file(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    char magic[4];
    const bool tzif =
        read(fd, magic, sizeof magic) == sizeof magic && memcmp(magic, "TZif", 4) == 0;
    close(fd); // read-only: nothing to lose
    return tzif;
}

void release(zone_memory memory)
{
    if (memory.bytes != nullptr)
        munmap(memory.bytes, memory.size); // private and anonymous: nothing to lose
}

// A zone file's bytes, followed by room for a table of its changes (8-aligned):
// a transition takes 5 bytes of the file at least, so the file's size bounds
// their number. Nothing when the file cannot be read.
zone_memory read_with_table(const char *path, size_t *file_size, zone_change **changes)
{
    zone_memory memory = {nullptr, 0};
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return memory;
    struct stat st;
    size_t size = 0, at = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (1 << 24)) {
        size = static_cast<size_t>(st.st_size);
        at = (size + 7) / 8 * 8;
        const size_t whole = at + (size / 5 + 1) * sizeof(zone_change);
        void *p = mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            memory = {static_cast<uint8_t *>(p), whole};
    }
    size_t got = 0;
    while (memory.bytes != nullptr && got < size) {
        const ssize_t n = read(fd, memory.bytes + got, size - got);
        if (n <= 0) {
            release(memory);
            memory = {nullptr, 0};
        }
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    close(fd); // read-only: nothing to lose
    *file_size = got;
    if (memory.bytes != nullptr)
        *changes = reinterpret_cast<zone_change *>(memory.bytes + at);
    return memory;
}

// A rule without dates over the zone directory's posixrules, as glibc uses
// it; false when there is no such file glibc would use.
bool use_posixrules(char **slot, const char *dir, const zone_rule &rule)
{
    char path[PATH_MAX];
    if (!zone_path(dir, "posixrules", path))
        return false;
    size_t size = 0;
    zone_change *changes = nullptr;
    const zone_memory memory = read_with_table(path, &size, &changes);
    tz_file rules;
    const bool usable = memory.bytes != nullptr &&
                        tz_file_read(memory.bytes, size, &rules) == tz_file_ok &&
                        zone_table_build(rules, rule, changes, &zone.table) &&
                        (rules.footer == nullptr || rules.footer_length + 4 < sizeof tz_entry);
    if (!usable) {
        release(memory);
        return false;
    }
    if (rules.footer != nullptr) // past the table, the C library reads the footer
        put_tz(slot, "", rules.footer, rules.footer_length);
    zone.memory = memory;
    zone.by_table = true;
    return true;
}

// What glibc makes of a name with no zone file: a POSIX rule.
void read_as_rule(char **slot, const char *dir, const char *name)
{
    const zone_rule rule = zone_rule_read(name);
    if (rule.kind == zone_rule_dated)
        return; // both libraries read a rule with dates alike
    if (rule.kind == zone_rule_dateless && use_posixrules(slot, dir, rule))
        return;
    char text[96];
    if (zone_rule_text(rule, text, sizeof text))
        put_tz(slot, "", text, strlen(text));
}

// Names the C library reads as glibc does, left alone. Without TZDIR:
// musl reads a name with a '/' and no ',' before it from /usr/share/zoneinfo
// first, where glibc looks (where that file is missing, musl tries two other
// folders and glibc reads the name as a rule: both mostly come to UTC), but
// not a name with a dot or a long one; UTC and GMT, whose files in the tz
// database are UTC, musl reads as UTC.
bool read_alike(const char *tz, const char *dir, const char *name)
{
    if (dir != nullptr)
        return false;
    if (strcmp(name, "UTC") == 0 || strcmp(name, "GMT") == 0)
        return true;
    // One pass, for it runs with every program.
    bool file = *tz == ':', comma = false;
    size_t n = 0;
    for (; name[n] != '\0'; n++) {
        if (name[n] == '.')
            return false;
        comma = comma || (name[n] == ',' && !file);
        file = file || (name[n] == '/' && !comma);
    }
    return file && n <= NAME_MAX;
}

void read_tz()
{
    release(zone.memory);
    zone = {};
    const zone_names names = find_names();
    const char *tz = names.slot != nullptr && *names.slot != nullptr ? *names.slot + 3 : nullptr;
    // Unset, TZ means /etc/localtime to both; an absolute name, that file.
    const char *name = tz == nullptr ? "/" : *tz == '\0' ? "Universal" : tz + (*tz == ':');
    char path[PATH_MAX];
    if (*name != '/' && !read_alike(tz, names.dir, name)) {
        if (!zone_path(names.dir, name, path) || !is_zone_file(path))
            read_as_rule(names.slot, names.dir, name);
        else
            put_tz(names.slot, ":", path, strlen(path));
    }
    if (libc_caches_tz)
        tzset();
    zone.read = true;
    zone.environment = environ;
    zone.slot = names.slot;
    zone.entry = names.slot != nullptr ? *names.slot : nullptr;
}

// Once per TZ value: a program reads it once, tests change it as they go.
// Setting, changing or removing TZ changes its entry, or the environment's
// end where it was unset; that check costs less than a getenv per call.
void follow_tz()
{
    if (!zone.read || environ != zone.environment ||
        (zone.slot != nullptr && *zone.slot != zone.entry))
        read_tz();
}

bool libc_local(time_t when, struct tm *tm)
{
    return localtime_r(&when, tm) != nullptr;
}

// The offset at a moment, and where the C library gives it, its fields too.
bool offset_and_fields(time_t when, long *offset, struct tm *tm)
{
    follow_tz();
    if (zone.by_table && zone_table_offset(zone.table, when, offset) == zone_read_offset) {
        const time_t local = when + *offset;
        return gmtime_r(&local, tm) != nullptr;
    }
    if (!libc_local(when, tm))
        return false;
    *offset = tm->tm_gmtoff;
    return true;
}

} // namespace

clock_result utc_offset_at(time_t when, long *offset) noexcept
{
    struct tm tm;
    return offset_and_fields(when, offset, &tm) ? clock_ok : clock_failed;
}

clock_result local_fields(time_t when, stamp_fields *fields) noexcept
{
    struct tm tm;
    long offset;
    // A moment so far ahead that its year is past what an int holds has
    // no fields, though the C library gives its tm_year.
    if (!offset_and_fields(when, &offset, &tm) || tm.tm_year > INT_MAX - 1900)
        return clock_failed;
    *fields = {.year = tm.tm_year + 1900,
               .month = tm.tm_mon + 1,
               .day = tm.tm_mday,
               .hour = tm.tm_hour,
               .minute = tm.tm_min,
               .second = tm.tm_sec};
    return clock_ok;
}

clock_result month_start(int year, int month, time_t *start) noexcept
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 1;
    const time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1))
        return clock_failed;
    *start = t;
    return clock_ok;
}
