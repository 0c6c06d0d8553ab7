"""Cross-checks the printf-style formatter and the date texts with a plain
reference (format_reference.py), and the standard conversions with the C
library's own snprintf."""
import ctypes
import random
import re
import struct
from decimal import Decimal

import common
import format_reference as ref

rng = random.Random(1121)
libc = ctypes.CDLL("libc.so.6")


def utf8_text(unicode):
    n = rng.choice([0, 1, 3, 8])
    pool = "abc XYZ09.-" + ("\u00e9\u20ac\U0001F600\u4e2d" if unicode else "")
    return "".join(rng.choice(pool) for _ in range(n))


def float_value():
    k = rng.randrange(9)
    if k == 0:
        return rng.choice([0.0, -0.0, 0.5, 2.5, -2.5, 0.125, 0.95, 9.96, 19.99, -0.0001])
    if k == 1:  # exact binary ties at small precisions
        return rng.randrange(-4000, 4000) / 8 + rng.choice([0, 1 / 16, 1 / 32])
    if k == 2:
        return rng.uniform(-1e18, 1e18)
    if k == 3:
        return rng.uniform(-1, 1) * 10 ** rng.randrange(-12, 3)
    return rng.uniform(-1e6, 1e6)


def int_value():
    k = rng.randrange(5)
    if k == 0:
        return rng.choice([0, 1, -1, 42, -42, 2**31 - 1, -2**31, 2**63 - 1, -2**63, 2**32, 255])
    if k == 1:
        return rng.randrange(-2**63, 2**63)
    return rng.randrange(-2**31, 2**31) >> rng.randrange(31)


# Cut-short, surrogate and out-of-range sequences, and overlong forms (read).
ODD_UTF8 = [b"\xc3", b"a\xed\xa0\x80", b"\xf8x", b"\xc1\x81", b"\xe0\x81\x81x",
            b"\xf0\x80\x81\x81", b"\xf4\x90\x80\x80", b"\xf0\x8d\xa0\x80", b"\x80",
            b"\xe2\x82", b"\xf0\x9f\x98", b"\xc3\x28", b"\xfc\x80\x80\x80\x80\x81",
            b"\xef\xbf\xbf", b"\xf4\x8f\xbf\xbf"]


def spec(unicode):
    """(spec text, argument or None, is it a C-library conversion)."""
    flags = "".join(rng.choice(" +-0") for _ in range(rng.choice([0, 0, 1, 2])))
    width = rng.choice(["", "", str(rng.randrange(1, 30)), str(rng.randrange(1, 300))])
    precision = rng.choice(["", "", "." + str(rng.randrange(0, 19))])
    conv = rng.choice("ddiuxXobpcCsSsfffNOn%qk*y")
    length = rng.choice(["", "", "l", "ll", "h", "hh"])
    if conv in "diuxXobp":
        # Integers take C's precision here, and a single "l" reads 64 bits.
        precision = ""
        length = length.replace("l", "") if length == "l" else length
    if conv in "diuxXob":
        arg = ("i", int_value())
    elif conv == "p":
        arg = ("p", rng.randrange(2**64))
    elif conv == "c":
        arg = ("i", rng.randrange(-2**31, 2**31) & ~0x80 if rng.randrange(2) else rng.randrange(0x80))
    elif conv == "C":
        arg = ("i", rng.randrange(2**32))
    elif conv == "f":
        arg = ("f", float_value())
    elif conv == "s" and length != "l":
        k = rng.randrange(8)
        arg = ("s", None) if k == 0 else ("s", rng.choice(ODD_UTF8)) \
            if k == 1 else ("s", utf8_text(unicode).encode())
    elif conv in "sS":
        arg = ("S", None if rng.randrange(8) == 0 else ref.units_of(utf8_text(True)))
    elif conv in "NOn":
        arg = ("Z", None if rng.randrange(4) == 0 else utf8_text(True))
    else:
        arg = None
    return "%" + flags + width + precision + length + conv, arg


