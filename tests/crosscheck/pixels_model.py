"""A model of bitmaps, the software canvas and the framebuffer's drawing
operations: pixels are kept as the little-endian words stored in memory
(32-bit formats 0 and 2, 16-bit formats 1 and 3).

Every drawing operation is clipped to the destination bitmap pixel by
pixel, and pixels whose source lies outside a source bitmap are skipped."""
import struct

RGBA, RGB555, BGRA, RGB565 = 0, 1, 2, 3

# Places where the text allows two readings (or where a sound reading
# replaces the literal one); the cross-check accepts either value of each.
class _Readings(dict):
    """Remembers which readings were looked at since the last clear."""

    def __init__(self, *a):
        super().__init__(*a)
        self.seen = set()

    def __getitem__(self, k):
        self.seen.add(k)
        return dict.__getitem__(self, k)


READINGS = _Readings({
    # 8-bit blocks on a B,G,R,A bitmap: the R,G,B,A word stored as is, or
    # the colour converted to the bitmap's byte order.
    "put8_swap": False,
    # 5-5-5 into 5-6-5: green widened by shifting (low bit 0) or with its
    # top bit repeated.
    "g6_repeat": False,
    # putPixels32 row pitch rounded down to a multiple of 4, or used as is.
    "p32_round": True,
    # Overlapping 8x8 block copies: forward row by row, or from the picture
    # as it was before the copy.
    "block_snapshot": False,
    # Nine-patch line maps where i = E < T: "previous + 1" or the band line.
    "band_first": False,
    # A 16-bit fill colour of the other 16-bit kind: stored unchanged, or
    # converted like a pixel of its kind.
    "fill16_raw": False,
})


def bpp(fmt):
    return 2 if (fmt & ~2) == 1 else 4


def swap02(v):
    return (v & 0xFF00FF00) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF)


def rgba_to(fmt, c):
    """An RGBA colour value (R in bits 0-7) as a pixel of fmt."""
    if fmt == RGBA:
        return c & 0xFFFFFFFF
    if fmt == BGRA:
        return swap02(c & 0xFFFFFFFF)
    if fmt == RGB555:
        return ((c >> 3) & 31) << 10 | ((c >> 11) & 31) << 5 | (c >> 19) & 31
    return ((c >> 3) & 31) << 11 | ((c >> 10) & 63) << 5 | (c >> 19) & 31


def bgra_to(fmt, b):
    return rgba_to(fmt, swap02(b))


def widen565(p):
    """A 5-6-5 pixel as an RGBA value, top bits repeated, A 255."""
    r, g, b = (p >> 11) & 31, (p >> 5) & 63, p & 31
    return (r << 3 | r >> 2) | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2) << 16 | 0xFF000000


def widen555(p):
    r, g, b = (p >> 10) & 31, (p >> 5) & 31, p & 31
    return (r << 3) | (g << 3) << 8 | (b << 3) << 16 | 0xFF000000


def from16(src_fmt, dst_fmt, p):
    """A 16-bit source pixel of src_fmt into dst_fmt; readings: a list of
    acceptable values (a 16-bit pixel of the other kind is converted through
    its 8-bit channels)."""
    if bpp(dst_fmt) == 4:
        return rgba_to(dst_fmt, widen555(p) if src_fmt == RGB555 else widen565(p))
    if src_fmt == dst_fmt:
        return p
    if src_fmt == RGB555:   # into 5-6-5
        if READINGS["g6_repeat"]:
            g5 = (p >> 5) & 31
            return (p & 0x7C00) << 1 | (g5 << 1 | g5 >> 4) << 5 | p & 31
        return rgba_to(RGB565, widen555(p))
    return rgba_to(RGB555, widen565(p))


def put8(fmt, v):
    """A 3-3-2 pixel of a pixel block."""
    c = bgr233(fmt, v)
    return swap02(c) if fmt == BGRA and READINGS["put8_swap"] else c


def bgr233(fmt, v):
    r3, g3, b2 = v & 7, (v >> 3) & 7, (v >> 6) & 3
    if fmt == RGB555:
        return r3 << 12 | g3 << 7 | b2 << 3
    if fmt == RGB565:
        return r3 << 13 | g3 << 8 | b2 << 3
    return (r3 << 5) | (g3 << 5) << 8 | (b2 << 6) << 16 | 0xFF000000


