#!/usr/bin/env python3
"""Mutation fuzzer for zorvel (see README.md here; ./run-tests runs a short
round of it with a fixed seed on the sanitizer build).

Three kinds of case, run in parallel, each in its own temp directory:
  x  a valid archive of fixtures (level 0, 1 or 2), damaged in the header or
     the coded stream, is extracted: zorvel -d a.zorvel out. What it wrote
     is compared with the original files (see CLASSES). A quarter of them
     are extracted a second time over the originals (compare mode), which
     must agree with the first run and leave the originals as they were.
  r  a level-0 archive damaged in its block bytes (mostly the first block
     header) is recoded at level 1 or 2 by the recode tool (recode.cpp), so
     the models meet exactly the damaged blocks; the recoded archive must
     extract exactly as the damaged level-0 one does (status and files)
  c  a fixture, damaged, is compressed at level 1 and extracted again;
     the round trip must give back the damaged file exactly.
Every case fails on a sanitizer report, a signal, an exit status other than
0/1/2 (0 only for c), a time-out, or any file written outside out/.
Failing cases are kept in the output directory with a .log.
"""
import argparse, hashlib, math, os, random, shutil, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
MAX_INPUT = 12000  # fixtures are cut to this many bytes so a case stays fast

# What a damaged archive may do, by where the damage is (classify(); the
# table in README.md says why). An escape is exit status 0 with a wrong or
# missing file.
#   same    the damage left the archive as it was: status 0, the files
#   header  header damage outside the level digit and the names (sizes, line
#           ends, TABs, the magic, a level that is no digit): must never
#           escape
#   name    only stored names changed: status 0 must give the same contents
#           under the new names
#   tail    the last 1 to 8 bytes cut off, cut (a longer cut): at level 0
#           status 2; at levels 1-8 counted
#   level   the level digit changed to another digit, byte (one byte of the
#           coded stream changed), stream (other damage in the coded stream)
#           and mixed (header and stream, or the header's end byte, after
#           which the header runs on into the stream): counted
# Counted escapes are printed; at levels 1-8 a class fails when its count
# is far above the chance rate CHANCE[class] (rate_check). At level 0 a
# changed payload byte always escapes, so there only cuts are judged.
MUST_DETECT = ('same', 'header', 'name')
CUTS = ('tail', 'cut')
TAIL = 8
# Measured escape rates at levels 1-2 over the fixtures, with a margin:
# a cut archive often is the exact archive of another file (its last bytes
# decode differently and the stream still ends as written): the last byte
# cut escapes about 2 in 3, 2 bytes 1 in 2, 3 bytes 1 in 4, 4 to 8 bytes 1
# in 30; longer cuts about 1 in 50 (small files) and none from 64 bytes on.
# Other damage in the stream escapes about once in 50 to 1000.
CHANCE = {'tail': 1 / 2, 'cut': 1 / 20, 'level': 1 / 50, 'byte': 1 / 50,
          'stream': 1 / 50, 'mixed': 1 / 50,
          # recoded: level 0 stopped at the end of the stream, the recoded
          # archive extracted (the same limit as a cut)
          'recode': 1 / 4}
ALPHA = 1e-6  # a class fails when P(this many escapes by chance) < ALPHA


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


def damage_one_byte(rng, data, lo):
    """One byte at or after lo changed: a flipped bit, another value, or an
    interesting one."""
    b = bytearray(data)
    p = rng.randrange(lo, len(b))
    op = rng.randrange(3)
    if op == 0:
        b[p] ^= 1 << rng.randrange(8)
    elif op == 1:
        b[p] = (b[p] + rng.randrange(1, 256)) & 0xff
    else:
        b[p] = rng.choice([v for v in (0, 1, 0x7f, 0x80, 0xfe, 0xff) if v != b[p]])
    return bytes(b)


def cut(rng, data, lo):
    """The archive cut at or after lo; half the cuts take only the last
    few bytes, where the coder's final bytes are."""
    if rng.random() < 0.5:
        return data[:max(lo, len(data) - rng.randrange(1, 9))]
    return data[:rng.randrange(lo, len(data))]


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


