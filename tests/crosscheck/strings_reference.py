"""A plain reference of the foundation's strings, text adaptors, numbers,
values and log options, written from the behaviour the system promises,
independently of our C++. Texts are lists of UTF-16 units (ints), so lone
surrogates and zero units travel unchanged. Failures are None."""
import codecs
import struct

NOT_FOUND = 0x7FFFFFFFFFFFFFFF
CASELESS, BACKWARDS, ANCHORED, NUMERIC = 1, 4, 8, 64

ASCII, UTF8, UTF16, CP1251 = 1, 4, 10, 11
UTF16BE, UTF16LE, UTF32BE, UTF32LE = 0x90000100, 0x94000100, 0x98000100, 0x9C000100


def units(text):
    b = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(b[i:i + 2], "little") for i in range(0, len(b), 2)]


def text(us):
    return b"".join(struct.pack("<H", u) for u in us).decode("utf-16-le", "surrogatepass")


def is_valid_utf16(us):
    i = 0
    while i < len(us):
        u = us[i]
        if 0xD800 <= u <= 0xDBFF:
            if i + 1 < len(us) and 0xDC00 <= us[i + 1] <= 0xDFFF:
                i += 2
                continue
            return False
        if 0xDC00 <= u <= 0xDFFF:
            return False
        i += 1
    return True


def codec_of(enc):
    """The Python codec for a numbered encoding; every unnamed number is Mac
    Roman."""
    return {ASCII: "ascii", UTF8: "utf-8", CP1251: "cp1251", UTF16BE: "utf-16-be",
            UTF16LE: "utf-16-le", UTF32BE: "utf-32-be", UTF32LE: "utf-32-le"}.get(enc, "mac_roman")


def _units_from_bytes16(data, order):
    n = len(data) // 2
    return [int.from_bytes(data[2 * i:2 * i + 2], order) for i in range(n)]


# ---- decoding -------------------------------------------------------------

def decode(data, enc, mutable=False):
    """The units of a byte factory (stringWithBytes, or createWithBytes when
    mutable), or None."""
    if not mutable and enc == UTF16LE:
        return _units_from_bytes16(data, "little")
    if not mutable and enc == UTF16BE:
        return _units_from_bytes16(data, "big")
    return platform_decode(data, enc)


def platform_decode(data, enc, odd_byte_ignored=False):
    if enc in (UTF16, UTF16LE, UTF16BE):
        if len(data) % 2 and not odd_byte_ignored:
            return None
        order = "big"
        if enc == UTF16LE:
            order = "little"
        if enc == UTF16:
            # An external representation: a leading mark picks the order and is
            # dropped; without one the text is big-endian.
            if data[:2] == b"\xff\xfe":
                order, data = "little", data[2:]
            elif data[:2] == b"\xfe\xff":
                data = data[2:]
        return _units_from_bytes16(data, order)
    try:
        return units(data.decode(codec_of(enc)))
    except (UnicodeDecodeError, ValueError):
        return None


def c_decode(data, enc):
    """stringWithCString: the bytes up to the first zero byte."""
    z = data.find(b"\0")
    return platform_decode(data if z < 0 else data[:z], enc)


# ---- encoding -------------------------------------------------------------

def encode(us, enc, bom=False):
    """Lossless bytes of the units, or None. Encoding 10 is host order
    (little-endian), with a leading mark when bom is set."""
    if enc in (UTF16, UTF16LE, UTF16BE):
        order = "big" if enc == UTF16BE else "little"
        out = b"".join(u.to_bytes(2, order) for u in us)
        return (b"\xff\xfe" + out) if bom and enc == UTF16 else out
    if not is_valid_utf16(us):
        return None
    try:
        return text(us).encode(codec_of(enc))
    except UnicodeEncodeError:
        return None


def data_using_encoding(us, enc):
    return encode(us, enc, bom=False)


def c_string(us, enc):
    return encode(us, enc, bom=(enc == UTF16))


# ---- integer and floating parses ------------------------------------------

