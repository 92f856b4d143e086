#!/usr/bin/env python3
# A tree two levels deep: DIRS directories of FILES empty files each, made
# and reset through directory descriptors (a shell loop of touch, or find
# -exec touch looking up each path, takes far longer at a million files).
# Usage: wide_tree.py make DIR DIRS FILES | wide_tree.py reset DIR EPOCH
import os
import sys

mode, top = sys.argv[1], sys.argv[2]
if mode == 'make':
    dirs, files = int(sys.argv[3]), int(sys.argv[4])
    os.mkdir(top)
    for d in range(dirs):
        name = os.path.join(top, 'd%04d' % d)
        os.mkdir(name)
        fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY)
        for f in range(files):
            os.close(os.open('f%04d' % f, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd))
        os.close(fd)
else:
    t = (int(sys.argv[3]),) * 2
    top_fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for d in os.listdir(top_fd):
        fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=top_fd)
        for name in os.listdir(fd):
            os.utime(name, t, dir_fd=fd, follow_symlinks=False)
        os.utime(fd, t)
        os.close(fd)
    os.utime(top_fd, t)
    os.close(top_fd)
