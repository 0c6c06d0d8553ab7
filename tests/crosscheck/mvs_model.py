"""A plain model of the MVS tile decoder (full, partial and quantisation
updates, the block cache and the shared inverse DCT and colour kernels),
written for cross-checking, plus a generator of random MVS sessions."""
import array
import random
import sys

# ---------------------------------------------------------------- 16-bit math


def wrap(v):
    return ((v + 32768) & 0xFFFF) - 32768


def sat(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def add(a, b):
    return sat(a + b)


def sub(a, b):
    return sat(a - b)


def mulhi(a, c):
    return (a * c) >> 16


def rot(a, c):
    return sat(a + ((a * c) >> 16))


C0, C1, C2, C3, C4, C5, C6 = -29126, -11044, -19195, 25080, -4988, 12785, -1259
K0, K1, K2, K3, K4, K5 = 8192, 18734, -22554, -14942, 26345, 32


def idct1(x0, x1, x2, x3, x4, x5, x6, x7):
    a = sub(x3, x5)
    b = add(x3, x5)
    a2 = rot(a, C2)
    b2 = rot(b, C2)
    e = sub(x7, a2)
    f = add(x7, a2)
    g = sub(x1, b2)
    h = add(x1, b2)
    o0 = wrap(rot(h, C6) + mulhi(f, C5))
    o1 = wrap(rot(f, C6) - mulhi(h, C5))
    o2 = sub(rot(g, C1), rot(e, C0))
    o3 = add(rot(g, C0), rot(e, C1))
    p = sub(x0, x4)
    q = add(x4, x0)
    p2 = rot(p, C2)
    q2 = rot(q, C2)
    r0 = add(rot(x2, C4), mulhi(x6, C3))
    r1 = sub(rot(x6, C4), mulhi(x2, C3))
    e0 = add(q2, r0)
    e3 = sub(q2, r0)
    e1 = add(p2, r1)
    e2 = sub(p2, r1)
    return (add(e0, o0), add(e2, o2), add(e1, o3), sub(e3, o1),
            add(e3, o1), sub(e1, o3), sub(e2, o2), sub(e0, o0))


# Blocks recur (most often in the chroma planes): each is transformed once.
_transformed = {}


def inverse_dct(quant, coef):
    """The 64 samples of a block; the list is shared, not to be changed."""
    key = (tuple(quant), tuple(coef))
    out = _transformed.get(key)
    if out is not None:
        return out
    d = [wrap(coef[i] * quant[i]) for i in range(64)]
    cols = [idct1(*d[u::8]) for u in range(8)]  # cols[u][y]
    rows = [idct1(*[cols[u][y] for u in range(8)]) for y in range(8)]  # rows[y][x]
    out = [0] * 64
    for y in range(8):
        for x in range(8):
            out[8 * x + y] = rows[y][x]
    if len(_transformed) > 16384:
        _transformed.clear()
    _transformed[key] = out
    return out


def _level(v):
    v = add(v, K5) >> 6
    return 0 if v < 0 else 255 if v > 255 else v


def colour(Y, Cb, Cr):
    """64 (R, G, B) triples."""
    out = []
    for k in range(64):
        y, cb, cr = Y[k], Cb[k], Cr[k]
        y2 = wrap(y + K0)
        r = add(add(cr, y2), mulhi(cr, K4))
        g = add(add(mulhi(cb, K2), y2), sub(mulhi(cr, K1), cr))
        b = add(add(cb, y2), add(mulhi(cb, K3), cb))
        out.append((_level(r), _level(g), _level(b)))
    return out


# ---------------------------------------------------------------- tables

ORDER = [0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6, 13, 20,
         27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58, 51, 44,
         37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63] + [63] * 16

LUMA_LIST = [16, 11, 11, 14, 24, 22, 24, 33, 11, 12, 11, 11, 26, 18, 19, 23, 13, 13, 14, 24, 20,
             21, 22, 28, 13, 17, 14, 21, 23, 25, 34, 34, 17, 22, 18, 25, 31, 32, 34, 44, 24, 20,
             17, 27, 35, 40, 44, 54, 30, 35, 28, 30, 34, 44, 54, 64, 35, 30, 33, 38, 45, 55, 65,
             75]
CHROMA_LIST = [19, 19, 24, 47, 76] + [99] * 3 + [19, 21, 26, 66] + [99] * 4 + \
    [24, 26, 56] + [99] * 5 + [47, 66] + [99] * 6 + [76] + [99] * 39


def quant_table(lst):
    t = [0] * 64
    for i in range(64):
        t[(i % 8) * 8 + i // 8] = (lst[i] * 16) & 0xFFFF
    return t


CR_R = [(91881 * i - 11728000) >> 16 for i in range(256)]
CB_B = [(116130 * i - 14831872) >> 16 for i in range(256)]
CR_G = [5990656 - 46802 * i for i in range(256)]
CB_G = [2919680 - 22554 * i for i in range(256)]


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else v


def ycc(y, cb, cr):
    return (clamp8(y + CR_R[cr]), clamp8(y + ((CB_G[cb] + CR_G[cr]) >> 16)),
            clamp8(y + CB_B[cb]))


# Luminance AC table of the JPEG standard: code counts of lengths 1-16, symbols.
K5_COUNTS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
K5_SYMBOLS = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f0"
    "24336272820"
    "90a161718191a25262728292a3435363738393a434445464748494a53545556"
    "5758595a636465666768696a737475767778797a838485868788898a929394"
    "95969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8"
    "c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")
assert len(K5_SYMBOLS) == 162 and sum(K5_COUNTS) == 162
assert sorted(K5_SYMBOLS) == sorted([0, 0xF0] + [r * 16 + s for r in range(16)
                                                  for s in range(1, 11)])


def _canonical(counts, symbols):
    """{symbol: (code, length)} and maxCode/valueOffset per length."""
    codes, maxcode, offset = {}, [-1] * 18, [0] * 17
    code, idx = 0, 0
    for length in range(1, 17):
        n = counts[length - 1]
        if n:
            offset[length] = idx - code
            for _ in range(n):
                codes[symbols[idx]] = (code, length)
                idx += 1
                code += 1
            maxcode[length] = code - 1
        code <<= 1
    maxcode[17] = 0xFFFFF
    return codes, maxcode, offset


K5_CODES, K5_MAX, K5_OFFSET = _canonical(K5_COUNTS, K5_SYMBOLS)

# ---------------------------------------------------------------- bit streams


class Short(Exception):
    """A read past the end of the packet."""


class Fail(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Bits:
    def __init__(self, data, pos):
        self.data = data
        self.bit = pos * 8
        self.end = len(data) * 8

    def read(self, n):
        if self.bit + n > self.end:
            raise Short()
        v = 0
        for _ in range(n):
            v = (v << 1) | ((self.data[self.bit >> 3] >> (7 - (self.bit & 7))) & 1)
            self.bit += 1
        return v

    def unary(self, mx):
        count = 0
        while count < mx - 1:
            if self.read(1) == 0:
                return count + 1
            count += 1
        self.read(1)
        return mx

    def expand_dc(self):
        n = self.unary(40)
        if n == 40:
            raise Fail(-1001)
        if n == 1:
            if self.read(1) == 0:
                return 0
            return -1 if self.read(1) else 1
        if n == 2:
            u = self.read(2)
            m = (u >> 1) + 2
        elif n == 3:
            u = self.read(3)
            m = (u >> 1) + 4
        else:
            u = self.read(4)
            m = (u >> 1) + 8 * n - 24
        return -m if u & 1 else m

    def huffman(self):
        if self.bit + 8 > self.end:
            raise Short()
        code, length = 0, 0
        while length < 8:
            code = (code << 1) | self.read(1)
            length += 1
            if code <= K5_MAX[length]:
                return K5_SYMBOLS[K5_OFFSET[length] + code]
        code = (code << 1) | self.read(1)
        length = 9
        while code > K5_MAX[length]:
            code = (code << 1) | self.read(1)
            length += 1
        if length == 17:
            return 0
        return K5_SYMBOLS[K5_OFFSET[length] + code]


# ---------------------------------------------------------------- framebuffer

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


class Framebuffer:
    """Pixels as native integers of the bitmap format (0, 2: 32-bit; 1, 3: 16-bit)."""

    def __init__(self, width, height, fmt, raw):
        self.w, self.h, self.fmt = width, height, fmt
        self.bpp = 4 if fmt in (0, 2) else 2
        self.px = array.array("I" if self.bpp == 4 else "H", raw[:width * height * self.bpp])
        if sys.byteorder == "big":
            self.px.byteswap()

    def raw(self):
        if sys.byteorder == "big":
            swapped = array.array(self.px.typecode, self.px)
            swapped.byteswap()
            return swapped.tobytes()
        return self.px.tobytes()

    def native(self, rgb):
        r, g, b = rgb[:3]
        a = rgb[3] if len(rgb) > 3 else 255
        if self.fmt == 0:
            return r | g << 8 | b << 16 | a << 24
        if self.fmt == 2:
            return b | g << 8 | r << 16 | a << 24
        if self.fmt == 1:
            return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)
        return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)

    def put(self, tile, x, y, w, h):
        """tile: 64 RGB triples, 8 per row; drawn at (x, y) with size w x h."""
        for r in range(h):
            for c in range(w):
                px, py = x + c, y + r
                if 0 <= px < self.w and 0 <= py < self.h:
                    self.px[py * self.w + px] = self.native(tile[8 * r + c])

    def copy8(self, sx, sy, dx, dy, w=8, h=8):
        for v in (sx, sy, dx, dy):
            if wrap(v) < 0:
                return
        # Read the whole source first: where source and destination overlap
        # (a replayed copy after rectangles of other offsets) the result is
        # that of a copy through a spare buffer.
        moves = [((dy + r) * self.w + dx + c, self.px[(sy + r) * self.w + sx + c])
                 for r in range(h) for c in range(w)
                 if sx + c < self.w and sy + r < self.h and dx + c < self.w and dy + r < self.h]
        for at, v in moves:
            self.px[at] = v


