"""Colours, the image decoders and encoder, thumbnails and fonts against an
independent model (images_model.py): colour texts, conversions and HSV bit
for bit; PNG files of every colour type, bit depth, palette, transparency
and interlacing decoded pixel for pixel, plus cut, damaged and oversized
files; flat JPEGs by size and rough colour; the encoder's round trip;
thumbnails of every mode pixel for pixel; font look-up and metric
relations."""
import math
import os
import random
import struct
import zlib

import images_model as m
from common import batch, check, finish, run


def ok(cond, what):
    check(cond, what)
    return cond

rng = random.Random(1031)
NONE_FORMAT = 5


def fhex(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", x))[0]


def unfhex(s):
    return struct.unpack("<f", struct.pack("<I", int(s, 16)))[0]


def program(mode, lines):
    rc, out = run(mode, data=("\n".join(lines) + "\n").encode())
    check(rc == 0, f"{mode} ran")
    return out.decode().split("\n")[:-1]


# ------------------------------------------------------------ colours

texts = ["#FF8000", "FF8000", "#80FF0000", "#fff", "#12zz", "", "#", "##12", "#1234567",
         "#123456789abc", "12345678", "AbCdEf", "#7", " #12", "#12 34", "#\u00e912", "0x12",
         "#gg", "#AABBCCDD", "#aabbccd"]
alphabet = "0123456789abcdefABCDEF#gz -\u00e9"
texts += ["".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12))) for _ in range(300)]
texts = [t for t in texts if "\n" not in t]
answers = program("images-color", [f"hex {t}" for t in texts] + ["hexnull"])
check(len(answers) == len(texts) + 1, "one answer per colour text")
for t, a in zip(texts, answers):
    check(a == "%08x" % m.from_hex(t), f"hex text {t!r}: ours {a} model {m.from_hex(t):08x}")
check(answers[-1:] == ["null"], "a null text gives a null colour")

quads = [(255, 128, 0, 255), (0, 0, 0, 0), (255, 255, 255, 255)] + \
    [tuple(rng.randrange(256) for _ in range(4)) for _ in range(100)]
answers = program("images-color", ["rgba %d %d %d %d" % q for q in quads])
check(answers == ["%08x" % m.from_rgba(*q) for q in quads], "colorWithRGBA")

specials = [0.0, 1.0, 0.5, -0.5, 1.5, 2.0, -1.0, 127.5 / 255, 1 / 255, 254.999 / 255, 3.999]
specials += [m.f32(k / 255) for k in range(0, 256, 17)]
specials += [m.f32(math.nextafter(m.f32(k / 255), 0)) for k in range(1, 256, 13)]
floats = [tuple(rng.choice(specials) for _ in range(4)) for _ in range(150)] + \
    [tuple(rng.uniform(-3, 3) for _ in range(4)) for _ in range(150)]
floats = [tuple(m.f32(x) for x in q) for q in floats]
answers = program("images-color", ["floats " + " ".join(fhex(x) for x in q) for q in floats])
double_reading = 0
for q, a in zip(floats, answers):
    single, double = "%08x" % m.from_floats(*q), "%08x" % m.from_floats(*q, single=False)
    double_reading += a != single and a == double
    check(a in (single, double), f"colorWithFloats {q}: ours {a} model {single}")
check(len(answers) == len(floats), "floats answered")

values = [0, 0xFFFFFFFF, 0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF808080, 0x80FF8000,
          0x00FFFFFF, 0xFF0000FE, 0xFF00FEFF, 0xFFFEFF00, 0xFF010203]
values += [rng.getrandbits(32) for _ in range(300)]
answers = program("images-color", ["comp %08x" % v for v in values])
for v, a in zip(values, answers):
    parts = a.split(" ", 12)
    fields, rest = parts[:12], parts[12]
    want = [fhex(x) for x in m.float_components(v) + m.premultiplied_components(v) +
            m.get_hsv(v)]
    check(fields == want, f"components and HSV of {v:08x}: ours {fields} model {want}")
    hexs, desc, hashv, eq = rest.split("|")
    check(hexs == m.hex_string(v) and desc == m.description(v), f"texts of {v:08x}: {rest}")
    check(int(hashv, 16) == v and eq == "10", f"hash and equality of {v:08x}: {rest}")
answers = program("images-color", ["eq ff000000 ff000000", "eq ff000000 ff000001"])
check(answers == ["1", "0"], "isEqual compares the value")

