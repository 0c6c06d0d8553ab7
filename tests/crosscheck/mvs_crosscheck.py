"""The MVS tile decoder and the tile kernels against mvs_model.py, a plain
Python model of the format: random sessions of full, partial and
quantisation updates (every tile and block kind, runs, copies, the block
cache in strict and lenient mode, edge tiles, odd sizes, damaged packets),
compared by result code and pixels after every packet."""
import copy
import random
import struct
import sys
import zlib

import mvs_model as m
from common import batch, check, finish

SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 28
SESSIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
# The model's other readings (a copy cut to the tile, a never-coded tile
# that replays nothing) stay off: a copy moves the whole block, and a tile
# no full update has coded reads a zeroed state.
CUT_COPIES = False
UNCODED_COPIES_NOTHING = False
rng = random.Random(SEED)


# ---------------------------------------------------------------- kernels

def kernel_case(quant_y, quant_c, blocks, flags):
    rec = bytes([flags]) + struct.pack("<64H", *quant_y) + struct.pack("<64H", *quant_c)
    for b in blocks:
        rec += struct.pack("<64h", *b)
    return rec


def kernel_expect(quant_y, quant_c, blocks, flags):
    if flags & 4:
        planes = blocks
    else:
        planes = [m.inverse_dct(quant_y, blocks[0]), m.inverse_dct(quant_c, blocks[1]),
                  m.inverse_dct(quant_c, blocks[2])]
    out = b"".join(struct.pack("<64h", *p) for p in planes)
    for r, g, b in m.colour(*planes):
        out += bytes([b, g, r, 255] if flags & 2 else [r, g, b, 255])
    return out


def random_block(kind):
    if kind == 0:  # sparse, small: what the decoders produce
        blk = [0] * 64
        for _ in range(rng.randint(0, 10)):
            blk[rng.randrange(64)] = rng.randint(-300, 300)
        return blk
    if kind == 1:  # anything
        return [rng.randint(-32768, 32767) for _ in range(64)]
    if kind == 2:  # extremes
        return [rng.choice([-32768, 32767, -1, 0, 1, -16384, 16383]) for _ in range(64)]
    return [rng.randint(-128, 127) for _ in range(64)]


def check_model():
    """The model against values worked out by hand."""
    dc_only = [32] + [0] * 63
    check(set(m.inverse_dct(dc_only, dc_only)) == {511}, "model: DC 32 x 32 gives 511")
    check(set(m.inverse_dct(dc_only, [-32] + [0] * 63)) == {-513}, "model: DC -32 x 32")
    zero = [0] * 64
    check(m.colour(zero, zero, zero)[0] == (128, 128, 128), "model: grey")
    check(m.colour([511] * 64, zero, zero)[0] == (136, 136, 136), "model: level 136")
    check(m.colour(zero, zero, [30000] * 64)[0] == (255, 0, 128), "model: red saturates")
    check(m.colour([30000] * 64, zero, zero)[0] == (0, 0, 0), "model: luma wraps")
    row = m.inverse_dct([16] * 64, [0, 40] + [0] * 62)
    check(all(len(set(row[8 * r:8 * r + 8])) == 1 for r in range(8)) and len(set(row)) > 1,
          "model: index 1 varies from row to row")
    bw = m.BitWriter()
    bw.put(0b1_1111_00000101, 13)
    bits = m.Bits(bw.tobytes(), 0)
    check((bits.read(1), bits.read(4), bits.read(8)) == (1, 15, 5), "model: bit order")
    d = m.Decoder()
    check(d.luma_q[0] == 256 and d.luma_q[2] == 13 * 16 and d.luma_q[16] == 11 * 16,
          "model: quantisation tables are transposed")


