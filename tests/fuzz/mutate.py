#!/usr/bin/env python3
"""Mutation fuzzer for zorvel (not run by CI; see README.md here).

Three kinds of case, run in parallel, each in its own temp directory:
  x  a valid archive of a small fixture (level 0, 1 or 2), damaged in the
     header or the coded stream, is extracted: zorvel -d a.zorvel out
     (in a quarter of them out/ holds the original, so it is compared)
  r  a level-0 archive damaged in its block bytes (mostly the first block
     header) is recoded at level 1 or 2 by the recode tool (recode.cpp), so
     the models meet exactly the damaged blocks, and extracted
  c  a fixture, damaged, is compressed at level 1 and extracted again;
     the round trip must give back the damaged file exactly.
A case fails on a sanitizer report, a signal, an exit status other than
0/1/2 (0 only for c), a time-out, or any file written outside out/.
Failing cases are kept in the output directory with a .log.
"""
import argparse, hashlib, os, random, shutil, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
MAX_INPUT = 12000  # fixtures are cut to this many bytes so a case stays fast


def fixtures():
    out = []
    for root, _, files in os.walk(DATA):
        if 'archives' in root:
            continue
        for f in sorted(files):
            if f.endswith(('.md', '.sh', '.py', '.csv')) and 'tabular' not in root:
                continue
            out.append(os.path.join(root, f))
    return sorted(out)


def mutate(rng, data, lo=0, hi=None):
    """Damages data[lo:] (lo keeps a prefix intact, e.g. the header), at
    positions below hi when given."""
    b = bytearray(data)
    for _ in range(rng.choice([1, 1, 1, 2, 3, 5, 10])):
        if len(b) <= lo:
            b += bytes([rng.randrange(256)])
            continue
        p = rng.randrange(lo, min(len(b), hi or len(b)))
        op = rng.randrange(7)
        if op == 0:
            b[p] ^= 1 << rng.randrange(8)
        elif op == 1:
            b[p] = rng.randrange(256)
        elif op == 2:
            b.insert(p, rng.randrange(256))
        elif op == 3:
            del b[p:p + rng.randrange(1, 8)]
        elif op == 4:
            n = rng.randrange(1, 16)
            b[p:p + n] = bytes(rng.choice([0, 0xff, rng.randrange(256)]) for _ in range(n))
        elif op == 5:
            del b[p:]
        else:  # interesting values
            v = rng.choice([0, 1, 0x7f, 0x80, 0xff, 0xfe])
            b[p] = v
    return bytes(b)


def retype(rng, arc, hdr):
    """Gives the first block of a level-0 stream another type (and a random
    info where the new type has one), keeping its length and payload."""
    if len(arc) < hdr + 5:
        return arc
    old = arc[hdr]
    body = hdr + 5 + (4 if 3 <= old <= 6 else 0)
    t = rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, rng.randrange(256)])
    info = b''
    if 3 <= t <= 6:
        info = rng.choice([0, 1, 2, 3, 4, 7, 8, 0x7fffffff, 0x80000000, 0xffffffff,
                           rng.randrange(1 << 32), rng.randrange(1 << 12)]).to_bytes(4, 'big')
    return arc[:hdr] + bytes([t]) + arc[hdr + 1:hdr + 5] + info + arc[body:]


def run(cmd, cwd, timeout):
    env = dict(os.environ)
    env['ASAN_OPTIONS'] = 'detect_leaks=0:abort_on_error=0:exitcode=99'
    env['UBSAN_OPTIONS'] = 'print_stacktrace=1:halt_on_error=1:exitcode=98'
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=timeout, env=env)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        return 'timeout', (e.stdout or b'') + (e.stderr or b'')


def listing(d):
    return sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs)


def judge(rc, log, allowed):
    text = log.decode('latin1')
    if rc == 'timeout':
        return 'hang'
    if 'Sanitizer' in text or 'runtime error' in text:
        return 'sanitizer'
    if rc < 0:
        return 'signal %d' % -rc
    if rc not in allowed:
        return 'status %d' % rc
    return None


def make_seeds(zorvel, work, files):
    seeds = []
    for i, f in enumerate(files):
        data = open(f, 'rb').read()[:MAX_INPUT]
        for level in (0, 1, 2):
            d = os.path.join(work, 'seed%d_%d' % (i, level))
            os.makedirs(d)
            name = os.path.basename(f)
            open(os.path.join(d, name), 'wb').write(data)
            rc, log = run([zorvel, '-%d' % level, 'a', name], d, 60)
            if rc != 0:
                print('seed failed', f, level, log[-500:].decode('latin1'))
                continue
            arc = open(os.path.join(d, 'a.zorvel'), 'rb').read()
            seeds.append((f, level, arc, arc.index(b'\x1a') + 1))
    return seeds