def file_lines(header):
    """(size, name) of each whole CR LF line after the first."""
    lines = header.split(b'\r\n')[1:-1]
    return [tuple(l.split(b'\t', 1)) if b'\t' in l else (l, None) for l in lines]


def classify(arc, hdr, blob):
    """Where blob, a damaged copy of arc (coded stream from hdr), differs
    from it: one of MUST_DETECT, CUTS or CHANCE."""
    if blob == arc:
        return 'same'
    if len(blob) < len(arc) and arc.startswith(blob):
        if len(blob) < hdr:
            return 'header'
        return 'tail' if len(arc) - len(blob) <= TAIL else 'cut'
    end = blob.find(b'\x1a')
    if end >= 0 and blob[end + 1:] == arc[hdr:]:  # the stream as it was
        head, old = blob[:end + 1], arc[:hdr]
        if len(head) == len(old) and head[:8] == old[:8] and head[9:] == old[9:]:
            # Only the level; a byte that is no digit must be refused.
            return 'level' if chr(head[8]).isdigit() else 'header'
        new_lines, old_lines = file_lines(head), file_lines(old)
        if (head.split(b'\r\n')[0] == old.split(b'\r\n')[0] and len(new_lines) == len(old_lines)
                and head.endswith(b'\r\n\x1a') and all(n[1] is not None for n in new_lines)
                and [n[0] for n in new_lines] == [o[0] for o in old_lines]):
            return 'name'
        return 'header'
    if blob[:hdr] == arc[:hdr]:
        if len(blob) == len(arc) and sum(a != b for a, b in zip(arc, blob)) == 1:
            return 'byte'
        return 'stream'
    return 'mixed'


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


def tree(d):
    """{relative path: content} of every file under d."""
    return {p: open(os.path.join(d, p), 'rb').read() for p in listing(d)}


def put_tree(d, files):
    for name, data in files.items():
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(data)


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


def escaped(cls, rc, got, want):
    return rc == 0 and got != want and not (
        cls == 'name' and sorted(got.values()) == sorted(want.values()))


def judge_content(cls, level, rc, got, want):
    """The rule for what an extraction of class cls at level wrote: a
    failure text or None."""
    if cls in CUTS and level == 0 and rc != 2:
        return 'cut archive gave status %d' % rc
    if cls in MUST_DETECT and escaped(cls, rc, got, want):
        return '%s damage gave status 0 and %s' % (cls, describe(got, want))
    return None


def describe(got, want):
    missing = sorted(set(want) - set(got))
    wrong = sorted(p for p in want if p in got and got[p] != want[p])
    extra = sorted(set(got) - set(want))
    return '; '.join(s for s in (missing and 'missing %s' % missing, wrong and 'wrong %s' % wrong,
                                 extra and 'extra %s' % extra) if s) or 'the files'


def compare_status(rc, got, want):
    """The status a compare-mode run over the originals must give after a
    write-mode run gave rc and wrote got: a file written differently from
    its original shows up as a difference."""
    if rc == 0 and any(p in want and got[p] != want[p] for p in got):
        return 1
    return rc


def seed_groups(files):
    """Every fixture alone, and a directory of two small ones (two file
    lines; extraction makes the directory)."""
    groups = [{os.path.basename(f): open(f, 'rb').read()[:MAX_INPUT]} for f in files]
    pick = [f for f in files if f.endswith(('text.txt', 'baseline.jpg'))]
    if len(pick) == 2:
        groups.append({'d/' + os.path.basename(f): open(f, 'rb').read()[:MAX_INPUT] for f in pick})
    return groups


def make_seed(zorvel, work, i, group, level):
    d = os.path.join(work, 'seed%d_%d' % (i, level))
    put_tree(d, group)
    top = sorted({name.split('/')[0] for name in group})
    rc, log = run([zorvel, '-%d' % level, 'a'] + top, d, 60)
    if rc != 0:
        print('seed failed', sorted(group), level, log[-500:].decode('latin1'))
        return None
    arc = open(os.path.join(d, 'a.zorvel'), 'rb').read()
    shutil.rmtree(d, ignore_errors=True)
    return group, level, arc, arc.index(b'\x1a') + 1