hues = [0, 60, 120, 180, 240, 300, 359.99, 360, 361, 420, 719, -30, -60, 30, 90, 150, 210, 270, 330]
hsvs = [(rng.choice(hues), rng.choice([0, 1, 0.5, 0.25]), rng.choice([0, 1, 0.5, 0.3]),
         rng.choice([0, 1, 0.5])) for _ in range(150)]
hsvs += [(rng.uniform(0, 360), rng.random(), rng.random(), rng.random()) for _ in range(300)]
hsvs += [(120, 1, 1, 1), (360, 1, 1, 1)]
hsvs = [tuple(m.f32(x) for x in t) for t in hsvs]
answers = program("images-color", ["sethsv 12345678 " + " ".join(fhex(x) for x in t) for t in hsvs])
for t, a in zip(hsvs, answers):
    single, double = "%08x" % m.set_hsv(*t), "%08x" % m.set_hsv(*t, single=False)
    double_reading += a != single and a == double
    check(a in (single, double), f"setHSV {t}: ours {a} model {single}")
check(answers[-2:] == ["ff00ff00", "ff000000"], "setHSV green and hue 360")
# getHSV then setHSV comes back within one step per channel.
rt = [rng.getrandbits(32) | 0xFF000000 for _ in range(100)]
got = program("images-color", ["comp %08x" % v for v in rt])
hsv_back = [[unfhex(x) for x in a.split(" ")[8:12]] for a in got]
back = program("images-color", ["sethsv 0 " + " ".join(fhex(x) for x in h) for h in hsv_back])
for v, b in zip(rt, back):
    check(all(abs(x - y) <= 1 for x, y in zip(m.rgba(v), m.rgba(int(b, 16)))),
          f"HSV round trip of {v:08x} gave {b}")

fits = [(400, 300, 100, 100), (300, 400, 100, 100), (10, 10, 100, 50), (1, 1, 1, 1),
        (1920, 1080, 160, 90), (1919, 1080, 160, 90), (7, 3, 5, 5), (3, 7, 5, 5),
        (0, 10, 100, 100), (10, 0, 100, 100), (1, 100000, 100, 100), (100000, 1, 100, 100)]
fits += [(rng.randrange(1, 5000), rng.randrange(1, 5000), rng.randrange(1, 600),
          rng.randrange(1, 600)) for _ in range(200)]
answers = program("images-color", ["fit %d %d %d %d" % f for f in fits])
for f, a in zip(fits, answers):
    check(a == "%d %d" % m.fit_size(*f), f"fitSize {f}: ours {a} model {m.fit_size(*f)}")

# ------------------------------------------------------------ PNG decoding


def to_format(rgba_bytes, fmt):
    """Decoded RGBA bytes as the rows of a bitmap of the format."""
    out = bytearray()
    for i in range(0, len(rgba_bytes), 4):
        r, g, b, a = rgba_bytes[i:i + 4]
        c = r | g << 8 | b << 16 | a << 24
        if fmt in (0, NONE_FORMAT):
            out += bytes((r, g, b, a))
        elif fmt == 2:
            out += bytes((b, g, r, a))
        elif fmt == 1:
            out += struct.pack("<H", ((c >> 3) & 31) << 10 | ((c >> 11) & 31) << 5 | (c >> 19) & 31)
        else:
            out += struct.pack("<H", ((c >> 3) & 31) << 11 | ((c >> 10) & 63) << 5 | (c >> 19) & 31)
    return bytes(out)


def decode_answer(ans):
    """(result, w, h, format, flipped, rows) of a decode answer."""
    (res,) = struct.unpack(">i", ans[:4])
    if res != 0:
        return res, None, None, None, None, None
    w, h, f = struct.unpack(">iii", ans[4:16])
    return res, w, h, f, ans[16], ans[17:]


def random_png(ctype, depth, w, h, interlace, trns_kind=None):
    ch = m.CHANNELS[ctype]
    palette = trns = None
    if ctype == 3:
        n = rng.randrange(1, (1 << depth) + 1)
        palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(n)]
        pix = [[(rng.randrange(n),) for _ in range(w)] for _ in range(h)]
        if trns_kind:
            trns = bytes(rng.randrange(256) for _ in range(rng.randrange(1, n + 1)))
    else:
        top = (1 << depth) - 1
        pool = [tuple(rng.randrange(top + 1) for _ in range(ch)) for _ in range(4)]
        pix = [[rng.choice(pool) if rng.random() < 0.3 else
                tuple(rng.randrange(top + 1) for _ in range(ch)) for _ in range(w)]
               for _ in range(h)]
        if trns_kind and ctype in (0, 2):
            trns = struct.pack(">" + "H" * ch, *pool[0])
    extra = []
    if rng.random() < 0.3:
        extra.append(m.chunk(b"tEXt", b"Comment\0made by a test"))
    if rng.random() < 0.2:
        extra.append(m.chunk(b"prVt", b"private ancillary"))
    return m.encode_png(w, h, ctype, depth, pix, interlace=interlace, palette=palette, trns=trns,
                        filters=[rng.randrange(5) for _ in range(7)], extra_chunks=extra,
                        idat_split=rng.choice([1, 1, 2, 7]))