WHITE = (9, 10, 13, 32)


def digit_value(u):
    if 48 <= u <= 57:
        return u - 48
    if 97 <= u <= 122:
        return u - 87
    if 65 <= u <= 90:
        return u - 55
    return 99


def parse_integer(us, base, signed):
    """(result, value): the value as the exact integer read (before any 64-bit
    wrap) and whether it went out of range is for the caller."""
    i = len(us) - 1
    while i >= 0 and us[i] in WHITE:
        i -= 1
    if i < 0:
        return -1, None
    value, mult, digits = 0, 1, 0
    while i >= 0 and digit_value(us[i]) < base:
        value += digit_value(us[i]) * mult
        mult *= base
        digits += 1
        i -= 1
    if i >= 0 and digits and (us[i] == 43 or (signed and us[i] == 45)):
        if us[i] == 45:
            value = -value
        i -= 1
    elif digits == 0:
        return -1, None
    while i >= 0:
        if us[i] not in WHITE:
            return -1, None
        i -= 1
    return 0, value


def wrap(v, signed):
    v &= (1 << 64) - 1
    if signed and v >= 1 << 63:
        v -= 1 << 64
    return v


def in_range(v, signed):
    return -(1 << 63) <= v < (1 << 63) if signed else 0 <= v < (1 << 64)


def get_int(us, base):
    r, v = parse_integer(us, base, True)
    if r:
        return r, None
    w = wrap(v, True)
    if not -(1 << 31) <= w < (1 << 31):
        return -4, None
    return 0, w


# ---- comparison and search ------------------------------------------------

def fold(us):
    """Simple case folding of a text (the inputs stay inside scripts whose
    folding is one unit to one unit)."""
    out = []
    for u in us:
        if 0xD800 <= u <= 0xDFFF:
            out.append(u)
            continue
        c = chr(u).casefold()
        if len(c) != 1:
            c = chr(u).lower()
        out.append(ord(c) if len(c) == 1 else u)
    return out


def _numeric_key_cmp(a, b):
    """Literal comparison where runs of ASCII digits compare by value."""
    i = j = 0
    while i < len(a) and j < len(b):
        if 48 <= a[i] <= 57 and 48 <= b[j] <= 57:
            i2, j2 = i, j
            while i2 < len(a) and 48 <= a[i2] <= 57:
                i2 += 1
            while j2 < len(b) and 48 <= b[j2] <= 57:
                j2 += 1
            va, vb = int(text(a[i:i2])), int(text(b[j:j2]))
            if va != vb:
                return -1 if va < vb else 1
            i, j = i2, j2
            continue
        if a[i] != b[j]:
            return -1 if a[i] < b[j] else 1
        i += 1
        j += 1
    return (len(a) > len(b)) - (len(a) < len(b))


def code_points(us):
    """The code points of a text, a lone surrogate standing for itself."""
    out, i = [], 0
    while i < len(us):
        if 0xD800 <= us[i] <= 0xDBFF and i + 1 < len(us) and 0xDC00 <= us[i + 1] <= 0xDFFF:
            out.append(0x10000 + ((us[i] - 0xD800) << 10) + (us[i + 1] - 0xDC00))
            i += 2
        else:
            out.append(us[i])
            i += 1
    return out


def platform_compare(a, b, options, by_code_point=False):
    if by_code_point:
        a, b = code_points(a), code_points(b)
    if options & CASELESS:
        a, b = fold(a), fold(b)
    if options & NUMERIC:
        return _numeric_key_cmp(a, b)
    return (a > b) - (a < b)


def compare_whole(a, b, options, by_code_point=False):
    return platform_compare(a, b, options & 0x4D, by_code_point)


def compare_cut(a, b, options, by_code_point=False):
    """The comparison as the text describes it: this string cut to the
    shorter length, then the shorter string first on a tie."""
    r = platform_compare(a[:min(len(a), len(b))], b, options & 0x4D, by_code_point)
    if r:
        return r
    return (len(a) > len(b)) - (len(a) < len(b))


