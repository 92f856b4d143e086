// The file systems datomark-fat works on, as equals: each says whether a
// volume is its and has the program's commands for it. Each command
// prints what it must and gives the program's status; from_epoch: the
// argument was @EPOCH, whose moment is exact to the second (FAT keeps
// NUMBER's words, so it has no use for it).
#pragma once

#include <stdint.h>

#include "programs/front_end.h"
#include "time/stamp_argument.h"

// What a listing holds: -l's line per entry, -L's every stored time, or
// -b's body-file line per entry.
enum list_form { list_short, list_long, list_body };

struct volume_tool {
    // Whether the volume at image is this file system's, told without
    // opening it for writing.
    bool (*holds)(const char *image) noexcept;
    int (*set)(const front_end &tool, const char *image, const char *path,
               const stamp_argument &number, bool from_epoch) noexcept;
    int (*list)(const front_end &tool, const char *image, list_form form) noexcept;
    int (*clamp)(const front_end &tool, const stamp_argument &limit, bool from_epoch,
                 const char *image) noexcept;
    // -r: the stamps a listing (-l lines or -L blocks) holds, put back;
    // keep_going (-k): lines that name nothing in the volume passed over.
    int (*restore)(const front_end &tool, const char *listing_name, const char *image,
                   bool keep_going) noexcept;
};

extern const volume_tool exfat_volume_tool; // exfat_tool.cpp
extern const volume_tool fat_volume_tool;   // fat_tool.cpp: every volume no other claims
