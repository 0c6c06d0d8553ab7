"""Independent model of the Tight rectangle decoder and of the cursor
pseudo-encodings, written from the format's description alone.

The framebuffer is a bytearray in one of the bitmap formats: 0 (R, G, B, A
bytes), 2 (B, G, R, A), 1 (16-bit 5-5-5, little-endian) and 3 (16-bit 5-6-5).
"""
import struct
import zlib

OK, FAIL, READ = "ok", "fail", "read"  # READ: ran out of input
BUDGET = 409600


class Short(Exception):
    pass


REFUSED, ZLIB, APPLE_INFLATE = -1001, -130, -1


class Fail(Exception):
    """A refusal with its result code; partial: rows of the rectangle may
    have been drawn before it."""

    def __init__(self, code=REFUSED, partial=False):
        super().__init__(code)
        self.code, self.partial = code, partial


class Either(Exception):
    """The description leaves this case to the implementer (or describes a
    fault): a failure, or success with the sound result the model drew (or
    gives as result), are both accepted."""

    def __init__(self, result=None):
        super().__init__()
        self.result = result


class Unknown(Exception):
    """Data the model cannot judge (a damaged JPEG picture): success or
    refusal, with anything drawn inside the rectangle."""


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            self.pos = len(self.data)
            self.wanted = n
            raise Short()
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]


# ---- colours -------------------------------------------------------------

def rgba(r, g, b):
    return (r, g, b, 255)


def conv332(v):
    return rgba((v & 7) << 5, ((v >> 3) & 7) << 5, ((v >> 6) & 3) << 6)