def make_seeds(zorvel, work, files, jobs):
    jobs_list = [(i, g, level) for i, g in enumerate(seed_groups(files)) for level in (0, 1, 2)]
    with ThreadPoolExecutor(jobs) as ex:
        seeds = ex.map(lambda j: make_seed(zorvel, work, *j), jobs_list)
        return [s for s in seeds if s]


def damage_archive(rng, arc, hdr):
    r = rng.random()
    if r < 0.25:
        return cut(rng, arc, hdr)
    if r < 0.55:
        return damage_one_byte(rng, arc, hdr)
    if r < 0.75:
        return mutate(rng, arc, hdr)
    if r < 0.95:
        return mutate(rng, arc, 0, hdr)
    return mutate(rng, arc, 0)


def case(args, seeds, files, n):
    """Runs case n: (failure or None, what it came from, kind, status,
    class, escaped)."""
    rng = random.Random(args.seed * 1000003 + n)
    d = tempfile.mkdtemp(prefix='zf', dir=args.work)
    cls, escape, level = None, False, 0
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
            kind, blob, origin = 'c', data, os.path.relpath(f, DATA)
        elif n % 4 == 2 and args.recode:  # damaged block bytes through the models
            group, level, arc, hdr = rng.choice([s for s in seeds if s[1] == 0])
            origin = ' '.join(sorted(group))
            hi = hdr + 10 if rng.random() < 0.6 else None
            blob = mutate(rng, arc, hdr, hi)
            if rng.random() < 0.3:
                blob = retype(rng, blob, hdr)
            open(os.path.join(d, 'l0.zorvel'), 'wb').write(blob)
            level = rng.choice([1, 2])
            rc, log = run([args.recode, str(level), 'l0.zorvel', 'a.zorvel'], d, args.timeout)
            why = judge(rc, log, (0,))
            if not why:
                # The same block bytes at level 0 and at the new level: the
                # coder carries them unchanged, so both extract alike, but
                # for the stream's end: where level 0 finds the block bytes
                # too short or too long, the recoded stream may still end as
                # written (counted as a 'recode' escape).
                rc0, log0 = run([args.zorvel, '-d', 'l0.zorvel', 'out0'], d, args.timeout)
                rc, log2 = run([args.zorvel, '-d', 'a.zorvel', 'out'], d, args.timeout)
                log += log0 + log2
                why = judge(rc0, log0, (0, 1, 2)) or judge(rc, log2, (0, 1, 2))
                at_end = rc0 == 2 and (b'truncated' in log0 or b'does not end' in log0)
                if at_end:
                    cls, escape = 'recode', rc == 0
                if not why and not (at_end and rc == 0) and (
                        (rc, tree(os.path.join(d, 'out'))) != (rc0, tree(os.path.join(d, 'out0')))):
                    why = 'level %d gave status %s, level 0 status %s or other files' % (level, rc, rc0)
            kind = 'r'
        else:
            group, level, arc, hdr = rng.choice(seeds)
            origin = '%s at level %d' % (' '.join(sorted(group)), level)
            blob = damage_archive(rng, arc, hdr)
            cls = classify(arc, hdr, blob)
            open(os.path.join(d, 'a.zorvel'), 'wb').write(blob)
            rc, log = run([args.zorvel, '-d', 'a.zorvel', 'out'], d, args.timeout)
            why = judge(rc, log, (0, 1, 2))
            if not why:
                got = tree(os.path.join(d, 'out'))
                escape = escaped(cls, rc, got, group)
                why = judge_content(cls, level, rc, got, group)
                if not why and rng.random() < 0.25:  # over the originals
                    put_tree(os.path.join(d, 'cmp'), group)
                    rc2, log2 = run([args.zorvel, '-d', 'a.zorvel', 'cmp'], d, args.timeout)
                    log += log2
                    why = judge(rc2, log2, (0, 1, 2))
                    want = compare_status(rc, got, group)
                    if not why and rc2 != want:
                        why = 'compare mode gave status %s, write mode %s (expected %s)' % (rc2, rc, want)
                    cmp = tree(os.path.join(d, 'cmp'))
                    if not why and any(cmp.get(p) != group[p] for p in group):
                        why = 'compare mode changed an original'
            kind = 'x'
        if kind != 'c':
            stray = [p for p in listing(d) if p not in ('a.zorvel', 'l0.zorvel')
                     and p.split(os.sep)[0] not in ('out', 'out0', 'cmp')]
            if not why and stray:
                why = 'wrote outside target: %s' % stray
        if why or (escape and level > 0):  # level-0 escapes are the rule
            tag = '%s-%s' % ('escape' if not why else kind, hashlib.sha1(blob).hexdigest()[:10])
            ext = '-' + name if kind == "c" else ".zorvel"
            open(os.path.join(args.out, tag + ext), 'wb').write(blob)
            open(os.path.join(args.out, tag + '.log'), 'wb').write(
                ('%s (%s) from %s\n' % (why or 'escape', cls or kind, origin)).encode() + log[-6000:])
        return why, origin, kind, rc, (cls, level) if cls else None, escape
    finally:
        shutil.rmtree(d, ignore_errors=True)


