"""The Tight decoder and the cursor decoders against tight_model.py, a plain
Python model of the formats: random sessions of Tight rectangles (fills,
the copy, palette and gradient filters, raw and compressed data on the four
persistent streams with resets, JPEG pictures) in the 32-bit (three-byte
pixels), 32-bit depth-32, 16-bit and 8-bit pixel formats, mixed with rich
cursors and Apple cursors (predefined, cached, referenced, damaged), then
the same sessions cut short and with flipped bytes. Compared by result
code, bytes consumed, cursor pictures and the framebuffer."""
import random
import struct
import sys
import zlib

import tight_model as m
from common import batch, check, finish

SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 122
SESSIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 260
rng = random.Random(SEED)
EOF, OVERFLOW = -103, -4
MAX_BUFFER = 1 << 28  # the network buffer's bound

# (pixel format: bits, depth, maxima; framebuffer format)
FORMATS = [
    ((32, 24, 255, 255, 255), 0),  # three-byte pixels
    ((32, 24, 255, 255, 255), 2),
    ((32, 32, 255, 255, 255), 0),  # four-byte pixels
    ((16, 16, 31, 63, 31), 3),
    ((16, 15, 31, 31, 31), 1),
    ((8, 8, 7, 7, 3), 0),
]


def compact(n, loose=False):
    """The compact length; loose: one byte more than needed where possible."""
    if n < 128 and not loose:
        return bytes([n])
    if n < 16384 and (not loose or n < 128):
        return bytes([n & 0x7F | 0x80, n >> 7])
    return bytes([n & 0x7F | 0x80, n >> 7 & 0x7F | 0x80, n >> 14])