def check_kernels():
    kernel_cases = []
    fixed_q = [0] * 64
    fixed_q[0] = 32
    for coef, quant in (([32] + [0] * 63, fixed_q), ([-32] + [0] * 63, fixed_q),
                        ([1000] + [0] * 63, [100] * 64), ([0, 40] + [0] * 62, [16] * 64),
                        ([0] * 8 + [40] + [0] * 55, [16] * 64)):
        kernel_cases.append((quant, quant, [coef, [0] * 64, [0] * 64]))
    for _ in range(300):
        qkind = rng.randrange(3)
        if qkind == 0:
            qy = [rng.randint(1, 255) * 16 for _ in range(64)]
        elif qkind == 1:
            qy = [rng.randint(0, 65535) for _ in range(64)]
        else:
            qy = m.quant_table(m.LUMA_LIST)
        qc = m.quant_table(m.CHROMA_LIST) if qkind == 2 else \
            [rng.randint(0, 4080) for _ in range(64)]
        kernel_cases.append((qy, qc, [random_block(rng.randrange(4)) for _ in range(3)]))
    plane_cases = [[[0] * 64, [0] * 64, [30000] * 64], [[30000] * 64, [0] * 64, [0] * 64],
                   [[511] * 64, [0] * 64, [0] * 64]]
    plane_cases += [[random_block(rng.randrange(4)) for _ in range(3)] for _ in range(100)]

    for flags_base in (0, 1):
        payloads, expected = [], []
        for qy, qc, blocks in kernel_cases:
            for bgr in (0, 2):
                payloads.append(kernel_case(qy, qc, blocks, flags_base | bgr))
                expected.append(kernel_expect(qy, qc, blocks, flags_base | bgr))
        for planes in plane_cases:
            for bgr in (0, 2):
                payloads.append(kernel_case([0] * 64, [0] * 64, planes, flags_base | bgr | 4))
                expected.append(kernel_expect(None, None, planes, flags_base | bgr | 4))
        got = batch("mvs-kernels", payloads=payloads)
        name = "eight-lane" if flags_base else "scalar"
        if flags_base and got and all(g is None for g in got):
            print("no eight-lane kernels in this build", file=sys.stderr)
            continue
        bad = [i for i, (g, e) in enumerate(zip(got, expected)) if g != e]
        check(len(got) == len(expected) and not bad,
              f"{name} kernels: {len(bad)} of {len(expected)} blocks differ, first {bad[:5]}")


# ---------------------------------------------------------------- sessions

class Session:
    def __init__(self, rng, width, height, fmt, strict):
        self.w, self.h, self.fmt, self.strict = width, height, fmt, strict
        self.w0, self.h0 = width, height
        bpp = 4 if fmt in (0, 2) else 2
        self.initial = rng.randbytes(width * height * bpp)
        self.fb = m.Framebuffer(width, height, fmt, self.initial)
        self.model = m.Decoder(strict, CUT_COPIES, UNCODED_COPIES_NOTHING)
        self.packets = []  # (x, y, w, h, bytes), or (width, height, 0, 0, None, pixels)
        self.expected = []  # (result, crc)
        self.notes = []
        self.loose_end = False

    def feed(self, packet, x, y, w, h, note):
        if 0 <= x and 0 <= y and (x + w > self.w or y + h > self.h or w < 0 or h < 0) and \
                packet[:1] in (b"\0", b"\1"):
            result = -1001  # rectangles past the framebuffer are refused
        else:
            saved = copy.deepcopy((self.model, self.fb)) if note in ("cut", "damaged") else None
            result = self.model.decode(self.fb, packet, x, y, w, h)
            if self.model.unsettled:
                self.model, self.fb = saved
                self.model.unsettled = False
                return
        self.packets.append((x, y, w, h, packet))
        self.expected.append((result, zlib.crc32(self.fb.raw())))
        self.notes.append(note)

    def resize(self, rng, width, height):
        """A new framebuffer size, with new pixels."""
        pixels = rng.randbytes(width * height * self.fb.bpp)
        self.fb = m.Framebuffer(width, height, self.fmt, pixels)
        self.w, self.h = width, height
        self.model.fit_grid(self.fb)
        self.packets.append((width, height, 0, 0, None, pixels))
        self.expected.append((0, zlib.crc32(self.fb.raw())))
        self.notes.append("resize")

    def record(self):
        out = struct.pack(">HHBB", self.w0, self.h0, self.fmt, self.strict) + self.initial
        out += struct.pack(">H", len(self.packets))
        for x, y, w, h, p, *pixels in self.packets:
            if p is None:
                out += struct.pack(">iiiiI", x, y, w, h, 0xFFFFFFFF) + pixels[0]
            else:
                out += struct.pack(">iiiiI", x, y, w, h, len(p)) + p
        return out

    def answer(self):
        return b"".join(struct.pack(">iI", r, c)
                        for r, c in self.expected) + self.fb.raw()