def encode_arg(kind, value):
    if kind == "i":
        return b"i" + struct.pack("<q", value)
    if kind == "p":
        return b"p" + struct.pack("<Q", value)
    if kind == "f":
        return b"f" + struct.pack("<d", value)
    if value is None:
        return b"n"
    if kind == "s":
        return b"s" + struct.pack("<I", len(value)) + value
    if kind == "S":
        return b"S" + struct.pack("<I", len(value)) + struct.pack("<%dH" % len(value), *value)
    b = value.encode()
    return b"Z" + struct.pack("<I", len(b)) + b


def record(sink, kind, fmt_units, args):
    if kind == "C":
        fmt = bytes(fmt_units)
    else:
        fmt = struct.pack("<%dH" % len(fmt_units), *fmt_units)
    return (sink + kind).encode() + struct.pack("<I", len(fmt)) + fmt + bytes([len(args)]) + \
        b"".join(encode_arg(*a) for a in args)


# The documented examples, before the generated formats.
FIXED = [
    ("%5d|%-5d", [("i", 42)] * 2), ("%05d", [("i", 42)]), ("%5d|%-5d", [("i", -42)] * 2),
    ("%05d", [("i", -42)]), ("%+d|% d", [("i", 0), ("i", 7)]), ("%x|%X", [("i", 255)] * 2),
    ("%o|%b", [("i", 8), ("i", 5)]), ("%d", [("i", 2**40 - 5)]), ("%lld", [("i", -1)]),
    ("%llu", [("i", -1)]), ("%p", [("p", 0x1000)]), ("%.0f|%.0f", [("f", 2.5), ("f", -2.5)]),
    ("%.2f|%.2f", [("f", 0.57), ("f", 19.99)]), ("%f|%8.3f", [("f", 1.5), ("f", -3.14159)]),
    ("%08.3f|%.1f", [("f", 3.14159), ("f", 9.96)]), ("%.1f|%.2f", [("f", 0.95), ("f", -0.0001)]),
    ("%s|%5s", [("s", None), ("s", b"abc")]), ("%-5s|", [("s", b"abc")]),
    ("%N|%N", [("Z", "hi"), ("Z", None)]), ("%q%d", [("i", 3)]), ("abc%", []), ("abc%5", []),
    ("ab\0%d", [("i", 1)]), ("%%|%5%|%c|%C", [("i", 65), ("i", 0x20AC)]),
    ("%*d|%-*s|%5.3", []),
]


def formatter_cases():
    cases = [(sink, kind, ref.units_of(text) if kind == "U" else list(text.encode()), args, text)
             for text, args in FIXED for sink in "MT" for kind in "CU"]
    for n in range(5000):
        kind = rng.choice("CU")
        sink = rng.choice("MT")
        text, args = "", []
        for _ in range(rng.choice([1, 1, 2, 3])):
            text += utf8_text(True) if rng.randrange(3) == 0 else ""
            s, arg = spec(True)
            if arg is not None and len(args) == 2:
                continue
            text += s
            if arg is not None:
                args.append(arg)
        # Formats ending in the middle of a conversion, and a zero unit.
        k = rng.randrange(12)
        if k == 0:
            text += rng.choice(["%", "%-", "%5", "%5.", "%5.3", "%ll", "% 0", "%h"])
        elif k == 1:
            text += "\0" + "%d tail"
        units = ref.units_of(text)
        if kind == "C":
            units = list(text.encode())
        cases.append((sink, kind, units, args, text))
    return cases


def check_formatter():
    cases = formatter_cases()
    answers = common.batch("format", payloads=[record(s, k, u, a) for s, k, u, a, _ in cases])
    common.check(len(answers) == len(cases), "formatter batch ran")
    for (sink, kind, units, args, text), got in zip(cases, answers):
        # A C format's literal runs are its UTF-8 bytes, decoded: the same units.
        count, want = ref.format_units(ref.units_of(text), args)
        want_bytes = (0 if sink == "T" else count).to_bytes(8, "little", signed=True) + \
            struct.pack("<%dH" % len(want), *want)
        common.check(got == want_bytes,
                     f"format {sink}{kind} {text!r} {args!r}: got {got!r} want {want_bytes!r}")


