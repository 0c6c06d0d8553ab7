"""A reference for the clipboard content model, written from its description
alone: typed list of representations, the plain-text encodings, CF_HTML,
DIB from an image, sizes, delivery lists, file paths and proposals.

Strings are lists of UTF-16 units so lone surrogates can be carried."""
import struct
import zlib

UTF8 = "public.utf8-plain-text"
UTF16_EXT = "public.utf16-external-plain-text"
UTF16 = "public.utf16-plain-text"
RTF = "public.rtf"
HTML = "public.html"
PNG = "public.png"
JPEG = "public.jpeg"
GIF = "com.compuserve.gif"
TIFF = "public.tiff"
BMP = "com.microsoft.bmp"
DIB = "com.microsoft.dib"
DIBV5 = "com.microsoft.dibv5"
URL = "public.url"
FILE_URL = "public.file-url"
CONTRACT = "com.pellum.file-contract"
PROPOSAL = "com.pellum.file-contract-proposal"
FILES = "com.pellum.files"
TEXT_TYPES = (UTF8, UTF16_EXT, UTF16)


# ---- text encodings ---------------------------------------------------------

def units_of(s):
    """UTF-16 units of a Python string (no lone surrogates in it)."""
    b = s.encode("utf-16-le")
    return list(struct.unpack("<%dH" % (len(b) // 2), b))


def units_to_utf8(units):
    """Lossless UTF-8 of the units, or None when a surrogate is alone."""
    out, i = bytearray(), 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)
            i += 2
        elif 0xD800 <= u <= 0xDFFF:
            return None
        else:
            cp = u
            i += 1
        out += chr(cp).encode("utf-8")
    return bytes(out)


def has_lone_surrogate(units):
    return units_to_utf8(units) is None


def units_to_16(units, order):
    return struct.pack(order + "%dH" % len(units), *units)


def utf8_decode(data, lenient):
    """Units of UTF-8 bytes, or None when undecodable. Strict is the usual
    platform decoder; lenient also takes overlong forms (the foundation's
    own decoder accepts them)."""
    if not lenient:
        try:
            return units_of(data.decode("utf-8"))
        except UnicodeDecodeError:
            return None
    out, i, n = [], 0, len(data)
    while i < n:
        b = data[i]
        if b < 0x80:
            out.append(b)
            i += 1
            continue
        if 0xC0 <= b < 0xE0:
            k, v = 1, b & 0x1F
        elif 0xE0 <= b < 0xF0:
            k, v = 2, b & 0x0F
        elif 0xF0 <= b < 0xF8:
            k, v = 3, b & 0x07
        else:
            return None
        if i + k >= n:
            return None
        for j in range(1, k + 1):
            c = data[i + j]
            if c & 0xC0 != 0x80:
                return None
            v = (v << 6) | (c & 0x3F)
        if 0xD800 <= v <= 0xDFFF or v > 0x10FFFF:
            return None
        if v >= 0x10000:
            v -= 0x10000
            out += [0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)]
        else:
            out.append(v)
        i += k + 1
    return out


def utf16_units(data, order):
    n = len(data) // 2
    return list(struct.unpack(order + "%dH" % n, data[:2 * n]))


# ---- decimal reading (foundation integer parse, value form) -----------------

def int_value(text_units, bits=32, wrap=True):
    """intValue of a text: 0 for no number or a value outside the bits. The
    digits' sum wraps at 64 bits, or (not wrap) a longer number reads as 0."""
    ws = (9, 10, 13, 32)
    t = list(text_units)
    i = len(t) - 1
    while i >= 0 and t[i] in ws:
        i -= 1
    if i < 0:
        return 0
    value, mult, digits = 0, 1, 0
    while i >= 0 and ord("0") <= t[i] <= ord("9"):
        value = value + (t[i] - 48) * mult
        mult = mult * 10
        if wrap:
            value &= 0xFFFFFFFFFFFFFFFF
            mult &= 0xFFFFFFFFFFFFFFFF
        digits += 1
        i -= 1
    if digits == 0:
        return 0
    if i >= 0 and t[i] in (ord("+"), ord("-")):
        if t[i] == ord("-"):
            value = -value
        i -= 1
    while i >= 0:
        if t[i] not in ws:
            return 0
        i -= 1
    if wrap:
        value &= 0xFFFFFFFFFFFFFFFF
        if value >= 1 << 63:
            value -= 1 << 64
    if not -(1 << (bits - 1)) <= value < (1 << (bits - 1)):
        return 0
    return value


# ---- the model ------------------------------------------------------------

class Clipboard:
    def __init__(self):
        self.types = []      # [type, data bytes or None]
        self.file_paths = []
        self.proposal = None

    def index(self, t):
        for i, e in enumerate(self.types):
            if e[0] == t:
                return i
        return -1

    def set_data(self, t, data):
        i = self.index(t)
        if i < 0:
            self.types.append([t, data])
        else:
            self.types[i][1] = data

    def data(self, t):
        i = self.index(t)
        return None if i < 0 else self.types[i][1]

    def has(self, t):
        return self.index(t) >= 0

    def clear(self):
        self.types = []
        self.file_paths = []

    def remove(self, t):
        i = self.index(t)
        if i >= 0:
            del self.types[i]

    def clear_data(self, t):
        i = self.index(t)
        if i >= 0:
            self.types[i][1] = b""

    def set_types(self, ts):
        self.clear()
        for t in ts:
            self.set_data(t, None)

    def is_empty(self):
        return not self.types

    def is_promise(self):
        return all(d is None for _, d in self.types)

    def total(self):
        return sum(len(d) for _, d in self.types if d is not None)

    def largest(self):
        best, size = None, 0
        for t, d in self.types:
            if d is not None and len(d) > size:
                best, size = t, len(d)
        return best

    def fit(self, limit):
        while self.total() > limit:
            t = self.largest()
            if t is None:
                break
            self.clear_data(t)

    # text
    def set_text(self, units, lone_ok_16=True):
        """With lone surrogates UTF-8 always fails; the UTF-16 forms carry the
        units as they are (lone_ok_16) or fail too (the other reading)."""
        if units is None:
            for t in TEXT_TYPES:
                self.set_data(t, None)
            return
        lone = has_lone_surrogate(units)
        self.set_data(UTF8, units_to_utf8(units))
        for t, order in ((UTF16_EXT, ">"), (UTF16, "<")):
            self.set_data(t, None if lone and not lone_ok_16 else units_to_16(units, order))

    def text(self, lenient=False, fall_through=False):
        d = self.data(UTF8)
        if d is not None:
            u = utf8_decode(d, lenient)
            if u is not None or not fall_through:
                return u
        d = self.data(UTF16_EXT)
        if d is not None:
            if len(d) >= 2 and d[0] == 0xFF and d[1] == 0xFE:
                return utf16_units(d, "<")
            return utf16_units(d, ">")
        d = self.data(UTF16)
        if d is not None:
            return utf16_units(d, "<")
        return None

    def set_rtf(self, units):
        if units is None:
            self.set_data(RTF, None)
            return
        b = units_to_utf8(units)
        if b is not None:
            self.set_data(RTF, b)

    def rtf_text(self, lenient=False):
        d = self.data(RTF)
        return None if d is None else utf8_decode(d, lenient)

    def url_string(self, lenient=False):
        d = self.data(URL)
        return None if d is None else utf8_decode(d, lenient)

    # CF_HTML
    def set_cfhtml(self, block, lenient=False, wide=False):
        r = cfhtml_to_html(block, lenient, wide)
        if r is None:
            return -1
        self.set_data(HTML, r)
        return 0

    # DIB
    def dib_data(self, decode):
        d = self.data(DIB)
        if d is not None:
            return d
        for t in (PNG, TIFF, JPEG):
            src = self.data(t)
            if src is not None:
                break
        else:
            return None
        img = decode(src)
        if img is None:
            return None
        w, h, rows = img  # rows top-down, BGRA bytes
        if w <= 0 or h <= 0:
            return None
        dib = dib_header(w, h) + b"".join(reversed(rows))
        self.set_data(DIB, dib)
        return dib

    # files
    def set_file_paths(self, paths):
        self.file_paths = []
        if paths:
            self.file_paths = list(paths)
            for p in paths:
                self.set_data(FILE_URL, p.encode("utf-8"))

    def set_proposal(self, paths):
        self.proposal = None if paths is None else list(paths)
        if paths is not None and not paths:
            return -1
        self.types = []
        self.set_data(PROPOSAL, None if paths is None else "plist")
        return 0


def cfhtml_to_html(block, lenient=False, wide=0):
    """The public.html bytes made from a CF_HTML block, or None. The offsets
    are read as 32-bit values (0 outside that range, as intValue does, and
    for a value that does not decode) or, wide, as 64-bit values with an
    undecodable value refusing the block; wide 2 reads a number beyond 64
    bits as 0 instead of wrapping it."""
    a = block.find(b"StartHTML:")
    if a < 0:
        return None
    b = block.find(b"EndHTML:", a + 1)
    if b < 0:
        return None
    c = block.find(b"StartFragment:", b + 1)
    if c < 0:
        return None
    vals = []
    for lo, hi in ((a + 10, b), (b + 8, c)):
        u = utf8_decode(block[lo:hi], lenient) if lo <= hi else []
        if u is None and wide:
            return None
        vals.append(0 if u is None else int_value(u, 64 if wide else 32, wide != 2))
    start, end = vals
    if start < 0 or end < start or end > len(block):
        return None
    u = utf8_decode(block[start:end], lenient)
    if u is None:
        return None
    text = u
    out, i = [], 0
    while i < len(text):
        if text[i] == 13 and i + 1 < len(text) and text[i + 1] == 10:
            out.append(10)
            i += 2
        else:
            out.append(text[i])
            i += 1
    return b"\xef\xbb\xbf" + units_to_utf8(out)


def dib_header(w, h):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, 0, 0, 0, 0, 0)


