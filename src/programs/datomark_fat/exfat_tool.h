// datomark-fat on an exFAT volume: set, -l, -L, -c and -r, with the offset
// and 10 ms fields that exFAT keeps beside each stamp's words.
#pragma once

#include "programs/front_end.h"
#include "time/stamp_argument.h"

// Each prints what it must and gives the program's status. from_epoch:
// the argument was @EPOCH, whose moment is exact to the second.
int set_exfat_stamp(const front_end &tool, const char *image, const char *path,
                    const stamp_argument &number, bool from_epoch) noexcept;
// long_form: -L, every stored time of every entry.
int list_exfat_image(const front_end &tool, const char *image, bool long_form) noexcept;
int clamp_exfat_image(const front_end &tool, const stamp_argument &limit, bool from_epoch,
                      const char *image) noexcept;
// -r: the stamps a listing (-l lines or -L blocks) holds, put back.
int restore_exfat_image(const front_end &tool, const char *listing_name,
                        const char *image) noexcept;
