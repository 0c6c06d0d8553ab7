"""A model of the VNC rectangle decoders (Raw, CopyRect, RRE, CoRRE,
Hextile, Zlib, ZlibHex, ZRLE) drawing into the client's framebuffer bitmap.

The framebuffer is a bitmap of format 0 (bytes R, G, B, A), 1 (16-bit
5-5-5), 2 (bytes B, G, R, A) or 3 (16-bit 5-6-5), little-endian words,
rows packed. The client's pixel formats are little-endian true colour:
8 bpp 3-3-2 (red bits 0-2), 16 bpp matching the 16-bit bitmap, 32 bpp with
the colour bytes laid out as the 32-bit bitmap's.

decode() answers, for one rectangle, a status:
  OK      the decoder succeeds and the bitmap is exactly the model's;
  FAIL    the decoder fails (code given when fixed, else None);
  CHOICE  left to the implementation (the rectangle reaches outside the
          bitmap, or data the format leaves unchecked): a failure is fine,
          and a success must match the model's picture when `clipped`
          (drawing clipped to the bitmap), anything otherwise.
After any status but OK the comparison of a sequence stops.
"""
import struct
import zlib

OK, FAIL, CHOICE = "ok", "fail", "choice"
Z_OK, Z_BUF, Z_END, Z_ERR = 0, -131, -103, -130
BAD_BPP = -1000
BAD_FORMAT = -1001

RAW, COPYRECT, RRE, CORRE, HEXTILE, ZLIB, ZLIBHEX, ZRLE = 0, 1, 2, 4, 5, 6, 8, 16
BYTES = {0: 4, 1: 2, 2: 4, 3: 2}


class Cut(Exception):
    """The stream ran out inside a rectangle."""


class Undefined(Exception):
    """Data the format leaves to the implementation."""


class Source:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        if n > len(self.data) - self.pos:
            self.pos = len(self.data)
            raise Cut()
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def u8(self):
        return self.read(1)[0]

    def u16(self):
        return struct.unpack(">H", self.read(2))[0]

    def u32(self):
        return struct.unpack(">I", self.read(4))[0]


def c332(v):
    return (v & 7) << 5, (v >> 3 & 7) << 5, (v >> 6 & 3) << 6