class Session:
    def __init__(self, fmt_index, width, height, pic_fmt=0):
        self.pf, self.fmt = FORMATS[fmt_index]
        self.mode = m.pixel_mode(self.pf)
        self.pixel = {8: 1, 16: 2, 24: 3, 32: 4}[self.mode]
        self.w, self.h, self.pic_fmt = width, height, pic_fmt
        bpp = 2 if self.fmt in (1, 3) else 4
        self.initial = rng.randbytes(width * height * bpp)
        self.rects, self.wire, self.jpegs = [], bytearray(), {}
        self.server = [zlib.compressobj(rng.choice([1, 6, 9])) for _ in range(4)]

    def add(self, kind, x, y, w, h, payload):
        self.rects.append((x, y, w, h, kind))
        self.wire += payload

    def record(self, wire=None):
        pf = self.pf
        rec = struct.pack(">BHHBBBHHH", self.fmt, self.w, self.h, self.pic_fmt, *pf)
        rec += self.initial + struct.pack(">H", len(self.rects))
        rec += b"".join(struct.pack(">HHHHB", *r) for r in self.rects)
        return rec + bytes(self.wire if wire is None else wire)

    # ---- Tight rectangles ----------------------------------------------

    def place(self, max_w=None, max_h=None):
        w = rng.randint(0, min(self.w, max_w or self.w))
        h = rng.randint(0, min(self.h, max_h or self.h))
        if rng.random() < 0.3:  # the sizes around the 12-byte boundary
            w = rng.randint(1, min(self.w, 6))
            h = rng.randint(1, min(self.h, 4))
        return rng.randint(0, self.w - w), rng.randint(0, self.h - h), w, h

    def pixels(self, count, style):
        p = self.pixel
        if style == 0:
            return rng.randbytes(count * p)
        colours = [rng.randbytes(p) for _ in range(rng.randint(1, 4))]
        return b"".join(rng.choice(colours) if rng.random() < 0.2 else colours[0]
                        for _ in range(count))

    def resets(self):
        return rng.choice([0, 0, 0, 0, 1, 2, 4, 8, 0xF, rng.randrange(16)])

    def squeeze(self, control, stream, data):
        for i in range(4):
            if control >> i & 1:
                self.server[i] = zlib.compressobj(rng.choice([1, 6, 9]))
        z = self.server[stream]
        return z.compress(data) + z.flush(zlib.Z_SYNC_FLUSH)

    def tight(self, kind=None, rect=None):
        x, y, w, h = rect or self.place()
        kind = kind or rng.choice(["fill", "copy", "copy0", "palette2", "palette",
                                   "palette256", "gradient", "gradient", "copy", "palette"])
        res = self.resets()
        stream = rng.randrange(4)
        p = self.pixel
        body = b""
        if kind == "fill":
            self.add(0, x, y, w, h, bytes([0x80 | res]) + rng.randbytes(p))
            return
        if kind in ("copy", "copy0"):
            control = stream << 4 | res
            if kind == "copy0":
                control |= 0x40
                body = b"\0"
            bits, data = self.mode, self.pixels(w * h, rng.randrange(2))
        elif kind.startswith("palette"):
            n = {"palette2": 2, "palette256": 256}.get(kind, rng.randint(3, 40))
            control = stream << 4 | res | 0x40
            body = bytes([1, n - 1]) + rng.randbytes(n * p)
            if n == 2:
                bits = 1
                stride = (w + 7) // 8
                data = b"".join(rng.randbytes(stride) for _ in range(h))
            else:
                bits = 8
                data = bytes(rng.randrange(n) for _ in range(w * h))
                if rng.random() < 0.05 and data and n < 256:
                    i = rng.randrange(len(data))  # an index past the palette
                    data = data[:i] + bytes([rng.choice([n, rng.randint(n, 255)])]) + data[i + 1:]
        else:
            control = stream << 4 | res | 0x40
            body = b"\2"
            bits, data = self.mode, self.pixels(w * h, rng.randrange(2))
        r = (w * bits + 7) // 8
        assert len(data) == r * h
        if h * r < 12:
            self.add(0, x, y, w, h, bytes([control]) + body + data)
            return
        tweak = rng.random() if rect is None else 1  # given rectangles come whole
        if tweak < 0.04 and h:
            data = data[:-r]  # a row short
        elif tweak < 0.08:
            data += rng.randbytes(r * rng.randint(1, 2))  # rows past the rectangle
        elif tweak < 0.10 and r > 1:
            data = data[:-1]  # half a row short
        comp = self.squeeze(control, stream, data)
        self.add(0, x, y, w, h, bytes([control]) + body + compact(len(comp), rng.random() < 0.2)
                 + comp)

    def malformed_tight(self):
        x, y, w, h = self.place()
        res = self.resets()
        case = rng.randrange(5)
        if case == 0:  # an unknown filter
            payload = bytes([0x40 | res, rng.randint(3, 255)])
        elif case == 1:  # a one-colour palette
            payload = bytes([0x40 | res, 1, 0])
        elif case == 2:  # a zero compact length
            payload = bytes([res | rng.randrange(4) << 4]) + rng.choice(
                [b"\0", b"\x80\0", b"\x80\x80\0"])
            if w * h * self.pixel < 12:
                w, h = self.w, self.h
                x = y = 0
        elif case == 3:  # a compression type past JPEG
            payload = bytes([rng.randint(0xA0, 0xFF)])
        else:  # a JPEG of no or bad data
            payload = bytes([0x90 | res]) + rng.choice([b"\0", compact(5) + b"\xff\xd8\xff\0\1"])
        self.add(0, x, y, w, h, payload + rng.randbytes(rng.randint(0, 8)))

    def jpeg(self, pictures):
        pw, ph, data, decoded = rng.choice(pictures)
        if pw > self.w or ph > self.h:
            return
        grow = rng.random() < 0.3
        w = min(self.w, pw + rng.randint(0, 3)) if grow else pw
        h = min(self.h, ph + rng.randint(0, 3)) if grow else ph
        if rng.random() < 0.15:  # a picture larger than its rectangle
            w, h = rng.randint(0, pw), rng.randint(0, ph)
        x, y = rng.randint(0, self.w - w), rng.randint(0, self.h - h)
        self.jpegs[data] = (pw, ph, decoded)
        self.add(0, x, y, w, h, bytes([0x90 | self.resets()]) + compact(len(data)) + data)

    # ---- cursors --------------------------------------------------------

    def rich_cursor(self):
        w, h = rng.randint(0, 40), rng.randint(0, 40)
        if rng.random() < 0.2:
            w = rng.choice([0, 1, 7, 8, 9, 10, 16, 17])
        x, y = rng.randint(0, 70), rng.randint(0, 70)
        mask_style = rng.randrange(3)
        mask = bytes(rng.getrandbits(8) if mask_style == 0 else (0xFF, 0)[mask_style - 1]
                     for _ in range((w + 7) // 8 * h))
        self.add(1, x, y, w, h, rng.randbytes(w * h * self.pf[0] // 8) + mask)

    def apple_cursor(self, known):
        case = rng.randrange(10)
        if case == 0:
            self.add(2, rng.randrange(50), rng.randrange(50), rng.randrange(30), rng.randrange(30),
                     struct.pack(">I", rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 999, 6, 999])))
            return
        if case in (1, 2) and known:  # a reference to a cached picture
            self.add(2, 0, 0, 0, 0, struct.pack(">I", rng.choice(known)))
            return
        if case == 3:  # a reference to an id never sent, its data dropped
            data = rng.choice([b"", zlib.compress(rng.randbytes(rng.randint(0, 30)))])
            self.add(2, 0, 0, 0, 0, struct.pack(">II", rng.randint(5000, 6000), len(data)) + data)
            return
        cid = rng.choice([1000, 1001, 1002, rng.randint(1000, 0xFFFFFFFF)])
        w, h = rng.randint(1, 24), rng.randint(1, 24)
        x, y = rng.randrange(30), rng.randrange(30)
        raw = rng.randbytes(w * h * 5)
        if case == 4:
            w = rng.choice([1025, 2000, 65535])
        elif case == 5:
            raw = raw[:rng.randrange(len(raw))]  # inflates short
        elif case == 6:
            raw = b""
        data = zlib.compress(raw) if raw or case != 6 else b""
        if case == 7 and data:  # damaged
            i = rng.randrange(min(len(data), 4))
            data = data[:i] + bytes([data[i] ^ (1 << rng.randrange(8))]) + data[i + 1:]
        if case == 8:
            w, x = 0, 3  # an empty, non-zero rectangle
        self.add(2, x, y, w, h, struct.pack(">II", cid, len(data)) + data)
        if w and h and w <= 1024 and case not in (5, 6, 7):
            known.append(cid)


# ---------------------------------------------------------------- running

def parse(out, sess, count):
    items, pos = [], 0
    for kind in [r[4] for r in sess.rects][:count]:
        code, consumed = struct.unpack(">iI", out[pos:pos + 8])
        pos += 8
        pic = None
        if kind:
            hx, hy, pw, ph = struct.unpack(">iiII", out[pos:pos + 16])
            pos += 16
            pic = ((hx, hy), pw, ph, out[pos:pos + pw * ph * 4])
            pos += pw * ph * 4
        items.append((code, consumed, pic))
        if code < 0:
            break
    return items, out[pos:]


PREDEFINED = {}


def swapped(px):
    """32-bit pixels with bytes 0 and 2 exchanged."""
    out = bytearray(px)
    out[0::4], out[2::4] = px[2::4], px[0::4]
    return bytes(out)


def same_picture(ours, expected, what, bgra=False):
    """bgra: a B, G, R, A picture, which may hold the Apple cursor's pixels
    as they came or as colours."""
    if expected[0] == "pre":
        cid = expected[1]
        w, h, hx, hy = m.PREDEFINED[cid]
        ok = ours[:3] == ((hx, hy), w, h)
        if cid in PREDEFINED:
            ok = ok and (ours[3] == PREDEFINED[cid] or bgra and ours[3] == swapped(PREDEFINED[cid]))
        check(ok, f"{what}: predefined cursor {cid} expected, got {ours[:3]}")
    else:
        ok = ours == expected[1:] or bgra and ours[:3] == expected[1:4] and ours[3] == swapped(
            expected[4])
        check(ok, f"{what}: cursor picture {ours[:3]} != {expected[1:4]}")


def outside(fb, regions):
    """The pixels of fb outside the rectangles."""
    bpp = fb.bpp
    px = bytearray(fb.px)
    for x, y, w, h in regions:
        for j in range(y, min(y + h, fb.h)):
            o = (j * fb.w + x) * bpp
            px[o:o + min(w, fb.w - x) * bpp] = bytes(min(w, fb.w - x) * bpp)
    return bytes(px)


def compare(sess, out, what, wire=None):
    wire = bytes(sess.wire if wire is None else wire)
    items, fb_bytes = parse(out, sess, len(sess.rects))
    fb = m.Framebuffer(sess.fmt, sess.w, sess.h)
    fb.px = bytearray(sess.initial)
    ours_fb = m.Framebuffer(sess.fmt, sess.w, sess.h)
    ours_fb.px = bytearray(fb_bytes)
    tight, apple = m.Tight(), m.AppleCursor()
    rd = m.Reader(wire)
    regions = []  # where the framebuffer cannot be compared
    for i, (x, y, w, h, kind) in enumerate(sess.rects):
        if i >= len(items):
            check(False, f"{what}: rectangle {i} missing from our output")
            return
        code, consumed, pic = items[i]
        tag = f"{what} rect {i} kind {kind} ({x},{y},{w},{h})"
        try:
            if kind == 0:
                expected = tight.decode(rd, sess.pf, fb, x, y, w, h, sess.jpegs)
            elif kind == 1:
                res = m.rich_cursor(rd, sess.pf, sess.fmt, sess.pic_fmt, x, y, w, h)
                expected = ("pic",) + res
            else:
                expected = apple.decode(rd, x, y, w, h)
        except m.Short:
            # a length past any buffer may be refused before it is read
            check(code == EOF or (code == OVERFLOW and rd.wanted > MAX_BUFFER),
                  f"{tag}: cut short, got {code}")
            break
        except m.Fail as e:
            check(code == e.code, f"{tag}: refusal {e.code} expected, got {code}")
            if e.partial and kind == 0:
                regions.append((x, y, w, h))
            break
        except m.Unknown:
            check(code in (0, m.REFUSED), f"{tag}: damaged picture gave {code}")
            regions.append((x, y, w, h))
            if code < 0:
                break
            check(consumed == rd.pos, f"{tag}: consumed {consumed}, model {rd.pos}")
            continue
        except m.Either as e:
            if code < 0:
                if kind == 0:
                    regions.append((x, y, w, h))
                break
            check(consumed == rd.pos, f"{tag}: consumed {consumed}, model {rd.pos}")
            if kind == 2 and e.result is not None:
                same_picture(pic, e.result, tag, sess.pic_fmt == 2)
            continue
        check(code == 0, f"{tag}: success expected, got {code}")
        check(consumed == rd.pos, f"{tag}: consumed {consumed}, model {rd.pos}")
        if code < 0:
            return
        if kind == 1 and sess.pf[0] == 8 and sess.pic_fmt == 2 and pic != expected[1:]:
            # 3-3-2 pixels in a B, G, R, A picture: red first as the
            # description has it, or as colours as our canvas stores them
            rd2 = m.Reader(wire)
            rd2.pos = rd.pos - len(expected[4]) // 4 - (w + 7) // 8 * h
            expected = ("pic",) + m.rich_cursor(rd2, sess.pf, sess.fmt, sess.pic_fmt,
                                                x, y, w, h, swap332=True)
        if kind:
            same_picture(pic, expected, tag, kind == 2 and sess.pic_fmt == 2)
    a, b = outside(fb, regions), outside(ours_fb, regions)
    if a != b:
        diff = next(k for k in range(len(a)) if a[k] != b[k]) // fb.bpp
        check(False, f"{what}: framebuffer differs first at pixel ({diff % fb.w}, {diff // fb.w})")
    else:
        check(True, what)


def jpeg_pictures():
    """Pictures coded by our JPEG encoder with our decoder's answer for each."""
    recs = []
    for pw, ph in [(8, 8), (16, 8), (5, 3), (1, 1), (17, 9), (3, 20)]:
        px = bytearray()
        for j in range(ph):
            for i in range(pw):
                px += bytes([i * 13 & 255, j * 29 & 255, (i + j) * 7 & 255, 255])
        recs.append((pw, ph, struct.pack(">HH", pw, ph) + px))
    outs = batch("tight-jpeg", payloads=[r[2] for r in recs])
    pics = []
    for (pw, ph, _), o in zip(recs, outs):
        if o is None:
            check(False, f"our JPEG coder refused {pw}x{ph}")
            continue
        (n,) = struct.unpack(">I", o[:4])
        pics.append((pw, ph, o[4:4 + n], o[4 + n:]))
    return pics


def predefined_pictures():
    s = Session(0, 4, 4)
    for cid in range(6):
        s.add(2, 0, 0, 0, 0, struct.pack(">I", cid))
    out = batch("tight-session", payloads=[s.record()])
    items, _ = parse(out[0], s, 6)
    for cid, (code, _, pic) in enumerate(items):
        PREDEFINED[cid] = pic[3]
        same_picture(pic, ("pre", cid), f"predefined {cid}")
    check(PREDEFINED[2] == bytes(len(PREDEFINED[2])), "predefined 2 is fully transparent")
    check(any(PREDEFINED[0][3::4]), "the arrow has opaque pixels")


def make_session(pictures):
    fmt = rng.randrange(len(FORMATS))
    s = Session(fmt, rng.randint(1, 48), rng.randint(1, 40), rng.choice([0, 0, 2]))
    known = []
    for _ in range(rng.randint(1, 9)):
        k = rng.random()
        if k < 0.62:
            s.tight()
        elif k < 0.70:
            s.malformed_tight() if rng.random() < 0.3 else s.tight()
        elif k < 0.78:
            s.jpeg(pictures)
        elif k < 0.88:
            s.rich_cursor()
        else:
            s.apple_cursor(known)
    return s


def big_sessions():
    """Rectangles whose data spans several input chunks and output batches,
    and gradients at and past the widest row."""
    sessions = []
    s = Session(0, 900, 200)
    s.tight("copy", (0, 0, 900, 200))
    s.tight("gradient", (3, 20, 880, 150))
    sessions.append(s)
    s = Session(3, 700, 130)
    s.tight("copy", (0, 0, 700, 130))
    s.tight("gradient", (0, 5, 700, 120))
    s.tight("palette256", (10, 10, 600, 100))
    sessions.append(s)
    for fmt in (0, 3, 4):
        s = Session(fmt, 2100, 3)
        s.tight("gradient", (0, 0, 2048, 3))
        s.tight("gradient", (0, 0, 2049, 2))
        sessions.append(s)
    # Data padded with empty stored blocks past 2^21 bytes: a three-byte
    # length whose last byte has its top bit set, over several input chunks.
    s = Session(0, 40, 20)
    s.tight("copy", (0, 0, 40, 20))
    data = rng.randbytes(40 * 20 * 3)
    comp = s.squeeze(0, 1, data) + b"\0\0\0\xff\xff" * (rng.randint(2 ** 21, 2 ** 22 - 1) // 5)
    s.add(0, 0, 0, 40, 20, bytes([0x10]) + compact(len(comp)) + comp)
    s.tight("copy", (5, 5, 20, 10))
    sessions.append(s)
    return sessions


def main():
    pictures = jpeg_pictures()
    predefined_pictures()
    big = big_sessions()
    sessions = big + [make_session(pictures) for _ in range(SESSIONS)]
    outs = batch("tight-session", payloads=[s.record() for s in sessions])
    check(len(outs) == len(sessions), "the tool answered every session")
    for n, (s, o) in enumerate(zip(sessions, outs)):
        if o is None:
            check(False, f"session {n} refused by the tool")
            continue
        compare(s, o, f"session {n}")
    # The same sessions cut short and with flipped bytes.
    damaged = []
    for n, s in enumerate(sessions[len(big):]):
        if not s.wire:
            continue
        wire = bytearray(s.wire)
        if n % 2:
            wire = wire[:rng.randrange(len(wire))]
        else:
            for _ in range(rng.randint(1, 3)):
                wire[rng.randrange(len(wire))] ^= 1 << rng.randrange(8)
        damaged.append((s, wire, f"damaged {n}"))
    outs = batch("tight-session", payloads=[s.record(w) for s, w, _ in damaged])
    for (s, w, what), o in zip(damaged, outs):
        if o is None:
            check(False, f"{what} refused by the tool")
            continue
        compare(s, o, what, w)
    finish()


if __name__ == "__main__":
    main()