def binomial_tail(k, n, p):
    """P(X >= k) for X ~ Binomial(n, p)."""
    return sum(math.exp(math.lgamma(n + 1) - math.lgamma(i + 1) - math.lgamma(n - i + 1)
                        + i * math.log(p) + (n - i) * math.log1p(-p)) for i in range(k, n + 1))


def rate_check(counts):
    """counts: {(class, level): [cases, escapes]}. Prints every class's
    escape rate; returns the failures of the chance rule (levels 1 and up)."""
    fails = []
    print('escapes by class and level (status 0 with a wrong or missing file):')
    for cls in MUST_DETECT + tuple(CHANCE):
        for level in sorted({lv for c, lv in counts if c == cls}):
            n, k = counts[(cls, level)]
            line = '  %-6s level %d: %d of %d' % (cls, level, k, n)
            if cls in CHANCE and level > 0:
                tail = binomial_tail(k, n, CHANCE[cls])
                line += ' (P = %.2g at 1/%d)' % (tail, round(1 / CHANCE[cls]))
                if tail < ALPHA:
                    fails.append('%s damage at level %d: %d escapes in %d cases' % (cls, level, k, n))
            print(line)
    return fails


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--zorvel', required=True, help='sanitizer build of zorvel')
    ap.add_argument('--recode', help='recode tool built against the same tree (enables r cases)')
    ap.add_argument('--cases', type=int, default=1000)
    ap.add_argument('--jobs', type=int, default=6)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--timeout', type=float, default=60)
    ap.add_argument('--out', default='fuzz-findings')
    ap.add_argument('--quiet', action='store_true', help='no progress lines')
    a = ap.parse_args()
    a.zorvel = os.path.abspath(a.zorvel)
    a.recode = a.recode and os.path.abspath(a.recode)
    os.makedirs(a.out, exist_ok=True)
    a.work = tempfile.mkdtemp(prefix='zorvel-fuzz')
    files = fixtures()
    seeds = make_seeds(a.zorvel, a.work, files, a.jobs)
    print('%d fixtures, %d seed archives' % (len(files), len(seeds)), flush=True)
    fails = 0
    stats, counts = {}, {}
    with ThreadPoolExecutor(a.jobs) as ex:
        results = ex.map(lambda n: case(a, seeds, files, n), range(a.cases))
        for i, (why, origin, kind, rc, cls, escape) in enumerate(results):
            stats[(kind, rc)] = stats.get((kind, rc), 0) + 1
            if cls:
                c = counts.setdefault(cls, [0, 0])
                c[0] += 1
                c[1] += escape
            if why:
                fails += 1
                print('case %d: %s (%s)' % (i, why, origin), flush=True)
            if (i + 1) % 100 == 0 and not a.quiet:
                print('%d cases, %d failures' % (i + 1, fails), flush=True)
    shutil.rmtree(a.work, ignore_errors=True)
    print('exit statuses (x = extract damaged archive, r = recoded, c = compress damaged input):',
          ', '.join('%s:%s=%d' % (k[0], k[1], v) for k, v in sorted(stats.items(), key=str)))
    rate_fails = rate_check(counts)
    for f in rate_fails:
        print('far above chance:', f)
    print('done: %d cases, %d failures%s' % (a.cases, fails,
                                             ', %d escape rates far above chance' % len(rate_fails)
                                             if rate_fails else ''))
    return 1 if fails or rate_fails else 0


if __name__ == '__main__':
    sys.exit(main())