sizes = [(1, 1), (1, 7), (7, 1), (2, 2), (3, 5), (8, 8), (9, 17), (33, 3), (5, 1), (1, 9)]
pngs = []
for ctype, depths in m.DEPTHS.items():
    for depth in depths:
        for interlace in (0, 1):
            for trns_kind in (None, 1):
                for w, h in rng.sample(sizes, 3) + [(rng.randrange(1, 40), rng.randrange(1, 40))]:
                    pngs.append(random_png(ctype, depth, w, h, interlace, trns_kind))
scale16_reading = 0


def expected_variants(png):
    out = []
    for scale in (False, True):
        try:
            out.append(m.decode_png(png, scale16=scale))
        except m.PngError:
            out.append(None)
    return out


for fmt in (0, 2, 1, 3, NONE_FORMAT):
    subset = pngs if fmt in (0, NONE_FORMAT) else pngs[::5]
    answers = batch("images-decode", fmt, payloads=subset)
    check(len(answers) == len(subset), f"decode answers for format {fmt}")
    for png, ans in zip(subset, answers):
        res, w, h, f, flipped, rows = decode_answer(ans)
        strip, scaled = expected_variants(png)
        ihdr = png[16:29].hex()
        if res != 0:
            check(False, f"valid PNG {ihdr} refused with {res} (format {fmt})")
            continue
        want_f = 0 if fmt == NONE_FORMAT else fmt
        check((w, h, f, flipped) == (strip[0], strip[1], want_f, 0),
              f"PNG {ihdr} size and format: {(w, h, f, flipped)}")
        a, b = to_format(strip[2], fmt), to_format(scaled[2], fmt)
        scale16_reading += rows != a and rows == b
        check(rows in (a, b), f"PNG {ihdr} pixels into format {fmt}")

# Damaged files: every cut, and bytes changed at random.
base = random_png(6, 8, 9, 7, 0)
base_i = random_png(3, 4, 11, 5, 1, 1)
for source in (base, base_i):
    cuts = [source[:n] for n in range(0, len(source) - 12)]
    tail = [source[:n] for n in range(len(source) - 12, len(source))]
    answers = batch("images-decode", 0, payloads=cuts + tail)
    for n, ans in enumerate(answers[:len(cuts)]):
        check(decode_answer(ans)[0] < 0, f"PNG cut to {n} bytes decodes")
    # Only the IEND chunk missing or cut: either reading.
    for n, ans in enumerate(answers[len(cuts):]):
        res = decode_answer(ans)[0]
        check(res < 0 or ans[17:] == m.decode_png(source)[2], f"PNG cut in IEND at {n}")

flipped_files = []
for _ in range(150):
    src = rng.choice((base, base_i))
    b = bytearray(src)
    for _ in range(rng.randrange(1, 3)):
        b[rng.randrange(8, len(b))] ^= 1 << rng.randrange(8)
    flipped_files.append(bytes(b))
answers = batch("images-decode", 0, payloads=flipped_files)
for f, ans in zip(flipped_files, answers):
    res, w, h, _, _, rows = decode_answer(ans)
    try:
        want = m.decode_png(f)
    except m.PngError:
        want = None
    src = base if len(f) == len(base) and f[:16] == base[:16] else base_i
    intact = m.decode_png(src)
    try:
        only_iend = len(f) == len(src) and m.decode_png(f[:-12] + src[-12:]) is not None
    except m.PngError:
        only_iend = False
    if want is None and not only_iend:
        check(res < 0, f"damaged PNG accepted: {f.hex()}")
    elif res != 0:
        # A damaged ancillary chunk may be skipped or refused; a damaged
        # IEND, after every row was read, likewise.
        check(res < 0, f"damaged PNG: {res}")
    else:
        check((w, h, rows) == (want or intact), f"PNG with a damaged ancillary chunk or IEND")


def with_ihdr(w, h, depth, ctype, comp=0, filt=0, inter=0, body=None):
    hdr = m.chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, comp, filt, inter))
    if body is None:
        body = m.chunk(b"IDAT", zlib.compress(b"\0" * min(h * (w * 4 + 1), 4096)))
    return m.PNG_SIG + hdr + body + m.chunk(b"IEND", b"")