def exp555(v):
    return (v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3


def exp565(v):
    r, g, b = v >> 11 & 31, v >> 5 & 63, v & 31
    return r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2


def pack(fmt, r, g, b, a=255):
    """An R, G, B, A colour in the bitmap's format, as bytes."""
    if fmt == 0:
        return bytes((r, g, b, a))
    if fmt == 2:
        return bytes((b, g, r, a))
    if fmt == 1:
        v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
    else:
        v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
    return v.to_bytes(2, "little")


class Framebuffer:
    def __init__(self, fmt, w, h, mem=None):
        self.fmt, self.w, self.h = fmt, w, h
        self.bpp = BYTES[fmt]
        self.mem = bytearray(mem) if mem is not None else bytearray(w * h * self.bpp)
        self.outside = False  # a put or copy reached outside the bitmap

    def copy(self):
        fb = Framebuffer(self.fmt, self.w, self.h, self.mem)
        return fb

    def _set(self, x, y, value):
        if 0 <= x < self.w and 0 <= y < self.h:
            o = (y * self.w + x) * self.bpp
            self.mem[o:o + self.bpp] = value
            return True
        return False

    def _fill(self, value, x, y, w, h):
        left, right = max(x, 0), min(x + w, self.w)
        if len(value) == self.bpp and left < right:
            # A row's pixels at once: the same bytes as one pixel at a time.
            row = bytes(value) * (right - left)
            for j in range(max(y, 0), min(y + h, self.h)):
                o = (j * self.w + left) * self.bpp
                self.mem[o:o + len(row)] = row
            return
        for j in range(max(y, 0), min(y + h, self.h)):
            for i in range(left, right):
                o = (j * self.w + i) * self.bpp
                self.mem[o:o + self.bpp] = value

    def _put(self, values, x, y, w, h):
        if x < 0 or y < 0 or x + w > self.w or y + h > self.h:
            self.outside = True
        for j in range(h):
            for i in range(w):
                self._set(x + i, y + j, values[j * w + i])

    # Colour conversions of the framebuffer's operations.
    def fill8_value(self, v):
        r, g, b = c332(v)
        if self.fmt == 1:
            return ((v & 7) << 12 | (v >> 3 & 7) << 7 | (v >> 6 & 3) << 3).to_bytes(2, "little")
        if self.fmt == 3:
            return ((v & 7) << 13 | (v >> 3 & 7) << 8 | (v >> 6 & 3) << 3).to_bytes(2, "little")
        return pack(self.fmt, r, g, b)

    def put8_value(self, v):
        # Blocks take the same colour as fills, in the bitmap's byte order.
        return self.fill8_value(v)

    def v16(self, v):
        if self.fmt in (1, 3):
            return v.to_bytes(2, "little")
        return pack(self.fmt, *exp565(v)) if self.fmt != 1 else None

    def v32(self, word):
        """A 32-bit pixel (fillRect32, putPixels32)."""
        if self.fmt in (0, 2):
            return word.to_bytes(4, "little")
        b = word.to_bytes(4, "little")
        return pack(self.fmt, b[0], b[1], b[2])

    def v24(self, b3):
        if self.fmt in (0, 2):
            return bytes(b3) + b"\xff"
        return None

    def fill8(self, v, x, y, w, h):
        self._fill(self.fill8_value(v), x, y, w, h)

    def fill16(self, v, x, y, w, h):
        self._fill(self.v16(v), x, y, w, h)

    def fill32(self, v, x, y, w, h):
        self._fill(self.v32(v), x, y, w, h)

    def fill_pixel(self, bpp, v, x, y, w, h):
        if bpp == 1:
            self.fill8(v, x, y, w, h)
        elif bpp == 2:
            self.fill16(v, x, y, w, h)
        else:
            self.fill32(v, x, y, w, h)

    def put_pixels(self, bpp, data, x, y, w, h):
        """A block of wire pixels (putPixels8/16/32)."""
        n = w * h
        if bpp == 1:
            vals = [self.put8_value(data[i]) for i in range(n)]
        elif bpp == 2:
            vals = [self.v16(data[2 * i] | data[2 * i + 1] << 8) for i in range(n)]
        else:
            vals = [self.v32(int.from_bytes(data[4 * i:4 * i + 4], "little")) for i in range(n)]
        self._put(vals, x, y, w, h)

    def put24(self, data, x, y, w, h):
        if self.fmt not in (0, 2):
            if x < 0 or y < 0 or x + w > self.w or y + h > self.h:
                self.outside = True
            return
        self._put([self.v24(data[3 * i:3 * i + 3]) for i in range(w * h)], x, y, w, h)

    def put32(self, words, x, y, w, h):
        self._put([self.v32(c) for c in words], x, y, w, h)

    def put_values(self, values, x, y, w, h):
        """Pixels already in the bitmap's format."""
        self._put(values, x, y, w, h)

    def copy_rect(self, sx, sy, x, y, w, h):
        if (sx + w > self.w or sy + h > self.h or x + w > self.w or y + h > self.h):
            self.outside = True
        src = {}
        for j in range(h):
            for i in range(w):
                if 0 <= sx + i < self.w and 0 <= sy + j < self.h:
                    o = ((sy + j) * self.w + sx + i) * self.bpp
                    src[i, j] = bytes(self.mem[o:o + self.bpp])
        for (i, j), v in src.items():
            self._set(x + i, y + j, v)

    def set_format(self, fmt):
        """setInternalFormat: a new bitmap of the same size, the old
        picture drawn into it converted. 16-bit into 16-bit is copied."""
        if fmt == self.fmt:
            return
        old, oldfmt = self.mem, self.fmt
        self.fmt, self.bpp = fmt, BYTES[fmt]
        self.mem = bytearray(self.w * self.h * self.bpp)
        for k in range(self.w * self.h):
            if oldfmt in (1, 3):
                v = old[2 * k] | old[2 * k + 1] << 8
                if fmt in (1, 3):
                    out = v.to_bytes(2, "little")
                else:
                    r, g, b = exp555(v) if oldfmt == 1 else exp565(v)
                    out = pack(fmt, r, g, b)
            else:
                p = old[4 * k:4 * k + 4]
                r, g, b, a = (p[0], p[1], p[2], p[3]) if oldfmt == 0 else (p[2], p[1], p[0], p[3])
                out = pack(fmt, r, g, b, a)
            self.mem[self.bpp * k:self.bpp * (k + 1)] = out


class Stream:
    """One inflate stream for the life of a decoder; each step is one
    inflate call and answers zlib's code with the output and the input
    left over."""

    def __init__(self):
        self.d = zlib.decompressobj()
        self.broken = False

    def step(self, data, room):
        if self.broken:
            return Z_ERR, b"", data
        if self.d.eof:
            return Z_END, b"", data
        try:
            out = self.d.decompress(data, room) if room > 0 else b""
        except zlib.error:
            self.broken = True
            return Z_ERR, b"", b""
        if room == 0:
            raise Undefined()  # a step without room: not modelled
        if self.d.eof:
            return Z_END, out, self.d.unused_data
        rest = self.d.unconsumed_tail
        if not out and len(rest) == len(data):
            return Z_BUF, out, rest
        return Z_OK, out, rest


class Decoders:
    """The decoder state of one connection."""

    def __init__(self):
        self.hex_bg = self.hex_fg = 0
        self.zh_bg = self.zh_fg = 0
        self.zlib = Stream()
        self.zh_raw = Stream()
        self.zh_tile = Stream()
        self.zrle = Stream()
        self.palette = [None] * 128


def tiles(w, h, size):
    for ty in range(0, h, size):
        for tx in range(0, w, size):
            yield tx, ty, min(size, w - tx), min(size, h - ty)


class Bytes:
    """A reader over inflated bytes; reading past them is undefined."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        if n > len(self.data) - self.pos:
            raise Undefined("past the inflated data")
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def u8(self):
        return self.read(1)[0]


def hextile_body(src, s, fb, bpp, st, pre, x, y, w, h):
    """Bits 1 to 4 of a Hextile tile; st holds bg/fg under pre."""
    bg_key, fg_key = pre + "bg", pre + "fg"

    def pixel():
        return int.from_bytes(src.read(bpp), "little")

    if s & 2:
        setattr(st, bg_key, pixel())
    fb.fill_pixel(bpp, getattr(st, bg_key), x, y, w, h)
    if s & 4:
        setattr(st, fg_key, pixel())
    if s & 8:
        count = src.u8()
        coloured = bool(s & 16)
        body = src.read(count * ((bpp + 2) if coloured else 2))
        pos = 0
        for _ in range(count):
            if coloured:
                setattr(st, fg_key, int.from_bytes(body[pos:pos + bpp], "little"))
                pos += bpp
            xy, wh = body[pos], body[pos + 1]
            pos += 2
            fb.fill_pixel(bpp, getattr(st, fg_key), x + (xy >> 4), y + (xy & 15),
                          (wh >> 4) + 1, (wh & 15) + 1)


def decode_hextile(src, fb, bpp, st, x, y, w, h):
    for tx, ty, tw, th in tiles(w, h, 16):
        s = src.u8()
        if s & 1:
            fb.put_pixels(bpp, src.read(tw * th * bpp), x + tx, y + ty, tw, th)
            continue
        hextile_body(src, s, fb, bpp, st, "hex_", x + tx, y + ty, tw, th)


def decode_zlibhex(src, fb, bpp, st, x, y, w, h):
    for tx, ty, tw, th in tiles(w, h, 16):
        s = src.u8()
        if s & 1:
            fb.put_pixels(bpp, src.read(tw * th * bpp), x + tx, y + ty, tw, th)
        elif s & 0x60:
            n = src.u16()
            data = src.read(n)
            stream = st.zh_raw if s & 0x20 else st.zh_tile
            code, out, _ = stream.step(data, 2048)
            if code != Z_OK:
                return Z_ERR
            if s & 0x20:
                if len(out) < tw * th * bpp:
                    raise Undefined()
                fb.put_pixels(bpp, out, x + tx, y + ty, tw, th)
            else:
                hextile_body(Bytes(out), s, fb, bpp, st, "zh_", x + tx, y + ty, tw, th)
        else:
            hextile_body(src, s, fb, bpp, st, "zh_", x + tx, y + ty, tw, th)
    return 0


def decode_rre(src, fb, bpp, x, y, w, h, compact):
    n = src.u32()
    bg = int.from_bytes(src.read(bpp), "little")
    fb.fill_pixel(bpp, bg, x, y, w, h)
    each = bpp + (4 if compact else 8)
    body = src.read(n * each)
    for k in range(n):
        rec = body[k * each:(k + 1) * each]
        pix = int.from_bytes(rec[:bpp], "little")
        if compact:
            sx, sy, sw, sh = rec[bpp:bpp + 4]
        else:
            sx, sy, sw, sh = struct.unpack(">HHHH", rec[bpp:bpp + 8])
        fb.fill_pixel(bpp, pix, x + sx, y + sy, sw, sh)


def decode_zlib(src, fb, bits, st, x, y, w, h):
    """Encoding 6. Answers (status, code)."""
    length = src.u32()
    data = src.read(length)
    bpp = bits // 8
    if w == 0 or h == 0:
        raise Undefined()
    rest = data
    result = 0
    partial = False
    for j in range(h):
        code, out, rest = st.zlib.step(rest, w * bpp)
        if code in (Z_OK, Z_BUF, Z_END) and out:
            if len(out) < w * bpp:
                partial = True
            if bits == 32 or (bits == 16 and fb.fmt in (1, 3)):
                o = ((y + j) * fb.w + x) * fb.bpp
                if y + j >= fb.h or x + w > fb.w:
                    raise Undefined()
                fb.mem[o:o + len(out)] = out
            elif partial:
                raise Undefined()  # a scratch row with stale pixels
            else:
                if bits == 8:
                    fb.put_pixels(1, out, x, y + j, w, 1)
                else:
                    # Expanded as 5-6-5 whatever the 16-bit format.
                    fb._put([pack(fb.fmt, *exp565(out[2 * i] | out[2 * i + 1] << 8))
                             for i in range(w)], x, y + j, w, 1)
        if code == Z_BUF and bits != 8:
            break
        if code != Z_OK:
            result = code
            break
        if partial and bits == 8:
            raise Undefined()  # a row expanded from what it held
    if result == 0 and rest:
        # More than the rows took: drained when it carries no pixels;
        # pixels beyond the rectangle may be dropped or refused.
        code, out, rest = st.zlib.step(rest, 1 << 20)
        if out or rest or code not in (Z_OK, Z_BUF):
            raise Undefined()
    return result


def zrle_cpixel(bits, fb):
    """CPIXEL size and its colour as bytes of the bitmap's format. 3-byte
    CPIXELs are the low bytes of the 32-bit pixel, which the bitmap keeps
    as they are; the others become a colour (red, green, blue)."""
    if bits == 16:
        def conv(v):
            return pack(fb.fmt, *(exp555(v) if fb.fmt == 1 else exp565(v)))
        return 2, conv
    if bits == 32:
        return 3, lambda v: fb.v32(0xFF000000 | v)
    return 1, lambda v: pack(fb.fmt, *c332(v))


def palette_entry(st, fb, i):
    if st.palette[i] is None:
        raise Undefined("palette entry never set")
    return st.palette[i]


def run_length(src):
    n = 1
    while True:
        b = src.u8()
        n += b
        if b != 255:
            return n


def decode_zrle(src, fb, bits, st, x, y, w, h):
    length = src.u32()
    data = src.read(length)
    if w * h == 0:
        raise Undefined()
    # Room for the largest tiles the encoding can send: w x h x 4 bytes
    # cuts off sound rectangles with large palettes or runs of one.
    size = 3 if bits == 32 else 2 if bits == 16 else 1
    n_tiles = len(list(tiles(w, h, 64)))
    room = max(w * h * 4, n_tiles * (1 + 127 * size) + w * h * (size + 1))
    code, out, _ = st.zrle.step(data, room)
    if code != Z_OK:
        return Z_ERR
    d = Bytes(out)
    size, conv = zrle_cpixel(bits, fb)

    def cpixel():
        return int.from_bytes(d.read(size), "little")

    for tx, ty, tw, th in tiles(w, h, 64):
        s = d.u8()
        X, Y = x + tx, y + ty
        if s == 0:
            raw = d.read(tw * th * size)
            if size == 3:
                fb.put24(raw, X, Y, tw, th)
            else:
                fb.put_pixels(size, raw, X, Y, tw, th)
            continue
        if s == 1:
            v = cpixel()
            if size == 3:
                fb._fill(conv(v), X, Y, tw, th)
            else:
                fb.fill_pixel(size, v, X, Y, tw, th)
            continue
        colours = []
        if 2 <= s <= 127:
            for i in range(s):
                st.palette[i] = conv(cpixel())
            bits_per = 1 if s == 2 else 2 if s <= 4 else 4 if s <= 16 else 8
            rows = [d.read((tw * bits_per + 7) // 8) for _ in range(th)]
            for row in rows:
                for i in range(tw):
                    bit = i * bits_per
                    idx = row[bit // 8] >> (8 - bits_per - bit % 8) & ((1 << bits_per) - 1)
                    # An index past the tile's palette is malformed.
                    if idx >= s:
                        return BAD_FORMAT
                    colours.append(palette_entry(st, fb, idx))
        elif s == 128:
            while len(colours) < tw * th:
                c = conv(cpixel())
                n = run_length(d)
                if len(colours) + n > tw * th:
                    raise Undefined()
                colours += [c] * n
        else:
            for i in range(s - 128):
                st.palette[i] = conv(cpixel())
            while len(colours) < tw * th:
                b = d.u8()
                if b & 127 >= s - 128:
                    return BAD_FORMAT
                if b < 128:
                    colours.append(palette_entry(st, fb, b))
                else:
                    n = run_length(d)
                    if len(colours) + n > tw * th:
                        raise Undefined()
                    colours += [palette_entry(st, fb, b - 128)] * n
        fb.put_values(colours, X, Y, tw, th)
    return 0


def decode(st, fb, bits, src, x, y, w, h, enc):
    """One rectangle whose header has been read. Answers (status, code,
    whether the bitmap after a failure is comparable)."""
    outside = x + w > fb.w or y + h > fb.h
    fb.outside = False
    bpp = bits // 8
    try:
        if enc == COPYRECT:
            sx, sy = src.u16(), src.u16()
            fb.copy_rect(sx, sy, x, y, w, h)
            code = 0
        elif enc == ZRLE:
            code = decode_zrle(src, fb, bits, st, x, y, w, h)
        elif enc in (RAW, RRE, CORRE, HEXTILE, ZLIB, ZLIBHEX) and bits not in (8, 16, 32):
            return FAIL, BAD_BPP, True
        elif enc == RAW:
            if bpp == fb.bpp and not outside:
                # Pixels the bitmap keeps as they come land in its rows as
                # they arrive: a cut leaves the bytes that came.
                start = src.pos
                try:
                    pixels = src.read(w * h * bpp)
                except Cut:
                    arrived = src.data[start:]
                    for j in range(h):
                        row = arrived[j * w * bpp:(j + 1) * w * bpp]
                        if not row:
                            break
                        o = ((y + j) * fb.w + x) * bpp
                        fb.mem[o:o + len(row)] = row
                    raise
                fb.put_pixels(bpp, pixels, x, y, w, h)
            else:
                fb.put_pixels(bpp, src.read(w * h * bpp), x, y, w, h)
            code = 0
        elif enc in (RRE, CORRE):
            decode_rre(src, fb, bpp, x, y, w, h, enc == CORRE)
            code = 0
        elif enc == HEXTILE:
            decode_hextile(src, fb, bpp, st, x, y, w, h)
            code = 0
        elif enc == ZLIBHEX:
            code = decode_zlibhex(src, fb, bpp, st, x, y, w, h)
        elif enc == ZLIB:
            if outside:
                raise Undefined()
            code = decode_zlib(src, fb, bits, st, x, y, w, h)
        else:
            return FAIL, -1, True
    except Cut:
        if outside:
            return CHOICE, None, False
        # What was drawn before stays; the zlib decoders' partial output
        # and batched sub-rectangle reads make it not comparable there.
        return FAIL, None, enc in (RAW, HEXTILE, COPYRECT)
    except Undefined as e:
        return CHOICE, str(e) or "undefined", False
    if code != 0:
        return (CHOICE, None, False) if outside else (FAIL, code, False)
    if outside or fb.outside:
        return CHOICE, "clipped", False
    return OK, 0, True


def decode_message(st, fb, bits, data):
    """One FramebufferUpdate message: (status, code, comparable) of the
    message, its rectangles decoded until one is not OK."""
    src = Source(data)
    try:
        kind, _, count = struct.unpack(">BBH", src.read(4))
    except Cut:
        return FAIL, None, True
    if kind != 0:
        return FAIL, -1, True
    for _ in range(count):
        try:
            x, y, w, h, enc = struct.unpack(">HHHHi", src.read(12))
        except Cut:
            return FAIL, None, True
        status, code, comparable = decode(st, fb, bits, src, x, y, w, h, enc)
        if status != OK:
            return status, code, comparable
    return OK, 0, True
