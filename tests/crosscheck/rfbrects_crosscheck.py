"""The VNC rectangle encodings (Raw, CopyRect, RRE, CoRRE, Hextile, Zlib,
ZlibHex, ZRLE) as FramebufferUpdate messages read by our client, against
the model in rfbrects_model.py: the result of every message and the
framebuffer after it (CRC-32 of the packed rows), then the final picture
byte for byte."""
import random
import struct
import zlib

import common
import rfbrects_model as m

FORMATS = {1: "555", 3: "565", 0: "RGBA", 2: "BGRA"}


def be16(v):
    return struct.pack(">H", v)


def header(x, y, w, h, enc):
    return struct.pack(">HHHHi", x, y, w, h, enc)


def message(*rects):
    return b"\x00\x00" + be16(len(rects)) + b"".join(rects)


def rle_length(n):
    n -= 1
    return b"\xff" * (n // 255) + bytes([n % 255])


class Server:
    """A server's side of one connection: its deflate streams and the
    pixels it picks from."""

    def __init__(self, rng, bits):
        self.rng, self.bits, self.bpp = rng, bits, bits // 8
        self.z = {}
        self.colours = [self.random_pixel() for _ in range(rng.randrange(2, 40))]

    def deflate(self, key, data, level=None):
        if key not in self.z:
            self.z[key] = zlib.compressobj(level if level is not None else self.rng.choice([1, 6, 9]))
        z = self.z[key]
        return z.compress(data) + z.flush(zlib.Z_SYNC_FLUSH)

    def random_pixel(self):
        return self.rng.randrange(1 << self.bits) if self.bits in (8, 16, 32) else self.rng.randrange(256)

    def pixel(self):
        if self.rng.random() < 0.8:
            return self.rng.choice(self.colours)
        return self.random_pixel()

    def pix(self, v=None):
        return (self.pixel() if v is None else v).to_bytes(self.bpp, "little")

    def pixels(self, n):
        return b"".join(self.pix() for _ in range(n))

    # --- encodings -------------------------------------------------------
    def raw(self, x, y, w, h):
        return header(x, y, w, h, m.RAW) + self.pixels(w * h)

    def copyrect(self, x, y, w, h, sx, sy):
        return header(x, y, w, h, m.COPYRECT) + be16(sx) + be16(sy)

    def rre(self, x, y, w, h, compact, n=None, fbw=64, fbh=64):
        rng = self.rng
        n = rng.randrange(0, 12) if n is None else n
        body = struct.pack(">I", n) + self.pix()
        for _ in range(n):
            if compact:
                sx, sy = rng.randrange(min(w + 4, 256)), rng.randrange(min(h + 4, 256))
                sw, sh = rng.randrange(0, min(w + 4, 256)), rng.randrange(0, min(h + 4, 256))
                body += self.pix() + bytes((sx, sy, sw, sh))
            else:
                sx, sy = rng.randrange(w + 8), rng.randrange(h + 8)
                sw, sh = rng.randrange(0, fbw), rng.randrange(0, fbh)
                body += self.pix() + struct.pack(">HHHH", sx, sy, sw, sh)
        return header(x, y, w, h, m.CORRE if compact else m.RRE) + body

    def hextile_body(self, tw, th, s):
        """Bits 1 to 4 of a tile: background, foreground, sub-rectangles."""
        rng = self.rng
        body = b""
        if s & 2:
            body += self.pix()
        if s & 4:
            body += self.pix()
        if s & 8:
            count = rng.choice([0, 1, 2, 5, 20, rng.randrange(256)])
            body += bytes([count])
            for _ in range(count):
                if s & 16:
                    body += self.pix()
                # Mostly inside the tile; some reach past it.
                if rng.random() < 0.85:
                    sx, sy = rng.randrange(tw), rng.randrange(th)
                    sw, sh = rng.randrange(1, tw - sx + 1), rng.randrange(1, th - sy + 1)
                else:
                    sx, sy, sw, sh = rng.randrange(16), rng.randrange(16), rng.randrange(1, 17), rng.randrange(1, 17)
                body += bytes([sx << 4 | sy, (sw - 1) << 4 | (sh - 1)])
        return body

    def tile_bits(self):
        rng = self.rng
        return rng.choice([0, 2, 2 | 4, 2 | 8, 2 | 4 | 8, 2 | 8 | 16, 8, 8 | 16, 4 | 8,
                           2 | 4 | 8 | 16, rng.randrange(0, 32) & ~1])

    def hextile(self, x, y, w, h):
        rng = self.rng
        out = header(x, y, w, h, m.HEXTILE)
        for tx, ty, tw, th in m.tiles(w, h, 16):
            if rng.random() < 0.2:
                s = 1 | rng.randrange(256) & ~1 if rng.random() < 0.3 else 1
                out += bytes([s]) + self.pixels(tw * th)
            else:
                s = self.tile_bits() | (rng.randrange(8) << 5 if rng.random() < 0.1 else 0)
                out += bytes([s]) + self.hextile_body(tw, th, s)
        return out

    def zlibhex(self, x, y, w, h):
        rng = self.rng
        out = header(x, y, w, h, m.ZLIBHEX)
        for tx, ty, tw, th in m.tiles(w, h, 16):
            kind = rng.randrange(5)
            if kind == 0:
                s = 1 | (rng.choice([0, 0x20, 0x40, 0x60]))
                out += bytes([s]) + self.pixels(tw * th)
            elif kind == 1:
                s = 0x20 | (0x40 if rng.random() < 0.3 else 0) | (rng.randrange(16) << 1 if rng.random() < 0.3 else 0)
                data = self.deflate("zh-raw", self.pixels(tw * th))
                out += bytes([s]) + be16(len(data)) + data
            elif kind == 2:
                s = 0x40 | self.tile_bits()
                data = self.deflate("zh-tile", self.hextile_body(tw, th, s))
                out += bytes([s]) + be16(len(data)) + data
            else:
                s = self.tile_bits()
                out += bytes([s]) + self.hextile_body(tw, th, s)
        return out

    def zlib_rect(self, x, y, w, h, extra=b""):
        data = self.deflate("zlib", self.pixels(w * h)) + extra
        return header(x, y, w, h, m.ZLIB) + struct.pack(">I", len(data)) + data

    def cpixel(self, size):
        v = self.pixel()
        return (v & 0xFFFFFF if size == 3 else v).to_bytes(size, "little")

    def zrle_tile(self, tw, th, size, overrun=False):
        rng = self.rng
        n = tw * th
        kind = rng.choice(["raw", "solid", "packed", "packed", "big", "rle", "prle", "prle"])
        if kind == "raw":
            return b"\x00" + b"".join(self.cpixel(size) for _ in range(n))
        if kind == "solid":
            return b"\x01" + self.cpixel(size)
        if kind in ("packed", "big"):
            s = rng.randrange(2, 17) if kind == "packed" else rng.randrange(17, 128)
            bits = 1 if s == 2 else 2 if s <= 4 else 4 if s <= 16 else 8
            body = bytes([s]) + b"".join(self.cpixel(size) for _ in range(s))
            # Now and then a tile with indices past its palette: refused.
            stray = rng.random() < 0.05
            for _ in range(th):
                acc, nbits, row = 0, 0, b""
                for _ in range(tw):
                    high = 1 << bits if stray and rng.random() < 0.05 else s
                    idx = rng.randrange(high)
                    acc, nbits = acc << bits | idx, nbits + bits
                    while nbits >= 8:
                        row += bytes([acc >> (nbits - 8) & 255])
                        nbits -= 8
                if nbits:
                    row += bytes([acc << (8 - nbits) & 255])
                body += row
            return body
        if kind == "rle":
            body, left = b"\x80", n
            while left:
                run = min(left, rng.choice([1, 2, 7, 255, 256, 257, 600, left]))
                body += self.cpixel(size) + rle_length(run)
                left -= run
            if overrun:
                body += self.cpixel(size) + rle_length(rng.randrange(1, 300))
            return body
        s = rng.randrange(129, 256)
        k = s - 128
        body = bytes([s]) + b"".join(self.cpixel(size) for _ in range(k))
        left = n
        stray = rng.random() < 0.05
        while left:
            if rng.random() < 0.4:
                high = 128 if stray and rng.random() < 0.05 else k
                body += bytes([rng.randrange(high)])
                left -= 1
            else:
                run = min(left, rng.choice([1, 2, 16, 255, 256, 511, left]))
                body += bytes([128 + rng.randrange(k)]) + rle_length(run)
                left -= run
        if overrun:
            body += bytes([128]) + rle_length(rng.randrange(2, 300))
        return body

    def zrle(self, x, y, w, h, cut_tiles=False, overrun=False):
        size = 3 if self.bits == 32 else 2 if self.bits == 16 else 1
        data = b""
        all_tiles = list(m.tiles(w, h, 64))
        for i, (tx, ty, tw, th) in enumerate(all_tiles):
            data += self.zrle_tile(tw, th, size, overrun and i == len(all_tiles) - 1)
        if cut_tiles:
            data = data[:self.rng.randrange(len(data))]
        z = self.deflate("zrle", data)
        return header(x, y, w, h, m.ZRLE) + struct.pack(">I", len(z)) + z


ENCODERS = ["raw", "copy", "rre", "corre", "hextile", "zlibhex", "zlib", "zrle"]


def random_rect(rng, fbw, fbh, big=False):
    if big or rng.random() < 0.15:
        w = rng.randrange(1, fbw + 1)
        h = rng.randrange(1, fbh + 1)
    else:
        w = rng.choice([1, 2, 15, 16, 17, 31, 33, rng.randrange(1, fbw + 1)])
        h = rng.choice([1, 2, 15, 16, 17, 31, 33, rng.randrange(1, fbh + 1)])
        w, h = min(w, fbw), min(h, fbh)
    return rng.randrange(fbw - w + 1), rng.randrange(fbh - h + 1), w, h


def random_rect_bytes(server, rng, enc, fbw, fbh):
    x, y, w, h = random_rect(rng, fbw, fbh, big=enc in ("zrle", "zlib"))
    if enc == "raw":
        return server.raw(x, y, w, h)
    if enc == "copy":
        return server.copyrect(x, y, w, h, rng.randrange(fbw - w + 1), rng.randrange(fbh - h + 1))
    if enc in ("rre", "corre"):
        return server.rre(x, y, w, h, enc == "corre", fbw=fbw, fbh=fbh)
    return getattr(server, {"hextile": "hextile", "zlibhex": "zlibhex", "zlib": "zlib_rect",
                            "zrle": "zrle"}[enc])(x, y, w, h)


class Record:
    def __init__(self, format16, format32, bits, w, h, what):
        self.format16, self.format32, self.bits, self.w, self.h = format16, format32, bits, w, h
        self.steps = []
        self.what = what

    def msg(self, data):
        self.steps.append(("M", data))

    def bytes(self):
        out = struct.pack(">BBBHH", self.format16, self.format32, self.bits, self.w, self.h)
        for kind, data in self.steps:
            if kind == "M":
                out += b"M" + struct.pack(">I", len(data)) + data
            else:
                out += kind.encode() + bytes([data])
        return out


def start_picture(fmt, w, h):
    n = w * h * m.BYTES[fmt]
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def alternatives_16(fb, fmt):
    """A 16-bit bitmap changed to the other 16-bit format: copied as the
    framebuffer is documented to do, or converted as ours does on purpose."""
    copied = fb.copy()
    copied.fmt = fmt
    converted = fb.copy()
    converted.fmt = fmt
    for k in range(fb.w * fb.h):
        v = fb.mem[2 * k] | fb.mem[2 * k + 1] << 8
        r, g, b = (v >> 10 & 31, v >> 5 & 31, v & 31) if fb.fmt == 1 else (v >> 11, v >> 5 & 63, v & 31)
        # Green gains its top bit as a new low bit, or loses its low bit.
        g = g << 1 | g >> 4 if fmt == 3 else g >> 1
        v = r << 11 | g << 5 | b if fmt == 3 else r << 10 | g << 5 | b
        converted.mem[2 * k:2 * k + 2] = v.to_bytes(2, "little")
    return [copied, converted]


def compare(rec, answer):
    """Runs the model over the record beside our answer."""
    what = rec.what
    if answer is None:
        common.check(False, f"{what}: the tool refused the record")
        return
    (done,) = struct.unpack(">H", answer[:2])
    got = [struct.unpack(">iBI", answer[2 + 9 * i:11 + 9 * i]) for i in range(done)]
    final = answer[2 + 9 * done:]
    bits = rec.bits
    fb = m.Framebuffer(rec.format16 if bits == 16 else rec.format32, rec.w, rec.h,
                       start_picture(rec.format16 if bits == 16 else rec.format32, rec.w, rec.h))
    st = m.Decoders()
    for i, (kind, data) in enumerate(rec.steps):
        where = f"{what}: step {i} ({kind})"
        if i >= done:
            common.check(False, f"{where}: our side stopped after {done} steps")
            return
        code, fmt, crc = got[i]
        if kind == "P":
            bits = data
            fb.set_format(rec.format16 if bits == 16 else rec.format32)
            common.check(code == 0 and fmt == fb.fmt and crc == zlib.crc32(fb.mem),
                         f"{where}: pixel format change differs")
            continue
        if kind == "B":
            if {fb.fmt, data} == {1, 3}:
                cands = alternatives_16(fb, data)
                match = [c for c in cands if zlib.crc32(c.mem) == crc]
                common.check(bool(match) and fmt == data, f"{where}: 16-bit format change differs")
                if match:
                    fb = match[0]
            else:
                fb.set_format(data)
                common.check(fmt == fb.fmt and crc == zlib.crc32(fb.mem),
                             f"{where}: format change differs")
            continue
        status, want, comparable = m.decode_message(st, fb, bits, data)
        same_picture = crc == zlib.crc32(fb.mem)
        if status == m.OK:
            common.check(code == 0, f"{where}: result {code}, want success")
            common.check(same_picture, f"{where}: pixels differ")
            if code != 0 or not same_picture:
                return
            continue
        if status == m.FAIL:
            common.check(code < 0, f"{where}: result {code}, want a failure")
            if want is not None and want in (m.BAD_BPP, m.BAD_FORMAT, m.Z_ERR, m.Z_BUF):
                common.check(code == want, f"{where}: result {code}, want {want}")
            if comparable and code < 0:
                common.check(same_picture, f"{where}: pixels before the failure differ")
        else:
            # Left to the implementation: a failure, or the clipped picture.
            if code == 0 and want == "clipped":
                common.check(same_picture, f"{where}: clipped pixels differ")
            else:
                common.check(code <= 0, f"{where}: result {code}")
        if status == m.CHOICE and what.startswith(("sound", "edges", "format")):
            print(f"note: {where}: left to the implementation ({code}, {want})")
        return
    common.check(done == len(rec.steps), f"{what}: ran {done} of {len(rec.steps)} steps")
    common.check(final == bytes(fb.mem), f"{what}: final picture differs")


COMBOS = [(3, 0, 16), (1, 0, 16), (3, 0, 32), (3, 2, 32), (3, 0, 8), (3, 2, 8)]
SIZES = [(67, 45), (130, 70), (16, 16), (1, 1), (65, 64), (33, 17)]


def main():
    rng = random.Random(16120)
    records = []

    # Sound sequences: every encoding, one server per connection, so the
    # zlib streams, Hextile colours and the ZRLE palette carry over.
    for i in range(90):
        f16, f32, bits = COMBOS[i % len(COMBOS)]
        fbw, fbh = SIZES[i // len(COMBOS) % len(SIZES)]
        rec = Record(f16, f32, bits, fbw, fbh, f"sound {i} ({bits} bpp {fbw}x{fbh})")
        server = Server(rng, bits)
        encs = [ENCODERS[i % len(ENCODERS)]] * 3 + rng.sample(ENCODERS, 3)
        for _ in range(rng.randrange(4, 10)):
            n = 1 if rng.random() < 0.7 else rng.randrange(2, 4)
            rec.msg(message(*[random_rect_bytes(server, rng, rng.choice(encs), fbw, fbh)
                              for _ in range(n)]))
        records.append(rec)

    # Whole-size tiles and their edges.
    for bits, f16, f32 in [(32, 3, 0), (16, 1, 0), (8, 3, 2), (32, 3, 2), (16, 3, 0)]:
        rec = Record(f16, f32, bits, 130, 70, f"edges {bits} bpp")
        server = Server(rng, bits)
        for w, h in [(65, 64), (64, 64), (130, 70), (17, 17), (16, 1), (1, 16), (129, 65)]:
            rec.msg(message(server.zrle(0, 0, w, h)))
            rec.msg(message(server.hextile(1, 0, min(w, 129), h)))
            rec.msg(message(server.zlibhex(0, 1, w, min(h, 69))))
            rec.msg(message(server.zlib_rect(0, 0, w, h)))
        records.append(rec)

    # Format changes between messages: 16 <-> 32 bits, 5-5-5 <-> 5-6-5.
    for i in range(8):
        f16, f32 = [1, 3][i % 2], [0, 2][i // 2 % 2]
        rec = Record(f16, f32, 16, 33, 17, f"format change {i}")
        server = Server(rng, 16)
        rec.msg(message(server.raw(0, 0, 33, 17)))
        rec.steps.append(("B", 3 if f16 == 1 else 1))
        rec.msg(message(server.hextile(0, 0, 20, 17)))
        rec.steps.append(("P", 32))
        server32 = Server(rng, 32)
        rec.msg(message(server32.zrle(1, 1, 30, 15), server32.raw(0, 0, 3, 3)))
        rec.steps.append(("P", 8))
        server8 = Server(rng, 8)
        rec.msg(message(server8.rre(2, 2, 10, 10, False, fbw=33, fbh=17)))
        rec.steps.append(("P", 16))
        rec.msg(message(server.zlib_rect(0, 0, 33, 17)))
        records.append(rec)

    def single(bits, w, h, what, *msgs, f16=3, f32=0):
        rec = Record(f16, f32, bits, w, h, what)
        for msg in msgs:
            rec.msg(msg)
        records.append(rec)

    # Fixed edge cases, each over a fresh connection.
    for bits in (8, 16, 32):
        bp = bits // 8
        s = Server(rng, bits)
        single(bits, 20, 20, f"rre none {bits}", message(s.rre(2, 3, 5, 6, False, n=0)))
        single(bits, 20, 20, f"corre none {bits}", message(s.rre(2, 3, 5, 6, True, n=0)))
        single(bits, 40, 40, f"rre 5000 {bits}", message(s.rre(0, 0, 40, 40, False, n=5000, fbw=40, fbh=40)))
        # A huge count with no records: a failure, not an allocation.
        single(bits, 20, 20, f"rre huge count {bits}",
               message(header(0, 0, 4, 4, m.RRE) + b"\xff\xff\xff\xff" + s.pix() + s.pix() + b"\0" * 8))
        single(bits, 20, 20, f"corre huge count {bits}",
               message(header(0, 0, 4, 4, m.CORRE) + b"\xff\xff\xff\xff" + s.pix()))
        # Hextile: subencoding 0 first (the starting background), then
        # colours carried across tiles, rectangles and messages.
        t = header(0, 0, 17, 17, m.HEXTILE)
        t += b"\x00" + b"\x02" + s.pix() + b"\x18\x02" + s.pix() + b"\x11\x00" + s.pix() + b"\x00\x33"
        t += b"\x08\x01\x00\x00"
        single(bits, 20, 20, f"hextile colours {bits}", message(t),
               message(header(3, 3, 2, 2, m.HEXTILE) + b"\x08\x01\x10\x11"))
        # A raw tile with every other bit set reads only the pixels; so does
        # a ZlibHex one with the compressed bits set too.
        single(bits, 20, 20, f"hextile raw bits {bits}",
               message(header(1, 1, 3, 2, m.HEXTILE) + b"\xff" + s.pixels(6)))
        single(bits, 20, 20, f"zlibhex raw first {bits}",
               message(header(1, 1, 3, 2, m.ZLIBHEX) + b"\x61" + s.pixels(6)))
        # CopyRect: a scroll by one line both ways, sideways, and an empty one.
        single(bits, 20, 20, f"copyrect scroll {bits}", message(s.raw(0, 0, 20, 20)),
               message(s.copyrect(0, 1, 20, 19, 0, 0)), message(s.copyrect(0, 0, 20, 19, 0, 1)),
               message(s.copyrect(2, 0, 18, 20, 0, 0)), message(s.copyrect(0, 0, 0, 0, 5, 5)))
        # Zlib: trailing empty sync blocks are drained; a stream that stops
        # short leaves the rows below (8 bits: a failure).
        s = Server(rng, bits)
        single(bits, 20, 20, f"zlib trailing sync {bits}",
               message(s.zlib_rect(0, 0, 10, 5, extra=b"\x00\x00\x00\xff\xff")),
               message(s.zlib_rect(5, 5, 10, 5)))
        z = zlib.compressobj()
        part = z.compress(s.pixels(10 * 3)) + z.flush(zlib.Z_SYNC_FLUSH)
        single(bits, 20, 20, f"zlib short {bits}",
               message(header(0, 0, 10, 5, m.ZLIB) + struct.pack(">I", len(part)) + part))
        z = zlib.compressobj()
        part = z.compress(s.pixels(10 * 2 + 4)) + z.flush(zlib.Z_SYNC_FLUSH)
        single(bits, 20, 20, f"zlib mid-row {bits}",
               message(header(3, 2, 10, 5, m.ZLIB) + struct.pack(">I", len(part)) + part))
        # Zlib: more pixels than the rectangle holds; a finished stream; bad data.
        z = zlib.compressobj()
        more = z.compress(s.pixels(10 * 6)) + z.flush(zlib.Z_SYNC_FLUSH)
        single(bits, 20, 20, f"zlib excess {bits}",
               message(header(0, 0, 10, 5, m.ZLIB) + struct.pack(">I", len(more)) + more))
        done = zlib.compress(s.pixels(4))
        single(bits, 20, 20, f"zlib finished {bits}",
               message(header(0, 0, 4, 1, m.ZLIB) + struct.pack(">I", len(done)) + done))
        single(bits, 20, 20, f"zlib bad {bits}",
               message(header(0, 0, 4, 1, m.ZLIB) + b"\0\0\0\x06\x78\x9c\xff\xff\xff\xff"))
        # ZRLE: no data, bad data, a finished stream, tiles short of data,
        # a run past its tile.
        single(bits, 20, 20, f"zrle empty {bits}", message(header(0, 0, 4, 4, m.ZRLE) + b"\0\0\0\0"))
        single(bits, 20, 20, f"zrle bad {bits}",
               message(header(0, 0, 4, 4, m.ZRLE) + b"\0\0\0\x06\x78\x9c\xff\xff\xff\xff"))
        fin = zlib.compress(b"\x01" + s.cpixel(3 if bits == 32 else bp))
        single(bits, 20, 20, f"zrle finished {bits}",
               message(header(0, 0, 4, 4, m.ZRLE) + struct.pack(">I", len(fin)) + fin))
        for k in range(4):
            s = Server(rng, bits)
            single(bits, 70, 70, f"zrle short tiles {bits}/{k}", message(s.zrle(0, 0, 70, 70, cut_tiles=True)))
            s = Server(rng, bits)
            single(bits, 70, 70, f"zrle overrun {bits}/{k}", message(s.zrle(0, 0, 70, 70, overrun=True)))
        # ZlibHex: a compressed raw tile short of pixels, an empty one, a
        # compressed tile body short of its sub-rectangles.
        z = zlib.compressobj()
        short = z.compress(s.pixels(3)) + z.flush(zlib.Z_SYNC_FLUSH)
        single(bits, 20, 20, f"zlibhex short raw {bits}",
               message(header(0, 0, 4, 4, m.ZLIBHEX) + b"\x20" + be16(len(short)) + short))
        single(bits, 20, 20, f"zlibhex empty {bits}", message(header(0, 0, 4, 4, m.ZLIBHEX) + b"\x40\x00\x00"))
        z = zlib.compressobj()
        body = z.compress(s.pix() + b"\x05") + z.flush(zlib.Z_SYNC_FLUSH)
        single(bits, 20, 20, f"zlibhex short body {bits}",
               message(header(0, 0, 4, 4, m.ZLIBHEX) + b"\x4a" + be16(len(body)) + body))
        # Rectangles past the framebuffer's edge, and a CopyRect source past it.
        for enc in ENCODERS:
            s = Server(rng, bits)
            r = random_rect_bytes(s, rng, enc, 20, 20)
            r = struct.pack(">HH", 15, 18) + r[4:] if enc != "copy" else header(5, 5, 10, 10, 1) + be16(15) + be16(0)
            single(bits, 20, 20, f"outside {enc} {bits}", message(s.raw(0, 0, 20, 20)), message(r))

    # An encoding the client does not know, and a 16-bit pixel format over
    # 5-5-5 with ZRLE's conversion.
    single(32, 8, 8, "unknown encoding", message(header(0, 0, 1, 1, 3) + b"\0" * 4))
    s = Server(rng, 16)
    single(16, 70, 70, "zrle 555", message(s.zrle(0, 0, 70, 70)), message(s.zrle(3, 5, 60, 60)), f16=1)

    # Cut and flipped: every sound record's last message, cut short or with
    # a byte changed.
    sound = [r for r in records if r.what.startswith("sound")]
    for i, base in enumerate(sound[:60]):
        for kind in ("cut", "flip"):
            rec = Record(base.format16, base.format32, base.bits, base.w, base.h, f"{kind} {i}")
            rec.steps = list(base.steps)
            last = rec.steps[-1][1]
            if kind == "cut":
                last = last[:rng.randrange(len(last))]
            else:
                pos = rng.randrange(4, len(last))
                last = last[:pos] + bytes([last[pos] ^ (1 << rng.randrange(8))]) + last[pos + 1:]
            rec.steps[-1] = ("M", last)
            records.append(rec)

    answers = common.batch("rfb-rects", payloads=[r.bytes() for r in records])
    common.check(len(answers) == len(records), "rfb-rects batch ran")
    for rec, answer in zip(records, answers):
        compare(rec, answer)
    common.finish()


main()