class Bitmap:
    def __init__(self, fmt, w, h, data=None, flipped=False):
        self.fmt, self.w, self.h, self.flipped = fmt, w, h, flipped
        n = bpp(fmt)
        self.px = []
        for y in range(h):
            if data is None:
                self.px.append([0] * w)
            else:
                row = data[y * w * n:(y + 1) * w * n]
                self.px.append([int.from_bytes(row[i:i + n], "little") for i in range(0, w * n, n)])

    def tobytes(self):
        n = bpp(self.fmt)
        return b"".join(p.to_bytes(n, "little") for row in self.px for p in row)

    def inside(self, x, y):
        return 0 <= x < self.w and 0 <= y < self.h

    def put(self, x, y, v):
        if self.inside(x, y):
            self.px[y][x] = v

    def copy(self):
        b = Bitmap(self.fmt, 0, 0, None, self.flipped)
        b.w, b.h, b.px = self.w, self.h, [row[:] for row in self.px]
        return b


def words(buf, n, w, h, pitch):
    """h rows of w little-endian n-byte words."""
    return [[int.from_bytes(buf[i * pitch + j * n:i * pitch + j * n + n], "little") for j in range(w)]
            for i in range(h)]


class Canvas:
    def __init__(self, bitmap):
        self.b = bitmap

    # --- fills -------------------------------------------------------------
    def clamp(self, x, y, w, h):
        """The rect cut to the bitmap (intersection)."""
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + w, self.b.w), min(y + h, self.b.h)
        if x1 <= x0 or y1 <= y0:
            return None
        return x0, y0, x1 - x0, y1 - y0

    def _fill(self, v, rect):
        r = self.clamp(*rect)
        if r is None:
            return
        x, y, w, h = r
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.b.px[yy][xx] = v

    def fill_rect(self, c, rect):
        f = self.b.fmt
        if f == RGB565:
            return self.fill_565(rgba_to(f, c), rect)
        if f == RGB555:
            return self.fill_555(rgba_to(f, c), rect)
        self._fill(rgba_to(f, c), rect)

    def fill_native(self, v, rect):
        if bpp(self.b.fmt) == 4:
            return self._fill(v & 0xFFFFFFFF, rect)
        self.fill_rect(v, rect)

    def fill_bgr(self, v, rect):
        self.fill_rect(swap02(v), rect)

    def fill_8(self, v, rect):
        f = self.b.fmt
        if f == RGB555:
            return self.fill_555(bgr233(f, v), rect)
        if f == RGB565:
            return self.fill_565(bgr233(f, v), rect)
        self.fill_rect(bgr233(f, v), rect)

    def fill_565(self, p, rect):
        self._fill16(RGB565, p & 0xFFFF, rect)

    def fill_555(self, p, rect):
        self._fill16(RGB555, p & 0xFFFF, rect)

    def _fill16(self, kind, p, rect):
        raw = bpp(self.b.fmt) == 2 and READINGS["fill16_raw"]
        self._fill(p if raw else from16(kind, self.b.fmt, p), rect)

    # --- blits ---------------------------------------------------------------
    def _rows(self, rows, flipped, x, y, conv):
        h = len(rows)
        for i, row in enumerate(rows):
            dy = y + (h - 1 - i if flipped else i)
            for j, p in enumerate(row):
                self.b.put(x + j, dy, conv(p))

    def draw_rgba(self, buf, w, h, rb, flipped, x, y):
        f = self.b.fmt
        self._rows(words(buf, 4, w, h, rb & ~3), flipped, x, y, lambda p: rgba_to(f, p))

    def draw_bgra(self, buf, w, h, rb, flipped, x, y):
        f = self.b.fmt
        self._rows(words(buf, 4, w, h, rb & ~3), flipped, x, y, lambda p: bgra_to(f, p))

    def put_16(self, src_fmt, buf, w, h, rb, flipped, x, y):
        f = self.b.fmt
        self._rows(words(buf, 2, w, h, rb & ~1), flipped, x, y, lambda p: from16(src_fmt, f, p))

    def put_32(self, buf, w, h, rb, x, y):
        if bpp(self.b.fmt) == 2:
            return self.draw_rgba(buf, w, h, rb, False, x, y)
        pitch = rb & ~3 if READINGS["p32_round"] else rb
        self._rows(words(buf, 4, w, h, pitch), False, x, y, lambda p: p)

    def put_24(self, buf, w, h, rb, x, y):
        if bpp(self.b.fmt) == 2:
            return
        self._rows(words(buf, 3, w, h, rb), False, x, y, lambda p: p | 0xFF000000)

    def put_8(self, buf, w, h, rb, x, y):
        f = self.b.fmt
        self._rows(words(buf, 1, w, h, rb), False, x, y, lambda p: put8(f, p))

    def put_gray4(self, buf, w, h, rb, x, y):
        f = self.b.fmt
        mul = {RGB555: 0x842, RGB565: 0x1082}.get(f)
        rows = [[(buf[i * rb + j // 2] >> (0 if j & 1 else 4)) & 15 for j in range(w)] for i in range(h)]
        self._rows(rows, False, x, y, lambda v: v * mul if mul else v * 0x101010 | 0xFF000000)

    def put_mono(self, buf, w, h, rb, fg, x, y, bg, draw_bg):
        f = self.b.fmt
        fgp, bgp = rgba_to(f, fg), rgba_to(f, bg)
        for i in range(h):
            for j in range(w):
                if buf[i * rb + j // 8] >> (7 - j % 8) & 1:
                    self.b.put(x + j, y + i, fgp)
                elif draw_bg:
                    self.b.put(x + j, y + i, bgp)

    def _mask_bits(self, mask, w, h, stride):
        for i in range(h):
            for j in range(w):
                k = j + i * w
                yield j, i, mask[i * stride + k // 8] >> (k % 8) & 1

    def put_two_color(self, mask, setv, clr, w, h, stride, x, y):
        for j, i, bit in self._mask_bits(mask, w, h, stride):
            self.b.put(x + j, y + i, setv if bit else clr)

    def put_masked(self, size, mask, pixels, w, h, stride, x, y):
        f, used = self.b.fmt, 0
        for j, i, bit in self._mask_bits(mask, w, h, stride):
            if not bit:
                continue
            if size == 1:
                v = put8(f, pixels[used])
            else:
                p = int.from_bytes(pixels[used * 4:used * 4 + 4], "little")
                v = p if bpp(f) == 4 else rgba_to(f, p)
            used += 1
            self.b.put(x + j, y + i, v)
        return used

    # --- copies --------------------------------------------------------------
    def copy_rect(self, dx, dy, sx, sy, w, h):
        old = self.b.copy()
        for i in range(max(h, 0)):
            for j in range(max(w, 0)):
                if old.inside(sx + j, sy + i):
                    self.b.put(dx + j, dy + i, old.px[sy + i][sx + j])

    def copy_block(self, sx, sy, dx, dy):
        if READINGS["block_snapshot"]:
            return self.copy_rect(dx, dy, sx, sy, 8, 8)
        for i in range(8):    # forward, one row at a time
            if not (0 <= sy + i < self.b.h):
                continue
            row = self.b.px[sy + i][:]
            for j in range(8):
                if 0 <= sx + j < self.b.w:
                    self.b.put(dx + j, dy + i, row[sx + j])

    def draw_bitmap(self, s, x, y):
        self._blit_bitmap(s, 0, 0, s.w, s.h, x, y)

    def _blit_bitmap(self, s, sx, sy, w, h, x, y):
        f = self.b.fmt
        for i in range(h):
            dy = y + (h - 1 - i if s.flipped else i)
            for j in range(w):
                if not s.inside(sx + j, sy + i):
                    continue
                p = s.px[sy + i][sx + j]
                if s.fmt == RGBA:
                    v = rgba_to(f, p)
                elif s.fmt == BGRA:
                    v = bgra_to(f, p)
                else:
                    v = from16(s.fmt, f, p)
                self.b.put(x + j, dy, v)

    # --- scaling -------------------------------------------------------------
    def draw_in_rect(self, s, sx, sy, sw, sh, dx, dy, dw, dh):
        if sw == dw and sh == dh:
            return self._blit_bitmap(s, sx, sy, sw, sh, dx, dy)
        if s.fmt != self.b.fmt or dw < 1 or dh < 1:
            return
        bl = blender(s.fmt)
        step = 0 if dw == 1 else trunc_div(c32((sw - 1) * 65536), dw - 1)
        for i in range(dh):
            fy = 0 if dh == 1 else trunc_div((sh - 1) * i * 256, dh - 1)
            sv = sy * 256 + fy
            r, wy = sv >> 8, (sv & 255) << 8
            if r + 1 < s.h:
                p, q = s.px[r], s.px[r + 1]
                out = []
                for k in range(dw - 1):
                    xx = k * step
                    ii, ff = (xx >> 16) + sx, xx & 0xFFFF
                    out.append(bl(bl(p[ii], nxt(p, ii, ff), ff), bl(q[ii], nxt(q, ii, ff), ff), wy))
                ii = ((step * (dw - 1)) >> 16) + sx
                out.append(bl(p[ii], q[ii], wy))
            elif r < s.h:
                p = s.px[r]
                if dw == 1:
                    out = [p[sx]]
                else:
                    out = []
                    for k in range(dw - 1):
                        xx = k * step
                        ii, ff = (xx >> 16) + sx, xx & 0xFFFF
                        out.append(bl(p[ii], nxt(p, ii, ff), ff))
                    out.append(p[((step * (dw - 1)) >> 16) + sx])
            else:
                continue
            for k, v in enumerate(out):
                self.b.put(dx + k, dy + i, v)

    # --- nine patch ----------------------------------------------------------
    def nine_patch(self, s, l, t, bw, bh):
        cols = patch_map(s.w, self.b.w, l, bw)
        rows = patch_map(s.h, self.b.h, t, bh)
        for i, sr in enumerate(rows):
            if not (0 <= sr < s.h):
                continue
            for j, sc in enumerate(cols):
                if 0 <= sc < s.w:
                    self.b.px[i][j] = raw_bytes(s.px[sr][sc], bpp(s.fmt), self.b.px[i][j], bpp(self.b.fmt))

    # --- blending ------------------------------------------------------------
    def blend_bitmap(self, s, x, y, pre):
        n = min(bpp(s.fmt), bpp(self.b.fmt))
        for i in range(s.h):
            for j in range(s.w):
                if not self.b.inside(x + j, y + i):
                    continue
                sp, dp = s.px[i][j], self.b.px[y + i][x + j]
                sb = sp.to_bytes(bpp(s.fmt), "little")
                db = bytearray(dp.to_bytes(bpp(self.b.fmt), "little"))
                a = f32(f32(sb[n - 1]) / f32(255.0))
                k = f32(1.0) if pre else a
                inv = f32(f32(1.0) - a)
                for m in range(n):
                    # Saturated: a premultiplied source may sum past 255.
                    db[m] = min(int(f32(f32(sb[m] * k) + f32(db[m] * inv))), 255)
                self.b.px[y + i][x + j] = int.from_bytes(db, "little")

    # --- reads ---------------------------------------------------------------
    def get(self, kind, x, y, w, h):
        """Tight rows of the rect; pixels outside the bitmap stay 0xEE."""
        n = 2 if kind in ("565", "555") else 4
        out = bytearray(b"\xEE" * (w * h * n))
        f = self.b.fmt
        for i in range(h):
            for j in range(w):
                if not self.b.inside(x + j, y + i):
                    continue
                p = self.b.px[y + i][x + j]
                if kind in ("rgba", "bgra"):
                    if bpp(f) == 4:
                        v = p
                    else:
                        v = widen555(p) if f == RGB555 else widen565(p)
                        if kind == "bgra":
                            v = swap02(v)
                else:
                    if bpp(f) == 2:
                        v = p
                    else:
                        c = swap02(p) if f == BGRA else p
                        v = rgba_to(RGB565 if kind == "565" else RGB555, c)
                out[(i * w + j) * n:(i * w + j + 1) * n] = v.to_bytes(n, "little")
        return bytes(out)

    def set_alpha(self, bits, rb, w, h):
        if bpp(self.b.fmt) != 4:
            return
        for i in range(h):
            for j in range(w):
                if self.b.inside(j, i):
                    a = 255 if bits[i * rb + j // 8] >> (7 - j % 8) & 1 else 0
                    self.b.px[i][j] = (self.b.px[i][j] & 0xFFFFFF) | a << 24


def raw_bytes(sp, sn, dp, dn):
    n = min(sn, dn)
    db = bytearray(dp.to_bytes(dn, "little"))
    db[:n] = sp.to_bytes(sn, "little")[:n]
    return int.from_bytes(db, "little")


def patch_map(sn, cn, t, bt):
    """Source index of every canvas row (or column)."""
    T = int(sn * t)
    B = int(sn * bt) or 1
    E = T + int((cn - T) - sn * (bt + t))
    out, prev, k = [], -1, 0
    for i in range(cn):
        if (i == T or i == E) and READINGS["band_first"]:
            v = T + B - 1
        elif i < T or i > E:
            v = prev + 1
        elif i == T or i == E:
            v = T + B - 1
        else:
            v = T + (k % B)
            k += 1
        out.append(v)
        prev = v
    return out


def nxt(row, i, weight):
    """The right neighbour, which a zero weight does not need."""
    return row[i + 1] if weight else row[i]


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def c32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def blender(fmt):
    def lerp(a, b, w):
        return (a * (65536 - w) + b * w) >> 16

    if bpp(fmt) == 4:
        def bl(a, b, w):
            return sum(lerp((a >> s) & 255, (b >> s) & 255, w) << s for s in (0, 8, 16, 24))
    elif fmt == RGB555:
        def bl(a, b, w):
            return sum((lerp(((a >> s) & 31) << 3, ((b >> s) & 31) << 3, w) >> 3) << s for s in (0, 5, 10))
    else:
        def wid(p):
            r, g, b = (p >> 11) & 31, (p >> 5) & 63, p & 31
            return (r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2)

        def bl(a, b, w):
            x, y = wid(a), wid(b)
            r, g, bb = (lerp(x[m], y[m], w) for m in range(3))
            return (r >> 3) << 11 | (g >> 2) << 5 | bb >> 3
    return bl


# --- the framebuffer ------------------------------------------------------------
class Framebuffer:
    MAX = 16384

    def __init__(self):
        self.bitmap = None
        self.physical = (0, 0)
        self.dirty = (0, 0, 0, 0)

    def canvas(self):
        return Canvas(self.bitmap)

    def set_format(self, fmt):
        old = self.bitmap
        if old is not None and old.fmt == fmt:
            return
        self.bitmap = Bitmap(fmt, 0, 0)
        if old is not None:
            self.set_physical(old.w, old.h)
            self.canvas().draw_bitmap(old, 0, 0)
        elif self.physical[0] and self.physical[1]:
            self.set_physical(*self.physical)

    def set_physical(self, w, h):
        """0, or -1 when the size is refused (the bitmap keeps its size)."""
        self.physical = (w, h)
        if self.bitmap is None:
            return 0
        if w > self.MAX or h > self.MAX:
            return -1
        b = self.bitmap
        if (w, h) != (b.w, b.h):
            nb = Bitmap(b.fmt, w, h)
            self.bitmap = nb
        return 0

    def add_dirty(self, r):
        x, y, w, h = r
        if self.dirty[2] != 0:
            dx, dy, dw, dh = self.dirty
            x0, y0 = min(dx, x), min(dy, y)
            x1, y1 = max(dx + dw, x + w), max(dy + dh, y + h)
            x, y, w, h = x0, y0, x1 - x0, y1 - y0
        x, y = max(x, 0), max(y, 0)
        W, H = self.bitmap.w, self.bitmap.h
        if x + w > W:
            w = W - x
        if y + h > H:
            h = H - y
        # A rect wholly right of or below the bitmap leaves nothing dirty
        # rather than a negative size.
        self.dirty = (x, y, max(w, 0), max(h, 0))

    def logical(self, scale, mw, mh):
        x, y, w, h = (int(v / scale) for v in self.dirty)
        x, y = max(x, 0), max(y, 0)
        if x + w > mw:
            w = mw - x
        if y + h > mh:
            h = mh - y
        return x, y, w, h

    def copy_block(self, sx, sy, dx, dy):
        if min(sx, sy, dx, dy) >= 0:
            self.canvas().copy_block(sx, sy, dx, dy)

    def copy_above(self, x, y):
        if x >= 0 and y >= 8:
            self.canvas().copy_block(x, y - 8, x, y)