def range_of(s, t, options, loc, length):
    if not t:
        return NOT_FOUND, 0
    hay = s[loc:loc + length]
    h, n = (fold(hay), fold(t)) if options & CASELESS else (hay, t)
    starts = range(len(h) - len(n), -1, -1) if options & BACKWARDS else range(len(h) - len(n) + 1)
    for k in starts:
        if options & ANCHORED:
            if options & BACKWARDS and k != len(h) - len(n):
                continue
            if not options & BACKWARDS and k != 0:
                continue
        if h[k:k + len(n)] == n:
            return loc + k, len(n)
    return NOT_FOUND, 0


def has_prefix(s, t):
    return s[:len(t)] == t


def has_suffix(s, t):
    return len(t) <= len(s) and s[len(s) - len(t):] == t


def replace_occurrences(s, target, repl, loc, length):
    """(new text, count): literal, left to right, non-overlapping."""
    if not target:
        return list(s), 0
    out, i, end, count = list(s[:loc]), loc, loc + length, 0
    while i < end:
        if i + len(target) <= end and s[i:i + len(target)] == target:
            out += repl
            i += len(target)
            count += 1
        else:
            out.append(s[i])
            i += 1
    return out + list(s[end:]), count


def components_separated(s, sep):
    if not s:
        return []
    if not sep:
        return [list(s)]
    pieces, start = [], 0
    while True:
        k = _find(s, sep, start)
        if k < 0:
            pieces.append(s[start:])
            return pieces
        pieces.append(s[start:k])
        start = k + len(sep)
        if start == len(s):
            return pieces


def _find(s, t, start):
    for k in range(start, len(s) - len(t) + 1):
        if s[k:k + len(t)] == t:
            return k
    return -1


# Trimmed: white space and line ends of the platform (Zs, tab, line ends).
TRIM = {9, 10, 11, 12, 13, 32, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000} | \
    set(range(0x2000, 0x200B))


def trim(s):
    a, b = 0, len(s)
    while a < b and s[a] in TRIM:
        a += 1
    while b > a and s[b - 1] in TRIM:
        b -= 1
    return s[a:b]