# ---- a small PNG writer and the expected decode ------------------------------

def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def make_png(w, h, pixels, color_type):
    """PNG of RGBA pixels (rows of (r, g, b, a)); colour type 2 drops alpha,
    6 keeps it, 0 writes the red channel as grey."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            if color_type == 2:
                raw += bytes((r, g, b))
            elif color_type == 6:
                raw += bytes((r, g, b, a))
            else:
                raw.append(r)
    ihdr = struct.pack(">IIBBBBB", w, h, 8, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(bytes(raw))) + png_chunk(b"IEND", b""))


def expected_bgra(pixels, color_type):
    rows = []
    for row in pixels:
        out = bytearray()
        for r, g, b, a in row:
            if color_type == 2:
                out += bytes((b, g, r, 255))
            elif color_type == 6:
                out += bytes((b, g, r, a))
            else:
                out += bytes((r, r, r, 255))
        rows.append(bytes(out))
    return rows


# ---- delivery lists ----------------------------------------------------------

def guid_text(b):
    """Text of sixteen GUID bytes b0..b15."""
    w0 = struct.unpack("<I", b[0:4])[0]
    w1 = struct.unpack("<H", b[4:6])[0]
    w2 = struct.unpack("<H", b[6:8])[0]
    return "%08X-%04X-%04X-%s-%s" % (w0, w1, w2, b[8:10].hex().upper(), b[10:16].hex().upper())


def delivery_string(guids):
    return "" if guids is None else "\n".join(guid_text(g) for g in guids)


def parse_guid_canonical(piece):
    """Bytes of an 8-4-4-4-12 hex text (trimmed, trailing text ignored), or
    None. Only the plain forms the tests generate are handled."""
    s = piece.strip(" \t\r\n")
    import re
    m = re.match(r"([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})", s)
    if not m:
        return None
    return (struct.pack("<I", int(m.group(1), 16)) + struct.pack("<H", int(m.group(2), 16)) +
            struct.pack("<H", int(m.group(3), 16)) + bytes.fromhex(m.group(4) + m.group(5)))


def delivery_from_string(text):
    if not text:
        return []
    out = []
    for piece in text.split("\n"):
        g = parse_guid_canonical(piece)
        if g is not None:
            out.append(g)
    return out


# ---- binary property lists (reader, enough for what the model writes) --------

def bplist_read(data):
    if len(data) < 40 or data[:8] != b"bplist00":
        raise ValueError("no bplist")
    off_size, ref_size, count, top, table = struct.unpack(">6xBBQQQ", data[-32:])

    def offset(i):
        p = table + i * off_size
        return int.from_bytes(data[p:p + off_size], "big")

    def obj(i, depth=0):
        if depth > 32:
            raise ValueError("deep")
        p = offset(i)
        m = data[p]
        kind, low = m >> 4, m & 15
        p += 1

        def length():
            nonlocal p
            if low != 15:
                return low
            lm = data[p]
            k = 1 << (lm & 15)
            v = int.from_bytes(data[p + 1:p + 1 + k], "big")
            p += 1 + k
            return v

        if m == 0x08:
            return False
        if m == 0x09:
            return True
        if kind == 1:
            k = 1 << low
            v = int.from_bytes(data[p:p + k], "big", signed=(k >= 8))
            return v
        if kind == 4:
            n = length()
            return bytes(data[p:p + n])
        if kind == 5:
            n = length()
            return data[p:p + n].decode("ascii")
        if kind == 6:
            n = length()
            return data[p:p + 2 * n].decode("utf-16-be", "surrogatepass")
        if kind == 0xA:
            n = length()
            refs = [int.from_bytes(data[p + j * ref_size:p + (j + 1) * ref_size], "big") for j in range(n)]
            return [obj(r, depth + 1) for r in refs]
        if kind == 0xD:
            n = length()
            refs = [int.from_bytes(data[p + j * ref_size:p + (j + 1) * ref_size], "big") for j in range(2 * n)]
            return {obj(refs[j], depth + 1): obj(refs[n + j], depth + 1) for j in range(n)}
        raise ValueError("marker %02x" % m)

    return obj(top)


def bplist_write(top):
    """A binary property list of ASCII strings, arrays and dictionaries."""
    objs = []

    def add(o):
        objs.append(None)
        i = len(objs) - 1
        if isinstance(o, str):
            b = o.encode("ascii")
            objs[i] = bytes([0x50 | min(len(b), 15)]) + (b"\x10" + bytes([len(b)]) if len(b) >= 15 else b"") + b
        elif isinstance(o, list):
            refs = [add(x) for x in o]
            objs[i] = bytes([0xA0 | len(refs)]) + bytes(refs)
        else:
            keys = [add(k) for k in o]
            vals = [add(v) for v in o.values()]
            objs[i] = bytes([0xD0 | len(keys)]) + bytes(keys + vals)
        return i

    add(top)
    out = bytearray(b"bplist00")
    offsets = []
    for o in objs:
        offsets.append(len(out))
        out += o
    table = len(out)
    out += bytes(offsets) if table < 256 else b""
    out += struct.pack(">6xBBQQQ", 1, 1, len(objs), 0, table)
    return bytes(out)
