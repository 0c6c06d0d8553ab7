"""A plain reference of the printf-style formatter and the date texts,
written from the behaviour the system promises, independently of our C++."""
import datetime
from decimal import Context, Decimal, ROUND_HALF_UP

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]
REFERENCE = 978307200

ZERO, LEFT, PLUS, SPACE, LOWER = 1, 2, 4, 8, 16


def units_of(text):
    """UTF-16 units of a Python string."""
    b = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(b[i:i + 2], "little") for i in range(0, len(b), 2)]


# Our decoder refuses overlong forms on purpose (they would let a text such
# as an encoded '/' slip past checks made on the bytes).
REFUSE_OVERLONG = True


def utf8_to_units(data):
    """The units of UTF-8 bytes, or None when they do not decode (surrogates
    refused; overlong forms as REFUSE_OVERLONG says)."""
    out, i = [], 0
    while i < len(data):
        b = data[i]
        if b < 0x80:
            out.append(b)
            i += 1
            continue
        if b & 0xE0 == 0xC0:
            n, v = 1, b & 0x1F
        elif b & 0xF0 == 0xE0:
            n, v = 2, b & 0x0F
        elif b & 0xF8 == 0xF0:
            n, v = 3, b & 0x07
        else:
            return None
        if i + n >= len(data):
            return None
        for k in range(1, n + 1):
            c = data[i + k]
            if c & 0xC0 != 0x80:
                return None
            v = (v << 6) | (c & 0x3F)
        if REFUSE_OVERLONG and v < (0x80, 0x800, 0x10000)[n - 1]:
            return None
        if n == 2 and 0xD800 <= v <= 0xDFFF:
            return None
        if n == 3:
            if v < 0xD800 or 0xE000 <= v <= 0xFFFF:
                out.append(v)
            elif 0x10000 <= v <= 0x10FFFF:
                out += [0xD800 + ((v - 0x10000) >> 10), 0xDC00 + (v & 0x3FF)]
            else:
                return None
        else:
            out.append(v)
        i += n + 1
    return out


def pad(flags, width, sign, digits):
    """Integer and floating padding: sign and digits as unit lists."""
    body = len(sign) + len(digits)
    fill = max(0, width - body)
    if flags & LEFT:
        return sign + digits + [32] * fill
    if flags & ZERO:
        return sign + [48] * fill + digits
    return [32] * fill + sign + digits


def sign_of(negative, flags):
    if negative:
        return units_of("-")
    if flags & PLUS:
        return units_of("+")
    if flags & SPACE:
        return units_of(" ")
    return []


def render_integer(conv, length, flags, width, raw):
    bits = 64 if length == "ll" else 32
    mask = (1 << bits) - 1
    value = raw & mask
    negative = False
    if conv in "di":
        if value >> (bits - 1):
            value = (1 << bits) - value
            negative = True
    base = {"d": 10, "i": 10, "u": 10, "x": 16, "X": 16, "o": 8, "b": 2, "p": 16}[conv]
    if conv == "p":
        value = raw & ((1 << 64) - 1)
    if conv in "xp":
        flags |= LOWER
    alphabet = "0123456789abcdef" if flags & LOWER else "0123456789ABCDEF"
    digits = ""
    while True:
        digits = alphabet[value % base] + digits
        value //= base
        if value == 0:
            break
    return pad(flags, width, sign_of(negative, flags), units_of(digits))


def render_float(flags, width, precision, v):
    p = 6 if precision < 0 else precision
    magnitude = abs(Decimal(v))
    rounded = magnitude.quantize(Decimal(1).scaleb(-p), rounding=ROUND_HALF_UP,
                                 context=Context(prec=1000))
    text = format(rounded, "f")
    return pad(flags, min(width, 256), sign_of(v < 0, flags), units_of(text))


class Args:
    def __init__(self, args):
        self.args = list(args)
        self.pos = 0

    def next(self):
        a = self.args[self.pos] if self.pos < len(self.args) else ("i", 0)
        self.pos += 1
        return a