def c_library(fmt, arg):
    buf = ctypes.create_string_buffer(1024)
    kind, value = arg
    if kind == "f":
        c = ctypes.c_double(value)
    elif "ll" in fmt:
        c = ctypes.c_longlong(value)
    elif kind == "s":
        c = ctypes.c_char_p(value)
    else:
        c = ctypes.c_int(ctypes.c_int32(value & 0xFFFFFFFF).value)
    libc.snprintf(buf, 1024, fmt.encode(), c)
    return buf.value.decode()


def check_c_library():
    """The conversions that behave as the C library's, against snprintf."""
    cases = []
    while len(cases) < 3000:
        s, arg = spec(False)
        m = re.fullmatch(r"%([ +\-0]*)(\d*)(?:\.(\d+))?(l*|h*)(.)", s)
        flags, width, precision, length, conv = m.groups()
        if arg is None or conv not in "diuxXocsf" or length not in ("", "ll") or \
                length and conv in "csf":
            continue  # "h" has no effect here; "l" applies to strings only
        if conv in "uxXo" and ("+" in flags or " " in flags):
            continue  # the C library never signs unsigned conversions
        if conv in "diuxXocs" and precision is not None:
            continue  # precision is only for floating values here
        if conv == "s" and (arg[1] is None or not arg[1].isascii()):
            continue  # the C library counts bytes, not units
        if conv == "c" and (arg[1] & 0xFF == 0 or width):
            continue  # "c" takes no width here
        if conv == "f":
            scaled = abs(Decimal(arg[1])).scaleb(6 if precision is None else int(precision))
            if scaled - int(scaled) == Decimal("0.5") or abs(arg[1]) >= 2**63 or \
                    int(width or 0) > 256 or str(arg[1]) == "-0.0":
                continue  # ties go away from zero and -0 has no sign here
        cases.append((s, arg))
    answers = common.batch("format", payloads=[record("M", "C", list(s.encode()), [a])
                                               for s, a in cases])
    common.check(len(answers) == len(cases), "snprintf batch ran")
    for (s, arg), got in zip(cases, answers):
        want = c_library(s, arg)
        text = got[8:].decode("utf-16-le", "surrogatepass") if got else None
        common.check(text == want, f"snprintf {s!r} {arg!r}: got {text!r} want {want!r}")


def iso_seconds(text):
    """strtod-like prefix reading of a decimal number."""
    t = text.lstrip(" \t\n\r\f\v")
    k = 0
    if t[:1] in "+-" and t:
        k = 1
    while k < len(t) and t[k] in "0123456789":
        k += 1
    if k < len(t) and t[k] == ".":
        k += 1
        while k < len(t) and t[k] in "0123456789":
            k += 1
    try:
        return float(t[:k])
    except ValueError:
        return 0.0


