"""The Apple zlib rectangles (1000 mono, 1001 grey, 1002 16-bit) drawn by
our decoder and by a model written here, compared byte for byte over the
whole framebuffer."""
import random
import struct
import zlib

import common

OK, BUF_ERROR, STREAM_END, FAIL = 0, -131, -103, -130
RGBA, RGB555, BGRA, RGB565 = 0, 1, 2, 3
BYTES = {RGBA: 4, RGB555: 2, BGRA: 4, RGB565: 2}


class Framebuffer:
    def __init__(self, fmt, w, h):
        self.fmt, self.w, self.h, self.bpp = fmt, w, h, BYTES[fmt]
        # The start pattern the tool writes: byte i of the packed rows.
        self.mem = bytearray((i * 7 + 3) & 0xFF for i in range(w * h * self.bpp))

    def put(self, x, y, value):
        off = (y * self.w + x) * self.bpp
        self.mem[off:off + self.bpp] = value.to_bytes(self.bpp, "little")


class Stream:
    """One zlib stream for the life of a decoder. A step answers zlib's
    code: OK after progress, BUF_ERROR without, STREAM_END at the end,
    FAIL on bad data (the stream stays broken)."""

    def __init__(self):
        self.d = zlib.decompressobj()
        self.broken = False

    def step(self, data, room):
        if self.broken or self.d.eof:
            return FAIL if self.broken else STREAM_END, b"", data
        try:
            out = self.d.decompress(data, room)
        except zlib.error:
            self.broken = True
            return FAIL, b"", b""
        if self.d.eof:
            return STREAM_END, out, self.d.unused_data
        rest = self.d.unconsumed_tail
        if not out and len(rest) == len(data):
            return BUF_ERROR, out, rest
        return OK, out, rest


def grey(fmt, v):
    if fmt == RGB565:
        return (v * 2) << 11 | (v * 4) << 5 | v * 2
    if fmt == RGB555:
        return (v * 2) << 10 | (v * 2) << 5 | v * 2
    g = v * 16
    return 0xFF000000 | g << 16 | g << 8 | g


def mono(fmt, bit):
    if fmt in (RGB565, RGB555):
        return (0xFFFF if fmt == RGB565 else 0x7FFF) if bit else 0
    return 0xFFFFFFFF if bit else 0xFF000000