def size(rng):
    return rng.choice([8, 16, 24, 40, 64, rng.randint(1, 80), rng.randint(1, 20)])


def rect(rng, s):
    r = rng.random()
    if r < 0.3:
        return 0, 0, s.w, s.h
    if r < 0.65:
        x = rng.randrange(0, s.w, 8)
        y = rng.randrange(0, s.h, 8)
    else:
        x, y = rng.randrange(s.w), rng.randrange(s.h)
    return x, y, rng.randint(0, s.w - x), rng.randint(0, s.h - y)


def make_session(index):
    rng = random.Random(SEED * 1000 + index)
    s = Session(rng, size(rng), size(rng), rng.randrange(4), rng.random() < 0.5)
    bad = 0.0 if index % 3 else rng.choice([0.01, 0.03])
    gen = m.Gen(rng, s.model, bad)
    rects = []
    for _ in range(rng.randint(4, 14)):
        r = rng.random()
        if r < 0.45 or not rects:
            x, y, w, h = rect(rng, s)
            s.feed(gen.full(s.fb, x, y, w, h), x, y, w, h, "full")
            rects.append((x, y, w, h))
        elif r < 0.8:
            x, y, w, h = rng.choice(rects) if rng.random() < 0.8 else rect(rng, s)
            s.feed(gen.partial(s.fb, x, y, w, h), x, y, w, h, "partial")
        elif r < 0.85:
            q = bytes([2] + [rng.randint(1, 255) for _ in range(128)])
            if rng.random() < 0.1:
                s.feed(q, 0, -1, 0, 0, "quantisation at a negative y")
            else:
                s.feed(q, 0, 0, 0, 0, "quantisation")
        elif r < 0.87:
            # The tile states start again; the rectangles refer to the old size.
            s.resize(rng, size(rng), size(rng))
            rects = [(x, y, w, h) for x, y, w, h in rects if x + w <= s.w and y + h <= s.h]
            if not rects:
                x, y, w, h = rect(rng, s)
                s.feed(gen.full(s.fb, x, y, w, h), x, y, w, h, "full")
                rects.append((x, y, w, h))
        elif r < 0.95:
            # A damaged packet: cut short, or a byte changed.
            x, y, w, h = rect(rng, s)
            p = gen.full(s.fb, x, y, w, h) if rng.random() < 0.5 else \
                gen.partial(s.fb, x, y, w, h)
            if rng.random() < 0.6 and len(p) > 1:
                p = p[:rng.randrange(1, len(p))]
                note = "cut"
            else:
                p = bytearray(p)
                p[rng.randrange(1, len(p))] ^= 1 << rng.randrange(8)
                p = bytes(p)
                note = "damaged"
            s.feed(p, x, y, w, h, note)
            if s.notes[-1] != note:
                break
            # Where a damaged packet stops, and what it draws first, is
            # the decoder's own choice: it ends the session, and only its
            # result is compared when it fails.
            s.loose_end = s.expected[-1][0] != 0
            break
        else:
            x, y, w, h = rect(rng, s)
            choice = rng.randrange(5)
            if choice == 0:
                s.feed(bytes([2] * rng.choice([1, 128, 130])), x, y, w, h, "bad quantisation")
            elif choice == 1:
                s.feed(bytes([rng.randint(3, 255)]) + b"\0" * 8, x, y, w, h, "unknown type")
            elif choice == 2:
                s.feed(gen.full(s.fb, x, y, w, h), -8, y, w, h, "negative x")
            elif choice == 3:
                s.feed(gen.full(s.fb, x, y, w, h), x, y, s.w - x + 8, h, "past the right edge")
            else:
                s.feed(b"", x, y, w, h, "empty")
    return s


