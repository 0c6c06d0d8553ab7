"""Cross-checks the rotating log file against logrotate_model.py: generated
write sequences in scratch folders (lines across, at and far past the limit,
many rotations, existing files with gaps and foreign names, folders at the
rotated names, the file removed underneath, names too long to rotate to),
comparing every file's name, mode and bytes after each step."""
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import batch, check, finish  # noqa: E402
import logrotate_model as model  # noqa: E402


def pattern(n, seed):
    """The tool's "fill" bytes."""
    out = bytearray(n)
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = ord("a") + (seed >> 16) % 26
    if n:
        out[-1] = 10
    return bytes(out)


def listing(fs):
    lines = []
    for name in sorted(fs.names, key=lambda n: n.encode()):
        v = fs.names[name]
        if v == model.DIR:
            lines.append("%s d" % name)
        else:
            lines.append("%s f %o %s" % (name, v.mode, bytes(v.data).hex()))
    return "\n".join(lines + ["."]) + "\n"


def make_case(rng, k, folder):
    base = "log"
    if k % 17 == 3:
        base = "L" * 254            # base.1 is too long: every rotation fails
    elif k % 17 == 9:
        base = "L" * 253            # base.10 is too long: a shift past 9 fails
    elif k % 11 == 4:
        base = "app log.txt".replace(" ", "_")
    entries = {}
    if rng.random() < 0.5:
        entries[base] = (pattern(rng.choice([0, 1, 5, 9, 10, 11, 30]), k), 0o640)
    for n in range(1, 12):
        if rng.random() < 0.3 and len(base) + 1 + len(str(n)) <= 255:
            entries["%s.%d" % (base, n)] = (b"old %d\n" % n, 0o644)
    if rng.random() < 0.3:
        entries[base + ".x"] = (b"foreign\n", 0o644)
        entries[base + ".01"] = (b"zero one\n", 0o644)
        entries["other.1"] = (b"other\n", 0o644)
    if rng.random() < 0.15:
        entries["%s.%d" % (base, rng.randrange(1, 6))] = model.DIR
    if rng.random() < 0.04:
        entries[base] = model.DIR
    entries = {n: v for n, v in entries.items() if len(n) <= 255}
    max_size = rng.choice([0, 1, 5, 10, 10, 16, 40, 64, -1])
    max_files = rng.choice([0, 1, 2, 3, 5, 5, 6, 9, 11, -1])
    return base, entries, max_size, max_files


def run_case(rng, k, folder):
    base, entries, max_size, max_files = make_case(rng, k, folder)
    for name, v in entries.items():
        p = os.path.join(folder, name)
        if v == model.DIR:
            os.mkdir(p)
            open(os.path.join(p, "x"), "wb").close()
        else:
            with open(p, "wb") as f:
                f.write(v[0])
            os.chmod(p, v[1])
    fs = model.Folder(entries)
    stream = model.RotatingFile(fs, keep_on_fail=True)
    pfs = model.Folder(entries)
    plain = model.RotatingFile(pfs)
    same = True     # the plain reading leaves the same files at every step
    streams = [stream, plain]
    prog = ["dir " + folder, "open %s %d %d" % (base, max_size, max_files), "ls"]
    want = ["r %d\n" % stream.open_path(base, max_size, max_files), listing(fs)]
    plain.open_path(base, max_size, max_files)
    same = same and listing(pfs) == want[-1]
    for _ in range(rng.randrange(1, 30)):
        roll = rng.random()
        if roll < 0.04:
            prog.append("rm " + base)
            for f in (fs, pfs):
                if f.names.get(base) != model.DIR:
                    f.names.pop(base, None)
            continue
        if roll < 0.06:
            name = "%s.%d" % (base, rng.randrange(1, 4))
            if name not in fs.names and len(name) <= 255:
                prog.append("mkdir " + name)
                fs.names[name] = pfs.names[name] = model.DIR
            continue
        if roll < 0.09:
            size = len(stream.file.data) if stream.file is not None else 0
            cap = rng.choice([-1, size, size + rng.randrange(max(max_size, 1) + 3)])
            prog.append("cap %d" % cap)
            fs.cap = pfs.cap = cap if cap >= 0 else None
            continue
        if roll < 0.13:
            prog.append("new")
            prog.append("open %s %d %d" % (base, max_size, max_files))
            stream = model.RotatingFile(fs, keep_on_fail=True)
            plain = model.RotatingFile(pfs)
            streams += [stream, plain]
            want.append("r %d\n" % stream.open_path(base, max_size, max_files))
            plain.open_path(base, max_size, max_files)
        else:
            lim = max(max_size, 1)
            n = rng.choice([0, 1, 2, lim - 1, lim, lim + 1, 2 * lim, 7 * lim + 3,
                            rng.randrange(1, 3 * lim + 2)])
            n = max(n, 0)
            if rng.random() < 0.7:
                data = pattern(n, rng.randrange(1 << 30))
                seed = None
            else:
                seed = rng.randrange(1 << 30)
                data = pattern(n, seed)
            if 0 < n < 3000 and rng.random() < 0.3 and fs.cap is None:
                # A logged line: the message and its newline in one write.
                prog.append("log " + data[:-1].hex())
                want.append(".\n")
                stream.write(data)
                plain.write(data)
            else:
                prog.append("fill %d %d" % (n, seed) if seed is not None
                            else "write " + (data.hex() or "-"))
                want.append("r %d\n" % stream.write(data))
                plain.write(data)
        prog.append("ls")
        want.append(listing(fs))
        same = same and listing(pfs) == want[-1]
    for key in ("rotations", "failed", "short_writes"):
        STATS[key] += sum(getattr(s, key) for s in streams[::2])
    STATS["folders removed"] += fs.removed_folders
    failed = any(s.failed or s.short_writes for s in streams)
    # Only a failed rotation may part the two readings.
    check(same or failed, "case %d: the plain reading differs without a failed rotation" % k)
    STATS["readings differ"] += not same
    return "\n".join(prog) + "\n", "".join(want)


