// The partitions of a whole-disk image, from its MBR (primary and logical)
// or its GPT, so that a tool can name the file systems inside it.
#pragma once

#include <stdint.h>

#include "sys/image_access.h"

struct partition {
    int number; // as Linux numbers it: MBR slots 1 to 4, logical ones from 5; GPT entries from 1
    uint64_t offset; // of its first byte in the image
    uint64_t size;   // in bytes
    bool gpt;
    uint8_t mbr_type;     // MBR: the type byte
    uint8_t gpt_type[16]; // GPT: the type GUID as stored
};

// Called for each partition, in the table's order.
using partition_visitor = void (*)(const partition &p, void *context);

// Visits the partitions of the table at the image's start: a GPT where the
// MBR is a protective one (type 0xEE), else the MBR's, the logical ones in
// place of their extended partition. Entries that start past the image's
// end are left out. Returns how many were visited: 0 where there is no
// table or it cannot be read.
[[nodiscard]] int read_partition_table(const image_file &image, partition_visitor visit,
                                       void *context) noexcept;

// A GPT type's name ("EFI system", "Microsoft basic data", "Linux file
// system"), or null for a type this reader does not know.
[[nodiscard]] const char *gpt_type_name(const uint8_t (&type)[16]) noexcept;
