"""Cross-check of the random stream: the read semantics of
printers_model.RandomStreamModel (counts, zero lengths, large requests,
result codes, casts, the poll bits) over the system device and over
stand-in devices (a missing path, /dev/null, a short file, a folder), and
the statistics of what the system device delivers (every byte value, no
repeated blocks, two streams that differ, a sane spread)."""
import collections
import math
import os
import subprocess
import tempfile

import common
from common import check
import printers_model as model


def hexs(text):
    data = text.encode() if isinstance(text, str) else text
    return data.hex() if data else "-"


def program(lines):
    """(exit code, answer lines) of a random program; a tool that hangs (a
    read that never ends) counts as a failure, not an error of the script."""
    try:
        p = subprocess.run([common.TOOL, "random"], input=("\n".join(lines) + "\n").encode(),
                           capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        check(False, f"random program hung: {lines[:4]}")
        return -1, []
    return p.returncode, p.stdout.decode().splitlines()


def groups(answers):
    out, i = [], 0
    while i < len(answers):
        a = answers[i]
        if a.startswith("log "):
            n = int(a.split()[1])
            out.append([bytes.fromhex(x[2:]).decode() if x[2:] != "-" else ""
                        for x in answers[i + 1:i + 1 + n]])
            i += 1 + n
        else:
            out.append(a.split(" "))
            i += 1
    return out


def read_answer(a):
    """(result, count or None, bytes) of a read, read-size or fully answer."""
    r = int(a[1])
    count = None if a[2] == "-" else int(a[2])
    data = bytes.fromhex(a[3]) if len(a) > 3 and a[3] != "-" else b""
    return r, count, data


def interface_checks():
    m = model.RandomStreamModel(True)
    lines = ["create"] + [f"cast {n}" for n in m.CASTS_YES + m.CASTS_NO[:3]]
    lines += ["wait 0", "wait 60", "wait -1", "poll 1", "poll 2", "poll 3", "poll 0", "poll 8",
              "poll 4294967295"]
    rc, a = program(lines)
    check(rc == 0 and len(a) == len(lines), f"interface: exit {rc}, {a[:3]}")
    if len(a) != len(lines):
        return
    check(a[0] == "create 1 ZRandomStreamApple", f"registry creates the device stream: {a[0]}")
    names = m.CASTS_YES + m.CASTS_NO[:3]
    for name, ans in zip(names, a[1:]):
        want = "1" if name in m.CASTS_YES else "0"
        check(ans == f"cast {want}", f"cast {name}: {ans}")
    rest = a[1 + len(names):]
    for line, ans, want in zip(lines[1 + len(names):], rest,
                               [f"wait {m.wait(0)}"] * 3 +
                               [f"poll {m.poll(e)}" for e in (1, 2, 3, 0, 8, 0xFFFFFFFF)]):
        check(ans == want, f"{line}: {ans}, model {want}")


def read_checks():
    sizes = [1, 2, 3, 15, 16, 17, 255, 256, 4096, 65536, 1 << 20]
    lines = ["create"]
    for n in sizes:
        lines += [f"read {n}", f"fully {n}", f"read {n} 0"]
    lines += ["read-size 0", "read 0 0", "fully 0", "counter", "log"]
    rc, a = program(lines)
    check(rc == 0, f"reads: exit {rc}")
    g = groups(a)
    check(len(g) == len(lines), f"reads: {len(g)} answers for {len(lines)}")
    if len(g) != len(lines):
        return
    m = model.RandomStreamModel(True)
    total = 0
    for i, n in enumerate(sizes):
        r, count, data = read_answer(g[1 + 3 * i])
        check(r == 0 and count is not None and 1 <= count <= n and len(data) == count,
              f"read {n}: result {r}, count {count}")
        total += count or 0
        r, count, data = read_answer(g[2 + 3 * i])
        check((r, count) == m.read_fully(n) and len(data) == n, f"fully {n}: {r} {count}")
        total += count or 0
        r, count, _ = read_answer(g[3 + 3 * i])
        check(r == 0 and count is None, f"read {n} without a count pointer: {r} {count}")
    # A zero-length read: one device read of nothing delivers 0 bytes, which
    # the device rule counts as an error (-1 and its log line); our stream
    # answers 0 bytes delivered instead. Both are accepted: the stream
    # contract's "at most length bytes" holds either way.
    zero = [read_answer(g[-5]), read_answer(g[-4])]
    for r, count, data in zero:
        check((r == 0 and count in (0, None)) or (r == -1), f"zero-length read: {r} {count}")
    check(zero[0][0] != 0 or zero[0][1] == 0, "a zero-length read that succeeds counts 0")
    r, count, _ = read_answer(g[-3])
    check((r, count) == m.read_fully(0), f"fully 0: {r} {count}")
    log = g[-1]
    zero_failed = zero[0][0] == -1
    want_log = [model.MSG_RNG_READ] * (2 if zero_failed else 0)
    check(log == want_log, f"reads log {log}, expected {want_log}")
    counter = int(g[-2][1])
    # The counter is the base's; a stream may count what it delivers or not.
    # The reads without a count pointer delivered an unknown part of theirs.
    check(counter == 0 or total <= counter <= total + sum(sizes),
          f"bytes-read counter {counter}, delivered {total}")


def device_checks():
    folder = tempfile.mkdtemp(prefix="wz-xrandom-")
    short = os.path.join(folder, "short")
    with open(short, "wb") as f:
        f.write(b"\x01\x02\x03\x04\x05")
    missing = os.path.join(folder, "missing")
    cases = [
        # (name, path, fallback, model device open, bytes the file holds or None)
        ("fallback", missing, short, True, b"\x01\x02\x03\x04\x05"),
        ("neither", missing, missing + "2", False, None),
        ("empty device", "/dev/null", short, True, b""),
        ("folder as device", folder, short, True, None),
    ]
    for name, path, fallback, opened, content in cases:
        m = model.RandomStreamModel(opened)
        lines = ["log", f"device {hexs(path)} {hexs(fallback)}", "log", "wait 0", "wait 5",
                 "poll 1", "poll 2", "read 16", "read 16", "log", "fully 16", "fully 0", "log",
                 "cast ZRandomStream"]
        rc, a = program(lines)
        g = groups(a)
        check(rc == 0 and len(g) == len(lines), f"{name}: exit {rc}, {a[:4]}")
        if len(g) != len(lines):
            continue
        want_open_log = [] if opened else [model.MSG_RNG_OPEN]
        check(g[2] == want_open_log, f"{name}: construction log {g[2]}")
        check(g[3] == ["wait", str(m.wait(0))] and g[4] == ["wait", str(m.wait(5))],
              f"{name}: waits {g[3]} {g[4]}")
        check(g[5] == ["poll", str(m.poll(1))] and g[6] == ["poll", str(m.poll(2))],
              f"{name}: polls {g[5]} {g[6]}")
        r1, c1, d1 = read_answer(g[7])
        r2, c2, d2 = read_answer(g[8])
        read_log = g[9]
        fr, fc, fd = read_answer(g[10])
        zr, zc, _ = read_answer(g[11])
        check((zr, zc) == (0, 0), f"{name}: fully 0 gives {zr} {zc}")
        fully_log = g[12]
        check(g[13] == ["cast", "1"], f"{name}: cast")
        if not opened:
            check(r1 == -1 and r2 == -1, f"{name}: reads fail: {r1} {r2}")
            check(read_log == [] and fully_log == [], f"{name}: reads log nothing: {read_log}")
            check(fr == -1 and fc in (0, None), f"{name}: fully 16 gives {fr} {fc}")
        elif content is None:
            # A descriptor that cannot be read: each read fails and logs.
            check(r1 == -1 and r2 == -1, f"{name}: reads fail: {r1} {r2}")
            check(read_log == [model.MSG_RNG_READ] * 2, f"{name}: read log {read_log}")
            check(fr == -1 and fully_log == [model.MSG_RNG_READ], f"{name}: fully {fr} {fully_log}")
        else:
            # A device that runs dry: what it holds, then failures (an empty
            # read is an error, never the end of the stream).
            if content:
                check((r1, c1, d1) == (0, len(content), content), f"{name}: first read {r1} {c1}")
                check(r2 == -1, f"{name}: read of the drained device: {r2}")
                check(read_log == [model.MSG_RNG_READ], f"{name}: read log {read_log}")
            else:
                check(r1 == -1 and r2 == -1, f"{name}: reads fail: {r1} {r2}")
                check(read_log == [model.MSG_RNG_READ] * 2, f"{name}: read log {read_log}")
            check(fr == -1, f"{name}: fully 16 of a dry device: {fr}")
            check(fc in (0, None), f"{name}: fully count {fc}")
            check(fully_log == [model.MSG_RNG_READ], f"{name}: fully log {fully_log}")
    # A fresh stream over the short file: a full read of more than it holds
    # stops at its first failing read with the bytes so far counted.
    rc, a = program([f"device {hexs(short)} {hexs(missing)}", "fully 16", "fully 3", "log"])
    g = groups(a)
    if check_len(g, 4, "short fully"):
        r, count, data = read_answer(g[1])
        check(r == -1 and count == 5 and data == b"\x01\x02\x03\x04\x05",
              f"fully 16 over 5 bytes: {r} {count} {data!r}")
        r, count, data = read_answer(g[2])
        check(r == -1 and count == 0, f"fully 3 of the drained file: {r} {count}")
    rc, a = program([f"device {hexs(short)} {hexs(missing)}", "fully 3", "read 1", "read 100"])
    g = groups(a)
    if check_len(g, 4, "short pieces"):
        check(read_answer(g[1]) == (0, 3, b"\x01\x02\x03"), f"fully 3: {g[1]}")
        check(read_answer(g[2]) == (0, 1, b"\x04"), f"read 1: {g[2]}")
        check(read_answer(g[3]) == (0, 1, b"\x05"), f"short read: {g[3]}")
    os.remove(short)
    os.rmdir(folder)


def check_len(g, n, what):
    check(len(g) == n, f"{what}: {len(g)} answers for {n}")
    return len(g) == n


def statistics_checks():
    # Two streams, 256 KiB each through read-fully plus many small reads.
    n = 1 << 18
    rc, a = program(["create", f"fully {n}", "create", f"fully {n}", "create"] +
                    ["read 16"] * 512)
    g = groups(a)
    if not check_len(g, 5 + 512, "statistics"):
        return
    r1, c1, d1 = read_answer(g[1])
    r2, c2, d2 = read_answer(g[3])
    check((r1, c1, len(d1)) == (0, n, n) and (r2, c2, len(d2)) == (0, n, n), "two full reads")
    check(d1 != d2, "two streams differ")
    for name, d in (("first", d1), ("second", d2)):
        counts = collections.Counter(d)
        check(len(counts) == 256, f"{name}: {len(counts)} byte values of 256")
        expected = len(d) / 256
        chi = sum((counts.get(v, 0) - expected) ** 2 / expected for v in range(256))
        # 255 degrees of freedom: far outside this band only for a broken source.
        check(150 < chi < 400, f"{name}: chi-square {chi:.1f}")
        ones = sum(bin(b).count("1") for b in d)
        check(abs(ones / (8 * len(d)) - 0.5) < 0.01, f"{name}: bit balance {ones / (8 * len(d))}")
        blocks = [d[i:i + 16] for i in range(0, len(d), 16)]
        check(len(set(blocks)) == len(blocks), f"{name}: repeated 16-byte blocks")
        check(d[:4096].count(b"\0" * 8) == 0, f"{name}: a run of zeros")
    small = []
    for item in g[5:]:
        r, count, data = read_answer(item)
        check(r == 0 and 1 <= (count or 0) <= 16, f"small read {r} {count}")
        small.append(data)
    check(len(set(small)) == len(small), "small reads repeat")
    blocks = {d1[i:i + 16] for i in range(0, n, 16)} | {d2[i:i + 16] for i in range(0, n, 16)}
    check(not any(s in blocks for s in small if len(s) == 16), "a block seen in two reads")

    # A large request: one read, any count from 1 up to the size.
    big = 48 << 20
    rc, a = program(["create", f"read-size {big}", f"read-size {big} 0"])
    g = groups(a)
    if check_len(g, 3, "large read"):
        r, count, _ = read_answer(g[1])
        check(r == 0 and count is not None and 1 <= count <= big, f"read of 48 MiB: {r} {count}")
        r, count, _ = read_answer(g[2])
        check(r == 0 and count is None, f"read of 48 MiB without a count: {r} {count}")


def main():
    interface_checks()
    read_checks()
    device_checks()
    statistics_checks()


main()
common.finish()