def format_units(fmt, args):
    """(conversion count, output units) for the format units and the
    arguments [(kind, value)] with kinds i, f, p, s (bytes or None),
    S (units or None), Z (text or None)."""
    out, run, count = [], [], 0
    args = Args(args)
    n = len(fmt)
    at_end = lambda k: k >= n or fmt[k] == 0
    i = 0
    while not at_end(i):
        u = fmt[i]
        if u != 0x25:
            run.append(u)
            i += 1
            continue
        out += run
        run = []
        start = i
        i += 1
        if at_end(i):
            out.append(0x25)
            return count, out
        flags = 0
        while not at_end(i) and chr(fmt[i]) in " +-0":
            flags |= {" ": SPACE, "+": PLUS, "-": LEFT, "0": ZERO}[chr(fmt[i])]
            i += 1
        if at_end(i):
            return count, out
        width = -1
        if 0x31 <= fmt[i] <= 0x39:
            width, k = 0, 0
            while not at_end(i) and 0x30 <= fmt[i] <= 0x39 and k < 10:
                width = width * 10 + fmt[i] - 0x30
                i += 1
                k += 1
            if at_end(i):
                return count, out + list(fmt[start:i])
        precision = -1
        if fmt[i] == 0x2E:
            i += 1
            precision, k = 0, 0
            while not at_end(i) and 0x30 <= fmt[i] <= 0x39 and k < 10:
                precision = precision * 10 + fmt[i] - 0x30
                i += 1
                k += 1
            if at_end(i):
                return count, out + list(fmt[start:i])
        length = ""
        for letter in "lh":
            if chr(fmt[i]) == letter:
                length = letter
                i += 1
                if not at_end(i) and chr(fmt[i]) == letter:
                    length += letter
                    i += 1
                break
        if at_end(i):
            return count, out
        conv = chr(fmt[i]) if fmt[i] < 128 else "?"
        i += 1
        if length in ("h", "hh"):
            length = ""
        if conv == "%":
            out.append(0x25)
        elif conv in "diuxXobp":
            out += render_integer(conv, length, flags, width, args.next()[1])
        elif conv == "c":
            out.append(args.next()[1] & 0xFF)
        elif conv == "C":
            out.append(args.next()[1] & 0xFFFF)
        elif conv == "f":
            out += render_float(flags, width, precision, args.next()[1])
        elif conv in ("s", "S"):
            kind, value = args.next()
            if conv == "s" and length != "l" and value is not None:
                value = utf8_to_units(value)
            # A null or undecodable string writes nothing at all, no padding.
            if value is None:
                count += 1
                continue
            text = list(value)
            fill = [32] * max(0, width - len(text))
            out += text + fill if flags & LEFT else fill + text
        elif conv in "NOn":
            kind, value = args.next()
            out += units_of("(null)" if value is None else value)
        else:
            continue
        count += 1
    out += run
    return count, out


def read_int(text):
    """A decimal integer read as the C library's atoi does."""
    t = text.lstrip(" \t\n\r\f\v")
    k, sign = 0, 1
    if t[:1] in ("+", "-"):
        sign = -1 if t[0] == "-" else 1
        k = 1
    v = 0
    while k < len(t) and t[k].isdigit() and t[k] in "0123456789":
        v = v * 10 + int(t[k])
        k += 1
    return sign * v


def days_from_civil(y, m, d):
    """Days since 1970-01-01 of a proleptic Gregorian date; the day carries over."""
    y2 = y - (m <= 2)
    era = y2 // 400
    yoe = y2 - era * 400
    mp = (m + 9) % 12
    doy = (153 * mp + 2) // 5
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468 + d - 1


def utc_seconds(year, month, day, hour, minute, second):
    return days_from_civil(year, month, 1) * 86400 + (day - 1) * 86400 + hour * 3600 + \
        minute * 60 + second


def parse_rfc1123(text):
    """Seconds since 2001, or None."""
    parts = text.split(",")
    if len(parts) != 2:
        return None
    fields = parts[1].strip(" \t\r\n").split(" ")
    if len(fields) != 5:
        return None
    day = read_int(fields[0])
    if not 1 <= day <= 31 or fields[1] not in MONTHS:
        return None
    month = MONTHS.index(fields[1]) + 1
    year = read_int(fields[2])
    if not 0 <= year <= 2199:
        return None
    hms = fields[3].split(":")
    if len(hms) != 3:
        return None
    h, mi, s = map(read_int, hms)
    if not (0 <= h <= 23 and 0 <= mi <= 59 and 0 <= s <= 59) or fields[4] != "GMT":
        return None
    return float(utc_seconds(year, month, day, h, mi, s) - REFERENCE)


def parse_iso8601(text, read_seconds, west_offsets=False):
    """Seconds since 2001, or None; read_seconds reads the seconds text.
    With west_offsets, a zone offset after "-" is accepted too (and a time
    holding both signs refused)."""
    sep = "T" if "T" in text else " "
    parts = text.split(sep)
    if len(parts) != 2:
        return None
    date = parts[0].split("-")
    if len(date) != 3:
        return None
    year, month, day = map(read_int, date)
    if not (0 <= year <= 2199 and 1 <= month <= 12 and 1 <= day <= 31):
        return None
    time = parts[1].split("+")
    west = west_offsets and "-" in parts[1]
    if west:
        time = parts[1].split("-") if len(time) == 1 else []
    if len(time) not in (1, 2):
        return None
    offset = 0
    if len(time) == 2:
        zone = time[1].split(":")
        if len(zone) != 2:
            return None
        zh, zm = map(read_int, zone)
        if not (0 <= zh <= 23 and 0 <= zm <= 59):
            return None
        offset = (zh * 3600 + zm * 60) * (-1 if west else 1)
    hms = time[0].split(":")
    if len(hms) != 3:
        return None
    h, mi = read_int(hms[0]), read_int(hms[1])
    if not (0 <= h <= 23 and 0 <= mi <= 59):
        return None
    stext = hms[2]
    if len(time) == 1:
        if not stext.endswith("Z"):
            return None
        stext = stext[:-1]
    s = read_seconds(stext)
    if not 0 <= s < 60:
        return None
    whole = int(s // 1)
    return utc_seconds(year, month, day, h, mi, whole) - offset - REFERENCE + (s - whole)


def rfc1123_text(seconds_since_1970):
    t = int(seconds_since_1970)
    days, rest = divmod(t, 86400)
    d = datetime.date(1970, 1, 1) + datetime.timedelta(days=days)
    weekday = (days + 4) % 7
    return "%s, %d %s %d %02d:%02d:%02d GMT" % (WEEKDAYS[weekday], d.day, MONTHS[d.month - 1],
                                                d.year, rest // 3600, rest // 60 % 60, rest % 60)
