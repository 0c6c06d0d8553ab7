"""Property-list messages on a byte stream (a 4-byte little-endian length,
then a binary property list): messages framed here with Python's plistlib
are read by ZIOPlistStream through codec_tool's "plist-stream-read" mode.

The tool reads the whole input as one stream that then ends, calling
readPlist again after every message and after every refusal (-1), and
answers one line per delegate call: the result and the object written back
as a binary property list in hex ("nil" for none).
"""
import math
import plistlib
import random
import struct

from common import batch, check, finish

OK, FAIL, EOF = 0, -1, -103
CAP = 16 << 20  # the reader's cap on an announced length


def frame(body):
    return struct.pack("<I", len(body)) + body


def same(a, b):
    """Equal values of equal kinds (True is not 1, 1 is not 1.0)."""
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, float) and isinstance(b, float) and (a == b or math.isnan(a) and math.isnan(b))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def random_value(rnd, depth=0):
    k = rnd.random()
    if depth < 3 and k < 0.25:
        return {f"k{i}\u00e9" if rnd.random() < 0.2 else f"key{i}": random_value(rnd, depth + 1)
                for i in range(rnd.randint(0, 5))}
    if depth < 3 and k < 0.4:
        return [random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 5))]
    if k < 0.55:
        return rnd.choice([0, 1, -1, 255, 256, 65535, -(1 << 31), (1 << 63) - 1, -(1 << 63),
                           rnd.getrandbits(40)])
    if k < 0.65:
        return rnd.choice([0.5, -2.25, 1e300, rnd.random()])
    if k < 0.72:
        return rnd.random() < 0.5
    if k < 0.85:
        return rnd.choice(["", "hello", "caf\u00e9", "\u20ac\U0001F600", "x" * 300])
    return rnd.randbytes(rnd.choice([0, 1, 14, 15, 16, 300]))


def expected(stream):
    """(result, object or None) of every delegate call, in order."""
    out, pos = [], 0
    while True:
        if len(stream) - pos < 4:
            out.append((EOF, None))
            return out
        (n,) = struct.unpack("<I", stream[pos:pos + 4])
        pos += 4
        if n > CAP:
            # Refused unread. The stream stops, and a later readPlist starts
            # it again with the bytes after the length.
            out.append((FAIL, None))
            continue
        if len(stream) - pos < n:
            out.append((EOF, None))
            return out
        body = stream[pos:pos + n]
        pos += n
        try:
            if not body.startswith(b"bplist00"):
                raise ValueError
            out.append((OK, plistlib.loads(body, fmt=plistlib.FMT_BINARY)))
        except Exception:
            out.append((FAIL, None))


def main():
    rnd = random.Random(3106)
    streams = [b"", b"\x10", b"\x10\x00", b"\x10\x00\x00", b"\x00\x00\x00\x00",
               struct.pack("<I", CAP + 1), struct.pack("<I", 0xFFFFFFFF) + b"bplist00",
               struct.pack("<I", 100) + b"partial"]
    good = [plistlib.dumps(random_value(rnd), fmt=plistlib.FMT_BINARY) for _ in range(300)]
    # Lengths that need the third and fourth byte.
    for n in (70000, 300000):
        big = plistlib.dumps({"blob": rnd.randbytes(n)}, fmt=plistlib.FMT_BINARY)
        streams.append(frame(good[0]) + frame(big) + frame(good[1]))
        streams.append(frame(big)[:-1])
    for _ in range(250):
        parts = []
        for _ in range(rnd.randint(1, 5)):
            k = rnd.random()
            if k < 0.75:
                parts.append(frame(rnd.choice(good)))
            elif k < 0.82:
                parts.append(frame(b""))
            elif k < 0.95:
                parts.append(frame(rnd.randbytes(rnd.randint(1, 40))))
            else:
                parts.append(struct.pack("<I", rnd.choice([CAP + 1, 0xFFFFFFFF])))
        s = b"".join(parts)
        if rnd.random() < 0.2:
            s = s[:rnd.randint(0, len(s))]
        streams.append(s)
    answers = batch("plist-stream-read", payloads=streams)
    check(len(answers) == len(streams), "plist-stream-read: tool answered every record")
    for s, got in zip(streams, answers):
        want = expected(s)
        lines = got.decode().splitlines() if got is not None else []
        ok = len(lines) == len(want)
        for (r, obj), line in zip(want, lines):
            code, text = line.split(" ", 1)
            if int(code) != r:
                ok = False
            elif obj is None:
                ok = ok and text == "nil"
            else:
                try:
                    back = plistlib.loads(bytes.fromhex(text), fmt=plistlib.FMT_BINARY)
                except Exception:
                    back = None
                ok = ok and back is not None and same(obj, back)
        check(ok, f"stream {s[:80].hex()} ({len(s)} bytes): got {[x[:60] for x in lines]}"
                  f" want {[(r, o if not isinstance(o, (dict, list)) else type(o).__name__) for r, o in want]}")
    finish()


main()
