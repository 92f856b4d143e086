// Images held in memory for the unit tests and fuzz targets: the image
// layer of sys/image_access.h over byte buffers registered by name, with a
// chosen read, write or sync made to fail.
#pragma once

#include <string>
#include <vector>

#include "image_bytes.h"

struct memory_image {
    image_bytes bytes;
    bool read_only = false; // opening it for writing is refused as read-only
    bool in_use = false;    // and as held open for writing by another program
    // The file-size limit of a writable open, as image_file's write_limit.
    uint64_t write_limit = UINT64_MAX;
    // The call of each kind, counted from 1 over the image's life, that
    // fails; 0 for none.
    int fail_read = 0;
    int fail_write = 0;
    int fail_sync = 0;
    int reads = 0; // calls made so far, the failed one included
    int writes = 0;
    struct span {
        uint64_t offset;
        size_t length;
    };
    std::vector<span> written; // each write that went through, in order
    int syncs = 0;
    int opens = 0;  // images opened on it
    int closes = 0; // and closed
};

// open_image finds image by name until it is removed; the image must live
// that long. Any other name fails to open with ENOENT.
void add_memory_image(const std::string &name, memory_image *image);
void remove_memory_image(const std::string &name);
