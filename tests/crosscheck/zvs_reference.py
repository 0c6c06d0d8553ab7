"""A plain Python model of the ZVS tile decoder, for the cross-check.

Keeps track of what a stream leaves undefined: pixels nobody drew and
coefficients nobody set are None, and a packet whose outcome depends on
undefined state (or on a choice left to the decoder) answers UNDEFINED.
"""
import copy

UNDEFINED = "undefined"   # outcome left to the decoder
TABLE_FAIL = "table"      # some negative code, not fixed

CACHE_SIZE = 50000

# ---------------------------------------------------------------------------
# 16-bit arithmetic of the kernels


def wrap(v):
    return ((v + 0x8000) & 0xFFFF) - 0x8000


def sat(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def mulhi(a, c):
    return (a * c) >> 16


def rot(a, c):
    return sat(a + mulhi(a, c))


C0, C1, C2, C3, C4, C5, C6 = -29126, -11044, -19195, 25080, -4988, 12785, -1259
K0, K1, K2, K3, K4, K5 = 8192, 18734, -22554, -14942, 26345, 32


def transform(x):
    x0, x1, x2, x3, x4, x5, x6, x7 = x
    a = sat(x3 - x5)
    b = sat(x3 + x5)
    a2 = rot(a, C2)
    b2 = rot(b, C2)
    e = sat(x7 - a2)
    f = sat(x7 + a2)
    g = sat(x1 - b2)
    h = sat(x1 + b2)
    o0 = wrap(rot(h, C6) + mulhi(f, C5))
    o1 = wrap(rot(f, C6) - mulhi(h, C5))
    o2 = sat(rot(g, C1) - rot(e, C0))
    o3 = sat(rot(g, C0) + rot(e, C1))
    p = sat(x0 - x4)
    q = sat(x4 + x0)
    p2 = rot(p, C2)
    q2 = rot(q, C2)
    r0 = sat(rot(x2, C4) + mulhi(x6, C3))
    r1 = sat(rot(x6, C4) - mulhi(x2, C3))
    e0 = sat(q2 + r0)
    e3 = sat(q2 - r0)
    e1 = sat(p2 + r1)
    e2 = sat(p2 - r1)
    return [sat(e0 + o0), sat(e2 + o2), sat(e1 + o3), sat(e3 - o1),
            sat(e3 + o1), sat(e1 - o3), sat(e2 - o2), sat(e0 - o0)]


def inverse_dct(quant, coefficients):
    d = [wrap(coefficients[i] * (quant[i] & 0xFFFF)) for i in range(64)]
    a = [transform([d[8 * k + u] for k in range(8)]) for u in range(8)]
    b = [transform([a[u][y] for u in range(8)]) for y in range(8)]
    return [b[i % 8][i // 8] for i in range(64)]


def colour(ys, cbs, crs, bgra):
    """64 pixels, each as its 4 bytes in memory order."""
    out = []
    for y, cb, cr in zip(ys, cbs, crs):
        y2 = wrap(y + K0)
        r = sat(sat(cr + y2) + mulhi(cr, K4))
        g = sat(sat(mulhi(cb, K2) + y2) + sat(mulhi(cr, K1) - cr))
        b = sat(sat(cb + y2) + sat(mulhi(cb, K3) + cb))
        r, g, b = (min(255, max(0, sat(v + K5) >> 6)) for v in (r, g, b))
        out.append(bytes((b, g, r, 255)) if bgra else bytes((r, g, b, 255)))
    return out


# ---------------------------------------------------------------------------
# Tables

ZIGZAG = [0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6, 13,
          20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58,
          51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63]
ZIGZAG += [63] * 16   # positions 64 to 79

QUANT_LUMA = [16, 11, 10, 16, 24, 40, 51, 61,
              12, 12, 14, 19, 26, 58, 60, 55,
              14, 13, 16, 24, 40, 57, 69, 56,
              14, 17, 22, 29, 51, 87, 80, 62,
              18, 22, 37, 56, 68, 109, 103, 77,
              24, 35, 55, 64, 81, 104, 113, 92,
              49, 64, 78, 87, 103, 121, 120, 101,
              72, 92, 95, 98, 112, 100, 103, 99]
QUANT_CHROMA = [17, 18, 24, 47, 99, 99, 99, 99,
                18, 21, 26, 66, 99, 99, 99, 99,
                24, 26, 56, 99, 99, 99, 99, 99,
                47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32


def quant_table(factor, base):
    out = []
    for b in base:
        v = (factor * (b // 2)) & 0xFFFFFFFF
        v = 16 if v < 17 else 16384 if v > 16384 else v
        out.append(2 * v)
    return out


def _counts(lengths):
    return [0] + list(lengths)


STD_DC_LUMA = (_counts([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]), list(range(12)))
STD_DC_CHROMA = (_counts([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0]), list(range(12)))
STD_AC_LUMA = (_counts([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]), [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA])
STD_AC_CHROMA = (_counts([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77]), [
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
    0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18,
    0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4,
    0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA])
# Order of the tables in a packet, and whether each is a DC table.
STANDARD_TABLES = [STD_DC_LUMA, STD_AC_LUMA, STD_DC_CHROMA, STD_AC_CHROMA]
IS_DC = [True, False, True, False]


class TableError(Exception):
    pass


def canonical_codes(counts):
    """(lengths, codes) of a table, or TableError with the check that failed."""
    lengths = []
    for k in range(1, 17):
        for _ in range(counts[k]):
            lengths.append(k)
            if len(lengths) > 256:
                raise TableError(1)
    codes, code, p = [], 0, 0
    if lengths:
        si = lengths[0]
        while p < len(lengths):
            while p < len(lengths) and lengths[p] == si:
                codes.append(code)
                code += 1
                p += 1
            if code >= 1 << si:
                raise TableError(2)
            code <<= 1
            si += 1
    return lengths, codes


class HuffTable:
    def __init__(self, counts, symbols, is_dc):
        lengths, codes = canonical_codes(counts)
        total = len(lengths)
        if total > len(symbols):
            raise UndefinedOutcome("table refers to symbol bytes the packet did not carry")
        self.symbols = list(symbols)
        self.max_code = [None] + [-1] * 16 + [0xFFFFF]
        self.value_offset = [0] * 17
        p = 0
        for k in range(1, 17):
            if counts[k]:
                self.value_offset[k] = p - codes[p]
                p += counts[k]
                self.max_code[k] = codes[p - 1]
        self.look_length = [0] * 256
        self.look_symbol = [0] * 256
        for i in range(total):
            k = lengths[i]
            if k <= 8:
                base = codes[i] << (8 - k)
                for v in range(base, base + (1 << (8 - k))):
                    self.look_length[v] = k
                    self.look_symbol[v] = symbols[i]
        if is_dc and any(s > 15 for s in symbols[:total]):
            raise TableError(3)
        # For the encoder: every (code, length), and symbol -> (code, length).
        self.codes = list(zip(codes, lengths))
        self.encode = {}
        for i in range(total):
            self.encode.setdefault(symbols[i], (codes[i], lengths[i]))


# ---------------------------------------------------------------------------
# Bit reader


class Failure(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class UndefinedOutcome(Exception):
    pass


class BitReader:
    """Two readings of the reader's bounds. The plain one: a read fails when
    the last byte it takes is missing. With end_quirk: a read that stops
    inside the current byte also needs the byte after it."""

    def __init__(self, data, end_quirk=False):
        self.data = data
        self.index = 0
        self.left = 8
        self.end_quirk = end_quirk

    def _check(self, n):
        # The current byte is always taken, so a read of 0 bits at the very
        # end fails with -10 as well.
        pos = self.index * 8 + 8 - self.left
        touched = (pos + n - 1) // 8 - self.index + 1 if n > 0 else 1
        if self.index + touched > len(self.data):
            raise Failure(-10)
        if self.end_quirk and n < self.left and self.index + 1 >= len(self.data):
            raise Failure(-10)
        if n <= 0:
            raise Failure(-1)

    def read(self, n):
        self._check(n)
        v = 0
        for _ in range(n):
            bit = self.data[self.index] >> (self.left - 1) & 1
            v = v << 1 | bit
            self.left -= 1
            if self.left == 0:
                self.index += 1
                self.left = 8
        return v

    def peek(self, n):
        index, left = self.index, self.left
        v = self.read(n)
        self.index, self.left = index, left
        return v


def decode_symbol(reader, table):
    look = reader.peek(8)
    if table.look_length[look]:
        reader.read(table.look_length[look])
        return table.look_symbol[look]
    code, length = reader.read(9), 9
    while code > table.max_code[length]:
        code = code * 2 + reader.read(1)
        length += 1
    if length == 17:
        return 0
    return table.symbols[table.value_offset[length] + code]


def extend(v, s):
    return v - (1 << s) + 1 if v < 1 << (s - 1) else v


def decode_dc(reader, table, block, base):
    s = decode_symbol(reader, table)
    block[base] = 0 if s == 0 else extend(reader.read(s), s)


def decode_ac(reader, table, block, base, start, end):
    if start >= end:
        return
    p = start
    while True:
        s = decode_symbol(reader, table)
        pending = 0
        while s == 0xF0:
            pending += 16
            s = decode_symbol(reader, table)
        if s == 0:
            for q in range(p, end):
                block[base + ZIGZAG[q]] = 0
            return
        run, size = pending + (s >> 4), s & 15
        for _ in range(run):
            if p > 79:
                raise UndefinedOutcome("run beyond position 79")
            block[base + ZIGZAG[p]] = 0
            p += 1
        v = reader.read(size)
        if p > 79:
            raise UndefinedOutcome("coefficient beyond position 79")
        block[base + ZIGZAG[p]] = extend(v, size)
        p += 1
        if p >= end:
            return


# ---------------------------------------------------------------------------
# Decoder


class Record:
    __slots__ = ("type", "coefficients", "cache_index", "end_position")

    def __init__(self):
        self.type = None
        self.coefficients = None   # 192 values, or None while undefined
        self.cache_index = None
        self.end_position = None


class Decoder:
    def __init__(self, width, height, bgra, draw=True, end_quirk=False):
        self.width, self.height, self.bgra = width, height, bgra
        self.end_quirk = end_quirk
        self.draw_pixels = draw
        self.tiles_x, self.tiles_y = (width + 7) // 8, (height + 7) // 8
        self.records = [Record() for _ in range(self.tiles_x * self.tiles_y)]
        self.pixels = [None] * (width * height)   # 4 bytes each, or None
        self.quant_factor = 0
        self.quant = None                          # (luma, chroma) once defined
        self.tables = [HuffTable(c, s, dc) for (c, s), dc in zip(STANDARD_TABLES, IS_DC)]
        self.tables_defined = True
        self.cache = {}                            # slot -> (coefficients, end position)
        self.write_position = 0
        self.cache_count = 0

    # -- packet ---------------------------------------------------------------

    def decode(self, packet):
        """0, a negative code, TABLE_FAIL or UNDEFINED."""
        reader = BitReader(packet, self.end_quirk)
        self.finished_rects = []   # (x, y, width, height) of this packet's rectangles
        try:
            tables_flag, quant_flag, reset_flag = reader.read(1), reader.read(1), reader.read(1)
            if tables_flag:
                self.read_tables(reader)
            if quant_flag:
                self.set_quant_factor(reader.read(6))
            if reset_flag:
                self.write_position = 0
                self.cache_count = 0
            while True:
                if reader.read(2) == 2:
                    return 0
                x = reader.read(13) * 8
                y = reader.read(13) * 8
                w = reader.read(16)
                h = reader.read(16)
                band = reader.read(6) + 1
                self.decode_rect(reader, x, y, w, h, band)
                self.finished_rects.append((x, y, w, h))
        except Failure as e:
            return e.code
        except UndefinedOutcome:
            return UNDEFINED

    def read_tables(self, reader):
        self.tables_defined = False
        raw = []
        for _ in range(4):
            counts = [reader.read(8) for _ in range(17)]
            symbols = [reader.read(8) for _ in range(162)]
            raw.append((counts, symbols))
        try:
            self.tables = [HuffTable(c, s, dc) for (c, s), dc in zip(raw, IS_DC)]
        except TableError:
            raise Failure(TABLE_FAIL)
        self.tables_defined = True

    def set_quant_factor(self, f):
        old = self.quant_factor
        if f == old:
            return
        self.quant = (quant_table(f, QUANT_LUMA), quant_table(f, QUANT_CHROMA))
        if old != 0 and old < f:
            k = 1
            while (f >> k) > old:
                k += 1
            for rec in self.records:
                if rec.type in (7, 8) and rec.coefficients is not None:
                    rec.coefficients = [(abs(c) >> k) * (1 if c >= 0 else -1)
                                        for c in rec.coefficients]
                elif rec.type is None:
                    rec.coefficients = None
        self.quant_factor = f

    # -- rectangle ------------------------------------------------------------

    def record_at(self, tx, ty):
        cx, cy = tx // 8, ty // 8
        if cx >= self.tiles_x or cy >= self.tiles_y:
            raise UndefinedOutcome("tile outside the picture's grid")
        return self.records[cy * self.tiles_x + cx]

    def decode_rect(self, reader, x, y, w, h, band):
        if w and h and (x // 8 + (w + 7) // 8 > self.tiles_x
                        or y // 8 + (h + 7) // 8 > self.tiles_y):
            raise UndefinedOutcome("rectangle off the picture's tile grid")
        skip = 0
        r = 0
        while 8 * r < h:
            c = 0
            while 8 * c < w:
                tx, ty = x + 8 * c, y + 8 * r
                tw, th = min(8, w - 8 * c), min(8, h - 8 * r)
                rec = self.record_at(tx, ty)
                if skip:
                    skip -= 1
                else:
                    skip = self.decode_tile(reader, rec, tx, ty, tw, th, band)
                c += 1
            r += 1

    def decode_tile(self, reader, rec, tx, ty, tw, th, band):
        """Decodes one tile; answers the new skip counter."""
        kind = reader.read(4)
        if kind > 10:
            raise Failure(-1)
        if kind in (0, 1, 2):
            if kind == 0:
                rgb = (0, 0, 0)
            elif kind == 1:
                rgb = (255, 255, 255)
            else:
                rgb = (reader.read(8), reader.read(8), reader.read(8))
            self.fill(tx, ty, tw, th, self.pixel(rgb))
        elif kind in (3, 4):
            if kind == 3:
                colours = (self.pixel((0, 0, 0)), self.pixel((255, 255, 255)))
            else:
                c0 = self.pixel(tuple(reader.read(8) for _ in range(3)))
                c1 = self.pixel(tuple(reader.read(8) for _ in range(3)))
                colours = (c0, c1)
            mask = [reader.read(8) for _ in range(8)]
            self.store(tx, ty, tw, th, [colours[mask[k // 8] >> (k % 8) & 1] for k in range(64)])
        elif kind in (5, 6):
            if (tx if kind == 5 else ty) < 8:
                raise Failure(-1)
            sx, sy = (tx - 8, ty) if kind == 5 else (tx, ty - 8)
            src = self.record_at(sx, sy)
            for field in Record.__slots__:
                setattr(rec, field, copy.copy(getattr(src, field)))
            self.copy_block(sx, sy, tx, ty)
            return 0
        elif kind == 7:
            self.dct_tile(reader, rec, tx, ty, tw, th, band)
        elif kind == 8:
            index = reader.read(16)
            if index >= min(self.cache_count, CACHE_SIZE):
                raise Failure(-1)
            coefficients, end = self.cache[index]
            rec.cache_index = index
            rec.end_position = end
            rec.coefficients = copy.copy(coefficients)
            self.draw(rec.coefficients, tx, ty, tw, th)
        elif kind == 9:
            if rec.cache_index is None or rec.cache_index not in self.cache:
                raise UndefinedOutcome("cache sync on an undefined entry")
            rec.end_position = self.cache[rec.cache_index][1]
            return 0
        elif kind == 10:
            return (reader.read(16) - 1) & 0xFFFF
        rec.type = kind
        return 0

    def dct_tile(self, reader, rec, tx, ty, tw, th, band):
        reset, write_back = reader.read(1), reader.read(1)
        if reset:
            work, start, end = [0] * 192, 1, band
        else:
            if rec.end_position is None:
                raise UndefinedOutcome("refinement of an undefined record")
            known = rec.coefficients is not None
            work = list(rec.coefficients) if known else [0] * 192
            start, end = rec.end_position, rec.end_position + band
        end = min(end, 64)
        rec.end_position = end
        if not self.tables_defined:
            raise UndefinedOutcome("Huffman tables undefined after a failed packet")
        for comp in range(3):
            dc_table = self.tables[0 if comp == 0 else 2]
            ac_table = self.tables[1 if comp == 0 else 3]
            if reset:
                decode_dc(reader, dc_table, work, 64 * comp)
            if end >= 2:
                decode_ac(reader, ac_table, work, 64 * comp, start, end)
        if not reset and not known:
            work = None
        rec.coefficients = copy.copy(work)
        if reset:
            self.cache[self.write_position] = (copy.copy(work), end)
            if self.cache_count <= CACHE_SIZE - 1:
                self.cache_count += 1
            last = self.write_position >= CACHE_SIZE - 1
            self.write_position = 0 if last else self.write_position + 1
        if write_back:
            if rec.cache_index is None:
                raise UndefinedOutcome("write-back to an undefined cache index")
            self.cache[rec.cache_index] = (copy.copy(work), end)
        self.draw(work, tx, ty, tw, th)

    # -- pixels ---------------------------------------------------------------

    def pixel(self, rgb):
        r, g, b = rgb
        return bytes((b, g, r, 255)) if self.bgra else bytes((r, g, b, 255))

    def fill(self, tx, ty, tw, th, value):
        for i in range(th):
            for j in range(tw):
                if tx + j < self.width and ty + i < self.height:
                    self.pixels[(ty + i) * self.width + tx + j] = value

    def store(self, tx, ty, tw, th, block):
        for i in range(th):
            for j in range(tw):
                if tx + j < self.width and ty + i < self.height:
                    self.pixels[(ty + i) * self.width + tx + j] = block[8 * i + j]

    def copy_block(self, sx, sy, tx, ty):
        # The whole 8x8 block, also where the rectangle cuts the tile short,
        # kept inside the picture.
        for i in range(8):
            for j in range(8):
                if tx + j < self.width and ty + i < self.height:
                    self.pixels[(ty + i) * self.width + tx + j] = \
                        self.pixels[(sy + i) * self.width + sx + j]

    def draw(self, coefficients, tx, ty, tw, th):
        if not self.draw_pixels:
            return
        if coefficients is None or self.quant is None:
            self.store(tx, ty, tw, th, [None] * 64)
            return
        luma, chroma = self.quant
        ys = inverse_dct(luma, coefficients[0:64])
        cbs = inverse_dct(chroma, coefficients[64:128])
        crs = inverse_dct(chroma, coefficients[128:192])
        self.store(tx, ty, tw, th, colour(ys, cbs, crs, self.bgra))


def self_test():
    # Known answers of the format.
    q = [32] * 64
    assert inverse_dct(q, [32] + [0] * 63) == [511] * 64
    assert inverse_dct(q, [-32] + [0] * 63) == [-513] * 64
    assert colour([0] * 64, [0] * 64, [0] * 64, False)[0] == bytes((128, 128, 128, 255))
    assert colour([511], [0], [0], False)[0] == bytes((136, 136, 136, 255))
    assert colour([0], [0], [30000], False)[0] == bytes((255, 0, 128, 255))
    assert colour([30000], [0], [0], False)[0] == bytes((0, 0, 0, 255))
    assert wrap(1000 * 100) == -31072
    s = inverse_dct(q, [0, 5] + [0] * 62)
    assert all(len(set(s[8 * r:8 * r + 8])) == 1 for r in range(8)) and len(set(s)) > 1
    assert max(quant_table(63, QUANT_LUMA)) == 7560 and min(quant_table(1, QUANT_LUMA)) == 32
    assert quant_table(0, QUANT_CHROMA) == [32] * 64
    valid_ac = {0x00, 0xF0} | {r << 4 | s for r in range(16) for s in range(1, 11)}
    for counts, symbols in STANDARD_TABLES:
        assert sum(counts[1:]) == len(symbols)
    assert set(STD_AC_LUMA[1]) == valid_ac and set(STD_AC_CHROMA[1]) == valid_ac
    t = HuffTable(*STD_DC_LUMA, True)
    assert t.encode[0] == (0, 2) and t.encode[1] == (2, 3)
    for bad, dc in (([0] * 15 + [2, 255], False), ([0, 2] + [0] * 15, False)):
        try:
            HuffTable(bad, list(range(256)), dc)
            raise AssertionError("accepted a bad table")
        except TableError:
            pass
    try:
        HuffTable([0, 0, 1] + [0] * 14, [16], True)
        raise AssertionError("accepted DC symbol 16")
    except TableError:
        pass
    HuffTable([0, 0, 1] + [0] * 14, [16], False)


if __name__ == "__main__":
    self_test()
    print("ok")