def conv16(v, fmt):
    if fmt == 1:
        return rgba(((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3)
    r, g, b = (v >> 11) & 31, (v >> 5) & 63, v & 31
    return rgba(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2)


class Framebuffer:
    def __init__(self, fmt, w, h, fill=0):
        self.fmt, self.w, self.h = fmt, w, h
        self.bpp = 2 if fmt in (1, 3) else 4
        self.px = bytearray(bytes([fill]) * (w * h * self.bpp))

    def encode(self, c):
        r, g, b, a = c
        if self.fmt == 0:
            return bytes((r, g, b, a))
        if self.fmt == 2:
            return bytes((b, g, r, a))
        if self.fmt == 1:
            return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
        return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            o = (y * self.w + x) * self.bpp
            self.px[o:o + self.bpp] = self.encode(c)

    def fill(self, x, y, w, h, c):
        for j in range(y, y + h):
            for i in range(x, x + w):
                self.put(i, j, c)

    def put_rows(self, x, y, w, rows):
        for j, row in enumerate(rows):
            for i, c in enumerate(row):
                self.put(x + i, y + j, c)


# ---- Tight ----------------------------------------------------------------

def pixel_mode(pf):
    bits, depth, rmax, gmax, bmax = pf
    if depth == 24 and rmax == gmax == bmax == 255:
        return 24
    if bits == 16:
        return 16
    if bits == 8:
        return 8
    return 32


def convert(mode, fmt, b, o=0):
    if mode in (24, 32):
        return rgba(b[o], b[o + 1], b[o + 2])
    if mode == 16:
        return conv16(b[o] | b[o + 1] << 8, fmt)
    return conv332(b[o])


def compact_length(rd):
    b0 = rd.u8()
    n = b0 & 0x7F
    if b0 & 0x80:
        b1 = rd.u8()
        n |= (b1 & 0x7F) << 7
        if b1 & 0x80:
            n |= rd.u8() << 14
    return n


class Tight:
    def __init__(self):
        self.streams = [None] * 4

    def decode(self, rd, pf, fb, x, y, w, h, jpegs=None):
        """Decodes one rectangle; returns OK or raises Fail/Short/Either.
        jpegs maps JPEG data to its decoded (width, height, RGBA bytes)."""
        self.either = False
        try:
            r = self._decode(rd, pf, fb, x, y, w, h, jpegs or {})
        except Fail as e:
            # ours may refuse before drawing what the model drew
            raise Fail(e.code, e.partial or self.either)
        if self.either:
            raise Either()
        return r

    def _decode(self, rd, pf, fb, x, y, w, h, jpegs):
        mode = pixel_mode(pf)
        bpp = {8: 1, 16: 2, 24: 3, 32: 4}[mode]
        fmt = fb.fmt
        c = rd.u8()
        for i in range(4):
            if c >> i & 1:
                self.streams[i] = None
        t = c >> 4
        if t >= 10:
            raise Fail()  # ours refuses it; the description logs and goes on
        if t == 8:
            fb.fill(x, y, w, h, convert(mode, fmt, rd.take(bpp)))
            return OK
        if t == 9:
            n = compact_length(rd)
            if n < 1:
                raise Fail()
            data = rd.take(n)
            if data not in jpegs:
                if data[:2] == b"\xff\xd8":
                    raise Unknown()
                raise Fail()
            pw, ph, rgba_bytes = jpegs[data]
            if pw > w or ph > h:
                self.either = True  # drawn whole, or cut to the rectangle
            for j in range(min(ph, h)):
                for i in range(min(pw, w)):
                    o = (j * pw + i) * 4
                    fb.put(x + i, y + j, tuple(rgba_bytes[o:o + 4]))
            return OK
        filt, palette = 0, None
        if c & 0x40:
            filt = rd.u8()
        if filt == 1:
            p = rd.u8()
            if p == 0:
                raise Fail()
            pal = rd.take((p + 1) * bpp)
            palette = [convert(mode, fmt, pal, i * bpp) for i in range(p + 1)]
            b = 1 if p == 1 else 8
        elif filt == 2:
            b = mode
            if mode in (8, 32):
                filt = 0
            elif w > 2048:
                self.either = True  # wider than the gradient's rows
        elif filt == 0:
            b = mode
        else:
            raise Fail()
        r = (w * b + 7) // 8
        if h * r < 12:
            data = rd.take(h * r)
            rows = self.filter_rows(data, filt, mode, fmt, palette, w, h, r)
            fb.put_rows(x, y, w, rows)
            return OK
        n = compact_length(rd)
        if n < 1:
            raise Fail()
        s = t & 3
        if self.streams[s] is None:
            self.streams[s] = zlib.decompressobj()
        comp = rd.take(n)
        try:
            out = self.streams[s].decompress(comp)
        except zlib.error:
            raise Fail(ZLIB, partial=True)
        k = min(len(out) // r, h)
        try:
            rows = self.filter_rows(out[:k * r], filt, mode, fmt, palette, w, k, r)
        except Fail as e:
            raise Fail(e.code, partial=True)
        fb.put_rows(x, y, w, rows)
        if len(out) >= (h + 1) * r:
            self.either = True  # surplus rows would land below the rectangle
        elif k != h:
            raise Fail()
        return OK

    def filter_rows(self, data, filt, mode, fmt, palette, w, h, r):
        rows = []
        prev = None
        for j in range(h):
            d = data[j * r:(j + 1) * r]
            if filt == 1:
                if len(palette) == 2:
                    idx = [(d[i >> 3] >> (7 - (i & 7))) & 1 for i in range(w)]
                else:
                    idx = list(d[:w])
                if any(i >= len(palette) for i in idx):
                    raise Fail()  # ours refuses an index past the palette
                rows.append([palette[i] for i in idx])
            elif filt == 2 and mode == 24:
                prev = prev or [(0, 0, 0)] * w
                cur = []
                for i in range(w):
                    comp = []
                    for k in range(3):
                        left = cur[i - 1][k] if i else 0
                        ul = prev[i - 1][k] if i else 0
                        p = max(0, min(255, left + prev[i][k] - ul))
                        comp.append((p + d[i * 3 + k]) & 255)
                    cur.append(tuple(comp))
                prev = cur
                rows.append([rgba(*v) for v in cur])
            elif filt == 2 and mode == 16:
                if fmt == 1:
                    shifts, maxs = (10, 5, 0), (31, 31, 31)
                else:
                    shifts, maxs = (11, 5, 0), (31, 63, 31)
                prev = prev or [(0, 0, 0)] * w
                cur = []
                for i in range(w):
                    v = d[i * 2] | d[i * 2 + 1] << 8
                    comp = []
                    for k in range(3):
                        left = cur[i - 1][k] if i else 0
                        ul = prev[i - 1][k] if i else 0
                        p = max(0, min(maxs[k], left + prev[i][k] - ul))
                        comp.append((p + (v >> shifts[k] & maxs[k])) & maxs[k])
                    cur.append(tuple(comp))
                prev = cur
                tops = [3, 2 if maxs[1] == 63 else 3, 3]
                rows.append([rgba(*(v[k] << tops[k] for k in range(3))) for v in cur])
            else:
                bpp = mode // 8
                rows.append([convert(mode, fmt, d, i * bpp) for i in range(w)])
        return rows


# ---- cursors --------------------------------------------------------------

def rich_cursor(rd, pf, fb_fmt, pic_fmt, x, y, w, h, swap332=False):
    """-> (hotspot, width, height, picture bytes in the 32-bit picture format).
    swap332: 3-3-2 pixels land in B, G, R order in a B, G, R, A picture."""
    bpp = pf[0] // 8
    pix = rd.take(w * h * bpp)
    mask = rd.take((w + 7) // 8 * h)
    out = bytearray()
    stride = (w + 7) // 8
    for j in range(h):
        for i in range(w):
            o = (j * w + i) * bpp
            if bpp == 1:
                # 3-3-2 blocks land red-first in either 32-bit layout
                cbytes = bytes(conv332(pix[o]))
                if swap332 and pic_fmt == 2:
                    cbytes = bytes((cbytes[2], cbytes[1], cbytes[0], 255))
            elif bpp == 2:
                v = pix[o] | pix[o + 1] << 8
                cc = conv16(v, 3 if fb_fmt == 3 else 1)
                cbytes = bytes(cc) if pic_fmt == 0 else bytes((cc[2], cc[1], cc[0], 255))
            else:
                cbytes = pix[o:o + 4]
            if mask[j * stride + (i >> 3)] >> (7 - (i & 7)) & 1:
                out += cbytes[:3] + b"\xff"
            else:
                out += b"\0\0\0\0"
    return (x, y), w, h, bytes(out)


PREDEFINED = {0: (24, 24, 4, 4), 1: (16, 16, 4, 5), 2: (16, 16, 4, 5),
              3: (16, 16, 1, 1), 4: (16, 16, 1, 1), 5: (16, 16, 1, 1)}


class AppleCursor:
    """Results: ("pre", id) for a predefined picture, or ("pic", hotspot, w,
    h, bytes) for a custom one."""

    def __init__(self):
        self.cache = {}

    def decode(self, rd, x, y, w, h):
        cid = rd.u32()
        if cid < 6:
            return ("pre", cid)
        if cid < 1000:
            return ("pre", 0)
        if x == y == w == h == 0:
            if cid in self.cache:
                return self.cache[cid]
            n = rd.u32()
            if n:
                try:
                    zlib.decompressobj().decompress(rd.take(n), 1)
                except zlib.error:
                    # inflated into no room: a failure to inflate may show
                    raise Either(("pre", 0))
            return ("pre", 0)
        n = rd.u32()
        if n == 0:
            return ("pre", 0)
        comp = rd.take(n)
        if w > 1024 or h > 1024:
            return ("pre", 0)  # ours: oversized pictures show the arrow
        if w * h == 0:
            raise Either(("pre", 0))  # an empty picture, or the arrow
        try:
            raw = zlib.decompressobj().decompress(comp, w * h * 5)
        except zlib.error:
            raise Fail(APPLE_INFLATE)
        short = len(raw) < w * h * 5
        raw = raw + bytes(w * h * 5 - len(raw))
        pic = bytearray(raw[:w * h * 4])
        for i in range(w * h):
            pic[i * 4 + 3] = raw[w * h * 4 + i]
        res = ("pic", (x, y), w, h, bytes(pic))
        self.cache[cid] = res
        if short:
            raise Either(res)  # the rest of the picture is left to us
        return res