def wrap_session(index, strict):
    """More refined blocks than the cache holds: 2048 tiles of one pixel
    column refined 32 times, then draws of indices around the wrap."""
    rng = random.Random(SEED * 1000 + index)
    s = Session(rng, 8, 16384, 0, strict)
    tiles = 2048
    gen = m.Gen(rng, s.model)
    ctl, dat = m.BitWriter(), m.BitWriter()
    ctl.put(0, 1)
    gen.run(ctl, 5, tiles - 1)
    for _ in range(tiles):
        dat.put(0b0_10_00_0010, 9)  # DCT, threshold A, chroma kept, no luma change, end
    dat.put(0x6D, 8)
    c, d = ctl.tobytes(), dat.tobytes()
    s.feed(bytes([0, 1, 1]) + (6 + len(c)).to_bytes(3, "big") + c + d, 0, 0, 1, 8 * tiles,
           "full")
    stores = 0
    for _ in range(32):
        bw = m.BitWriter()
        for _ in range(tiles):
            stores += 1
            bw.put(1, 2)
            if stores == 65000:  # the store that goes round to index 1
                bw.put(1, 6)
                bw.expand_dc(-100)
            else:
                bw.put(0, 6)
            for v in (stores % 3, stores // 3 % 3):  # Cr and Cb DC: 0, +1, -1
                bw.put([0b0, 0b10, 0b11][v], [1, 2, 2][v])
        for ch in b"mvs":
            bw.put(ch, 8)
        s.feed(bytes([1, 0, 0]) + bw.tobytes(), 0, 0, 1, 8 * tiles, "partial")
    indices = [0, 1, 2, 536, 537, 538, 64998, 64999]
    ctl, dat = m.BitWriter(), m.BitWriter()
    ctl.put(0, 1)
    gen.run(ctl, 6, len(indices) - 1)
    for i in indices:
        dat.put(i, 16)
    gen.run(ctl, 7, 0)  # 65000: refused, or skipped when not strict
    gen.run(ctl, 6, 0)
    dat.put(65000, 16)
    dat.put(0x6D, 8)
    c, d = ctl.tobytes(), dat.tobytes()
    s.feed(bytes([0, 1, 1]) + (6 + len(c)).to_bytes(3, "big") + c + d, 0, 0, 1,
           8 * (len(indices) + 2), "full")
    return s


def differs(s, got):
    """None when the tool's answer agrees with the model, else where not."""
    exp = s.answer()
    n = len(s.packets)
    if len(got) != len(exp):
        return f"answer of {len(got)} bytes, want {len(exp)}"
    for i in range(n):
        (gr, gc), (er, ec) = struct.unpack(">iI", got[8 * i:8 * i + 8]), s.expected[i]
        loose = s.loose_end and i == n - 1
        if gr != er or (gc != ec and not loose):
            x, y, w, h, p = s.packets[i][:5]
            return (f"packet {i} ({s.notes[i]}, rect {x},{y} {w}x{h}, {len(p or b'')} bytes): "
                    f"result {gr} want {er}, pixels {'differ' if gc != ec else 'agree'}")
    if got[8 * n:] != exp[8 * n:] and not s.loose_end:
        return "final pixels differ"
    return None


def check_sessions():
    sessions = [make_session(i) for i in range(SESSIONS)]
    sessions.append(wrap_session(SESSIONS, False))
    got = []
    for start in range(0, len(sessions), 400):
        got += batch("mvs", payloads=[s.record() for s in sessions[start:start + 400]])
    check(len(got) == len(sessions), "every session answered")
    bad = 0
    for i, (s, g) in enumerate(zip(sessions, got)):
        where = differs(s, g or b"")
        if where:
            bad += 1
            if bad <= 10:
                print(f"session {i} ({s.w}x{s.h} format {s.fmt} strict {s.strict}):", where,
                      file=sys.stderr)
    check(bad == 0, f"{bad} of {len(sessions)} sessions differ")


if __name__ == "__main__":
    check_model()
    check_kernels()
    check_sessions()
    finish()
