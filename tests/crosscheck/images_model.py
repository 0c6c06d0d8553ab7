"""A small model of colours, PNG files, a minimal JPEG writer, bitmap
scaling and thumbnail geometry, written from the descriptions of the
behaviour and the PNG and JPEG file formats."""
import math
import struct
import zlib

# ---------------------------------------------------------------- colours


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def rgba(value):
    return value & 255, value >> 8 & 255, value >> 16 & 255, value >> 24 & 255


def from_rgba(r, g, b, a):
    return (r + g * 256) | b << 16 | a << 24


def _trunc255(x, single):
    return math.trunc(f32(f32(x) * 255) if single else x * 255) % 256


def from_floats(r, g, b, a, single=True):
    """Each channel trunc(x * 255) modulo 256; single=False multiplies in
    double precision (the other plausible reading)."""
    return from_rgba(*(_trunc255(x, single) for x in (r, g, b, a)))


HEX = "0123456789abcdefABCDEF"


def from_hex(text):
    if text.startswith("#"):
        text = text[1:]
    value, n = 0, 0
    for ch in text:
        if ch not in HEX:
            break
        if n < 8:
            value |= int(ch, 16) << (4 - 4 * (n % 2) + 8 * (n // 2))
        n += 1
    if n <= 6:
        value = (value & 0xFFFFFF) | 0xFF000000
    return value


def hex_string(value):
    return "#%02x%02x%02x%02x" % rgba(value)


def description(value):
    return "<ZColor: %d %d %d a:%d>" % rgba(value)


def float_components(value):
    return [f32(c / 255) for c in rgba(value)]


def premultiplied_components(value):
    r, g, b, a = rgba(value)
    return [f32(r * a / 65025), f32(g * a / 65025), f32(b * a / 65025), f32(a / 255)]


def get_hsv(value):
    R, G, B, A = rgba(value)
    r, g, b = f32(R / 255), f32(G / 255), f32(B / 255)
    mx, mn = max(r, g, b), min(r, g, b)
    alpha = f32(A / 255)
    sat = 0.0 if mx == 0 else f32(1 - f32(mn / mx))
    d = f32(mx - mn)
    if mx == mn:
        hue = 0.0
    elif r == mx:
        hue = f32(f32(f32(g - b) * 60) / d)
        if g < b:
            hue = f32(hue + 360)
    elif g == mx:
        hue = f32(f32(f32(f32(b - r) * 60) / d) + 120)
    else:
        hue = f32(f32(f32(f32(r - g) * 60) / d) + 240)
    return [hue, sat, mx, alpha]


def set_hsv(h, s, v, a, single=True):
    """The colour value setHSV gives. single=False keeps every step in double
    precision (a reading that rounds differently near whole numbers)."""
    q = f32 if single else (lambda x: x)
    hp = q(h / 60)
    xp = math.fmod(hp, 2)
    c = q(s * v)
    m = q(v - c)
    x = q(c * q(1 - abs(xp - 1)))

    def ch(val):
        return math.trunc(q(q(val + m) * 255)) & 255

    if hp >= 6:
        r = g = b = math.trunc(q(m * 255)) & 255
    else:
        if hp < 0:
            t = (x, c, 0)
        else:
            t = [(c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c), (c, 0, x)][int(hp)]
        r, g, b = (ch(t[0]), ch(t[1]), ch(t[2]))
    A = math.trunc(q(a * 255)) & 255
    return from_rgba(r, g, b, A)


# ---------------------------------------------------------------- PNG

PNG_SIG = b"\x89PNG\r\n\x1a\n"
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
         (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_row(ftype, row, prev, bpp):
    out = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, _paeth(a, b, c)][ftype]
        out[i] = (x - pred) & 255
    return bytes(out)


def _pack_row(samples, depth):
    """Samples of one row (ints) into bytes at the bit depth."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = acc << depth | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def _passes(w, h, interlace):
    if not interlace:
        return [(0, 0, 1, 1, w, h)]
    out = []
    for x0, y0, dx, dy in ADAM7:
        pw = (w - x0 + dx - 1) // dx if w > x0 else 0
        ph = (h - y0 + dy - 1) // dy if h > y0 else 0
        out.append((x0, y0, dx, dy, pw, ph))
    return out


def encode_png(w, h, ctype, depth, pixels, interlace=False, palette=None, trns=None,
               filters=(0,), extra_chunks=(), idat_split=1, level=6):
    """pixels: rows of per-pixel sample tuples (palette index for type 3)."""
    ch = CHANNELS[ctype]
    bpp = max(1, ch * depth // 8)
    raw = bytearray()
    fi = 0
    for x0, y0, dx, dy, pw, ph in _passes(w, h, interlace):
        if pw == 0 or ph == 0:
            continue
        prev = bytes(len(_pack_row([0] * (pw * ch), depth)))
        for y in range(y0, h, dy):
            samples = []
            for x in range(x0, w, dx):
                samples.extend(pixels[y][x])
            row = _pack_row(samples, depth)
            ftype = filters[fi % len(filters)]
            fi += 1
            raw.append(ftype)
            raw += _filter_row(ftype, row, prev, bpp)
            prev = row
    z = zlib.compress(bytes(raw), level)
    out = PNG_SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0,
                                               1 if interlace else 0))
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(p) for p in palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    for extra in extra_chunks:
        out += extra
    step = max(1, -(-len(z) // idat_split))
    for i in range(0, len(z), step):
        out += chunk(b"IDAT", z[i:i + step])
    if not z:
        out += chunk(b"IDAT", b"")
    return out + chunk(b"IEND", b"")


class PngError(Exception):
    pass


def _unfilter(data, pos, pw, ph, rowlen, bpp):
    rows, prev = [], bytes(rowlen)
    for _ in range(ph):
        if pos + 1 + rowlen > len(data):
            raise PngError("image data ends early")
        ftype = data[pos]
        if ftype > 4:
            raise PngError("bad filter type")
        row = bytearray(data[pos + 1:pos + 1 + rowlen])
        pos += 1 + rowlen
        for i in range(rowlen):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, _paeth(a, b, c)][ftype]
            row[i] = (row[i] + pred) & 255
        rows.append(bytes(row))
        prev = rows[-1]
    return rows, pos


def _unpack_row(row, count, depth):
    if depth == 16:
        return [row[2 * i] << 8 | row[2 * i + 1] for i in range(count)]
    if depth == 8:
        return list(row[:count])
    per = 8 // depth
    mask = (1 << depth) - 1
    return [row[i // per] >> (8 - depth * (i % per + 1)) & mask for i in range(count)]


def decode_png(data, max_pixels=None, scale16=False):
    """(width, height, RGBA bytes, straight alpha, 8 bits a channel) of a
    PNG file, or PngError. 16-bit samples keep their high byte, or are
    scaled with rounding when scale16. Ancillary chunks other than tRNS are
    skipped; a bad CRC on a critical chunk is an error."""
    if data[:8] != PNG_SIG:
        raise PngError("signature")
    pos, ihdr, plte, trns, idat, seen_idat, ended = 8, None, None, None, bytearray(), False, False
    while True:
        if pos + 8 > len(data):
            raise PngError("chunk header ends early")
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if n > 0x7FFFFFFF or pos + 12 + n > len(data):
            raise PngError("chunk ends early")
        body = data[pos + 4:pos + 8 + n]
        (crc,) = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
        critical = not kind[0] & 0x20
        pos += 12 + n
        payload = body[4:]
        if zlib.crc32(body) != crc:
            if critical:
                raise PngError("crc")
            continue
        if ihdr is None and kind != b"IHDR":
            raise PngError("IHDR not first")
        if kind == b"IHDR":
            if ihdr is not None or n != 13:
                raise PngError("IHDR")
            w, h, depth, ctype, comp, filt, inter = struct.unpack(">IIBBBBB", payload)
            if not (1 <= w <= 0x7FFFFFFF and 1 <= h <= 0x7FFFFFFF):
                raise PngError("size")
            if ctype not in DEPTHS or depth not in DEPTHS[ctype] or comp or filt or inter > 1:
                raise PngError("header fields")
            if max_pixels is not None and w * h > max_pixels:
                raise PngError("too many pixels")
            ihdr = (w, h, depth, ctype, inter)
        elif kind == b"PLTE":
            if n % 3 or not 1 <= n // 3 <= 256 or seen_idat or plte is not None:
                raise PngError("PLTE")
            if ihdr[3] == 3 and n // 3 > 1 << ihdr[2]:
                raise PngError("palette longer than the bit depth allows")
            plte = [tuple(payload[i:i + 3]) for i in range(0, n, 3)]
        elif kind == b"tRNS":
            trns = payload
        elif kind == b"IDAT":
            seen_idat = True
            idat += payload
        elif kind == b"IEND":
            ended = True
            break
        elif critical:
            raise PngError("unknown critical chunk")
    if not seen_idat:
        raise PngError("no IDAT")
    w, h, depth, ctype, inter = ihdr
    if ctype == 3 and plte is None:
        raise PngError("no palette")
    try:
        raw = zlib.decompress(bytes(idat))
    except zlib.error as e:
        raise PngError("zlib") from e
    ch = CHANNELS[ctype]
    bpp = max(1, ch * depth // 8)
    full = [[None] * w for _ in range(h)]
    p = 0
    for x0, y0, dx, dy, pw, ph in _passes(w, h, inter):
        if pw == 0 or ph == 0:
            continue
        rowlen = (pw * ch * depth + 7) // 8
        rows, p = _unfilter(raw, p, pw, ph, rowlen, bpp)
        for j, row in enumerate(rows):
            s = _unpack_row(row, pw * ch, depth)
            for i in range(pw):
                full[y0 + j * dy][x0 + i * dx] = tuple(s[i * ch:(i + 1) * ch])
    del ended
    out = bytearray()

    def to8(v):
        if depth == 16:
            return (v * 255 + 32895) >> 16 if scale16 else v >> 8
        return v * 255 // ((1 << depth) - 1)

    key = None
    if trns is not None and ctype == 0 and len(trns) >= 2:
        key = (struct.unpack(">H", trns[:2])[0],)
    if trns is not None and ctype == 2 and len(trns) >= 6:
        key = struct.unpack(">HHH", trns[:6])
    for y in range(h):
        for px in full[y]:
            if ctype == 3:
                idx = px[0]
                if idx >= len(plte):
                    raise PngError("palette index out of range")
                r, g, b = plte[idx]
                a = trns[idx] if trns is not None and idx < len(trns) else 255
                out += bytes((r, g, b, a))
            elif ctype in (0, 4):
                gv = to8(px[0])
                a = to8(px[1]) if ctype == 4 else (0 if key == (px[0],) else 255)
                out += bytes((gv, gv, gv, a))
            else:
                a = to8(px[3]) if ctype == 6 else (0 if key == tuple(px[:3]) else 255)
                out += bytes((to8(px[0]), to8(px[1]), to8(px[2]), a))
    return w, h, bytes(out)


# ---------------------------------------------------------------- JPEG writer

_DC_LUM_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
_DC_LUM_VALS = list(range(12))
_AC_EOB_ONLY_BITS = [1] + [0] * 15   # one code of length 1: symbol 0x00 (EOB)


def _huff_codes(bits, vals):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[vals[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class _BitWriter:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> i & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc, self.n = 0, 0

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def encode_jpeg_flat(w, h, block_levels):
    """A baseline JPEG of 1 or 3 components, no subsampling, where every
    8x8 block is flat: block_levels(bx, by) gives one sample level per
    component. Only DC coefficients are coded, with quantiser 1."""
    ncomp = len(block_levels(0, 0))
    dc = _huff_codes(_DC_LUM_BITS, _DC_LUM_VALS)
    seg = lambda marker, body: b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    out = b"\xff\xd8"
    out += seg(0xDB, b"\x00" + bytes([1] * 64))
    sof = struct.pack(">BHHB", 8, h, w, ncomp)
    for c in range(ncomp):
        sof += bytes([c + 1, 0x11, 0])
    out += seg(0xC0, sof)
    out += seg(0xC4, b"\x00" + bytes(_DC_LUM_BITS) + bytes(_DC_LUM_VALS))
    out += seg(0xC4, b"\x10" + bytes(_AC_EOB_ONLY_BITS) + b"\x00")
    sos = bytes([ncomp]) + b"".join(bytes([c + 1, 0x00]) for c in range(ncomp)) + b"\x00\x3f\x00"
    out += seg(0xDA, sos)
    bw = _BitWriter()
    pred = [0] * ncomp
    for by in range((h + 7) // 8):
        for bx in range((w + 7) // 8):
            levels = block_levels(bx, by)
            for c in range(ncomp):
                coef = (levels[c] - 128) * 8   # DC of a flat block is 8x its level
                diff = coef - pred[c]
                pred[c] = coef
                size = abs(diff).bit_length()
                code, length = dc[size]
                bw.put(code, length)
                if size:
                    bw.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                bw.put(0, 1)   # EOB
    return out + bw.flush() + b"\xff\xd9"


# ---------------------------------------------------------------- scaling


def blend(a, b, w):
    return (a * (65536 - w) + b * w) >> 16


def blend_px(a, b, w):
    return tuple(blend(x, y, w) for x, y in zip(a, b))


def draw_scaled(dst, dst_w, src, src_w, src_h, s_rect, d_rect):
    """The scaled drawing of 32-bit pixels (tuples of four bytes); dst and
    src are lists of rows."""
    sx, sy, sw, sh = s_rect
    dx, dy, dw, dh = d_rect
    if sw == dw and sh == dh:
        for i in range(sh):
            for k in range(sw):
                dst[dy + i][dx + k] = src[sy + i][sx + k]
        return
    if dw < 1 or dh < 1 or sw < 1 or sh < 1:
        return   # an empty source reads nothing (callers never mean it)
    step = 0 if dw == 1 else ((sw - 1) * 65536) // (dw - 1)
    step = ((step + 2**31) % 2**32) - 2**31
    for i in range(dh):
        fy = 0 if dh == 1 else ((sh - 1) * i * 256) // (dh - 1)
        s = sy * 256 + fy
        r, wy = s >> 8, (s & 255) << 8
        if r >= src_h:
            continue
        p = src[r][sx:]
        q = src[r + 1][sx:] if r + 1 < src_h else None
        out = []
        for k in range(dw - 1):
            x = k * step
            j, f = x >> 16, x & 0xFFFF
            # A zero weight takes the left pixel alone (its neighbour may lie
            # past the row).
            top = blend_px(p[j], p[j + 1], f) if f else p[j]
            if q is None:
                out.append(top)
            else:
                out.append(blend_px(top, blend_px(q[j], q[j + 1], f) if f else q[j], wy))
        j = (step * (dw - 1)) >> 16
        out.append(p[j] if q is None else blend_px(p[j], q[j], wy))
        for k, v in enumerate(out):
            dst[dy + i][dx + k] = v


def fit_size(w, h, mw, mh):
    def div(a, b):
        return int(a / b) if abs(a) >= 2**53 else (abs(a) // abs(b)) * (1 if (a < 0) == (b < 0) else -1)
    if h * mw < w * mh:
        return mw, div(h * mw, w)
    return div(w * mh, h), mh


def mode0_crop(w, h, ratio_w, ratio_h, mw, mh):
    q = f32(mw / mh)
    if f32(ratio_w / ratio_h) > q:
        cw = math.trunc(f32(q * h))
        return (math.trunc((w - cw) / 2), 0, cw, h)
    chh = math.trunc(f32(w / q))
    return (0, math.trunc((h - chh) / 2), w, chh)


def crop_inside(src_w, src_h, rect, mw, mh):
    """Whether every reading of the fill-and-crop rectangle stays inside
    the source."""
    x, y, w, h = rect
    for rw, rh in ((src_w, src_h), (w, h)):
        cx, cy, cw, ch = mode0_crop(w, h, rw, rh, mw, mh)
        for ox, oy in ((0, 0), (x, y)):
            if cx + ox < 0 or cy + oy < 0 or cx + ox + cw > src_w or cy + oy + ch > src_h:
                return False
    return True


def thumbnail(src, src_w, src_h, rect, mode, fill, mw, mh, crop_variant=0):
    """(width, height, rows or None for pixels left unset) of the thumbnail
    bitmap. Pixels are tuples of four bytes; fill is an RGBA colour value,
    given here as the pixel tuple of the bitmap's format."""
    x, y, w, h = rect
    if mode == 3:
        ow, oh = fit_size(w, h, mw, mh)
    else:
        ow, oh = mw, mh
    dst = [[None] * ow for _ in range(oh)]
    if mode == 0:
        q = f32(mw / mh)
        ratio_w, ratio_h = (src_w, src_h) if crop_variant & 1 == 0 else (w, h)
        crop = mode0_crop(w, h, ratio_w, ratio_h, mw, mh)
        if crop_variant & 2:
            crop = (crop[0] + x, crop[1] + y, crop[2], crop[3])
        draw_scaled(dst, ow, src, src_w, src_h, crop, (0, 0, ow, oh))
    elif mode in (2, 3):
        draw_scaled(dst, ow, src, src_w, src_h, rect, (0, 0, ow, oh))
    else:
        fw, fh = fit_size(src_w, src_h, mw, mh)
        ox, oy = (mw - fw) // 2, (mh - fh) // 2
        for yy in range(mh):
            for xx in range(mw):
                if not (ox <= xx < ox + fw and oy <= yy < oy + fh):
                    dst[yy][xx] = fill
        draw_scaled(dst, ow, src, src_w, src_h, rect, (ox, oy, fw, fh))
    return ow, oh, dst