good = m.encode_png(4, 3, 2, 8, [[(1, 2, 3)] * 4] * 3)
ihdr_end = 8 + 25
idat_raw = b"".join(b"\0" + bytes(12) for _ in range(3))
bad = {
    "depth 3": with_ihdr(4, 3, 3, 0),
    "colour type 1": with_ihdr(4, 3, 8, 1),
    "palette of depth 16": with_ihdr(4, 3, 16, 3),
    "rgb of depth 4": with_ihdr(4, 3, 4, 2),
    "compression 1": with_ihdr(4, 3, 8, 6, comp=1),
    "filter method 1": with_ihdr(4, 3, 8, 6, filt=1),
    "interlace 2": with_ihdr(4, 3, 8, 6, inter=2),
    "width 0": with_ihdr(0, 3, 8, 6),
    "height 0": with_ihdr(4, 0, 8, 6),
    "width 2^31": with_ihdr(0x80000000, 1, 8, 6),
    "palette missing": with_ihdr(4, 3, 8, 3),
    "no IDAT": good[:ihdr_end] + m.chunk(b"IEND", b""),
    "filter type 5": good[:ihdr_end] + m.chunk(b"IDAT", zlib.compress(b"\5" + bytes(12) * 1 +
                                                                    idat_raw[13:])) +
    m.chunk(b"IEND", b""),
    "too few rows": good[:ihdr_end] + m.chunk(b"IDAT", zlib.compress(idat_raw[:26])) +
    m.chunk(b"IEND", b""),
    "zlib garbage": good[:ihdr_end] + m.chunk(b"IDAT", b"\x78\x9c" + bytes(range(40))) +
    m.chunk(b"IEND", b""),
    "chunk before IHDR": m.PNG_SIG + m.chunk(b"tEXt", b"a\0b") + good[8:],
    "unknown critical chunk": good[:ihdr_end] + m.chunk(b"ABCD", b"x") + good[ihdr_end:],
    "huge chunk length": good[:ihdr_end] + struct.pack(">I", 0x7FFFFFF0) + b"IDAT" + bytes(20),
    "length above 2^31": good[:ihdr_end] + struct.pack(">I", 0x80000010) + b"IDAT" + bytes(20),
    "second IHDR": good[:ihdr_end] + good[8:ihdr_end] + good[ihdr_end:],
    "IHDR of 12 bytes": m.PNG_SIG + m.chunk(b"IHDR", good[16:28]) + good[ihdr_end:],
    "palette of 0 entries": m.encode_png(2, 1, 3, 8, [[(0,), (0,)]], palette=[]),
    "palette of 257 entries": m.encode_png(2, 1, 3, 8, [[(0,), (0,)]], palette=[(1, 2, 3)] * 257),
    "bad signature": b"\x89PNG\r\n\x1a\x0b" + good[8:],
}
# An IHDR of palette type needs its CRC fixed after the edit above.
pal = bytearray(good[:ihdr_end])
pal[8 + 8 + 9] = 3
pal[29:33] = struct.pack(">I", zlib.crc32(bytes(pal[12:29])))
bad["palette length not a multiple of 3"] = bytes(pal) + m.chunk(b"PLTE", b"\1\2\3\4") + \
    good[ihdr_end:]
for name, data in bad.items():
    try:
        m.decode_png(data)
        model_ok = True
    except m.PngError:
        model_ok = False
    check(not model_ok, f"model refuses {name}")
answers = batch("images-decode", 0, payloads=list(bad.values()))
for name, ans in zip(bad, answers):
    check(decode_answer(ans)[0] < 0, f"malformed PNG accepted: {name}")

