// The refusals of a pass of -r, written once it has ended, as every tool
// writes them (see datomark-listing(5)).
#pragma once

#include "listing/restore_loop.h"
#include "programs/front_end.h"

// "PREFIX LISTING:LINE: WHAT" for each line named, then "PREFIX LISTING: N
// more lines refused", then why the listing could not be read, if it
// could not: whether anything was written (the pass then has status 2).
// Opens the listing for -r; false when it cannot be opened, said on
// standard error as "PREFIX LISTING: WHY".
[[nodiscard]] bool open_restore_listing(const front_end &tool, const char *listing,
                                        restore_loop *loop) noexcept;

bool write_restore_refusals(const front_end &tool, const char *listing,
                            const restore_loop &loop) noexcept;

// "PREFIX LISTING: N lines name nothing in TARGET; passed over", for -k,
// when any were.
void write_passed_over(const front_end &tool, const char *listing, const char *target,
                       const restore_loop &loop) noexcept;
