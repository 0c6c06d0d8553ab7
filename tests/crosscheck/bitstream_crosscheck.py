"""Bit streams, most significant bit first: a plain reference reader and
writer, compared with ZBitStreamReader and ZBitStreamWriter through
codec_tool's "bits-read" and "bits-write" modes.

bits-read takes the buffer in hex on the first line and one operation a
line after it; it answers one line per operation: result, value (the out
location after the call; hex for byte runs), byteIndex and bitsLeft.
bits-write takes one operation a line and answers the byte count and the
stored bytes in hex.
"""
import random

from common import batch, check, finish

OK, FAIL, SHORT = 0, -1, -10
WIDTH = {"r8": 8, "r16": 16, "r32": 32, "r64": 64, "p8": 8}
SENTINEL = {8: 0xA5, 16: 0xA5A5, 32: 0xA5A5A5A5, 64: 0xA5A5A5A5A5A5A5A5}


class Reader:
    def __init__(self, data):
        self.data = data
        self.size = len(data)
        self.index = 0
        self.left = 8

    def fits(self, n):
        # The bytes a read of n bits takes: the current one and, past the
        # bits left in it, ceil((n - left) / 8) more; the last must exist.
        last = self.index + (0 if n <= self.left else (n - self.left + 7) // 8)
        return last < self.size

    def bits(self, n):
        if n <= 0:
            return FAIL, None
        if not self.fits(n):
            return SHORT, None
        v, want = 0, n
        while want:
            t = min(self.left, want)
            chunk = (self.data[self.index] >> (self.left - t)) & ((1 << t) - 1)
            v = (v << t) | chunk
            want -= t
            self.left -= t
            if self.left == 0:
                self.index += 1
                self.left = 8
        return OK, v

    def skip(self, n):
        if n <= 0:
            return FAIL
        bit = self.index * 8 + (8 - self.left) + n
        if bit > self.size * 8:
            return SHORT
        self.index, self.left = bit // 8, 8 - bit % 8
        return OK

    def state(self):
        return f"{self.index} {self.left}"


def run_reads(data, ops):
    """Expected lines; None for a line (and everything after it) that the
    text leaves open: the position after a failed skip."""
    r = Reader(data)
    lines = []
    for op in ops:
        name, arg = op[0], op[1] if len(op) > 1 else 0
        if name in WIDTH:
            width = WIDTH[name]
            saved = (r.index, r.left)
            res, v = r.bits(arg)
            if name == "p8":
                r.index, r.left = saved
            lines.append(f"{res} {SENTINEL[width] if v is None else v} {r.state()}")
        elif name == "sk":
            res = r.skip(arg)
            if res != OK:
                lines.append(f"{res} - ?")
                lines.append(None)
                return lines
            lines.append(f"{res} - {r.state()}")
        elif name == "rb":
            out = bytearray(b"\xa5" * arg)
            res = OK
            for i in range(arg):
                res, v = r.bits(8)
                if res != OK:
                    break
                out[i] = v
            lines.append(f"{res} {out.hex()} {r.state()}")
        elif name == "ra":
            if r.index >= r.size:
                lines.append(f"{SHORT} 165 {r.state()}")
            else:
                v = data[r.index]
                r.index += 1
                lines.append(f"{OK} {v} {r.state()}")
        elif name in ("cb", "pb", "sb"):
            if r.index + arg > r.size:
                keep = "a5" * arg if name != "sb" else "-"
                lines.append(f"{SHORT} {keep} {r.state()}")
                continue
            chunk = data[r.index:r.index + arg]
            if name != "pb":
                r.index += arg
            lines.append(f"{OK} {chunk.hex() if name != 'sb' else '-'} {r.state()}")
        elif name == "bl":
            lines.append(f"{OK} {r.size - r.index} {r.state()}")
    return lines


def run_writes(ops):
    storage = bytearray()
    pending, placed = 0, 0

    def put(n, v):
        nonlocal pending, placed
        while n > 0:
            t = min(8 - placed, n)
            pending |= ((v >> (n - t)) & ((1 << t) - 1)) << (8 - placed - t)
            placed += t
            n -= t
            if placed == 8:
                storage.append(pending)
                pending, placed = 0, 0

    for op in ops:
        name = op[0]
        if name in ("w8", "w16", "w32", "w64", "wz"):
            n = op[1]
            if n > 0:
                put(n, 0 if name == "wz" else op[2] & ((1 << n) - 1))
        elif name in ("z", "o"):
            for _ in range(max(op[1], 0)):
                put(1, 1 if name == "o" else 0)
        elif name == "wb":
            for b in op[1]:
                put(8, b)
        elif name == "ab":
            storage.append(op[1])
        elif name == "as":
            storage += op[1]
        elif name == "ar":
            storage += bytes([op[1]]) * max(op[2], 0)
    return f"{len(storage)} {storage.hex()}"


def op_text(op):
    return " ".join(a.hex() or "-" if isinstance(a, (bytes, bytearray)) else str(a) for a in op)


def random_reads(rnd, size):
    ops = []
    for _ in range(rnd.randint(1, 30)):
        k = rnd.random()
        if k < 0.55:
            name = rnd.choice(["r8", "r16", "r32", "r64", "p8"])
            width = WIDTH[name]
            n = rnd.choice([0, -1, 1, width, width - 1, rnd.randint(1, width)])
            ops.append((name, n))
        elif k < 0.65:
            ops.append(("sk", rnd.choice([0, 1, 7, 8, 9, rnd.randint(1, 40)])))
        elif k < 0.75:
            ops.append(("rb", rnd.randint(0, 5)))
        elif k < 0.82:
            ops.append(("ra",))
        elif k < 0.95:
            ops.append((rnd.choice(["cb", "pb", "sb"]), rnd.randint(0, 6)))
        else:
            ops.append(("bl",))
    return ops


def random_writes(rnd):
    ops = []
    for _ in range(rnd.randint(0, 30)):
        k = rnd.random()
        if k < 0.6:
            name = rnd.choice(["w8", "w16", "w32", "w64"])
            width = int(name[1:])
            n = rnd.choice([0, -2, 1, width, rnd.randint(1, width)])
            ops.append((name, n, rnd.getrandbits(width)))
        elif k < 0.7:
            ops.append(("wz", rnd.choice([0, -1, 1, 8, 9, 16, 17, 32, 33, 64])))
        elif k < 0.8:
            ops.append((rnd.choice("zo"), rnd.choice([0, -1, 1, 3, 8, 13])))
        elif k < 0.87:
            ops.append(("wb", rnd.randbytes(rnd.randint(0, 4))))
        elif k < 0.92:
            ops.append(("ab", rnd.getrandbits(8)))
        elif k < 0.96:
            ops.append(("as", rnd.randbytes(rnd.randint(0, 4))))
        else:
            ops.append(("ar", rnd.getrandbits(8), rnd.choice([0, -1, 1, 5])))
    return ops


def main():
    rnd = random.Random(2104)
    cases = [(bytes([0xB5, 0x0F]), [("r8", 3), ("r16", 9), ("r8", 4), ("r8", 1)]),
             (b"\x5a", [("r8", 3), ("r8", 8), ("r8", 0)]),
             (b"\x5a\xc3", [("p8", 4), ("p8", 4), ("sk", 12), ("sk", 4), ("sk", 1)]),
             (b"", [("r8", 1), ("ra",), ("cb", 0), ("sk", 0), ("bl",)])]
    for _ in range(1500):
        size = rnd.choice([0, 1, 2, 3, 8, 9, 16, rnd.randint(0, 40)])
        data = rnd.randbytes(size)
        cases.append((data, random_reads(rnd, size)))
    payloads = [(data.hex() + "\n" + "\n".join(op_text(o) for o in ops) + "\n").encode() for data, ops in cases]
    answers = batch("bits-read", payloads=payloads)
    check(len(answers) == len(cases), "bits-read: tool answered every record")
    for (data, ops), got in zip(cases, answers):
        want = run_reads(data, ops)
        lines = got.decode().splitlines() if got is not None else []
        ok = True
        for i, w in enumerate(want):
            if w is None:
                break
            if i >= len(lines) or not (lines[i] == w or (w.endswith(" ?") and lines[i].startswith(w[:-1]))):
                ok = False
                break
        else:
            ok = len(lines) == len(want)
        check(ok, f"bits-read {data.hex()} {ops}: got {lines} want {want}")

    wcases = [[("w8", 3, 5), ("w16", 9, 336), ("w8", 4, 15)],
              [("w8", 3, 5), ("w16", 9, 336), ("w8", 4, 15), ("w8", 3, 7)]]
    wcases += [random_writes(rnd) for _ in range(1500)]
    check(run_writes(wcases[0]) == "2 b50f" and run_writes(wcases[1]).startswith("2 "), "reference writer example")
    payloads = [("\n".join(op_text(o) for o in ops) + "\n").encode() for ops in wcases]
    answers = batch("bits-write", payloads=payloads)
    check(len(answers) == len(wcases), "bits-write: tool answered every record")
    for ops, got in zip(wcases, answers):
        want = run_writes(ops)
        check(got is not None and got.decode() == want + "\n", f"bits-write {ops}: got {got} want {want}")
    finish()


main()