# Lenient corners where readers differ: each must not crash and, when
# accepted, give the picture the well-formed part describes.
lenient = {
    "trailing bytes after IEND": good + b"garbage",
    "extra image data": good[:ihdr_end] + m.chunk(b"IDAT", zlib.compress(idat_raw + b"\0" * 40)) +
    m.chunk(b"IEND", b""),
    "tRNS of the wrong length": m.encode_png(2, 1, 0, 8, [[(5,), (9,)]], trns=b"\0\5\0"),
    "tRNS on an RGBA image": m.encode_png(2, 1, 6, 8, [[(5, 1, 2, 3), (9, 1, 2, 3)]],
                                          trns=b"\0\5"),
    "tRNS longer than the palette": m.encode_png(2, 1, 3, 8, [[(0,), (1,)]],
                                                 palette=[(1, 2, 3), (4, 5, 6)], trns=b"\1\2\3"),
    "palette longer than 2^depth": m.encode_png(2, 1, 3, 1, [[(0,), (1,)]],
                                                palette=[(1, 2, 3)] * 3),
    "palette index out of range": m.encode_png(2, 1, 3, 8, [[(0,), (7,)]],
                                               palette=[(1, 2, 3), (4, 5, 6)]),
}
answers = batch("images-decode", 0, payloads=list(lenient.values()))
for (name, data), ans in zip(lenient.items(), answers):
    res, w, h, f, fl, rows = decode_answer(ans)
    check(res <= 0 and (res < 0 or (w, h) == struct.unpack(">II", data[16:24])), f"{name}: {res}")
check(answers[:1] and decode_answer(answers[0])[5] == m.decode_png(good)[2],
      "trailing bytes after IEND ignored")

# The size cap: refused before any allocation; a file that claims a size
# under the cap but lacks the data fails when the data runs out.
caps = [with_ihdr(8193, 8192, 8, 6, body=m.chunk(b"IDAT", zlib.compress(b"\0" * 100))),
        with_ihdr(65537, 1, 8, 6), with_ihdr(1, 65537, 8, 0), with_ihdr(0x7FFFFFFF, 1, 8, 6),
        with_ihdr(60000, 60000, 1, 0),
        with_ihdr(8192, 8192, 8, 6, body=m.chunk(b"IDAT", zlib.compress(b"\0" * 100))),
        with_ihdr(65536, 2, 8, 0, body=m.chunk(b"IDAT", zlib.compress(b"\0" * 100)))]
answers = batch("images-decode", 0, payloads=caps)
check(len(answers) == len(caps) and all(decode_answer(a)[0] < 0 for a in answers),
      f"oversized or short PNGs refused: {[decode_answer(a)[0] for a in answers]}")
# A whole, well-formed file one row over the pixel cap (it packs small).
over = with_ihdr(8192, 8193, 1, 0, body=m.chunk(b"IDAT", zlib.compress(b"\0" * (8193 * 1025))))
answers = batch("images-decode", 0, payloads=[over])
check(answers[:1] and decode_answer(answers[0])[0] < 0, "a complete file over the pixel cap")
# The largest width a bitmap takes, with all its data.
wide = m.encode_png(65536, 1, 0, 1, [[(1,)] * 65536])
answers = batch("images-decode", 0, payloads=[wide])
check(answers[:1] and decode_answer(answers[0])[:3] == (0, 65536, 1), "a 65536 x 1 PNG decodes")

# ------------------------------------------------------------ JPEG


def ycc_to_rgb(y, cb, cr):
    r = y + 1.402 * (cr - 128)
    g = y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)
    b = y + 1.772 * (cb - 128)
    return [min(255, max(0, round(v))) for v in (r, g, b)]


jpeg_cases = []
for w, h in [(1, 1), (8, 8), (13, 7), (16, 16), (33, 17), (64, 9)]:
    for comps in (1, 3):
        levels = {}

        def lv(bx, by, comps=comps, levels=levels):
            if (bx, by) not in levels:
                levels[bx, by] = tuple(rng.randrange(40, 216) for _ in range(comps))
            return levels[bx, by]
        data = m.encode_jpeg_flat(w, h, lv)
        jpeg_cases.append((w, h, comps, levels, data))
