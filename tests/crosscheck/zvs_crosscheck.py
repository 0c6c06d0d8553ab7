"""The ZVS tile decoder against zvs_reference.py: generated streams of every
tile kind, Huffman tables and quantisation changes, on odd picture sizes and
both 32-bit pixel orders, plus truncated, bit-flipped and malformed packets.
Pictures are compared pixel for pixel after every packet (pixels the stream
leaves undefined are skipped), results by their code (a refused Huffman
table by its sign only). The kernels are also compared one block at a time
on extreme inputs, for every kernel set the build has."""
import random
import struct
import sys

from common import batch, check, finish
import zvs_reference as ref

rng = random.Random(20261216)
ref.self_test()


class BitWriter:
    """Bits first to last: the whole bytes so far, then fewer than eight
    bits kept as a number (the first highest)."""

    def __init__(self):
        self.whole = bytearray()
        self.value = 0
        self.count = 0

    def put(self, value, n):
        """The low n bits of value, highest first."""
        value = self.value << n | value & ((1 << n) - 1)
        count = self.count + n
        if count >= 8:
            left = count % 8
            self.whole += (value >> left).to_bytes(count // 8, "big")
            value &= (1 << left) - 1
            count = left
        self.value, self.count = value, count

    def extend(self, other):
        if self.count:
            self.put(int.from_bytes(other.whole, "big"), 8 * len(other.whole))
        else:
            self.whole += other.whole
        self.put(other.value, other.count)

    def bytes(self, pad=0):
        """The bits padded with zeros to whole bytes, then pad zero bytes."""
        last = bytes([self.value << (8 - self.count)]) if self.count else b""
        return bytes(self.whole) + last + bytes(pad)


# ---------------------------------------------------------------------------
# Huffman tables to send

AC_SYMBOLS = [0x00, 0xF0] + [r << 4 | s for r in range(16) for s in range(1, 16)]


def with_lengths(symbols, pick_length):
    """counts and symbol bytes of a valid table giving each symbol a length."""
    lengths = [pick_length() for _ in symbols]
    while sum(1 << (16 - n) for n in lengths) >= 1 << 16:   # the all-ones code stays free
        i = rng.randrange(len(lengths))
        if lengths[i] < 16:
            lengths[i] += 1
    order = sorted(range(len(symbols)), key=lambda i: (lengths[i], rng.random()))
    counts = [rng.randrange(256)] + [0] * 16
    for n in lengths:
        counts[n] += 1
    return counts, [symbols[i] for i in order]


def random_table(dc, extra=()):
    if dc:
        symbols = rng.sample(range(16), rng.randint(1, 16))
    else:
        symbols = [0x00, 0x01] + rng.sample(AC_SYMBOLS[2:], rng.randint(0, 158))
        symbols = list(dict.fromkeys(symbols + list(extra)))
    style = rng.choice(["short", "long", "mixed"])
    lo, hi = {"short": (1, 8), "long": (9, 16), "mixed": (1, 16)}[style]
    return with_lengths(symbols, lambda: rng.randint(lo, hi))


def wire_table(counts, symbols):
    filler = [rng.randrange(256) for _ in range(162 - len(symbols))]
    return bytes(counts) + bytes(symbols + filler)


def bad_table(kind):
    """A table every decoder must refuse: 1 too many codes, 2 a full code
    space, 3 a DC symbol above 15 (for a DC slot only)."""
    if kind == 1:
        counts = [0] * 17
        for _ in range(257 + rng.randrange(40)):
            counts[rng.randint(9, 16)] += 1
        if max(counts) > 255:
            counts = [0] * 15 + [2, 255]
        return counts, list(range(162))
    if kind == 2:
        n = rng.randint(1, 8)
        counts = [0] * 17
        counts[n] = 1 << n   # every code of length n: the last is all ones
        if n == 8:
            counts[8] = 255
            counts[7] = 1     # 1/128 + 255/256 > 1
        if rng.random() < 0.5:
            counts = [0, 3] + [0] * 15
        symbols = [rng.randrange(12) for _ in range(162)]
        return counts, symbols
    counts, symbols = random_table(True)
    symbols[rng.randrange(len(symbols))] = rng.randint(16, 255)
    return counts, symbols


# ---------------------------------------------------------------------------
# Stream generator


class Gen:
    def __init__(self, width, height, bgra, errors):
        self.width, self.height = width, height
        self.shadow = ref.Decoder(width, height, bgra, draw=False)
        self.errors = errors          # chance of a deliberate fault per packet
        self.force_tables = False
        self.size0_symbols = False    # the AC tables hold a size-0 symbol

    def bad_code(self, table, w):
        """17 bits no code starts: decoded as symbol 0."""
        for _ in range(8):
            v = rng.getrandbits(17)
            if all(v >> (17 - n) != c for c, n in table.codes):
                w.put(v, 17)
                return
        w.put((1 << 17) - 1, 17)

    def symbol(self, table, s, w):
        code, n = table.encode[s]
        w.put(code, n)

    def dc(self, table, w):
        if rng.random() < 0.02:
            self.bad_code(table, w)
            return
        s = rng.choice(sorted(table.encode))
        self.symbol(table, s, w)
        if s:
            w.put(rng.getrandbits(s), s)

    def ac(self, table, start, end, w, fault):
        syms = table.encode
        coef = [s for s in syms if s & 15]
        p = start
        eob_chance = rng.choice([0.02, 0.1, 0.3])
        while p < end:
            x = rng.random()
            if fault == "size0":
                zeros = [s for s in syms if s & 15 == 0 and s not in (0, 0xF0)]
                if zeros:
                    self.symbol(table, rng.choice(zeros), w)
                    return True
            if fault == "past79" and 0xF0 in syms:
                for _ in range(5):
                    self.symbol(table, 0xF0, w)
                self.symbol(table, rng.choice(coef), w)
                w.put(0, 15)
                return True
            if x < 0.01:
                self.bad_code(table, w)
                return False
            if 0 in syms and x < eob_chance:
                self.symbol(table, 0, w)
                return False
            zrl = 0
            if 0xF0 in syms and rng.random() < 0.08:
                if 0 in syms and rng.random() < 0.3:
                    # Sixteen-zero symbols before an end of block write
                    # nothing, however many there are.
                    for _ in range(rng.randint(1, 6)):
                        self.symbol(table, 0xF0, w)
                    self.symbol(table, 0, w)
                    return False
                zrl = rng.randint(1, (79 - p) // 16)
                for _ in range(zrl):
                    self.symbol(table, 0xF0, w)
            room = 79 - p - 16 * zrl
            choices = [s for s in coef if s >> 4 <= room]
            if rng.random() < 0.7:
                small = [s for s in choices if s & 15 <= 4 and s >> 4 <= 3]
                choices = small or choices
            s = rng.choice(choices)
            self.symbol(table, s, w)
            w.put(rng.getrandbits(s & 15), s & 15)
            p += 16 * zrl + (s >> 4) + 1
        return False

    def tile(self, rec, tx, ty, band, fault):
        """Bits of one tile, and the skip count it sets (or None when the
        tile is a deliberate fault)."""
        sh = self.shadow
        w = BitWriter()
        kinds = [0, 1, 2, 2, 3, 4, 4, 7, 7, 7, 7, 7, 10]
        if tx >= 8:
            kinds += [5, 5]
        if ty >= 8:
            kinds += [6, 6]
        if rec.end_position is not None:
            kinds += [7, 7, 7]
        if sh.cache_count:
            kinds += [8, 8, 8]
        if rec.cache_index is not None and rec.cache_index in sh.cache:
            kinds += [9, 9, 9]
        if fault:
            faults = ["type", "index"]
            if tx < 8:
                faults.append("left")
            if ty < 8:
                faults.append("above")
            if self.size0_symbols:
                faults += ["size0", "size0"]
            faults.append("past79")
            fault = rng.choice(faults)
            if fault == "type":
                w.put(rng.randint(11, 15), 4)
                return w, None
            if fault in ("left", "above"):
                w.put(5 if fault == "left" else 6, 4)
                return w, None
            if fault == "index":
                w.put(8, 4)
                w.put(min(0xFFFF, sh.cache_count + rng.choice([0, 0, 1, 500, 70000])), 16)
                return w, None
            kind = 7
        else:
            kind = rng.choice(kinds)
        w.put(kind, 4)
        if kind == 2:
            w.put(rng.getrandbits(24), 24)
        elif kind == 3:
            w.put(rng.getrandbits(64), 64)
        elif kind == 4:
            w.put(rng.getrandbits(48 + 64), 48 + 64)
        elif kind == 7:
            refine = rec.end_position is not None and not fault and rng.random() < 0.5
            reset = 0 if refine else 1
            write_back = int(rec.cache_index is not None and rng.random() < 0.25)
            w.put(reset, 1)
            w.put(write_back, 1)
            start, end = (1, band) if reset else (rec.end_position, rec.end_position + band)
            end = min(end, 64)
            faulty = False
            for comp in range(3):
                dct = sh.tables[0 if comp == 0 else 2]
                act = sh.tables[1 if comp == 0 else 3]
                if reset:
                    self.dc(dct, w)
                if end >= 2:
                    faulty = self.ac(act, start, end, w, fault if comp == 2 else None) or faulty
            if faulty:
                return w, None
        elif kind == 8:
            n = sh.cache_count
            index = rng.choice([0, n - 1, rng.randrange(n), max(0, n - 1 - rng.randrange(4))])
            w.put(index, 16)
        elif kind == 10:
            w.put(rng.choice([1, 1, 2, 3, rng.randint(1, 40), 0, 65535]), 16)
        return w, 0

    def packet(self, first, last):
        sh = self.shadow
        w = BitWriter()
        fault = rng.random() < self.errors
        fault_at = rng.choice(["tables", "tile", "tile"]) if fault else None
        tables = (self.force_tables or rng.random() < (0.5 if first else 0.08)
                  or fault_at == "tables")
        quant = rng.random() < (0.9 if first else 0.15)
        reset = rng.random() < 0.06
        w.put(int(tables), 1)
        w.put(int(quant), 1)
        w.put(int(reset), 1)
        self.force_tables = False
        if tables:
            raw = []
            bad_index, bad_kind = None, rng.randint(1, 3)
            if fault_at == "tables":
                bad_index = rng.choice([0, 2]) if bad_kind == 3 else rng.randrange(4)
            for i in range(4):
                dc = ref.IS_DC[i]
                if i == bad_index:
                    counts, symbols = bad_table(bad_kind)
                    if not dc and rng.random() < 0.5:
                        counts, symbols = random_table(False)
                        symbols[0] = 16 if symbols[0] == 0 else symbols[0]
                        bad_index = None   # symbol 16 is fine in an AC table
                elif rng.random() < 0.3:
                    counts, symbols = ref.STANDARD_TABLES[i]
                else:
                    extra = []
                    if not dc and rng.random() < 0.2:   # a size-0 symbol: decoding it fails
                        extra = [rng.choice([0x10, 0x30, 0xE0])]
                    counts, symbols = random_table(dc, extra)
                raw.append((counts, symbols))
                for b in wire_table(counts, symbols[:162]):
                    w.put(b, 8)
            if bad_index is not None:
                self.force_tables = True
                return self.finish(w, last, junk=True)
            sh.tables = [ref.HuffTable(c, s, dc) for (c, s), dc in zip(raw, ref.IS_DC)]
            self.size0_symbols = any(s & 15 == 0 and s not in (0, 0xF0)
                                     for t in (sh.tables[1], sh.tables[3]) for s in t.encode)
        if quant:
            old = sh.quant_factor
            f = rng.choice([rng.randint(0, 63), rng.randint(1, 63), old, min(63, old * 2 + 1),
                            min(63, old + 1), max(0, old - 1), 63])
            w.put(f, 6)
            sh.set_quant_factor(f)
        if reset:
            sh.write_position = 0
            sh.cache_count = 0
        tile_fault = fault_at == "tile"
        for _ in range(rng.choice([0, 1, 1, 2, 3, 4])):
            w.put(rng.choice([0, 1, 3]), 2)
            x, width = self.span(sh.tiles_x, self.width)
            y, height = self.span(sh.tiles_y, self.height)
            band = rng.choice([1, 2, 3, 5, 10, 16, 63, 64, rng.randint(1, 64)])
            w.put(x, 13)
            w.put(y, 13)
            w.put(width, 16)
            w.put(height, 16)
            w.put(band - 1, 6)
            tiles = [(c, r) for r in range((height + 7) // 8) for c in range((width + 7) // 8)]
            fault_tile = rng.randrange(len(tiles)) if tile_fault and tiles else None
            skip = 0
            for i, (c, r) in enumerate(tiles):
                tx, ty = 8 * (x + c), 8 * (y + r)
                rec = sh.record_at(tx, ty)
                if skip:
                    skip -= 1
                    continue
                tw, th = min(8, width - 8 * c), min(8, height - 8 * r)
                bits, status = self.tile(rec, tx, ty, band, i == fault_tile)
                w.extend(bits)
                reader = ref.BitReader(bits.bytes(8))
                try:
                    skip = sh.decode_tile(reader, rec, tx, ty, tw, th, band)
                except (ref.Failure, ref.UndefinedOutcome):
                    assert status is None, "generated a tile the model refuses"
                    return self.finish(w, last, junk=True)
                assert status is not None, "a deliberate fault went through"
        w.put(2, 2)
        return self.finish(w, last)

    def span(self, tiles, pixels):
        """Start tile and pixel length of a rectangle inside the tile grid."""
        if tiles == 0 or rng.random() < 0.05:
            return (rng.randrange(tiles) if tiles else 0), 0
        start = rng.randrange(tiles)
        count = rng.randint(1, min(tiles - start, rng.choice([1, 2, 4, tiles])))
        length = 8 * (count - 1) + rng.randint(1, 8)
        if rng.random() < 0.3:   # stop at the picture's edge
            length = min(8 * count, pixels - 8 * start)
        return start, length

    def finish(self, w, last, junk=False):
        # Without a spare byte, codes near the end lack their 8-bit look-ahead
        # (and the end marker may end inside the last byte: see BitReader).
        data = w.bytes(rng.choice([0, 1]) if last else 1)
        if junk or rng.random() < 0.1:
            data += bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 6)))
        return data


SIZES = [(1, 1), (8, 8), (7, 9), (9, 7), (16, 16), (17, 23), (64, 8), (8, 64), (33, 1),
         (1, 33), (24, 40), (70, 50), (130, 9), (0, 0), (5, 0)]


def make_stream(errors, mutate):
    if rng.random() < 0.3:
        width, height = rng.choice(SIZES)
    elif rng.random() < 0.7:   # small: tiles are drawn over and refined often
        width, height = rng.randint(1, 33), rng.randint(1, 33)
    else:
        width, height = rng.randint(1, 72), rng.randint(1, 72)
    bgra = rng.random() < 0.5
    gen = Gen(width, height, bgra, errors)
    n = rng.randint(1, 10)
    packets = [gen.packet(i == 0, i == n - 1) for i in range(n)]
    if mutate and packets:
        k = rng.randrange(len(packets))
        p = bytearray(packets[k])
        if rng.random() < 0.6 or not p:
            p = p[:rng.randrange(len(p) + 1)]
        else:
            for _ in range(rng.randint(1, 3)):
                p[rng.randrange(len(p))] ^= 1 << rng.randrange(8)
        packets[k] = bytes(p)
    return width, height, bgra, packets


def encode_stream(width, height, bgra, packets):
    out = struct.pack(">HHBH", width, height, 2 if bgra else 0, len(packets))
    for p in packets:
        out += struct.pack(">I", len(p)) + p
    return out


def model_answers(width, height, bgra, packets):
    """Per packet: (result, pixels, dirty rectangle) until the first outcome
    that is undefined or that the two readings of the bit reader's bounds
    answer differently."""
    plain = ref.Decoder(width, height, bgra)
    quirk = ref.Decoder(width, height, bgra, end_quirk=True)
    answers = []
    for p in packets:
        result = plain.decode(p)
        if result == ref.UNDEFINED or quirk.decode(p) != result or quirk.pixels != plain.pixels:
            break
        answers.append((result, list(plain.pixels), dirty_rect(plain, width, height)))
    return answers


def dirty_rect(model, width, height):
    """The union of the packet's finished rectangles, clipped to the
    picture; None where an empty rectangle makes the union a matter of
    taste."""
    rects = model.finished_rects
    if any(w == 0 or h == 0 for _, _, w, h in rects):
        return None
    if not rects:
        return (0, 0, 0, 0)
    x0, y0 = min(r[0] for r in rects), min(r[1] for r in rects)
    x1 = min(width, max(r[0] + r[2] for r in rects))
    y1 = min(height, max(r[1] + r[3] for r in rects))
    return (x0, y0, x1 - x0, y1 - y0)


def compare(name, width, height, packets, answers, ours):
    size = 20 + width * height * 4
    if ours is None or len(ours) != len(packets) * size:
        check(False, f"{name}: no answer or a short one from the tool")
        return
    for k, (result, pixels, dirty) in enumerate(answers):
        chunk = ours[k * size:(k + 1) * size]
        code, *our_dirty = struct.unpack(">5i", chunk[:20])
        if result == ref.TABLE_FAIL:
            ok = code < 0
        else:
            ok = code == result
        if not ok:
            check(False, f"{name}: packet {k} answered {code}, the model {result}")
            return
        if dirty is not None and tuple(our_dirty) != dirty:
            check(False, f"{name}: packet {k} dirty rectangle {our_dirty}, the model's {dirty}")
            return
        bad = [i for i, px in enumerate(pixels)
               if px is not None and chunk[20 + 4 * i:24 + 4 * i] != px]
        if bad:
            i = bad[0]
            check(False, f"{name}: packet {k}: {len(bad)} pixels differ, first at "
                         f"({i % width}, {i // width}): ours {chunk[20 + 4 * i:24 + 4 * i].hex()}"
                         f" model {pixels[i].hex()}")
            return
    check(True, name)


def run_streams(label, count, errors, mutate):
    streams = [make_stream(errors, mutate) for _ in range(count)]
    answers = [model_answers(*s) for s in streams]
    results = batch("zvs", payloads=[encode_stream(*s) for s in streams])
    if len(results) != len(streams):
        check(False, f"{label}: the tool failed")
        return
    for n, (s, a, ours) in enumerate(zip(streams, answers, results)):
        compare(f"{label} #{n} {s[0]}x{s[1]}", s[0], s[1], s[3], a, ours)


def ring_stream():
    """Enough DC-only tiles to wrap the 50,000-entry cache, then cached
    tiles on both sides of the write position, and a cache reset. Answers
    the stream and a model in the state the filling packets leave."""
    width, height = 2048, 200
    luma_dc, chroma_dc = (ref.HuffTable(*ref.STANDARD_TABLES[i], True) for i in (0, 2))

    def values(k):
        return (k * 37) % 1001 - 500, (k * 11) % 201 - 100, (k * 7) % 301 - 150

    def dc(w, table, value):
        size = value.bit_length() if value >= 0 else (-value).bit_length()
        code, n = table.encode[size]
        w.put(code, n)
        if size:
            w.put(value if value >= 0 else value + (1 << size) - 1, size)

    def header(w, quant=None, reset=False):
        w.put(0, 1)
        w.put(quant is not None, 1)
        w.put(reset, 1)
        if quant is not None:
            w.put(quant, 6)

    def rect(w, x, y, wd, ht, band=1):
        w.put(0, 2)
        for v, n in ((x, 13), (y, 13), (wd, 16), (ht, 16), (band - 1, 6)):
            w.put(v, n)

    def dct_tile(w, k):
        w.put(7, 4)
        w.put(1, 1)
        w.put(0, 1)
        y, cb, cr = values(k)
        dc(w, luma_dc, y)
        dc(w, chroma_dc, cb)
        dc(w, chroma_dc, cr)

    def cached(w, index):
        w.put(8, 4)
        w.put(index, 16)

    # Decoding the 51,200 filling tiles in the model would take seconds:
    # the model starts from the cache they leave instead.
    model = ref.Decoder(width, height, False)
    quant = rng.randint(1, 63)
    model.set_quant_factor(quant)
    packets, stored = [], 0
    while stored <= 51000:
        w = BitWriter()
        header(w, quant=quant if not packets else None)
        rect(w, 0, 0, width, height)
        for _ in range(width * height // 64):
            dct_tile(w, stored)
            stored += 1
        w.put(2, 2)
        packets.append(w.bytes(1))
    prepared = len(packets)
    position = stored % ref.CACHE_SIZE
    model.write_position, model.cache_count = position, ref.CACHE_SIZE
    # The ring has wrapped: slots below the write position hold the newest
    # blocks, the rest the older ones; 50,000 is past the end.
    indices = (0, 1, position - 1, position, position + 1, 49999, rng.randrange(50000), 7)
    for index in indices:
        k = index + ref.CACHE_SIZE if index + ref.CACHE_SIZE < stored else index
        y, cb, cr = values(k)
        model.cache[index] = ([y] + [0] * 63 + [cb] + [0] * 63 + [cr] + [0] * 63, 1)
    w = BitWriter()
    header(w)
    rect(w, 0, 0, 64, 8)
    for index in indices:
        cached(w, index)
    rect(w, 0, 8, 8, 8)
    cached(w, 50000)
    w.put(2, 2)
    packets.append(w.bytes(1))
    # After a reset nothing is addressable until a reset DCT tile is stored.
    w = BitWriter()
    header(w, reset=True)
    rect(w, 0, 16, 8, 8)
    cached(w, 0)
    w.put(2, 2)
    packets.append(w.bytes(1))
    w = BitWriter()
    header(w)
    rect(w, 0, 16, 24, 8)
    dct_tile(w, 12345)
    cached(w, 0)
    cached(w, 1)
    w.put(2, 2)
    packets.append(w.bytes(1))
    return width, height, prepared, packets, model


def run_ring():
    width, height, prepared, packets, model = ring_stream()
    rows = 24   # the rows the last packets draw
    answers = [(0, None)] * prepared
    for p in packets[prepared:]:
        answers.append((model.decode(p), model.pixels[:rows * width]))
    check([a for a, _ in answers[prepared:]] == [-1, -1, -1], "ring: the model's own answers")
    ours = batch("zvs", payloads=[encode_stream(width, height, False, packets)])
    size = 20 + width * height * 4
    if len(ours) != 1 or len(ours[0]) != len(packets) * size:
        check(False, "ring: no answer from the tool")
        return
    for k, (result, pixels) in enumerate(answers):
        chunk = ours[0][k * size:(k + 1) * size]
        (code,) = struct.unpack(">i", chunk[:4])
        ok = code == result and (pixels is None or all(
            px is None or chunk[20 + 4 * i:24 + 4 * i] == px for i, px in enumerate(pixels)))
        check(ok, f"ring: packet {k} answered {code}, the model {result}")


def kernel_cases():
    """Blocks for the kernels alone: quantisation table, coefficients,
    and three sample planes for the colour conversion."""
    cases = []
    extremes = [-32768, -32767, -16385, -1, 0, 1, 16384, 32767]
    for n in range(300):
        style = n % 4
        if style == 0:
            coef = [rng.choice(extremes) for _ in range(64)]
            quant = [rng.choice([1, 2, 32, 7560, 32768, 65535]) for _ in range(64)]
        elif style == 1:
            coef = [rng.randint(-32768, 32767) for _ in range(64)]
            quant = [rng.randint(0, 65535) for _ in range(64)]
        elif style == 2:
            coef = [0] * 64
            for _ in range(rng.randint(1, 4)):
                coef[rng.randrange(64)] = rng.randint(-2000, 2000)
            base = rng.choice([ref.QUANT_LUMA, ref.QUANT_CHROMA])
            quant = ref.quant_table(rng.randint(0, 63), base)
        else:
            coef = [rng.randint(-40, 40) for _ in range(64)]
            quant = [rng.randint(16, 400) for _ in range(64)]
        planes = [rng.choice([rng.randint(-32768, 32767), rng.choice(extremes),
                              rng.randint(-9000, 9000)]) for _ in range(192)]
        cases.append((quant, coef, planes))
    return cases


def run_kernels(kernel_sets):
    cases = kernel_cases()
    for kernels in kernel_sets:
        payloads = [struct.pack(">B64H64h192h", kernels, *q, *c, *p) for q, c, p in cases]
        results = batch("zvs-kernels", payloads=payloads)
        if kernels and results and all(r is None for r in results):
            print("no SSE2 kernels in this build", file=sys.stderr)
            continue
        if len(results) != len(cases):
            check(False, f"kernels {kernels}: the tool failed")
            continue
        bad = 0
        for (q, c, p), ours in zip(cases, results):
            samples = ref.inverse_dct(q, c)
            rgba = b"".join(ref.colour(p[0:64], p[64:128], p[128:192], False))
            bgra = b"".join(ref.colour(p[0:64], p[64:128], p[128:192], True))
            want = struct.pack(">64h", *samples) + rgba + bgra
            if ours != want:
                bad += 1
                if bad == 1:
                    got = struct.unpack(">64h", ours[:128]) if ours and len(ours) >= 128 else None
                    print("first kernel difference:", q[:4], c[:4], got and got[:8],
                          samples[:8], file=sys.stderr)
        check(bad == 0, f"kernels {kernels}: {bad} of {len(cases)} blocks differ")


run_kernels([0, 1])
run_ring()
run_streams("valid", 70, 0.0, False)
run_streams("faults", 45, 0.35, False)
run_streams("mutated", 50, 0.1, True)
finish()
