#!/usr/bin/env python3
"""Reads count-waits.sh's two perf scripts: prints, per event kind, the events on the audio threads
and those whose user stack passes through the plug-in's module, the distinct such stacks, and the
plug-in's process() time per instance."""
import collections
import re
import sys

SYSCALLS = {0: 'read', 1: 'write', 2: 'open', 3: 'close', 4: 'stat', 5: 'fstat', 7: 'poll', 8: 'lseek',
            9: 'mmap', 11: 'munmap', 16: 'ioctl', 17: 'pread64', 18: 'pwrite64', 24: 'sched_yield',
            35: 'nanosleep', 74: 'fsync', 202: 'futex', 228: 'clock_gettime', 230: 'clock_nanosleep',
            257: 'openat', 262: 'newfstatat', 332: 'statx'}
HEAD = re.compile(r'^\s*(\S.*?)\s+(\d+)\s+(\S+):\s*(.*)$')


def kind_of(event, trace):
    if event == 'raw_syscalls:sys_enter':
        nr = int(re.search(r'NR (\d+)', trace).group(1))
        return 'syscall ' + SYSCALLS.get(nr, str(nr))
    if event == 'sched:sched_switch':
        state = re.search(r'prev_state=(\S+)', trace).group(1)
        return 'switch preempted' if state.startswith('R') else 'switch blocked (%s)' % state
    return event.split(':')[-1]


def count_events(path, names):
    total, inside, stacks = collections.Counter(), collections.Counter(), collections.Counter()
    for block in open(path).read().split('\n\n'):
        lines = [line for line in block.split('\n') if line.strip()]
        m = HEAD.match(lines[0]) if lines else None
        if not m:
            continue
        kind = kind_of(m.group(3), m.group(4))
        total[kind] += 1
        frames = [line.strip() for line in lines[1:]]
        if not any(n in f for f in frames for n in names):
            continue
        inside[kind] += 1
        user = [re.sub(r'^[0-9a-f]+ ', '', f) for f in frames if '[kernel' not in f]
        stacks[(kind, '\n    '.join(re.sub(r' \(.*\)$', '', f) for f in user[:14]))] += 1
    print('%-26s %10s %10s' % ('audio threads', 'all', 'in plug-in'))
    total['spin'] += 0  # contended spin-lock takes: shown when none
    for kind in sorted(total):
        print('%-26s %10d %10d' % (kind, total[kind], inside[kind]))
    for (kind, stack), n in stacks.most_common(12):
        print('\n%s x%d\n    %s' % (kind, n, stack))


def call_times(path):
    start, times = {}, collections.defaultdict(list)
    for line in open(path):
        p = line.split()
        if len(p) < 3:
            continue
        tid, ts = p[0], float(p[1].rstrip(':'))
        if 'call_in' in p[2]:
            start[tid] = (ts, next((x for x in p if x.startswith('this=')), '?'))
        elif tid in start:
            t0, this = start.pop(tid)
            times[this].append((ts - t0) * 1e6)
    print('\nprocess() per instance (us; the probes add a few us per call):')
    for this, v in sorted(times.items()):
        v.sort()
        print('  %s calls %d average %.1f p99 %.0f largest %.0f over 1333: %d' %
              (this, len(v), sum(v) / len(v), v[int(len(v) * 0.99)], v[-1], sum(x > 1333 for x in v)))


if __name__ == '__main__':
    count_events(sys.argv[1], sys.argv[3:])
    call_times(sys.argv[2])
