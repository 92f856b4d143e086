// Every zone of the system's tz database, every change of offset that
// stamps can reach: the moment each wall-clock time near the change sets,
// against the rule written out from the change itself. A plain program on
// the C library alone, so the same check runs on every C library the
// programs are built with. The reading by a day kept is checked alike. Prints a summary; status 1
// on any difference.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "packed_stamp.h"
#include "time/local_clock.h"
#include "time/local_time.h"

namespace
{

constexpr time_t first_moment = 310000000; // 1979-10-28, before the earliest stamp
constexpr time_t last_moment = 4370000000; // 2108-06-25, after the latest
constexpr time_t step = 86400;             // changes lie days apart; bisect within a day

struct tally {
    long zones, changes, stamps, wrong;
};

long offset_at(time_t when)
{
    long offset = 0;
    if (utc_offset_at(when, &offset) != clock_ok) {
        printf("zone_sweep: the system knows no offset at %lld\n", static_cast<long long>(when));
        exit(1);
    }
    return offset;
}

// The first second at which the offset differs from the one at lo.
time_t change_after(time_t lo, time_t hi)
{
    const long old = offset_at(lo);
    while (hi - lo > 1) {
        const time_t mid = lo + (hi - lo) / 2;
        (offset_at(mid) == old ? lo : hi) = mid;
    }
    return hi;
}

// The stamp of a wall-clock time given as linear local seconds; false when
// no stamp holds it.
bool stamp_of_wall(time_t wall, file_stamp *stamp)
{
    struct tm tm;
    gmtime_r(&wall, &tm);
    if (tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
        return false;
    *stamp = pack(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return true;
}

// A change at moment at from offset a to b. Every wall-clock time before
// the later of the two readings of the change is read with a (a skipped
// time moves forward, a repeated one is its first occurrence); every one
// from there on with b.
void check_change(const char *zone, time_t at, long a, long b, tally *t)
{
    t->changes++;
    const time_t top = at + (a > b ? a : b);
    const time_t low = at + (a < b ? a : b);
    const time_t walls[] = {low - 86400, low - 2, low, (low + top) / 2, top - 2, top, top + 86400};
    for (time_t wall : walls) {
        wall &= ~static_cast<time_t>(1); // stamps hold even seconds
        file_stamp stamp;
        if (!stamp_of_wall(wall, &stamp))
            continue;
        const time_t expected = wall < top ? wall - a : wall - b;
        const time_t got = stamp_to_time(stamp);
        // The day kept from another time of the same day, as a listing of
        // many stamps reads them, and from this one alone.
        kept_day day = {}, fresh = {};
        time_t kept = -1, kept_fresh = -1;
        (void)stamp_moment_kept({12 << 11, stamp.date_word}, &day, &kept);
        if (!stamp_moment_kept(stamp, &day, &kept) ||
            !stamp_moment_kept(stamp, &fresh, &kept_fresh))
            kept = kept_fresh = -1;
        t->stamps++;
        if (kept != expected || kept_fresh != expected) {
            t->wrong++;
            printf("%s: change at %lld (%ld to %ld): wall %lld read by its day kept %lld and "
                   "%lld, rule says %lld\n",
                   zone, static_cast<long long>(at), a, b, static_cast<long long>(wall),
                   static_cast<long long>(kept), static_cast<long long>(kept_fresh),
                   static_cast<long long>(expected));
        }
        if (got != expected) {
            t->wrong++;
            printf("%s: change at %lld (%ld to %ld): wall %lld set %lld, rule says %lld\n", zone,
                   static_cast<long long>(at), a, b, static_cast<long long>(wall),
                   static_cast<long long>(got), static_cast<long long>(expected));
        }
    }
}

void sweep_zone(const char *zone, tally *t)
{
    setenv("TZ", zone, 1);
    tzset();
    t->zones++;
    long offset = offset_at(first_moment);
    for (time_t lo = first_moment; lo < last_moment; lo += step) {
        const long next = offset_at(lo + step);
        if (next == offset)
            continue;
        check_change(zone, change_after(lo, lo + step), offset, next, t);
        offset = next;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const char *index = argc > 1 ? argv[1] : "/usr/share/zoneinfo/tzdata.zi";
    FILE *f = fopen(index, "r");
    if (f == nullptr) {
        printf("zone_sweep: cannot read %s\n", index);
        return 1;
    }
    tally t = {};
    char line[512];
    char zone[256];
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "Z %255s", zone) == 1)
            sweep_zone(zone, &t);
    fclose(f);
    printf("zone_sweep: %ld zones, %ld changes, %ld stamps: %ld passed, %ld failed\n", t.zones,
           t.changes, t.stamps, t.stamps - t.wrong, t.wrong);
    return t.wrong == 0 && t.zones > 300 && t.changes > 10000 ? 0 : 1;
}