def date_texts():
    rfc, iso = [], []
    for _ in range(3000):
        y = rng.choice([0, 1, 1601, 1900, 1901, 1969, 1970, 1994, 2000, 2038, 2039, 2100, 2199,
                        2200, -1, rng.randrange(0, 2300)])
        mo, d = rng.randrange(0, 14), rng.choice([0, 1, 28, 29, 30, 31, 32, rng.randrange(1, 32)])
        h, mi, s = rng.randrange(0, 25), rng.randrange(0, 61), rng.randrange(0, 61)
        dd = rng.choice(["%d", "%02d"]) % d
        mname = ref.MONTHS[mo - 1] if 1 <= mo <= 12 else rng.choice(["nov", "NOV", "Xyz"])
        rfc.append("%s, %s %s %d %02d:%02d:%02d %s" % (
            rng.choice(["Sun", "Mon", "Xyz", ""]), dd, mname, y, h, mi, s,
            rng.choice(["GMT", "GMT", "GMT", "UTC", "gmt"])))
        frac = rng.choice(["", "", ".25", ".5", "." + str(rng.randrange(10**6)), ".999999"])
        zone = rng.choice(["Z", "Z", "+%02d:%02d" % (rng.randrange(25), rng.randrange(61)),
                           "", "-05:00", "ZZ", "+01", "+01:00:00", "-00:30", "+01:00-02:00"])
        sep = rng.choice(["T", "T", " "])
        iso.append("%04d-%02d-%02d%s%02d:%02d:%02d%s%s" % (y, mo, d, sep, h, mi, s, frac, zone))
    rfc += ["Sun, 06 Nov 1994 08:49:37 GMT", "Sun,  06 Nov 1994 08:49:37 GMT",
            "Sun, 06  Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun 06 Nov",
            "a,b,c", ",", "Sun, 06 Nov 1994 08:49 GMT", "Sun, 06 Nov 1994 8:9:7 GMT",
            "Sun, 6 Nov 1994 08:49:37:00 GMT", "Sun, x Nov 1994 08:49:37 GMT", "",
            "Sun, 6x Nov 1994 08:49:37 GMT", "Sun, +6 Nov 1994 08:49:37 GMT",
            "Sun, 6 Nov 1994 08:49:37x GMT", "Sun, 6 Nov 0 00:00:00 GMT",
            "Sun,\t6 Nov 1994 08:49:37 GMT\t", "Sun, 29 Feb 2001 00:00:00 GMT",
            "Sun, 31 Nov 2199 23:59:59 GMT", "Sun, 6 Nov 1994 08:49:60 GMT"]
    iso += ["2001-01-01T00:00:00Z", "2001-01-01 00:00:00Z", "2001-01-01T01:00:00+01:00",
            "2001-01-01T00:00:00", "2001-01-01T00:00:00-05:00", "2001-01-01T00:00:00.25Z",
            "2001-01-01T00:00:00ZZ", "2001-01-01T00:00:59.9999Z", "2001-01-01T00:00:60Z",
            "2001-01-01TT00:00:00Z", "2001-01-01T00:00Z", "2001-01-01-01T00:00:00Z", "",
            "T", " ", "2001-01-01T00:00:00+01:00Z", "1969-12-31T23:59:59.5Z",
            "2001-01-01T00:00:0x1AZ", "2001-01-01T00:00:1e1Z", "2001-01-01T00:00:+5Z",
            "2001-01-01T00:00:nanZ", "2001-01-01T00:00:infZ", "2001-01-01T00:00:.5Z",
            "2001-01-01T00:00:5.Z", "2001-01-01T00:00:-0.5Z", "2001-01-01T00:00:Z",
            "2001-01-01T00:00:59.99999999999999Z", "2001-01-01T1x:00:00Z",
            "+2001-01-01T00:00:00Z", "2001-1-1T0:0:0Z", "02001-001-001T00:00:00Z"]
    return rfc, iso


def check_dates():
    rfc, iso = date_texts()
    for mode, texts, parse in (
            ("date-rfc1123-parse", rfc, ref.parse_rfc1123),
            ("date-iso8601-parse", iso, lambda t: ref.parse_iso8601(t, iso_seconds))):
        answers = common.batch(mode, payloads=[t.encode() for t in texts])
        common.check(len(answers) == len(texts), mode + " batch ran")
        for text, got in zip(texts, answers):
            want = parse(text)
            value = None if got is None else struct.unpack("<d", got)[0]
            same = value == want if value is None or want is None or want == int(want) \
                else abs(value - want) < 1e-6
            common.check(same, f"{mode} {text!r}: got {value!r} want {want!r}")
    seconds = [rng.uniform(-2**31, 2**31) for _ in range(1500)] + \
        [rng.uniform(-6.2e10, 7.2e9) for _ in range(500)] + \
        [0.0, -0.5, -1.0, -1.5, 784111777.0, 2**31 - 1.0, 2**31 + 0.0, -2**31 - 1.0]
    answers = common.batch("date-rfc1123-write", payloads=[struct.pack("<d", t) for t in seconds])
    common.check(len(answers) == len(seconds), "rfc1123 writing batch ran")
    for t, got in zip(seconds, answers):
        want = ref.rfc1123_text(t)
        common.check(got is not None and got.decode() == want,
                     f"rfc1123 text of {t!r}: got {got!r} want {want!r}")


check_formatter()
check_c_library()
check_dates()
common.finish()