answers = batch("images-decode", 0, payloads=[c[4] for c in jpeg_cases])
for (w, h, comps, levels, data), ans in zip(jpeg_cases, answers):
    res, aw, ah, f, fl, rows = decode_answer(ans)
    if not ok(res == 0 and (aw, ah, f, fl) == (w, h, 0, 0), f"JPEG {w}x{h}x{comps}: {res}"):
        continue
    worst = 0
    for y in range(h):
        for x in range(w):
            lev = levels[x // 8, y // 8]
            want = [lev[0]] * 3 if comps == 1 else ycc_to_rgb(*lev)
            got = rows[(y * w + x) * 4:(y * w + x) * 4 + 4]
            worst = max(worst, max(abs(a - b) for a, b in zip(got[:3], want)), 255 - got[3])
    check(worst <= 3, f"JPEG {w}x{h}x{comps} pixels off by {worst}")
jpeg = jpeg_cases[7][4]
cut = [jpeg[:n] for n in (3, 4, 10, 20, len(jpeg) // 2, len(jpeg) - 2)]
huge = bytearray(jpeg)
sof = huge.index(b"\xff\xc0")
huge[sof + 5:sof + 9] = struct.pack(">HH", 65535, 65535)
wide_j = bytearray(jpeg)
wide_j[sof + 5:sof + 9] = struct.pack(">HH", 1, 65535)
answers = batch("images-decode", 0, payloads=cut + [bytes(huge), b"\xff\xd8\xff" + bytes(50),
                                                  bytes(wide_j)])
results = [decode_answer(a)[0] for a in answers]
check(all(r < 0 for r in results), f"cut, huge and garbage JPEGs refused: {results}")

# ------------------------------------------------------------ registry

payloads = [pngs[0], b"XLATE", b"GIF89a\0\0", b"", b"\x89PNG", jpeg_cases[0][4]]
any_answers = batch("images-any", NONE_FORMAT, payloads=payloads)
direct = batch("images-decode", NONE_FORMAT, payloads=payloads)
codes = [decode_answer(a)[0] for a in any_answers]
check(codes == [0, 0, -33, -33, -33, 0], f"decodeWithAny codes {codes}")
check(any_answers[1:2] and any_answers[1][4:] == struct.pack(">iii", 1, 1, 0) + b"\0\xff\0\0\xff",
      "the second-round decoder's picture")
direct_codes = [decode_answer(a)[0] for a in direct]
check(direct_codes == [0, -1, -1, -1, -1, 0], f"the platform decoder's codes {direct_codes}")
check(any_answers[:1] == direct[:1], "decodeWithAny gives the platform decoder's picture")

# ------------------------------------------------------------ encoder


def bitmap_record(fmt, w, h, flipped, rows):
    return struct.pack(">iiiB", fmt, w, h, flipped) + rows


def random_rows(fmt, w, h):
    bpp = 2 if fmt in (1, 3) else 4
    return bytes(rng.randrange(256) for _ in range(w * h * bpp))


def rows_to_rgba(fmt, w, h, flipped, rows):
    bpp = 2 if fmt in (1, 3) else 4
    order = range(h - 1, -1, -1) if flipped else range(h)
    out = bytearray()
    for y in order:
        for x in range(w):
            p = rows[(y * w + x) * bpp:(y * w + x + 1) * bpp]
            if fmt == 0:
                out += p
            elif fmt == 2:
                out += bytes((p[2], p[1], p[0], p[3]))
            elif fmt == 3:
                (v,) = struct.unpack("<H", p)
                r5, g6, b5 = v >> 11, v >> 5 & 63, v & 31
                out += bytes((r5 * 8 + (r5 >> 2), g6 * 4 + (g6 >> 4), b5 * 8 + (b5 >> 2), 255))
            else:
                (v,) = struct.unpack("<H", p)
                out += bytes(((v >> 10 & 31) * 8, (v >> 5 & 31) * 8, (v & 31) * 8, 255))
    return bytes(out)


records = []
for fmt in (0, 1, 2, 3):
    for w, h in [(1, 1), (3, 2), (9, 5), (17, 8), (rng.randrange(1, 30), rng.randrange(1, 30))]:
        flipped = rng.randrange(2)
        records.append((fmt, w, h, flipped, random_rows(fmt, w, h)))
answers = batch("images-encode", 1, payloads=[bitmap_record(*r) for r in records])
for r, ans in zip(records, answers):
    res, found, png = struct.unpack(">i", ans[:4])[0], ans[4], ans[5:]
    if not ok(res == 0 and found == 1, f"PNG encode of {r[:4]}: {res}"):
        continue
    try:
        w, h, rgba_out = m.decode_png(png)
    except m.PngError as e:
        check(False, f"our PNG of {r[:4]} is malformed: {e}")
        continue
    check((w, h) == r[1:3] and rgba_out == rows_to_rgba(*r), f"PNG round trip of {r[:4]}")
answers = batch("images-encode", 2, payloads=[bitmap_record(*r) for r in records[:8]])
decoded = batch("images-decode", 0, payloads=[a[5:] for a in answers])
check(len(decoded) == len(answers) == 8, "JPEG round trips answered")
for r, ans, dec in zip(records, answers, decoded):
    res, jpeg_file = struct.unpack(">i", ans[:4])[0], ans[5:]
    dres, w, h, *_ = decode_answer(dec)
    check(res == 0 and jpeg_file[:2] == b"\xff\xd8" and (dres, w, h) == (0, r[1], r[2]),
          f"JPEG round trip of {r[:4]}")
answers = batch("images-encode", 7, payloads=[bitmap_record(*records[0])])
check(answers[:1] and answers[0][:5] == struct.pack(">i", -1) + b"\0", "an unknown file format is refused")

# ------------------------------------------------------------ thumbnails


def pixel_rows(fmt, w, h, rows):
    return [[tuple(rows[(y * w + x) * 4:(y * w + x) * 4 + 4]) for x in range(w)]
            for y in range(h)]


def fill_pixel(fmt, c):
    r, g, b, a = m.rgba(c)
    return (r, g, b, a) if fmt == 0 else (b, g, r, a)


def to_rgba_rows(fmt, rows2d):
    out = bytearray()
    for row in rows2d:
        for p in row:
            out += bytes(p) if fmt == 0 else bytes((p[2], p[1], p[0], p[3]))
    return bytes(out)


def thumb_record(fmt, w, h, mode, fill, rect, rows):
    rec = struct.pack(">iiiiIB", fmt, w, h, mode, fill, 1 if rect else 0)
    if rect:
        rec += struct.pack(">iiii", *rect)
    return rec + rows


def smooth_rows(w, h):
    """Noise makes every rounding show; a few sharp edges keep it honest."""
    return bytes(rng.randrange(256) for _ in range(w * h * 4))


def check_thumbs(mw, mh, calls, what):
    rc, out = run("images-thumb", mw, mh, data=b"".join(thumb_record(*c) for c in calls))
    if not ok(rc == 0, f"thumbnails {what} ran"):
        return
    pos = 0
    for fmt, w, h, mode, fill, rect, rows in calls:
        (n,) = struct.unpack(">I", out[pos:pos + 4])
        pos += 4
        rw, rh = (rect or (0, 0, w, h))[2:]
        if mode == 3 and 0 in m.fit_size(rw, rh, mw, mh):
            # An empty output size: nothing to encode.
            check(n == 0xFFFFFFFF, f"thumbnail of no size {w}x{h} {rect} gives null")
            pos += 0 if n == 0xFFFFFFFF else n
            continue
        if not ok(n != 0xFFFFFFFF, f"thumbnail {what} {fmt} {w}x{h} mode {mode} {rect}"):
            continue
        png = out[pos:pos + n]
        pos += n
        tw, th, got = m.decode_png(png)
        src = pixel_rows(fmt, w, h, rows)
        variants = (0, 1, 2, 3) if rect and mode == 0 else (0,)
        if rect and mode == 0 and not m.crop_inside(w, h, rect, mw, mh):
            # The crop follows the whole source's ratio but the rectangle's
            # size, so it may leave the source: only its size is fixed.
            check((tw, th) == (mw, mh), f"thumbnail size of a crop outside the source {rect}")
            continue
        matched = False
        for v in variants:
            ow, oh, want = m.thumbnail(src, w, h, rect or (0, 0, w, h), mode,
                                       fill_pixel(fmt, fill), mw, mh, crop_variant=v)
            if (tw, th) != (ow, oh):
                continue
            # Pixels nothing was drawn over (an empty crop) may hold anything.
            known = [(i, p) for i, p in enumerate(q for row in want for q in row) if p is not None]
            wanted = to_rgba_rows(fmt, [[p for _, p in known]])
            if all(got[i * 4:i * 4 + 4] == wanted[k * 4:k * 4 + 4] for k, (i, _) in enumerate(known)):
                matched = True
        check(matched, f"thumbnail {what} {fmt} {w}x{h} mode {mode} rect {rect} box {mw}x{mh}: "
                  f"{tw}x{th}")


for mw, mh in [(16, 16), (20, 12), (7, 19), (1, 1), (40, 30)]:
    calls = []
    for mode in (0, 1, 2, 3, 9):
        for w, h in [(rng.randrange(1, 60), rng.randrange(1, 60)), (60, 10), (10, 60),
                     (mw, mh), (1, 1)]:
            fmt = rng.choice((0, 2))
            calls.append((fmt, w, h, mode, rng.getrandbits(32), None, smooth_rows(w, h)))
    check_thumbs(mw, mh, calls, f"box {mw}x{mh}")
# Rectangles of a source, and a thumbnailer whose kept bitmap changes format.
calls = []
for mode in (0, 1, 2, 3):
    for _ in range(4):
        w, h = rng.randrange(8, 50), rng.randrange(8, 50)
        rw, rh = rng.randrange(1, w + 1), rng.randrange(1, h + 1)
        rect = (rng.randrange(0, w - rw + 1), rng.randrange(0, h - rh + 1), rw, rh)
        calls.append((rng.choice((0, 2)), w, h, mode, rng.getrandbits(32), rect,
                      smooth_rows(w, h)))
check_thumbs(24, 18, calls, "of rectangles")

# ------------------------------------------------------------ fonts

font_lines = ["sys " + fhex(12), "bold " + fhex(12), "again " + fhex(24),
              "name 0 1 " + fhex(10) + " DejaVu Sans Mono", "name 0 1 " + fhex(20) + " DejaVu Sans Mono",
              "name 0 0 " + fhex(12) + " DejaVu Sans", "name 0 0 " + fhex(12) + " DejaVu Sans", "same",
              "name 0 0 " + fhex(13) + " DejaVu Sans", "same",
              "name 3 0 " + fhex(11) + " DejaVu Serif", "again " + fhex(22),
              "name 0 0 " + fhex(12) + " No Such Family Here", "name 0 0 " + fhex(12) + " ",
              "name 0 0 " + fhex(0) + " DejaVu Sans", "name 0 0 " + fhex(-3) + " DejaVu Sans",
              "name 0 0 " + fhex(float("nan")) + " DejaVu Sans",
              "name 0 0 " + fhex(10) + " DejaVu Sans", "name 0 0 " + fhex(40) + " DejaVu Sans"]
# fontconfig and Pango keep their caches to the end of the process.
os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
fonts = program("images-font", font_lines)
check(len(fonts) == len(font_lines), "one answer per font line")


def font(i):
    f = fonts[i].split("|")
    if len(f) != 10:
        return None
    return {"name": f[0], "size": unfhex(f[1]), "traits": int(f[2]), "fixed": int(f[3]),
            "advance": float(f[4]), "line": float(f[5]), "descent": float(f[6]),
            "cap": float(f[7]), "x": float(f[8]), "desc": int(f[9])}


if len(fonts) == len(font_lines):
    sysf, bold, bold24 = font(0), font(1), font(2)
    check(sysf and (sysf["size"], sysf["traits"], sysf["fixed"], sysf["advance"], sysf["line"]) ==
          (12, 0, 0, 0, 0) and sysf["name"], f"system font: {fonts[0]}")
    check(bold and (bold["size"], bold["traits"]) == (12, 1) and bold["name"] != sysf["name"],
          f"bold system font: {fonts[1]}")
    check(bold24 and (bold24["size"], bold24["traits"], bold24["name"]) == (24, 1, bold["name"]),
          f"bold font at another size: {fonts[2]}")
    mono10, mono20 = font(3), font(4)
    check(mono10 and mono10["fixed"] == 1 and 5.9 <= mono10["advance"] <= 6.1 and
          mono10["line"] == round(mono10["line"]) and mono10["line"] >= 11 and
          mono10["line"] <= 14, f"fixed-pitch metrics: {fonts[3]}")
    check(mono20 and abs(mono20["advance"] - 2 * mono10["advance"]) < 0.1 and
          2 * mono10["line"] - 3 <= mono20["line"] <= 2 * mono10["line"] + 1,
          f"fixed metrics scale: {fonts[3]} / {fonts[4]}")
    check(fonts[7] == "1 1", f"same name and size are equal: {fonts[7]}")
    check(fonts[9].split(" ")[0] == "0", f"another size is not equal: {fonts[9]}")
    serif, serif22 = font(10), font(11)
    check(serif and serif["traits"] == 3 and serif22 and
          (serif22["traits"], serif22["size"], serif22["name"]) == (3, 22, serif["name"]),
          f"bold italic at another size: {fonts[10]} / {fonts[11]}")
    other = font(12)
    check(other is not None and other["size"] == 12, f"an unknown family falls back: {fonts[12]}")
    check(fonts[13] == "null", f"an empty name gives no font: {fonts[13]}")
    check(all(fonts[i] == "null" or font(i)["size"] == unfhex(font_lines[i].split()[3])
              for i in (14, 15, 16)), f"sizes not positive: {fonts[14:17]}")
    s10, s40 = font(17), font(18)
    for key in ("descent", "cap", "x"):
        check(s10[key] > 0 and abs(s40[key] - 4 * s10[key]) <= 4 * 0.6,
              f"{key} scales with the size: {s10[key]} {s40[key]}")
    check(0 < s10["x"] < s10["cap"] < 10 and s10["descent"] < s10["cap"],
          f"x-height below cap height below the size: {fonts[17]}")
    check((s10["advance"], s10["line"]) == (0, 0), "no fixed metrics without fixed pitch")

print(f"colour readings in double precision: {double_reading}; "
      f"16-bit samples scaled with rounding: {scale16_reading}")
finish()
