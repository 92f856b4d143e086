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
    XX(held, -3, "in use (mounted, or held open by another program)")                              \
    XX(write_failed, -4, "a write failed")                                                         \
    /* a change's read failed after some of its writes */                                          \
    XX(failed_part_way, -21,                                                                       \
       "a read failed after the first writes; the clamp may be partial, run it again")             \
    XX(beyond_limit, -22, "stamps lie past the file-size limit (ulimit -f), where no write reaches")

// The rows that the file systems (FAT and exFAT) share: an image inside a
// file, and entries found by path.
#define VOLUME_RESULT_MAP(XX)                                                                      \
    /* FILE@@OFFSET with an offset that is no number of bytes */                                   \
    XX(bad_offset, -5, "the offset after @@ is not a number of bytes")                             \
    /* the file ends before the file system does */                                                \
    XX(too_short, -6, "shorter than its file system")                                              \
    /* a part of the path names no entry */                                                        \
    XX(no_such_path, -7, "no such file or directory")                                              \
    XX(not_a_directory, -8, "a file used as a directory")                                          \
    XX(empty_path, -9, "an empty path")                                                            \
    /* the root directory, which has no entry */                                                   \
    XX(root, -10, "the root directory has no entry of its own")                                    \
    /* no memory for the walk's next level */                                                      \
    XX(too_deep, -11, "a tree too deep for the memory available")                                  \
    /* none for the map of the volume's clusters (exFAT: or its up-case table) */                  \
    XX(no_memory, -20, "not enough memory for the map of its clusters")

// A format's own rows count down from IMAGE_OWN_RESULTS to -19, then
// from IMAGE_MORE_RESULTS. The results a search by path can give lie above
// no_memory, and those only a change gives (failed_part_way, beyond_limit)
// below it, so that a range of values tells the one from the other.
#define IMAGE_OWN_RESULTS -12
#define IMAGE_MORE_RESULTS -30

// One case of a table of texts, as a switch made from the lists reads it.
#define IMAGE_RESULT_TEXT(name, value, text)                                                       \
    case value:                                                                                    \
        return text;
