#!/usr/bin/env python3
# A chain of DEPTH directories named d, one file f at its foot, deeper than
# a path can name at once (so made and reset through directory descriptors;
# touch and mkdir -p cannot reach its foot).
# Usage: chain.py make DIR DEPTH | chain.py reset DIR EPOCH
import os
import sys


def descend(top):
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    yield fd, None
    while True:
        try:
            child = os.open('d', os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        except FileNotFoundError:
            yield fd, 'f'
            os.close(fd)
            return
        yield fd, 'd'
        os.close(fd)
        fd = child


mode, top = sys.argv[1], sys.argv[2]
if mode == 'make':
    os.mkdir(top)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(int(sys.argv[3])):
        os.mkdir('d', dir_fd=fd)
        child = os.open('d', os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    os.close(os.open('f', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.close(fd)
else:
    t = int(sys.argv[3])
    os.utime(top, (t, t))
    for fd, name in descend(top):
        if name:
            os.utime(name, (t, t), dir_fd=fd, follow_symlinks=False)
