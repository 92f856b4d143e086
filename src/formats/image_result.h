// The results that the image formats share, each with the text that a
// refusal gives for it: one list, from which each format's result enum and
// its table of texts are made. A format adds its own rows as a list of the
// same form. No command line: the programs print the texts.
#pragma once

// XX(name, value, text) stands for the result FORMAT_name = value. The
// text of no_image is the system's reason, which the caller holds.
#define IMAGE_RESULT_MAP(XX)                                                                       \
    /* the file cannot be opened (the sys_error says why) */                                       \
    XX(no_image, -1, nullptr)                                                                      \
    /* no write permission bit, and writing was asked for */                                       \
    XX(read_only, -2, "read-only (no write permission)")                                           \
    /* held by another program: open for writing, or a mounted device */                           \
    XX(held, -3, "in use (mounted, or held open by another program)")                            \
    XX(write_failed, -4, "a write failed")                                                         \
    /* a change's read failed after some of its writes */                                          \
    XX(failed_part_way, -5,                                                                        \
       "a read failed after the first writes; the clamp may be partial, run it again")             \
    XX(beyond_limit, -6, "stamps lie past the file-size limit (ulimit -f), where no write reaches")

// The rows that the file systems (FAT and exFAT) share: an image inside a
// file, and entries found by path.
#define VOLUME_RESULT_MAP(XX)                                                                      \
    /* FILE@@OFFSET with an offset that is no number of bytes */                                   \
    XX(bad_offset, -7, "the offset after @@ is not a number of bytes")                             \
    /* the file ends before the file system does */                                                \
    XX(too_short, -8, "shorter than its file system")                                              \
    /* a part of the path names no entry */                                                        \
    XX(no_such_path, -9, "no such file or directory")                                              \
    XX(not_a_directory, -10, "a file used as a directory")                                         \
    XX(empty_path, -11, "an empty path")                                                           \
    /* the root directory, which has no entry */                                                   \
    XX(root, -12, "the root directory has no entry of its own")                                    \
    /* no memory for the walk's next level */                                                      \
    XX(too_deep, -13, "a tree too deep for the memory available")                                  \
    /* none for the map of the volume's clusters (exFAT: or its up-case table) */                  \
    XX(no_memory, -14, "not enough memory for the map of its clusters")

// A format's own rows count down from here, clear of the shared ones.
#define IMAGE_OWN_RESULTS -20

// One case of a table of texts, as a switch made from the lists reads it.
#define IMAGE_RESULT_TEXT(name, value, text)                                                       \
    case value:                                                                                    \
        return text;