def case(args, seeds, files, n):
    rng = random.Random(args.seed * 1000003 + n)
    d = tempfile.mkdtemp(prefix='zf', dir=args.work)
    try:
        if n % 4 == 3:  # compress a damaged input
            f = rng.choice(files)
            # Half of them damage only the first bytes, where detection reads
            # the format's header.
            data = mutate(rng, open(f, 'rb').read()[:MAX_INPUT], 0, 64 if rng.random() < 0.5 else None)
            name = 'in' + os.path.splitext(f)[1]
            open(os.path.join(d, name), 'wb').write(data)
            rc, log = run([args.zorvel, '-1', 'a', name], d, args.timeout)
            why = judge(rc, log, (0,))
            if not why:
                os.makedirs(os.path.join(d, 'out'))
                rc, log2 = run([args.zorvel, '-d', 'a.zorvel', 'out'], d, args.timeout)
                log += log2
                why = judge(rc, log2, (0,))
                if not why:
                    back = os.path.join(d, 'out', name)
                    if not os.path.exists(back) or open(back, 'rb').read() != data:
                        why = 'round trip differs'
            kind, blob = 'c', data
        elif n % 4 == 2 and args.recode:  # damaged block bytes through the models
            f, level, arc, hdr = rng.choice([s for s in seeds if s[1] == 0])
            hi = hdr + 10 if rng.random() < 0.6 else None
            blob = mutate(rng, arc, hdr, hi)
            if rng.random() < 0.3:
                blob = retype(rng, blob, hdr)
            open(os.path.join(d, 'l0.zorvel'), 'wb').write(blob)
            rc, log = run([args.recode, str(rng.choice([1, 2])), 'l0.zorvel', 'a.zorvel'], d, args.timeout)
            why = judge(rc, log, (0,))
            if not why:
                os.makedirs(os.path.join(d, 'out'))
                rc, log2 = run([args.zorvel, '-d', 'a.zorvel', 'out'], d, args.timeout)
                log += log2
                why = judge(rc, log2, (0, 1, 2))
            kind = 'r'
        else:
            f, level, arc, hdr = rng.choice(seeds)
            lo = hdr if rng.random() < 0.8 else 0  # mostly the coded stream
            blob = mutate(rng, arc, lo)
            open(os.path.join(d, 'a.zorvel'), 'wb').write(blob)
            os.makedirs(os.path.join(d, 'out'))
            if rng.random() < 0.25:  # compare against the file already there
                original = open(f, 'rb').read()[:MAX_INPUT]
                open(os.path.join(d, 'out', os.path.basename(f)), 'wb').write(original)
            rc, log = run([args.zorvel, '-d', 'a.zorvel', 'out'], d, args.timeout)
            why = judge(rc, log, (0, 1, 2))
            kind = 'x'
        if kind != 'c':
            stray = [p for p in listing(d) if p not in ('a.zorvel', 'l0.zorvel') and not p.startswith('out' + os.sep)]
            if not why and stray:
                why = 'wrote outside target: %s' % stray
        if why:
            tag = '%s-%s' % (kind, hashlib.sha1(blob).hexdigest()[:10])
            ext = name if kind == "c" else ".zorvel"
            open(os.path.join(args.out, tag + ext), 'wb').write(blob)
            open(os.path.join(args.out, tag + '.log'), 'wb').write(
                ('%s from %s\n' % (why, f)).encode() + log[-6000:])
            return why, f, kind, rc
        return None, f, kind, rc
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--zorvel', required=True, help='sanitizer build of zorvel')
    ap.add_argument('--recode', help='recode tool built against the same tree (enables r cases)')
    ap.add_argument('--cases', type=int, default=1000)
    ap.add_argument('--jobs', type=int, default=6)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--timeout', type=float, default=20)
    ap.add_argument('--out', default='fuzz-findings')
    a = ap.parse_args()
    a.zorvel = os.path.abspath(a.zorvel)
    a.recode = a.recode and os.path.abspath(a.recode)
    os.makedirs(a.out, exist_ok=True)
    a.work = tempfile.mkdtemp(prefix='zorvel-fuzz')
    files = fixtures()
    seeds = make_seeds(a.zorvel, a.work, files)
    print('%d fixtures, %d seed archives' % (len(files), len(seeds)), flush=True)
    fails = 0
    stats = {}
    with ThreadPoolExecutor(a.jobs) as ex:
        for i, (why, f, kind, rc) in enumerate(ex.map(lambda n: case(a, seeds, files, n), range(a.cases))):
            stats[(kind, rc)] = stats.get((kind, rc), 0) + 1
            if why:
                fails += 1
                print('case %d: %s (%s)' % (i, why, f), flush=True)
            if (i + 1) % 100 == 0:
                print('%d cases, %d failures' % (i + 1, fails), flush=True)
    shutil.rmtree(a.work, ignore_errors=True)
    print('done: %d cases, %d failures' % (a.cases, fails))
    print('exit statuses (x = extract damaged archive, c = compress damaged input):',
          ', '.join('%s:%s=%d' % (k[0], k[1], v) for k, v in sorted(stats.items(), key=str)))
    return 1 if fails else 0


if __name__ == '__main__':
    sys.exit(main())