def _map_case(s, fn):
    """A case mapping of the runs between lone surrogates, which stay."""
    out, run, i = [], [], 0
    while i < len(s):
        u = s[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(s) and 0xDC00 <= s[i + 1] <= 0xDFFF:
            run += s[i:i + 2]
            i += 2
            continue
        if 0xD800 <= u <= 0xDFFF:
            out += units(fn(text(run))) + [u]
            run = []
        else:
            run.append(u)
        i += 1
    return out + units(fn(text(run)))


def upper(s, full=True):
    return _map_case(s, lambda t: t.upper() if full else
                     "".join(c.upper() if len(c.upper()) == 1 else c for c in t))


def lower(s, full=True):
    return _map_case(s, lambda t: t.lower() if full else
                     "".join(c.lower() if len(c.lower()) == 1 else c for c in t))


# ---- percent escapes ------------------------------------------------------

URL_LEGAL = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'();?@&=+$,")


def add_percent_escapes(s, escape_percent=True, keep_hash=False):
    b = encode(s, UTF8)
    if b is None:
        return None
    out = ""
    for c in b:
        if c in URL_LEGAL or (c == 0x25 and not escape_percent) or (c == 0x23 and keep_hash):
            out += chr(c)
        else:
            out += "%%%02X" % c
    return units(out)


def remove_percent_escapes(s):
    b, i = bytearray(), 0
    src = encode(s, UTF8)
    if src is None:
        return None
    hexd = b"0123456789abcdefABCDEF"
    while i < len(src):
        if src[i] == 0x25:
            if i + 2 >= len(src):
                return None
            if src[i + 1] not in hexd or src[i + 2] not in hexd:
                return None
            b.append(int(src[i + 1:i + 3], 16))
            i += 3
        else:
            b.append(src[i])
            i += 1
    try:
        return units(bytes(b).decode("utf-8"))
    except UnicodeDecodeError:
        return None


# ---- paths ----------------------------------------------------------------

SL, BS, DOT = 47, 92, 46


def normalize(s):
    s = list(s)
    while True:
        k = _find(s, [SL, SL], 0)
        if k < 0:
            break
        # every occurrence of the pair, then again until none is left
        out, i = [], 0
        while i < len(s):
            if s[i:i + 2] == [SL, SL]:
                out.append(SL)
                i += 2
            else:
                out.append(s[i])
                i += 1
        s = out
    if len(s) >= 2 and s[-1] == SL:
        s = s[:-1]
    return s


def path_components(s):
    s = normalize(s)
    if not s:
        return []
    out = []
    if s[0] == SL:
        out.append([SL])
        s = s[1:]
        if not s:
            return out
    piece = []
    for u in s:
        if u == SL:
            out.append(piece)
            piece = []
        else:
            piece.append(u)
    out.append(piece)
    return out


def last_path_component(s):
    c = path_components(s)
    return c[-1] if c else []


def deleting_last_component(s):
    """The answers allowed: the second is the implementer's choice where the
    last '/' stands at index 1."""
    n = normalize(s)
    if n in ([SL], [BS]):
        return [n]
    k = max((i for i, u in enumerate(n) if u == SL), default=-1)
    if k < 0:
        return [[]]
    if k == 0:
        return [[SL]]
    if k == 1:
        return [n, n[:1]]
    return [n[:k]]


def deleting_extension(s, whole_path=True):
    n = normalize(s)
    k = max((i for i, u in enumerate(n) if u == DOT), default=-1)
    if not whole_path:
        slash = max((i for i, u in enumerate(n) if u == SL), default=-1)
        if k < slash:
            k = -1
    return n[:k] if k >= 0 else n


def path_extension(s):
    last = last_path_component(s)
    k = max((i for i, u in enumerate(last) if u == DOT), default=-1)
    if k < 0 or k == len(last) - 1:
        return []
    return last[k + 1:]


def path_with_separator(s, sep):
    out = []
    for i, c in enumerate(path_components(s)):
        if i == 0 and c in ([SL], [BS]):
            out += sep
            continue
        if i > 0 and not (i == 1 and out == sep and path_components(s)[0] in ([SL], [BS])):
            out += sep
        out += c
    return out


def append_component(s, c):
    s = list(s)
    if not s or s[-1] != SL:
        s.append(SL)
    return s + list(c)


def appending_component(s, c):
    return list(c) if not s else append_component(s, c)


def delete_last_component(s):
    if list(s) in ([SL], [BS]):
        return list(s)
    k = max((i for i, u in enumerate(s) if u == SL), default=-1)
    return list(s) if k < 0 else list(s[:k])


# ---- text adaptors --------------------------------------------------------

def utf16_to_utf8(us):
    """(bytes, units consumed): stops at a lone surrogate."""
    out, i = b"", 0
    while i < len(us):
        u = us[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(us) and 0xDC00 <= us[i + 1] <= 0xDFFF:
            out += text(us[i:i + 2]).encode("utf-8")
            i += 2
        elif 0xD800 <= u <= 0xDFFF:
            break
        else:
            out += chr(u).encode("utf-8")
            i += 1
    return out, i


def utf8_sequence_length(b):
    if b < 0x80:
        return 1
    for n, mask, val in ((2, 0xE0, 0xC0), (3, 0xF0, 0xE0), (4, 0xF8, 0xF0), (5, 0xFC, 0xF8),
                         (6, 0xFE, 0xFC)):
        if b & mask == val:
            return n
    return -1


def utf8_sequence(seq, allow_overlong):
    """Units of one UTF-8 sequence, or None."""
    b = seq[0]
    if b < 0x80:
        return [b] if len(seq) == 1 else None
    n = utf8_sequence_length(b)
    if n not in (2, 3, 4) or len(seq) != n:
        return None
    v = b & (0x7F >> n)
    for c in seq[1:]:
        if c & 0xC0 != 0x80:
            return None
        v = v << 6 | (c & 0x3F)
    if not allow_overlong and v < (0, 0, 0x80, 0x800, 0x10000)[n]:
        return None
    if 0xD800 <= v <= 0xDFFF or v > 0x10FFFF:
        return None
    if v >= 0x10000:
        return [0xD800 + ((v - 0x10000) >> 10), 0xDC00 + (v & 0x3FF)]
    return [v]


def append_utf8_bytes(data, allow_overlong):
    out, i = [], 0
    while i < len(data):
        n = utf8_sequence_length(data[i])
        if n < 0 or i + n > len(data):
            break
        u = utf8_sequence(data[i:i + n], allow_overlong)
        if u is None:
            break
        out += u
        i += n
    return out


def stream_write_substring(us):
    """(bytes written, result) of writeSubstring over a whole text."""
    out, i = b"", 0
    while i < len(us):
        u = us[i]
        if 0xD800 <= u <= 0xDBFF:
            if i + 1 >= len(us):
                return out, -1
            b, used = utf16_to_utf8(us[i:i + 2])
            if used != 2:
                return out, -1
            out += b
            i += 2
        elif 0xDC00 <= u <= 0xDFFF:
            return out, -1
        else:
            out += chr(u).encode("utf-8")
            i += 1
    return out, 0


def stream_write_characters(us):
    """(bytes written, result) of writeCharacters: every unit up to the first
    lone surrogate."""
    b, used = utf16_to_utf8(us)
    return b, (0 if used == len(us) else -1)


def read_code_points(us):
    """The results of readCodePoint until the end (-103)."""
    out, i = [], 0
    while True:
        if i >= len(us):
            out.append(("r", -103))
            return out
        u = us[i]
        i += 1
        if 0xD800 <= u <= 0xDBFF:
            if i >= len(us):
                out.append(("r", -103))
                return out
            low = us[i]
            i += 1
            if not 0xDC00 <= low <= 0xDFFF:
                out.append(("r", -1))
                continue
            out.append(("v", 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)))
        else:
            out.append(("v", u))


def utf8_code_point(seq, allow_overlong):
    """zUTF8ToUTF32 of one sequence: no surrogate rules."""
    b = seq[0]
    if b < 0x80:
        return b if len(seq) == 1 else None
    n = utf8_sequence_length(b)
    if n not in (2, 3, 4) or len(seq) != n:
        return None
    v = b & (0x7F >> n)
    for c in seq[1:]:
        if c & 0xC0 != 0x80:
            return None
        v = v << 6 | (c & 0x3F)
    if not allow_overlong and v < (0, 0, 0x80, 0x800, 0x10000)[n]:
        return None
    return v


def stream_read(data, enc, limit, allow_overlong=True, drop_bad=False, code_points=False):
    """readCharacter (or readCodePoint) results of a ZStreamToString over
    bytes until the end: ("v", value) or ("r", code). As the text has it a
    bad sequence stays pending and every later read gives -1 again; with
    drop_bad its first byte is dropped instead, and a sequence ends at the
    first byte that does not continue it."""
    out, pos, pending, units_pending = [], 0, b"", []
    while len(out) < limit:
        if units_pending and not code_points:
            out.append(("v", units_pending.pop(0)))
            continue
        if not pending:
            if pos >= len(data):
                out.append(("r", -103))
                return out
            pending, pos = data[pos:pos + 1], pos + 1
        if enc != UTF8:
            out.append(("v", pending[0]))
            pending = pending[1:]
            continue
        n = utf8_sequence_length(pending[0])
        if n < 0 or (drop_bad and n > 4):
            if drop_bad:
                pending = pending[1:]
            out.append(("r", -1))
            continue
        bad = False
        while len(pending) < n:
            if pos >= len(data):
                out.append(("r", -103))
                return out
            pending, pos = pending + data[pos:pos + 1], pos + 1
            if drop_bad and pending[-1] & 0xC0 != 0x80:
                bad = True
                break
        if not bad:
            if code_points:
                v = utf8_code_point(pending, allow_overlong)
                u = None if v is None else [v]
            else:
                u = utf8_sequence(pending, allow_overlong)
            bad = u is None
        if bad:
            if drop_bad:
                pending = pending[1:]
            out.append(("r", -1))
            continue
        pending = b""
        out.append(("v", u[0]))
        units_pending = u[1:]
    return out


# ---- numbers --------------------------------------------------------------

BOOL, INT, LONGLONG, FLOAT, DOUBLE, UINT, ULONGLONG = range(7)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def number_kind(factory, v):
    """(kind, value) that a factory gives."""
    if factory == "bool":
        return BOOL, bool(v)
    if factory in ("int", "uchar"):
        return INT, v
    if factory == "uint":
        return (INT, v) if v <= 0x7FFFFFFF else (UINT, v)
    if factory == "longlong":
        return (INT, v) if -(1 << 31) <= v < (1 << 31) else (LONGLONG, v)
    if factory == "ulonglong":
        if v <= 0x7FFFFFFF:
            return INT, v
        if v <= 4294967294:
            return UINT, v
        return ULONGLONG, v
    if factory == "float":
        return FLOAT, f32(v)
    return DOUBLE, v


def _trunc(x):
    import math
    return int(math.trunc(x)) if math.isfinite(x) else None


def long_long_value(kind, v):
    if kind == BOOL:
        return int(v)
    if kind in (INT, UINT, LONGLONG):
        return v
    if kind == ULONGLONG:
        return wrap(v, True)
    return _trunc(v)


def unsigned_long_long_value(kind, v):
    if kind in (FLOAT, DOUBLE):
        return _trunc(v)
    return long_long_value(kind, v) & ((1 << 64) - 1)


def int_value(kind, v):
    if kind in (FLOAT, DOUBLE):
        return _trunc(v)
    return ((long_long_value(kind, v) & 0xFFFFFFFF) ^ 0x80000000) - 0x80000000


def double_value(kind, v):
    if kind == BOOL:
        return 1.0 if v else 0.0
    if kind in (FLOAT, DOUBLE):
        return v
    return float(v)


def bool_value(kind, v):
    if kind in (FLOAT, DOUBLE):
        return False
    return long_long_value(kind, v) != 0


def is_integer(kind):
    return kind in (INT, LONGLONG, UINT, ULONGLONG)


def numbers_equal(a, b):
    (ka, va), (kb, vb) = a, b
    if ka == BOOL and kb == BOOL:
        return va == vb
    if is_integer(ka) and is_integer(kb):
        return long_long_value(ka, va) == long_long_value(kb, vb)
    if ka in (FLOAT, DOUBLE) and kb in (FLOAT, DOUBLE):
        return double_value(ka, va) == double_value(kb, vb)
    return False


def numbers_compare(a, b):
    (ka, va), (kb, vb) = a, b
    if ka in (FLOAT, DOUBLE) or kb in (FLOAT, DOUBLE):
        d = double_value(ka, va) - double_value(kb, vb)
        return -1 if d < 0 else (1 if d > 0 else 0)
    x, y = long_long_value(ka, va), long_long_value(kb, vb)
    return (x > y) - (x < y)


def number_description(kind, v):
    if kind == BOOL:
        return "true" if v else "false"
    if kind in (FLOAT, DOUBLE):
        return "%f" % v
    return "%d" % v


def number_copy_kind(kind, v):
    if kind == LONGLONG:
        return number_kind("longlong", v)[0]
    if kind == UINT:
        return number_kind("uint", v)[0]
    if kind == ULONGLONG:
        return number_kind("ulonglong", v)[0]
    return kind


def size_of_encoding(t):
    """ZValue::sizeOfEncoding of a byte text."""
    def one(i):
        if i >= len(t):
            return None, i
        c = chr(t[i])
        if c in "cCB":
            return 1, i + 1
        if c in "sS":
            return 2, i + 1
        if c in "iIf":
            return 4, i + 1
        if c in "lLqQd*":
            return 8, i + 1
        if c == "v":
            return 0, i + 1
        if c == "^":
            s, j = one(i + 1)
            return (None, j) if s is None else (8, j)
        if c == "{":
            j = i + 1
            if j >= len(t) or not (chr(t[j]).isalpha() and t[j] < 128 or t[j] == 95):
                return None, j
            while j < len(t) and t[j] < 128 and (chr(t[j]).isalnum() or t[j] == 95):
                j += 1
            if j >= len(t) or t[j] != 61:
                return None, j
            j += 1
            total = 0
            while True:
                if j >= len(t):
                    return None, j
                if t[j] == 125:
                    return total, j + 1
                s, j = one(j)
                if s is None:
                    return None, j
                total += s
        return None, i
    s, j = one(0)
    return -1 if s is None or j != len(t) else s


def map_point(p, dst, src):
    """ZIntRect::mapPoint per axis."""
    def axis(c, so, se, do, de):
        d = (c - so) * de
        h = abs(se) // 2 * (1 if se >= 0 else -1)
        if d < 0:
            h = -h
        q = d + h
        r = abs(q) // abs(se)
        if (q < 0) != (se < 0):
            r = -r
        return r + do
    if src[2] == 0 or src[3] == 0:
        return dst[0], dst[1]
    return axis(p[0], src[0], src[2], dst[0], dst[2]), axis(p[1], src[1], src[3], dst[1], dst[3])


# ---- log options ----------------------------------------------------------

LEVELS = {"none": 0, "debug": 3, "warn": 1, "info": 2}
USAGE_LEVEL = "Usage: --zloglevel=[debug|info|warn|none]"
USAGE_FILE = "Usage: --zlogfile=[debug|info|warn|none],filename"
OPTIONS = ("--zloglevel", "--zlogfile", "--zlog:stderr", "--zlog:stdout", "--zlog:mutemodule")


def parse_level(word):
    return LEVELS.get(word) if word is not None else None


def parse_option(arg, file_opens=lambda path: True):
    """(is a log option, messages, effect) of one argument. The effect is
    ("debuglevel", n), ("file", level, path), ("stderr", n), ("stdout", n),
    ("mute", tag) or None."""
    # Split as the strings split: no empty piece after a final separator.
    parts = [text(p) for p in components_separated(units(arg), units("="))]
    name = parts[0] if parts else ""
    value = parts[1] if len(parts) >= 2 else None
    if name not in OPTIONS:
        return False, [], None
    if name == "--zloglevel":
        if value is None:
            return True, [USAGE_LEVEL], None
        level = parse_level(value)
        return True, ([] if level is not None else [USAGE_LEVEL]), \
            ("debuglevel", 3 if level is None else level)
    if name == "--zlogfile":
        if value is None:
            return True, [USAGE_FILE], None
        pieces = [text(p) for p in components_separated(units(value), units(","))]
        if len(pieces) != 2 or parse_level(pieces[0]) is None:
            return True, [USAGE_FILE], None
        if not file_opens(pieces[1]):
            return True, ["Failed to open " + pieces[1], USAGE_FILE], None
        return True, [], ("file", parse_level(pieces[0]), pieces[1])
    if name in ("--zlog:stderr", "--zlog:stdout"):
        if value is None:
            return True, ["loglevel expected"], None
        level = parse_level(value)
        if level is None:
            return True, ["bad argument to " + name], None
        return True, [], (name[7:], level)
    if not value:
        return True, ["bad argument to --zlog:mutemodule"], None
    return True, [], ("mute", value)


def command_line_arguments(argv):
    """ZCommandLine::parse: argv[1:] that decode as UTF-8, in order."""
    out = []
    for a in argv[1:]:
        u = platform_decode(a, UTF8)
        if u is not None:
            out.append(u)
    return out
