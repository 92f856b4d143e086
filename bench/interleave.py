#!/usr/bin/env python3
"""Wall times of commands run in turn, and the ratios of their medians.

  interleave.py time RUNS OUT.tsv [--prepare SHELL] [--shell] NAME=COMMAND ...
      One warm-up round, then RUNS rounds; each round runs every command
      once, starting one command later than the round before, so that no
      command always follows the same one. --prepare runs SHELL (untimed)
      before each run of the next command: a fresh copy of what it
      changes. COMMAND is split as a shell splits words and run directly,
      output to /dev/null; --shell runs it through sh -c instead. A command
      that fails ends the benchmark. OUT gets a header of names and one
      line of seconds per round.
  interleave.py median OUT.tsv NAME
      The median of NAME's times, in seconds.
  interleave.py ratio OUT.tsv NAME OVER [SCALE]
      SCALE * median(NAME) / median(OVER), then the first and third
      quartiles of the same ratio taken round by round: how far it moves
      from one round to the next.
"""
import os
import shlex
import statistics
import subprocess
import sys
import time


def parse_commands(args):
    commands, prepare, shell = [], None, False
    i = 0
    while i < len(args):
        if args[i] == '--prepare':
            prepare = args[i + 1]
            i += 2
            continue
        if args[i] == '--shell':
            shell = True
            i += 1
            continue
        name, _, text = args[i].partition('=')
        argv = ['sh', '-c', text] if shell else shlex.split(text)
        commands.append((name, argv, prepare))
        prepare, shell = None, False
        i += 1
    return commands


def run_once(argv, prepare, null):
    if prepare:
        subprocess.run(prepare, shell=True, check=True, stdout=null)
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, null, 0),
                                        (os.POSIX_SPAWN_DUP2, null, 1),
                                        (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('interleave.py: %s failed with status %d'
                 % (shlex.join(argv), os.waitstatus_to_exitcode(status)))
    return elapsed


def time_commands(runs, out, commands):
    null = os.open(os.devnull, os.O_RDWR)
    rounds = []
    for r in range(runs + 1):
        times = [0.0] * len(commands)
        for k in range(len(commands)):
            i = (r + k) % len(commands)
            _, argv, prepare = commands[i]
            times[i] = run_once(argv, prepare, null)
        if r > 0:
            rounds.append(times)
    with open(out, 'w') as f:
        f.write('\t'.join(name for name, _, _ in commands) + '\n')
        for times in rounds:
            f.write('\t'.join('%.9f' % t for t in times) + '\n')


def read_columns(path):
    with open(path) as f:
        names = f.readline().rstrip('\n').split('\t')
        rows = [[float(x) for x in line.split('\t')] for line in f]
    return {name: [row[i] for row in rows] for i, name in enumerate(names)}


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == 'time':
        time_commands(int(path), sys.argv[3], parse_commands(sys.argv[4:]))
        return
    columns = read_columns(path)
    if mode == 'median':
        print('%.9f' % statistics.median(columns[sys.argv[3]]))
        return
    a, b = columns[sys.argv[3]], columns[sys.argv[4]]
    scale = float(sys.argv[5]) if len(sys.argv) > 5 else 1.0
    per_round = sorted(scale * x / y for x, y in zip(a, b))
    if len(per_round) >= 4:
        q1, _, q3 = statistics.quantiles(per_round, n=4)
    else:
        q1, q3 = per_round[0], per_round[-1]
    print('%.4g %.4g %.4g' % (scale * statistics.median(a) / statistics.median(b), q1, q3))


if __name__ == '__main__':
    main()