STATS = {"short_writes": 0, "rotations": 0, "failed": 0, "folders removed": 0, "readings differ": 0}


def main():
    rng = random.Random(2109109)
    top = tempfile.mkdtemp(prefix="logrotate-")
    try:
        programs, wants = [], []
        for k in range(260):
            folder = os.path.join(top, "c%d" % k)
            os.mkdir(folder)
            prog, want = run_case(rng, k, folder)
            programs.append(prog.encode())
            wants.append(want)
        # The program's own limit: a file exactly at it waits for the next
        # write; one line far past it goes whole into one file.
        folder = os.path.join(top, "big")
        os.mkdir(folder)
        fs = model.Folder()
        big = model.RotatingFile(fs, keep_on_fail=True)
        prog = ["dir " + folder, "open log 2097152 5"]
        want = ["r %d\n" % big.open_path("log", 2097152, 5)]
        for n, seed in ((2097151, 7), (1, 8), (1, 9), (5000000, 10), (3, 11)):
            prog.append("fill %d %d" % (n, seed))
            want.append("r %d\n" % big.write(pattern(n, seed)))
        prog.append("ls")
        want.append(listing(fs))
        check(sorted(len(v[1]) for v in fs.snapshot().values()) == [3, 2097153, 5000000],
              "sizes after the big writes")
        programs.append(("\n".join(prog) + "\n").encode())
        wants.append("".join(want))
        # A folder that cannot be reached: nothing opens, every write fails.
        gone = os.path.join(top, "file")
        open(gone, "wb").close()
        programs.append(("dir %s/sub\nopen log 10 5\nwrite 41\nfill 30 1\n" % gone).encode())
        wants.append(None)
        answers = batch("logrotate", payloads=programs)
        check(len(answers) == len(programs), "tool answered every program")
        for k, (prog, want, got) in enumerate(zip(programs, wants, answers)):
            if want is None:
                codes = (got or b"").decode().split()
                check(codes[:1] == ["r"] and all(int(c) < 0 for c in codes[1::2]) and len(codes) == 6,
                      "unreachable folder fails every step: %r" % codes)
                continue
            got = (got or b"").decode()
            if got != want:
                gl, wl = got.splitlines(), want.splitlines()
                i = next((i for i, (a, b) in enumerate(zip(gl, wl)) if a != b), min(len(gl), len(wl)))
                check(False, "case %d differs at output line %d:\n ours  %r\n model %r\nprogram:\n%s" % (
                    k, i, gl[max(i - 3, 0):i + 2], wl[max(i - 3, 0):i + 2], prog.decode()[:1500]))
            else:
                check(True, "case %d" % k)
    finally:
        shutil.rmtree(top)
    print(STATS)
    check(STATS["rotations"] > 1000 and STATS["failed"] > 20 and STATS["folders removed"] > 3 and STATS["short_writes"] > 20
          and STATS["readings differ"] > 5, "the cases reach every path: %r" % STATS)
    finish()


main()