def decode(decoders, fb, rect, src):
    """One rectangle: the compressed length, the bytes, the picture. src is
    [stream bytes, position]; answers the result (None: not comparable)."""
    x, y, w, h, enc = rect
    data, pos = src
    if pos + 4 > len(data):
        return STREAM_END
    (length,) = struct.unpack(">I", data[pos:pos + 4])
    payload = data[pos + 4:pos + 4 + length]
    src[1] = pos + 4 + length
    if len(payload) < length:
        return STREAM_END
    stream = decoders.setdefault(enc, Stream())
    if enc in (1000, 1001):
        per_row = (w + 7) // 8 if enc == 1000 else (w + 1) // 2
        r, out, _ = stream.step(payload, per_row * h)
        if r != OK:
            return FAIL
        if len(out) < per_row * h:
            return None  # what the buffer held before would be drawn
        for j in range(h):
            row = out[j * per_row:(j + 1) * per_row]
            for i in range(w):
                if enc == 1000:
                    fb.put(x + i, y + j, mono(fb.fmt, row[i // 8] >> (7 - i % 8) & 1))
                else:
                    fb.put(x + i, y + j, grey(fb.fmt, row[i // 2] >> (4 - 4 * (i % 2)) & 15))
        return OK
    # 1002: each row inflated into the 5-6-5 bitmap, then turned from the
    # wire's big-endian 5-5-5 into 5-6-5 in place.
    rest = payload
    for j in range(h):
        r, out, rest = stream.step(rest, w * 2)
        off = ((y + j) * fb.w + x) * 2
        fb.mem[off:off + len(out)] = out
        if r != OK:
            return None  # the row is converted from what it held: not compared
        for i in range(w):
            p = off + 2 * i
            v = fb.mem[p] << 8 | fb.mem[p + 1]
            fb.mem[p:p + 2] = ((v >> 10 & 31) << 11 | (v >> 5 & 31) << 6 | v & 31).to_bytes(2, "little")
    return OK


def record(fmt, w, h, rects, stream):
    out = struct.pack(">BHHH", fmt, w, h, len(rects))
    for x, y, rw, rh, enc in rects:
        out += struct.pack(">HHHHI", x, y, rw, rh, enc)
    return out + stream


def expected(fmt, w, h, rects, stream):
    fb = Framebuffer(fmt, w, h)
    decoders, src, results = {}, [stream, 0], []
    for rect in rects:
        r = decode(decoders, fb, rect, src)
        results.append(r)
        if r is None or r != OK:
            break
    return results, bytes(fb.mem)


class Server:
    """The server's side: one deflate stream per encoding."""

    def __init__(self, rng):
        self.rng = rng
        self.z = {}

    def rect(self, enc, w, h):
        per_row = {1000: (w + 7) // 8, 1001: (w + 1) // 2, 1002: 2 * w}[enc]
        raw = bytes(self.rng.choice([0, 0xFF, self.rng.randrange(256)]) for _ in range(per_row * h))
        z = self.z.setdefault(enc, zlib.compressobj(self.rng.choice([1, 6, 9])))
        body = z.compress(raw) + z.flush(zlib.Z_SYNC_FLUSH)
        return struct.pack(">I", len(body)) + body


def main():
    rng = random.Random(1000)
    records, wants = [], []

    def add(fmt, w, h, rects, stream):
        records.append(record(fmt, w, h, rects, stream))
        wants.append(expected(fmt, w, h, rects, stream))

    # Sound updates: several rectangles of the three encodings, each encoding
    # one deflate stream across its rectangles.
    for i in range(60):
        w, h = rng.choice([(1, 1), (9, 3), (17, 5), (40, 30), (64, 64), (123, 7)])
        encs = [1000, 1001] + ([1002] if i % 3 == 0 else [])
        fmt = RGB565 if i % 3 == 0 else rng.choice([RGBA, BGRA, RGB565, RGB555])
        if fmt == RGB555:
            encs = [1000, 1001]
        server, rects, stream = Server(rng), [], b""
        for _ in range(rng.randrange(1, 7)):
            enc = rng.choice(encs)
            rw, rh = rng.randrange(1, w + 1), rng.randrange(1, h + 1)
            x, y = rng.randrange(0, w - rw + 1), rng.randrange(0, h - rh + 1)
            rects.append((x, y, rw, rh, enc))
            stream += server.rect(enc, rw, rh)
        add(fmt, w, h, rects, stream)

    # Refusals: cut-short data, bad zlib data, an ended zlib stream, no data.
    for i in range(30):
        enc = [1000, 1001, 1002][i % 3]
        fmt = RGB565 if enc == 1002 else rng.choice([RGBA, RGB565])
        server = Server(rng)
        good = server.rect(enc, 8, 4)
        kind = i // 3 % 5
        if kind == 0:
            second = server.rect(enc, 8, 4)
            stream = good + second[:rng.randrange(0, len(second))]
        elif kind == 1:
            stream = good + struct.pack(">I", 6) + b"\xff\x00\xff\x00\xff\x00"
        elif kind == 2:
            # A finished zlib stream: its end is not a sound step.
            room = {1000: 4, 1001: 16, 1002: 16}[enc]
            body = zlib.compress(bytes(room))
            stream = struct.pack(">I", len(body)) + body
        elif kind == 3:
            stream = good + struct.pack(">I", 0)
        else:
            stream = good + server.rect(enc, 8, 4)[:3]
        add(fmt, 16, 8, [(0, 0, 8, 4, enc), (8, 4, 8, 4, enc)], stream)

    # A rectangle followed by more compressed data than it holds.
    excess = set()
    for enc in (1000, 1001):
        server = Server(rng)
        body = server.rect(enc, 8, 8)
        length = struct.unpack(">I", body[:4])[0]
        excess.add(len(records))
        add(RGBA, 16, 8, [(0, 0, 8, 4, enc), (8, 4, 8, 4, enc)],
            struct.pack(">I", length) + body[4:] + server.rect(enc, 8, 4))

    answers = common.batch("apple-zlib", payloads=records)
    common.check(len(answers) == len(records), "apple-zlib batch ran")
    for i, (raw, (results, picture)) in enumerate(zip(answers, wants)):
        code, done = struct.unpack(">iH", raw[:6])
        got = list(struct.unpack(f">{done}i", raw[6:6 + 4 * done]))
        pixels = raw[6 + 4 * done:]
        what = f"record {i}"
        if i in excess:
            # More data than the rectangle holds: dropped (the next one
            # fails) or refused at once, both failures of the update.
            common.check(got in (results, [results[0] if results[0] != OK else -1]) or
                         (len(got) == 1 and got[0] < 0), f"{what}: results {got} vs {results}")
            continue
        if None in results:
            # Not comparable: only the refusal is checked.
            common.check(got[-1] < 0 or len(got) < len(results),
                         f"{what}: results {got}, the model stopped at {results}")
            continue
        sound = all(r == OK for r in results)
        if sound:
            common.check(got == results, f"{what}: results {got} != {results}")
            common.check(pixels == picture, f"{what}: pixels differ")
        else:
            common.check(got[:-1] == results[:-1] and got[-1] < 0,
                         f"{what}: results {got}, want a failure as in {results}")
            common.check(pixels == picture or got[-1] != results[-1],
                         f"{what}: pixels before the failure differ")

    common.finish()


main()