# ---------------------------------------------------------------- decoder

CACHE_SIZE = 65000


class TileState:
    __slots__ = ("threshold", "luma", "cb_count", "cb_dc", "cr_count", "cr_dc", "serial",
                 "reference", "sx", "sy")

    def __init__(self):
        self.threshold = 0
        self.luma = [0] * 64
        self.cb_count = self.cr_count = 0
        self.cb_dc = self.cr_dc = 0
        self.serial = 0
        self.reference = 0
        self.sx = self.sy = 0

    def copy_from(self, o):
        for k in self.__slots__:
            v = getattr(o, k)
            setattr(self, k, list(v) if isinstance(v, list) else v)


def s8(v):
    v &= 0xFF
    return v - 256 if v & 0x80 else v


_rendered = {}  # blocks and tables -> tile, for sessions that repeat blocks


class Decoder:
    def __init__(self, strict=True, cut_copies=False, uncoded_copies_nothing=False):
        # cut_copies: a copy into a tile at the rectangle's right or bottom
        # edge moves only the tile's pixels instead of the whole 8x8 block.
        self.cut_copies = cut_copies
        # uncoded_copies_nothing: a tile state no full update has written
        # refers to no tile (its zeroed reference would name tile 0).
        self.uncoded_copies_nothing = uncoded_copies_nothing
        self.luma_q = quant_table(LUMA_LIST)
        self.chroma_q = quant_table(CHROMA_LIST)
        self.states = []
        self.grid = (None, None)
        self.cache = {}  # index -> (luma, cr, cb); absent entries are zero
        self.last_cache = 0
        self.cache_write = 0
        self.cache_count = 0
        self.serial = 0
        self.strict = strict
        # The tile buffer; what it holds before anything is decoded into it
        # is not defined: here all bytes 0 (alpha too).
        self.tile = [(0, 0, 0, 0)] * 64
        self.log = []
        self.unsettled = False

    # -- kernels
    def render(self, Y, Cb, Cr):
        key = (tuple(Y), tuple(Cb), tuple(Cr), tuple(self.luma_q), tuple(self.chroma_q))
        tile = _rendered.get(key)
        if tile is None:
            tile = colour(inverse_dct(self.luma_q, Y), inverse_dct(self.chroma_q, Cb),
                          inverse_dct(self.chroma_q, Cr))
            if len(_rendered) > 4096:
                _rendered.clear()
            _rendered[key] = tile
        self.tile = tile

    def draw_cached(self, index):
        if index < 0:
            return 0
        if index > 64999 or index > self.cache_count:
            self.log.append("bad cacheIndex %d" % index)
            if self.strict:
                raise Fail(-1001)
            return 0
        luma, cr, cb = self.cache.get(index, ([0] * 64, [0] * 15, [0] * 20))
        Y, Cb, Cr = [0] * 64, [0] * 64, [0] * 64
        for i in range(64):
            Y[ORDER[i]] = luma[i]
        for i in range(15):
            Cr[ORDER[i]] = cr[i]
        for i in range(20):
            Cb[ORDER[i]] = cb[i]
        self.render(Y, Cb, Cr)
        self.last_cache = index
        return 0

    def copy_size(self, tw, th):
        return (tw, th) if self.cut_copies else (8, 8)

    # -- entry
    def fit_grid(self, fb):
        """Zeroed tile states whenever the framebuffer's size changes."""
        if (fb.w, fb.h) != self.grid:
            self.states = [TileState() for _ in range(((fb.w + 7) // 8) * ((fb.h + 7) // 8))]
            if self.uncoded_copies_nothing:
                for st in self.states:
                    st.reference = -1
            self.grid = (fb.w, fb.h)

    def decode(self, fb, packet, x, y, w, h):
        self.fit_grid(fb)
        if x < 0 or y < 0:
            return 0
        if not packet:
            return -1001
        t = packet[0]
        if t == 2:
            if len(packet) != 129:
                return -1001
            self.luma_q = quant_table(packet[1:65])
            self.chroma_q = quant_table(packet[65:129])
            return 0
        if t not in (0, 1):
            return -1001
        try:
            if t == 0:
                self.full(fb, packet, x, y, w, h)
            else:
                self.partial(fb, packet, x, y, w, h)
        except Fail as f:
            return f.code
        except Short:
            return -1001
        return 0

    def tiles(self, fb, x, y, w, h):
        tpr = (fb.w + 7) // 8
        for oy in range(0, h, 8):
            for ox in range(0, w, 8):
                px, py = x + ox, y + oy
                yield px, py, min(8, w - ox), min(8, h - oy), (py // 8) * tpr + px // 8

    # -- full update
    def full(self, fb, p, x, y, w, h):
        if len(p) < 6:
            raise Short()
        thr_a, thr_b = p[1], p[2]
        # The control stream is bytes 6 up to the data offset.
        offset = (p[3] << 16) | (p[4] << 8) | p[5]
        ctl = Bits(p[:max(6, min(offset, len(p)))], 6)
        dat = Bits(p, offset)
        ctl.read(1)
        tpr = (fb.w + 7) // 8
        self.serial = (self.serial + 1) & 0xFFFFFFFF
        prev_y = prev_cb = prev_cr = 0
        prev_dct = None  # (Y block, state index)
        c1, c2, c3 = WHITE, (181, 213, 254), BLACK
        left, kind = 0, 0
        prev_pos = None
        for px, py, tw, th, si in self.tiles(fb, x, y, w, h):
            if left == 0:
                kind = ctl.read(3)
                if ctl.read(1):
                    a = ctl.read(4)
                    if a < 15:
                        extra = a + 1
                    else:
                        b0 = ctl.read(8)
                        if not b0 & 0x80:
                            extra = b0 + 16
                        else:
                            b1 = ctl.read(8)
                            if not b1 & 0x80:
                                extra = (b0 & 0x7F) + (b1 << 7) + 16
                            else:
                                b2 = ctl.read(8)
                                extra = (b0 & 0x7F) + ((b1 & 0x7F) << 7) + (b2 << 14) + 16
                else:
                    extra = 0
                left = extra + 1
            left -= 1
            st = self.states[si]
            st.serial = self.serial
            st.reference = -1
            st.sx = st.sy = 0
            if kind == 0:
                self.tile = [WHITE] * 64
                fb.put(self.tile, px, py, tw, th)
            elif kind == 1:
                sx, sy = prev_pos if prev_pos else (px, py)
                fb.copy8(sx, sy, px, py, *self.copy_size(tw, th))
                st.reference = si - 1
                st.sx, st.sy = wrap(sx), wrap(sy)
            elif kind == 2:
                if wrap(px) >= 0 and wrap(py) >= 0 and wrap(py - 8) >= 0:
                    fb.copy8(px, py - 8, px, py, *self.copy_size(tw, th))
                st.reference = si - tpr
                st.sx, st.sy = wrap(px), wrap(py - 8)
            elif kind == 3:
                self.mask(dat, WHITE, BLACK)
                fb.put(self.tile, px, py, tw, th)
            elif kind == 4:
                a = dat.read(1)
                b = dat.read(1)
                if a == 0:
                    if b == 0:
                        c3 = self.read_colour(dat)
                    self.tile = [c3] * 64
                else:
                    if b == 0:
                        c1 = self.read_colour(dat)
                        c2 = self.read_colour(dat)
                    self.mask(dat, c1, c2)
                fb.put(self.tile, px, py, tw, th)
            elif kind == 5:
                Y, Cb, Cr = [0] * 64, [0] * 64, [0] * 64
                if dat.read(1):
                    if prev_dct is not None:
                        Y = list(prev_dct[0])
                        Cb[0], Cr[0] = prev_cb, prev_cr
                        if prev_dct[1] != si:
                            st.copy_from(self.states[prev_dct[1]])
                else:
                    f = dat.read(2)
                    q = thr_b if f & 1 else thr_a
                    if not f & 2:
                        dcb = dat.expand_dc()
                        dcr = dat.expand_dc()
                        Cb[0] = wrap(2 * wrap(int(prev_cb / 2) - dcb))
                        Cr[0] = wrap(2 * wrap(int(prev_cr / 2) - dcr))
                    else:
                        Cb[0], Cr[0] = prev_cb, prev_cr
                    Y[0] = wrap(prev_y - dat.expand_dc())
                    if self.luma_ac(dat, q, Y):
                        st.threshold = q
                        st.luma = [Y[ORDER[i]] for i in range(64)]
                        st.luma = [s8(v) for v in st.luma]
                        st.cb_count = st.cr_count = 1
                        st.cb_dc, st.cr_dc = s8(Cb[0]), s8(Cr[0])
                prev_y, prev_cb, prev_cr = Y[0], Cb[0], Cr[0]
                prev_dct = (Y, si)
                self.render(Y, Cb, Cr)
                fb.put(self.tile, px, py, tw, th)
            elif kind == 6:
                self.draw_cached(dat.read(16))
                fb.put(self.tile, px, py, tw, th)
            else:
                self.draw_cached(self.last_cache + 1)
                fb.put(self.tile, px, py, tw, th)
            prev_pos = (px, py)
        marker = dat.read(8)
        if marker != 0x6D:
            self.log.append("EOS marker %x" % marker)

    def read_colour(self, d):
        yv = d.read(8)
        cb = d.read(6)
        cr = d.read(6)
        return ycc(yv, cb * 4, cr * 4)

    def mask(self, d, set_c, clear_c):
        flags = d.read(8)
        tile = []
        for r in range(8):
            if flags & (0x80 >> r):
                tile += [set_c] * 8
            else:
                bits = d.read(8)
                tile += [set_c if bits & (0x80 >> c) else clear_c for c in range(8)]
        self.tile = tile

    def luma_ac(self, d, q, Y):
        """Returns whether the tile state is to be stored."""
        def step(k):
            if (k >= q) != (q < 15):
                return 8
            return 16 if q < 15 else 2
        k = 1
        while k < 64:
            if d.read(1):
                if k <= 5:
                    n = d.unary(34)
                    if n == 34:
                        raise Fail(-1001)
                    if n < 5:
                        u = d.read(3)
                        m = 4 * n + (u >> 1) - 2
                    else:
                        u = d.read(4)
                        m = 8 * n + (u >> 1) - 22
                else:
                    n = d.unary(20)
                    if n == 20:
                        raise Fail(-1001)
                    if n == 1:
                        u = d.read(2)
                        m = (u >> 1) + 2
                    elif n == 2:
                        u = d.read(3)
                        m = (u >> 1) + 4
                    else:
                        u = d.read(4)
                        m = (u >> 1) + 8 * n - 16
                Y[ORDER[k]] = wrap(step(k) * (-m if u & 1 else m))
                k += 1
                continue
            t = d.read(2)
            if t == 0:
                k += 1
            elif t == 2:
                Y[ORDER[k]] = step(k)
                k += 1
            elif t == 3:
                Y[ORDER[k]] = -step(k)
                k += 1
            else:
                if d.read(1) == 0:
                    return True
                r = d.read(2)
                if r < 3:
                    run = r + 3
                else:
                    if k + 6 >= 64:
                        # Whether a 3-bit value is still read here is not
                        # settled; such a stream is flagged, not judged.
                        self.unsettled = True
                    run = 6
                    while True:
                        v = d.read(3)
                        run += v
                        if v != 7 or k + run >= 64:
                            break
                if k + run > 63:
                    return False
                k += run
        return True

    # -- partial update
    def partial(self, fb, p, x, y, w, h):
        if len(p) < 3:
            raise Short()
        cr_n, cb_n = min(p[1], 64), min(p[2], 64)
        d = Bits(p, 3)
        for px, py, tw, th, si in self.tiles(fb, x, y, w, h):
            st = self.states[si]
            kind = d.read(2)
            if kind == 1:
                self.refine(d, st, cr_n, cb_n)
                fb.put(self.tile, px, py, tw, th)
            elif kind == 2:
                if st.reference >= 0 and self.states[st.reference].serial == st.serial:
                    fb.copy8(st.sx, st.sy, px, py, *self.copy_size(tw, th))
            elif kind == 3:
                if d.read(1):
                    index = self.last_cache + 1
                else:
                    index = d.read(16)
                self.draw_cached(index)
                fb.put(self.tile, px, py, tw, th)
        end = (d.read(8), d.read(8), d.read(8))
        if end != (0x6D, 0x76, 0x73):
            self.log.append("eos %r" % (end,))

    def refine(self, d, st, cr_n, cb_n):
        Y, Cb, Cr = [0] * 64, [0] * 64, [0] * 64
        A = st.threshold
        Y[0] = st.luma[0]
        n = d.read(6) + 1
        for k in list(range(1, min(A, n))) + list(range(A, n) if A < n else []):
            fine = k < A
            c = st.luma[k]
            if fine and A >= 15:
                v = self.one_bit_level(d, c)
            elif c == 0:
                v = d.expand_dc()
            else:
                u = d.read(4 if (not fine and A < 15) else 3)
                v = c + u if c > 0 else c - u
            Y[ORDER[k]] = wrap(v)
        if st.cr_count != 1:
            raise Fail(-1001)
        Cr[0] = self.one_bit_level(d, st.cr_dc)
        self.chroma_ac(d, cr_n, Cr)
        if st.cb_count != 1:
            raise Fail(-1001)
        Cb[0] = self.one_bit_level(d, st.cb_dc)
        self.chroma_ac(d, cb_n, Cb)
        entry = ([((Y[o] + 128) & 255) - 128 for o in ORDER[:64]],
                 [((Cr[o] + 128) & 255) - 128 for o in ORDER[:15]],
                 [((Cb[o] + 128) & 255) - 128 for o in ORDER[:20]])
        self.cache_count += 1
        self.cache_write = 1 if self.cache_write >= 64999 else self.cache_write + 1
        self.cache[self.cache_write] = entry
        self.render(Y, Cb, Cr)

    @staticmethod
    def one_bit_level(d, c):
        if c == 0:
            if d.read(1) == 0:
                return 0
            return -1 if d.read(1) else 1
        u = d.read(1)
        return c + u if c > 0 else c - u

    @staticmethod
    def chroma_ac(d, count, block):
        if count == 0:
            return
        a = 0
        while True:
            sym = d.huffman()
            size, run = sym & 15, sym >> 4
            if size:
                a += run
                r = d.read(size)
                if not r >> (size - 1):
                    r -= (1 << size) - 1
                block[ORDER[a + 1]] = wrap(r)
                a += 1
            elif run == 15:
                a += 16
            else:
                return
            if a >= count:
                return


# ---------------------------------------------------------------- generator


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def unary(self, n, mx, rng):
        if n < mx:
            self.bits += [1] * (n - 1) + [0]
        else:
            self.bits += [1] * (mx - 1) + [rng.getrandbits(1)]

    def expand_dc(self, v):
        m = abs(v)
        if m == 0:
            self.put(0b00, 2)
        elif m == 1:
            self.put(0b010 | (v < 0), 3)
        elif m <= 3:
            self.put(0b10, 2)
            self.put(((m - 2) << 1) | (v < 0), 2)
        elif m <= 7:
            self.put(0b110, 3)
            self.put(((m - 4) << 1) | (v < 0), 3)
        else:
            n = (m + 24) // 8
            assert 4 <= n <= 39
            self.bits += [1] * (n - 1) + [0]
            self.put(((m + 24 - 8 * n) << 1) | (v < 0), 4)

    def tobytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def level(rng, big=295):
    r = rng.random()
    if r < 0.3:
        m = 0
    elif r < 0.55:
        m = 1
    elif r < 0.8:
        m = rng.randint(2, 7)
    elif r < 0.95:
        m = rng.randint(8, 60)
    else:
        m = rng.randint(61, big)
    return -m if m and rng.getrandbits(1) else m


class Gen:
    """Random MVS packets for a model decoder; `bad` is the chance of a
    deliberate coding error in a tile."""

    def __init__(self, rng, model, bad=0.0):
        self.rng, self.m, self.bad = rng, model, bad

    def err(self):
        return self.bad and self.rng.random() < self.bad

    # -- full update
    def full(self, fb, x, y, w, h, thresholds=None):
        rng, m = self.rng, self.m
        ctl, dat = BitWriter(), BitWriter()
        ctl.put(rng.getrandbits(1), 1)
        ntiles = ((w + 7) // 8) * ((h + 7) // 8) if w > 0 and h > 0 else 0
        last, count = m.last_cache, m.cache_count
        weights = [rng.random() + 0.05 for _ in range(8)]
        if rng.random() < 0.5:
            weights[5] += 3  # mostly DCT tiles, for the partial updates to refine
        done = 0
        while done < ntiles:
            kind = rng.choices(range(8), weights)[0]
            r = rng.random()
            if r < 0.5:
                extra = 0
            elif r < 0.85:
                extra = rng.randint(1, 15)
            elif r < 0.95:
                extra = rng.randint(16, 200)
            else:
                extra = rng.randint(200, 40000)
            length = min(extra + 1, ntiles - done)
            if r >= 0.95 and rng.random() < 0.7:
                extra = length - 1  # keep the long forms mostly short
            if kind == 7 and last + length > min(count, 64999) and not self.err():
                kind = 0
            self.run(ctl, kind, extra)
            for _ in range(length):
                if kind == 3:
                    self.mask(dat)
                elif kind == 4:
                    a, b = rng.getrandbits(1), rng.getrandbits(1)
                    dat.put(a * 2 + b, 2)
                    if a == 0 and b == 0:
                        self.colour(dat)
                    if a == 1:
                        if b == 0:
                            self.colour(dat)
                            self.colour(dat)
                        self.mask(dat)
                elif kind == 5:
                    self.dct(dat)
                elif kind == 6:
                    if rng.random() < 0.05 or self.err():
                        index = rng.choice([min(count, 64999) + 1, 65000, 65535,
                                            rng.randint(count + 1, 65535)]) if count < 65535 \
                            else 65535
                    else:
                        index = rng.randint(0, min(count, 64999))
                    dat.put(index, 16)
                    if index <= min(count, 64999):
                        last = index
                elif kind == 7:
                    if last + 1 <= min(count, 64999):
                        last += 1
            done += length
        dat.put(0x6D if rng.random() > 0.02 else rng.getrandbits(8), 8)
        control = ctl.tobytes()
        data = dat.tobytes()
        thr = thresholds or (self.threshold(), self.threshold())
        head = bytes([0, thr[0], thr[1]])
        offset = 6 + len(control)
        return head + offset.to_bytes(3, "big") + control + data

    def threshold(self):
        r = self.rng.random()
        if r < 0.05:
            return 0
        if r < 0.85:
            return self.rng.randint(1, 24)
        return self.rng.randint(25, 255)

    def run(self, ctl, kind, extra):
        rng = self.rng
        ctl.put(kind, 3)
        if extra == 0:
            ctl.put(0, 1)
            return
        ctl.put(1, 1)
        if extra <= 15:
            ctl.put(extra - 1, 4)
            return
        ctl.put(15, 4)
        e = extra - 16
        if e < 128 and rng.random() < 0.8:
            ctl.put(e, 8)
        elif e < 128 * 128 and rng.random() < 0.8:
            ctl.put(0x80 | (e & 0x7F), 8)
            ctl.put(e >> 7, 8)
        else:
            ctl.put(0x80 | (e & 0x7F), 8)
            ctl.put(0x80 | ((e >> 7) & 0x7F), 8)
            ctl.put(e >> 14, 8)

    def mask(self, dat):
        flags = self.rng.getrandbits(8)
        dat.put(flags, 8)
        for r in range(8):
            if not flags & (0x80 >> r):
                dat.put(self.rng.getrandbits(8), 8)

    def colour(self, dat):
        dat.put(self.rng.getrandbits(8), 8)
        dat.put(self.rng.getrandbits(6), 6)
        dat.put(self.rng.getrandbits(6), 6)

    def dct(self, dat):
        rng = self.rng
        if rng.random() < 0.1:
            dat.put(1, 1)
            return
        dat.put(0, 1)
        f = rng.getrandbits(2)
        dat.put(f, 2)
        if not f & 2:
            dat.expand_dc(level(rng))
            dat.expand_dc(level(rng))
        if self.err() and rng.random() < 0.3:
            dat.bits += [1] * 40
            return
        dat.expand_dc(max(-295, min(295, level(rng) * rng.choice([1, 1, 4]))))
        k = 1
        density = rng.random()
        while k < 64:
            r = rng.random()
            if self.err() and rng.random() < 0.1:
                dat.put(1, 1)
                dat.bits += [1] * (33 if k <= 5 else 19) + [rng.getrandbits(1)]
                return
            if r < 0.03 + (1 - density) * 0.1:
                dat.put(0b0010, 4)  # end of block
                return
            if r < 0.5 - density * 0.3:
                dat.put(0b000, 3)
                k += 1
            elif r < 0.6:
                dat.put(0b010 | rng.getrandbits(1), 3)
                k += 1
            elif r < 0.8:
                self.big(dat, k)
                k += 1
            else:
                dat.put(0b0011, 4)
                rr = rng.randrange(4)
                if rr == 3 and k + 6 >= 64:
                    rr = rng.randrange(3)
                dat.put(rr, 2)
                if rr < 3:
                    run = rr + 3
                else:
                    if k + 6 >= 64:
                        # Whether a 3-bit value is still read here is not
                        # settled; such a stream is flagged, not judged.
                        self.unsettled = True
                    run = 6
                    while True:
                        v = 7 if rng.random() < 0.35 else rng.randrange(7)
                        dat.put(v, 3)
                        run += v
                        if v != 7 or k + run >= 64:
                            break
                if k + run > 63:
                    return
                k += run

    def big(self, dat, k):
        rng = self.rng
        neg = rng.getrandbits(1)
        dat.put(1, 1)
        if k <= 5:
            m = rng.choice([rng.randint(2, 17), rng.randint(18, 249)])
            if m <= 17:
                n, rem = divmod(m + 2, 4)
                dat.unary(n, 34, rng)
                dat.put(rem << 1 | neg, 3)
            else:
                n, rem = divmod(m + 22, 8)
                dat.unary(n, 34, rng)
                dat.put(rem << 1 | neg, 4)
        else:
            m = rng.choice([rng.randint(2, 7), rng.randint(8, 143)])
            if m <= 3:
                dat.unary(1, 20, rng)
                dat.put((m - 2) << 1 | neg, 2)
            elif m <= 7:
                dat.unary(2, 20, rng)
                dat.put((m - 4) << 1 | neg, 3)
            else:
                n, rem = divmod(m + 16, 8)
                dat.unary(n, 20, rng)
                dat.put(rem << 1 | neg, 4)

    # -- partial update
    def refinable(self, st):
        return st.cr_count == 1 and st.cb_count == 1 and st.threshold >= 1

    def partial(self, fb, x, y, w, h, cr_n=None, cb_n=None):
        rng, m = self.rng, self.m
        cr_n = rng.choice([0, 1, 5, 14, 30, 64, 65, 200]) if cr_n is None else cr_n
        cb_n = rng.choice([0, 1, 5, 19, 30, 64, 65, 255]) if cb_n is None else cb_n
        bw = BitWriter()
        last, count = m.last_cache, m.cache_count
        weights = [rng.random() + 0.05 for _ in range(4)]
        for _, _, _, _, si in m.tiles(fb, x, y, w, h):
            st = m.states[si]
            kind = rng.choices(range(4), weights)[0]
            if self.refinable(st) and rng.random() < 0.6:
                kind = 1
            if kind == 1 and not self.refinable(st):
                if st.threshold == 0 and st.cr_count == 1:
                    kind = 0
                elif not self.err():
                    kind = 0
            bw.put(kind, 2)
            if kind == 1:
                self.refine(bw, st, min(cr_n, 64), min(cb_n, 64))
                if not self.refinable(st):
                    break
                count += 1
            elif kind == 3:
                if rng.random() < 0.5 and (last + 1 <= min(count, 64999) or self.err()):
                    bw.put(1, 1)
                    if last + 1 <= min(count, 64999):
                        last += 1
                else:
                    bw.put(0, 1)
                    if rng.random() < 0.05 or self.err():
                        index = rng.randint(min(count, 64999) + 1, 65535)
                    else:
                        index = rng.randint(0, min(count, 64999))
                    bw.put(index, 16)
                    if index <= min(count, 64999):
                        last = index
        end = b"mvs" if rng.random() > 0.03 else bytes(rng.getrandbits(8) for _ in range(3))
        for c in end:
            bw.put(c, 8)
        return bytes([1, cr_n, cb_n]) + bw.tobytes()

    def one_bit(self, bw, c):
        rng = self.rng
        if c == 0:
            v = rng.choice([0, 0, 1, -1])
            bw.put(0, 1) if v == 0 else bw.put(0b10 | (v < 0), 2)
        else:
            bw.put(rng.getrandbits(1), 1)

    def refine(self, bw, st, cr_n, cb_n):
        rng = self.rng
        n = rng.choice([1, rng.randint(1, 64), 64, rng.randint(1, 20)])
        bw.put(n - 1, 6)
        A = st.threshold
        for k in list(range(1, min(A, n))) + list(range(A, n) if A < n else []):
            fine = k < A
            c = s8(st.luma[k])
            if fine and A >= 15:
                self.one_bit(bw, c)
            elif c == 0:
                bw.expand_dc(level(rng))
            else:
                nb = 4 if (not fine and A < 15) else 3
                bw.put(rng.getrandbits(nb), nb)
        if st.cr_count != 1:
            return
        self.one_bit(bw, s8(st.cr_dc))
        self.chroma(bw, cr_n)
        if st.cb_count != 1:
            return
        self.one_bit(bw, s8(st.cb_dc))
        self.chroma(bw, cb_n)

    def chroma(self, bw, count):
        rng = self.rng
        if count == 0:
            return
        a = 0
        while True:
            r = rng.random()
            if r < 0.1:
                sym = 0
            elif r < 0.15:
                sym = 0xF0
            elif r < 0.16 and self.bad:
                bw.put(0xFFFF, 16)
                bw.put(rng.getrandbits(1), 1)
                return
            else:
                sym = rng.choice([0, 0, 0, 1, 2, rng.randrange(16)]) * 16 + rng.choice(
                    [1, 1, 2, 2, 3, 4, rng.randint(1, 10)])
            code, length = K5_CODES[sym]
            bw.put(code, length)
            size, run = sym & 15, sym >> 4
            if size:
                a += run
                bw.put(rng.getrandbits(size), size)
                a += 1
            elif run == 15:
                a += 16
            else:
                return
            if a >= count:
                return
