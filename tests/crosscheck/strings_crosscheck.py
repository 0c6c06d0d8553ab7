"""Cross-checks the strings (encodings, parses, comparison, search, case,
paths, percent escapes), the text adaptors, numbers and values, and the
command line and log options with a plain reference (strings_reference.py).
"""
import math
import os
import random
import shutil
import struct
import tempfile

import common
import strings_reference as ref

rng = random.Random(1120)
U = ref.units


def frame(*fields):
    out = b""
    for f in fields:
        if isinstance(f, int):
            f = str(f).encode()
        elif isinstance(f, str):
            f = f.encode()
        out += struct.pack(">I", len(f)) + f
    return out


def unframe(data):
    out, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        out.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def be(us):
    return b"".join(struct.pack(">H", u) for u in us)


def units_of(b):
    """Units of a UTF-16BE answer, or None for the null marker."""
    if b == b"\xff":
        return None
    return [struct.unpack(">H", b[i:i + 2])[0] for i in range(0, len(b), 2)]


def run_all(checks):
    """Runs the checks, generators that yield their records and receive the
    answers (field lists, one per record): one tool run per round, so that
    the tool starts only a few times."""
    pending = []
    for c in checks:
        try:
            pending.append((c, next(c)))
        except StopIteration:
            pass
    while pending:
        records = [r for _, recs in pending for r in recs]
        answers = common.batch("strings", payloads=[frame(*r) for r in records])
        common.check(len(answers) == len(records), "the tool answered every record")
        answers += [None] * (len(records) - len(answers))
        answers = [unframe(a) if a is not None else None for a in answers]
        following, pos = [], 0
        for c, recs in pending:
            part, pos = answers[pos:pos + len(recs)], pos + len(recs)
            try:
                following.append((c, c.send(part)))
            except StopIteration:
                pass
        pending = following


def show(us):
    return ref.text(us).encode("unicode_escape").decode() if us is not None else "<null>"


# ---- inputs ---------------------------------------------------------------

POOL = ("abcxyzABCXYZ0123456789 ./,-_:%\t\n\r" "\u00e9\u00c9\u00df\u00a0\u0436\u0416\u03a3\u03c3"
        "\u20ac\u4e2d\u3000\u2003\ufeff\ufffd\U0001F600\U00010000\U0010FFFF")


def random_units(n=None, lone=True):
    n = rng.randrange(0, 12) if n is None else n
    out = []
    for _ in range(n):
        k = rng.randrange(20)
        if lone and k == 0:
            out.append(rng.choice([0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D]))
        elif k == 1:
            out.append(0)
        elif k == 2:
            out.append(rng.choice([0xE000, 0xFFFF, 0xFFFE, 0x7F, 0x80, 0xFF, 0x100, 0x7FF, 0x800]))
        else:
            out += U(rng.choice(POOL))
    return out


UTF8_ODD = [b"\xc3", b"a\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf8\x88\x80\x80\x80", b"\xc0\x80",
            b"\xc1\xbf", b"\xe0\x80\xaf", b"\xe0\x9f\xbf", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
            b"\xf0\x8d\xa0\x80", b"\x80", b"\xbf", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc3\x28",
            b"\xfc\x80\x80\x80\x80\x81", b"\xfe", b"\xff", b"\xef\xbf\xbf", b"\xf4\x8f\xbf\xbf",
            b"\xef\xbb\xbf", b"\x00", b"\xf5\x80\x80\x80", b"\xe0\xa0\x80", b"\xc2\x80",
            b"\xf0\x90\x80\x80", b"\xf8\x88\x80", b"\xfc\x84"]


def random_bytes(enc):
    k = rng.randrange(6)
    if k == 0:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 10)))
    if k == 1 and enc == ref.UTF8:
        return b"".join(rng.choice(UTF8_ODD + [b"ab", "\u00e9".encode()]) for _ in range(rng.randrange(1, 4)))
    if k == 1 and enc in (ref.UTF32BE, ref.UTF32LE):
        # Surrogate code points and values past the last one.
        order = ">I" if enc == ref.UTF32BE else "<I"
        return b"".join(struct.pack(order, rng.choice([0x41, 0, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF, 0x10FFFF,
                                                       0x110000, 0x1F600, 0x7FFFFFFF, 0xFFFFFFFF]))
                        for _ in range(rng.randrange(1, 4)))
    us = random_units(lone=(enc in (ref.UTF16, ref.UTF16LE, ref.UTF16BE)))
    b = ref.encode(us, ref.UTF16 if enc == ref.UTF16 else enc)
    if b is None:
        b = ref.text([u for u in us if not 0xD800 <= u <= 0xDFFF]).encode("utf-8")
    if enc == ref.UTF16:
        b = rng.choice([b"", b"\xff\xfe", b"\xfe\xff"]) + (b if rng.random() < 0.5 else
                                                            ref.encode(us, ref.UTF16BE))
    if rng.random() < 0.2 and b:
        b = b[:rng.randrange(len(b))]
    if rng.random() < 0.1:
        b += bytes([rng.randrange(256)])
    return b


ENCODINGS = [ref.ASCII, ref.UTF8, ref.UTF16, ref.CP1251, ref.UTF16BE, ref.UTF16LE, ref.UTF32BE,
             ref.UTF32LE, 30, 0, 5, 2, -1]


# ---- decoding -------------------------------------------------------------

def platform_decode_readings(data, enc):
    """The answers the text allows for a platform decode."""
    r = [ref.platform_decode(data, enc)]
    if enc in (ref.UTF16, ref.UTF16LE, ref.UTF16BE):
        # An odd last byte: refused, or ignored as the direct UTF-16 paths do.
        r.append(ref.platform_decode(data, enc, odd_byte_ignored=True))
    if enc == ref.CP1251 and b"\x98" in data:
        # The one unassigned byte: refused, or read as the control U+0098.
        r.append(ref.units(data.decode("cp1251", "replace").replace("\ufffd", "\x98")))
    return r


def check_decoding():
    records, expect = [], []
    for i in range(2500):
        enc = rng.choice(ENCODINGS)
        data = random_bytes(enc)
        op = rng.choice(["dec", "mdec", "cdec", "datadec"])
        records.append((op, enc, data))
        if op == "cdec":
            z = data.find(b"\0")
            expect.append(platform_decode_readings(data if z < 0 else data[:z], enc))
        elif op in ("dec", "datadec") and enc in (ref.UTF16LE, ref.UTF16BE):
            expect.append([ref.decode(data, enc)])
        else:
            expect.append(platform_decode_readings(data, enc))
    fixed = [("dec", ref.UTF16BE, b"\0A\0B", U("AB")), ("dec", ref.UTF16BE, b"\0A\0B\0", U("AB")),
             ("dec", ref.UTF16, b"\xff\xfeA\0", U("A")), ("dec", ref.UTF16, b"\0A", U("A")),
             ("cdec", ref.UTF8, b"", []), ("dec", ref.UTF8, b"a\0b", U("a\0b")),
             ("dec", ref.UTF8, b"\xc0\xaf", None), ("dec", ref.UTF8, b"\xed\xa0\x80", None),
             ("dec", 30, b"\xdb\xf0\x80", U("\u20ac\uf8ff\u00c4")),
             ("dec", ref.ASCII, b"\x80", None), ("dec", ref.UTF32LE, b"\x00\xf6\x01\x00", U("\U0001F600"))]
    for op, enc, data, want in fixed:
        records.append((op, enc, data))
        expect.append([want])
    for (op, enc, data), allowed, ans in zip(records, expect, (yield records)):
        got = units_of(ans[0]) if ans else "<no answer>"
        common.check(got in allowed, f"{op} {enc} {data!r}: got {show(got) if got != '<no answer>' else got}, "
                     f"want {[show(a) for a in allowed]}")


# ---- encoding -------------------------------------------------------------

def check_encoding():
    records = []
    for i in range(1500):
        enc = rng.choice(ENCODINGS)
        us = random_units(lone=rng.random() < 0.3)
        if rng.random() < 0.5:
            us = [u for u in us if u != 0]
        # cString's zero-terminated bytes say little in the 16- and 32-bit forms.
        op = "data" if enc in (ref.UTF16BE, ref.UTF16LE, ref.UTF32BE, ref.UTF32LE) else rng.choice(["data", "cstr"])
        records.append((op, enc, be(us)))
    for (op, enc, t), ans in zip(records, (yield records)):
        us = units_of(t)
        if ans is None:
            common.check(False, f"{op} {enc}: no answer")
            continue
        if op == "data":
            want = ref.data_using_encoding(us, enc)
            allowed = [want]
            if enc == ref.UTF16 and want is not None:
                allowed.append(b"\xff\xfe" + want)  # ours writes the mark
            got = ans[1] if ans[0] == b"1" else None
            common.check(got in allowed, f"data {enc} {show(us)}: got {got!r}, want {want!r}")
            if enc in (ref.UTF16, ref.UTF16BE, ref.UTF16LE, ref.UTF8, ref.UTF32BE, ref.UTF32LE) and got is not None:
                common.check(ref.platform_decode(got, enc) == us, f"data {enc} {show(us)} reads back")
        else:
            want = ref.c_string(us, enc)
            for k in (0, 2):
                got = ans[k + 1] if ans[k] == b"1" else None
                w = want
                if w is not None and enc != ref.UTF16:
                    z = w.find(b"\0")
                    w = w if z < 0 else w[:z]
                common.check(got == w, f"cstr {enc} {show(us)} round {k}: got {got!r}, want {w!r}")
            std = ans[4]
            if want is not None and enc in (ref.ASCII, ref.UTF8, ref.CP1251, 30, 0, 5):
                common.check(std in (want, want.split(b"\0")[0]), f"stdString {enc} {show(us)}: {std!r}")
            elif want is None:
                common.check(std == b"", f"stdString {enc} {show(us)} of no form: {std!r}")


# ---- parses ---------------------------------------------------------------

def number_text(base):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"[:base]
    k = rng.randrange(10)
    if k == 0:
        v = rng.choice([0, 1, -1, 2**31 - 1, -2**31, 2**31, -2**31 - 1, 2**32, 2**63 - 1, -2**63,
                        2**63, -2**63 - 1, 2**64 - 1, 2**64, 2**64 + 1, 10**19, 10**20, -(2**64)])
    elif k == 1:
        v = rng.randrange(-2**70, 2**70)
    elif k == 2:
        v = rng.randrange(-2**64 - 10, -2**64 + 10) if rng.random() < 0.5 else rng.randrange(2**64 - 10, 2**64 + 10)
    else:
        v = rng.randrange(-2**40, 2**40) >> rng.randrange(40)
    s, a = "", abs(v)
    while True:
        s = digits[a % base] + s
        a //= base
        if not a:
            break
    if rng.random() < 0.3:
        s = "".join(c.upper() if rng.random() < 0.5 else c for c in s)
    if rng.random() < 0.15:
        s = "0" * rng.randrange(1, 40) + s
    sign = "-" if v < 0 else rng.choice(["", "", "+"])
    lead = "".join(rng.choice(" \t\r\n") for _ in range(rng.choice([0, 0, 1, 3])))
    trail = "".join(rng.choice(" \t\r\n") for _ in range(rng.choice([0, 0, 1, 3])))
    t = lead + sign + s + trail
    if rng.random() < 0.25:
        t = list(t)
        pos = rng.randrange(len(t) + 1)
        t.insert(pos, rng.choice(["-", "+", " ", "x", "\x0b", "\u00a0", "\uff11", "\0", "--", "z", "."]))
        t = "".join(t)
    return t


def check_integers():
    records = []
    fixed = ["  -42\t", "4 2", "", "+", "--5", "0x10", "-", "+-5", "-+5", " ", "\t\r\n ", "-0",
             "9223372036854775807", "9223372036854775808", "-9223372036854775808",
             "-9223372036854775809", "18446744073709551615", "18446744073709551616",
             "2147483647", "2147483648", "-2147483648", "-2147483649", "3000000000",
             "0" * 60 + "1", "-" + "0" * 60 + "7", "5\u00a0", "\u00a05", "\uff15", "1\0"]
    for t in fixed:
        for op in ("ll", "ull", "int"):
            records.append((op, 10, be(U(t))))
    records += [("ll", 16, be(U("fF"))), ("ll", 8, be(U("17"))), ("ll", 36, be(U("zZ"))),
                ("ull", 2, be(U("1" * 64))), ("ull", 2, be(U("1" * 65)))]
    for i in range(2500):
        base = rng.choice([10, 10, 10, 16, 8, 2, 36, rng.randrange(2, 37)])
        records.append((rng.choice(["ll", "ull", "int"]), base, be(U(number_text(base)))))
    for (op, base, t), ans in zip(records, (yield records)):
        us = units_of(t)
        what = f"{op} base {base} {show(us)}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        signed = op != "ull"
        r, v = ref.parse_integer(us, base, signed)
        if op == "int":
            rc, val = int(ans[0]), int(ans[1])
            if r:
                common.check((rc, val) == (-1, 12345), f"{what}: got {rc} {val}, want -1")
                continue
            if ref.in_range(v, True):
                want_rc, want = ref.get_int(us, base)
                ok = rc == want_rc and (val == want if rc == 0 else val == 12345)
            else:  # out of 64 bits: the wrapped value, or -4 for the overflow
                want_rc, want = ref.get_int(us, base)
                ok = (rc, val) == (-4, 12345) or (rc == want_rc and (rc != 0 or val == want))
            common.check(ok, f"{what}: got {rc} {val}, want {want_rc} {want}")
            if base == 10:
                common.check(int(ans[2]) == (val if rc == 0 else 0), f"{what}: intValue {ans[2]}")
            continue
        rc, val = int(ans[0]), int(ans[1])
        if r:
            common.check((rc, val) == (-1, 12345), f"{what}: got {rc} {val}, want -1")
        elif ref.in_range(v, signed):
            common.check((rc, val) == (0, ref.wrap(v, signed)), f"{what}: got {rc} {val}, want {v}")
        else:
            common.check((rc, val) in ((-4, 12345), (0, ref.wrap(v, signed))),
                         f"{what}: got {rc} {val}, want -4 or {ref.wrap(v, signed)}")
        if op == "ll":
            common.check(ans[2:4] == ans[0:2], f"{what}: getLong as getLongLong")
            if base == 10:
                common.check(int(ans[4]) == (val if rc == 0 else 0), f"{what}: longLongValue")
        elif base == 10:
            common.check(int(ans[2]) == (val if rc == 0 else 0), f"{what}: unsignedLongLongValue")


def double_texts():
    out = ["0", "1.5", "-2.25", "1e308", "1e309", "-1e400", "4.9e-324", "1e-400", "  3.5",
           "\t-0.0", "+7", ".5", "5.", "1e5", "1E-5", "abc", "", " ", "1.5abc", "0x10", "inf", "nan",
           "--1", "2.2250738585072014e-308", "9007199254740993", "0.1", "123456789012345678901234567890"]
    for i in range(600):
        k = rng.randrange(4)
        if k == 0:
            out.append(repr(rng.uniform(-1e6, 1e6)))
        elif k == 1:
            out.append(repr(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(63)))[0]))
        elif k == 2:
            out.append("".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 25))) + "." +
                       "".join(rng.choice("0123456789") for _ in range(rng.randrange(0, 25))) +
                       rng.choice(["", "e" + str(rng.randrange(-330, 330))]))
        else:
            out.append("%.17g" % rng.uniform(-1, 1))
    return out


def decimal_prefix(t):
    """(value of the whole text when it is one decimal number, value of its
    leading number or None)."""
    import re
    s = t.lstrip(" \t\n\r")
    m = re.match(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", s)
    if not m:
        return None, None
    v = float(m.group(0))
    return (v if m.group(0) == s.rstrip(" \t\n\r") else None), v


def check_doubles():
    texts = double_texts()
    records = [("dbl", 0, be(U(t))) for t in texts]
    for t, ans in zip(texts, (yield records)):
        if ans is None:
            common.check(False, f"dbl {t!r}: no answer")
            continue
        rc = int(ans[0])
        got = struct.unpack("<d", struct.pack("<Q", int(ans[1])))[0]
        whole, prefix = decimal_prefix(t)
        common.check(rc == 0, f"getDouble {t!r}: result {rc}")
        if whole is not None:
            ok = got == whole and math.copysign(1, got) == math.copysign(1, whole)
            common.check(ok, f"getDouble {t!r}: got {got!r}, want {whole!r}")
        elif prefix is not None:
            common.check(got in (prefix, 0.0), f"getDouble {t!r}: got {got!r}, want {prefix!r} or 0")
        elif t.strip().lower() not in ("inf", "nan"):
            common.check(got == 0.0, f"getDouble {t!r}: got {got!r}, want 0")
        common.check(ans[2] == ans[1], f"doubleValue {t!r}")


# ---- comparison, search, replace, split, case -----------------------------

CMP_POOL = "aAbBzZ019 ._-\u00e9\u00c9\u0436\u0416\u03a3\u03c3\u00ff\u0100\ue000\uffee"


def cmp_text():
    n = rng.randrange(0, 7)
    out = []
    for _ in range(n):
        if rng.random() < 0.25:
            out += U(str(rng.choice([0, 1, 2, 9, 10, 11, 99, 100, 123456789012])))
        elif rng.random() < 0.05:
            out += U("\U0001F600")
        else:
            out += U(rng.choice(CMP_POOL))
    return out


def check_compare():
    records = []
    fixed = [("ab", "abc", 0), ("abc", "ab", 0), ("ABC", "abc", 1), ("a2", "a10", 64), ("a100", "a2", 64),
             ("ABC", "ab", 1), ("", "", 0), ("", "a", 0), ("a", "", 0), ("\ue000", "\U0001F600", 0)]
    for a, b, o in fixed:
        records.append(("cmp", o, be(U(a)), be(U(b))))
    for i in range(2000):
        a = cmp_text()
        b = list(a) if rng.random() < 0.2 else (a[:rng.randrange(len(a) + 1)] if rng.random() < 0.3 else cmp_text())
        if rng.random() < 0.3:
            b = ref.units(ref.text(b).swapcase()) if ref.is_valid_utf16(b) else b
        opts = rng.choice([0, 1, 64, 65, 4, 8, 5, 73]) | (rng.choice([0, 2, 16, 0x100, 0x80000000]) if rng.random() < 0.2 else 0)
        records.append(("cmp", opts, be(a), be(b)))
    for (op, opts, a, b), ans in zip(records, (yield records)):
        a, b = units_of(a), units_of(b)
        what = f"compare {show(a)} {show(b)} options {opts}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        got = int(ans[0])
        # Unit order and code point order differ only where a surrogate meets
        # a unit from 0xE000 on; both readings stand.
        allowed = {f(a, b, opts, cp) for f in (ref.compare_whole, ref.compare_cut) for cp in (False, True)}
        common.check(got in allowed, f"{what}: got {got}, want {allowed}")
        common.check(int(ans[1]) == got, f"{what}: compareStrings")
        common.check(int(ans[2]) == (a == b), f"{what}: isEqual")
        if a == b:
            common.check(ans[3] == b"1", f"{what}: equal texts hash equally")


def check_find():
    records = []
    fixed = [("abc", "zz", 0), ("abcabc", "bc", 4), ("abcabc", "ab", 8), ("abcabc", "bc", 12),
             ("ABCabc", "bc", 1), ("abc", "", 0), ("", "a", 0), ("aaa", "aa", 4)]
    for s, t, o in fixed:
        records.append(("find", o, 0, len(U(s)), be(U(s)), be(U(t))))
    for i in range(1500):
        s = [rng.choice(U("abAB\u00e9\u00c9\u0436")) for _ in range(rng.randrange(0, 10))]
        if rng.random() < 0.7 and s:
            a = rng.randrange(len(s))
            t = s[a:a + rng.randrange(0, 4)]
        else:
            t = [rng.choice(U("abAB\u00e9")) for _ in range(rng.randrange(0, 3))]
        if rng.random() < 0.3:
            t = ref.units(ref.text(t).swapcase())
        loc = rng.randrange(len(s) + 1)
        length = rng.randrange(len(s) - loc + 1)
        if rng.random() < 0.4:
            loc, length = 0, len(s)
        opts = rng.choice([0, 1, 4, 8, 5, 9, 12, 13])
        records.append(("find", opts, loc, length, be(s), be(t)))
    for (op, opts, loc, length, s, t), ans in zip(records, (yield records)):
        s, t = units_of(s), units_of(t)
        what = f"rangeOfString {show(s)} {show(t)} options {opts} range {loc},{length}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        got = (int(ans[0]), int(ans[1]))
        want = ref.range_of(s, t, opts, loc, length)
        common.check(got == want, f"{what}: got {got}, want {want}")
        if t:
            common.check(int(ans[2]) == ref.has_prefix(s, t), f"hasPrefix {show(s)} {show(t)}")
            common.check(int(ans[3]) == ref.has_suffix(s, t), f"hasSuffix {show(s)} {show(t)}")


def check_replace_split():
    records = []
    records.append(("repl", 0, 3, be(U("aXa")), be(U("a")), be(U("bb"))))
    for i in range(1200):
        s = [rng.choice(U("ab,X\u00e9")) for _ in range(rng.randrange(0, 12))]
        t = [rng.choice(U("ab,")) for _ in range(rng.randrange(0, 3))]
        r = [rng.choice(U("ab,Z")) for _ in range(rng.randrange(0, 3))]
        loc = rng.randrange(len(s) + 1)
        length = rng.randrange(len(s) - loc + 1)
        if rng.random() < 0.5:
            loc, length = 0, len(s)
        records.append(("repl", loc, length, be(s), be(t), be(r)))
    answers = (yield records)
    for (op, loc, length, s, t, r), ans in zip(records, answers):
        s, t, r = units_of(s), units_of(t), units_of(r)
        what = f"replace {show(t)} by {show(r)} in {show(s)} range {loc},{length}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        want, count = ref.replace_occurrences(s, t, r, loc, length)
        common.check(units_of(ans[0]) == want and int(ans[1]) == count,
                     f"{what}: got {show(units_of(ans[0]))} {int(ans[1])}, want {show(want)} {count}")
        common.check(units_of(ans[2]) == want, f"{what}: stringByReplacing gives {show(units_of(ans[2]))}")
    records = [("split", be(U(s)), be(U(p))) for s, p in [("", ","), (",", ","), ("a,b,", ","), (",a", ","),
                                                          ("a,,b", ","), ("abc", ""), ("a::b", "::"), (":::", "::")]]
    for i in range(800):
        s = [rng.choice(U("ab,:")) for _ in range(rng.randrange(0, 10))]
        sep = [rng.choice(U(",:a")) for _ in range(rng.randrange(1, 3))]
        records.append(("split", be(s), be(sep)))
    for (op, s, sep), ans in zip(records, (yield records)):
        s, sep = units_of(s), units_of(sep)
        got = [units_of(p) for p in unframe(ans[0])] if ans else None
        want = ref.components_separated(s, sep)
        common.check(got == want, f"split {show(s)} by {show(sep)}: got {got}, want {want}")


def check_edits():
    records = []
    for i in range(600):
        s = random_units(rng.randrange(0, 10))
        other = random_units(rng.randrange(0, 4))
        loc = rng.randrange(len(s) + 1)
        length = rng.randrange(len(s) - loc + 1)
        records.append(("edit", be(s), loc, length, be(other)))
    for (op, s, loc, length, other), ans in zip(records, (yield records)):
        s, other = units_of(s), units_of(other)
        what = f"edits of {show(s)} at {loc},{length} with {show(other)}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        want = [s[loc:loc + length], s[:loc] + other + s[loc + length:], s[:loc] + other + s[loc:],
                s[:loc] + s[loc + length:], other + s[loc:loc + length], s + other]
        got = [units_of(a) for a in ans]
        common.check(got == want, f"{what}: got {[show(g) for g in got]}, want {[show(w) for w in want]}")


# Case mappings that are one unit to one unit in every reading; the others
# (sharp s, final sigma, dotted capital i, ligatures) vary between the
# simple and the full mapping and are accepted in both forms.
CASE_POOL = "aZ09 .\u00e9\u00c9\u00ff\u0436\u0416\u03a3\u03c3\u0101\u0100\u00df\u0130\ufb01\u0149\u1e9e\u01c5\u4e2d\U0001F600\U00010428"


def check_case_trim():
    records = [("case", be(U(t))) for t in ["", "  a b  ", "\u3000x\u2003", "\ufeffx", "\u0085a\u200b",
                                            "\u00a0\t\n\r\x0b\x0cy\x1c"]]
    for i in range(1200):
        us = []
        for _ in range(rng.randrange(0, 8)):
            if rng.random() < 0.2:
                us += U(rng.choice(" \t\n\r\u00a0\u3000\u2003\u2028\u0085\x0b\x0c\u200b\ufeff\x1c"))
            else:
                us += U(rng.choice(CASE_POOL))
        if rng.random() < 0.05:
            us.insert(rng.randrange(len(us) + 1), rng.choice([0xD800, 0xDC00]))
        records.append(("case", be(us)))
    for (op, t), ans in zip(records, (yield records)):
        us = units_of(t)
        if ans is None:
            common.check(False, f"case {show(us)}: no answer")
            continue
        up, low, trimmed = (units_of(a) for a in ans)
        common.check(up in (ref.upper(us), ref.upper(us, full=False)), f"upper {show(us)}: {show(up)}")
        common.check(low in (ref.lower(us), ref.lower(us, full=False)), f"lower {show(us)}: {show(low)}")
        want = ref.trim(us)
        # U+200B and U+FEFF are no white space to Unicode; the line-separator
        # controls 0x1C to 0x1F are none either.
        common.check(trimmed == want, f"trim {show(us)}: got {show(trimmed)}, want {show(want)}")


def check_escapes():
    texts = ["", "a b", "100%", "a:/b", "#?&=+", "\u00e9\U0001F600", "%41", "%4", "%", "%zz", "%C3%A9",
             "%C3", "%ED%A0%80", "%c3%a9", "%00", "a%2Fb"]
    for i in range(800):
        us = []
        for _ in range(rng.randrange(0, 8)):
            k = rng.random()
            if k < 0.3:
                us += U("%" + "".join(rng.choice("0123456789abcdefABCDEFxg") for _ in range(rng.randrange(0, 3))))
            elif k < 0.35:
                us.append(rng.choice([0xD800, 0xDC00]))
            else:
                us += U(rng.choice("aZ09-_.!~*'();/?:@&=+$,#[]<>\"{}|\\^` \u00e9\u4e2d\U0001F600\x7f\x01"))
        texts.append(us)
    records = [("esc", be(U(t) if isinstance(t, str) else t)) for t in texts]
    for (op, t), ans in zip(records, (yield records)):
        us = units_of(t)
        if ans is None:
            common.check(False, f"escapes {show(us)}: no answer")
            continue
        added, removed = units_of(ans[0]), units_of(ans[1])
        # '#' is no URL character to RFC 2396 but begins a fragment of a URL
        # reference; the platform's escaping keeps it, so both readings stand.
        common.check(added in (ref.add_percent_escapes(us), ref.add_percent_escapes(us, keep_hash=True)),
                     f"add escapes {show(us)}: got {show(added)}, want {show(ref.add_percent_escapes(us))}")
        common.check(removed == ref.remove_percent_escapes(us),
                     f"remove escapes {show(us)}: got {show(removed)}, want {show(ref.remove_percent_escapes(us))}")


# ---- paths ----------------------------------------------------------------

def path_text():
    n = rng.randrange(0, 9)
    pieces = ["/", "/", "//", "a", "b.c", ".", "..", "x.tar.gz", "\\", "file.", ".hidden", "\u00e9", ":"]
    return U("".join(rng.choice(pieces) for _ in range(n)))


def check_paths():
    fixed = ["", "/", "//", "///", "a", "/a", "a/", "/a/", "//a///b//", "a/b", "/a/b/c", "\\", "\\/", "\\/a",
             "/x/archive.tar.gz", "a.b/c", "file.", ".hidden", "a/.b", "/.", "..", "a//b/", "a/b.c/"]
    texts = [U(t) for t in fixed] + [path_text() for _ in range(1500)]
    comps = [rng.choice([U("x"), U("/b"), U(""), U("c.d/"), U("\\")]) for _ in texts]
    records = [("path", be(t), be(c)) for t, c in zip(texts, comps)]
    for (op, t, c), ans in zip(records, (yield records)):
        s, c = units_of(t), units_of(c)
        what = f"path {show(s)}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        got = [units_of(p) for p in unframe(ans[0])]
        common.check(got == ref.path_components(s), f"{what} components: got {got}")
        checks = [
            ("lastPathComponent", [ref.last_path_component(s)]),
            ("deletingLast", ref.deleting_last_component(s)),
            ("deletingExtension", [ref.deleting_extension(s), ref.deleting_extension(s, whole_path=False)]),
            ("pathExtension", [ref.path_extension(s)]),
            ("standardized", [ref.path_with_separator(s, [ref.SL])]),
            ("withSeparator :", [ref.path_with_separator(s, U(":"))]),
            ("withSeparator \\", [ref.path_with_separator(s, U("\\"))]),
            ("appending " + show(c), [ref.appending_component(s, c)]),
            ("appendPathComponent " + show(c), [ref.append_component(s, c)]),
            ("deleteLastPathComponent", [ref.delete_last_component(s)]),
        ]
        for (name, allowed), field in zip(checks, ans[1:]):
            g = units_of(field)
            common.check(g in allowed, f"{what} {name}: got {show(g)}, want {[show(a) for a in allowed]}")


# ---- text adaptors --------------------------------------------------------

def check_adaptors():
    texts = [U("\U0001F600"), [0x41, 0xD83D], [0xD83D, 0x41], [0xDE00], [0xD83D, 0xDE00, 0xD83D],
             U("a" * 400), U("\u00e9" * 171) + [0xD83D, 0xDE00] + U("x" * 170), U("a" * 169) + [0xD83D, 0xDE00] + U("b")]
    for i in range(700):
        us = random_units(rng.randrange(0, 14))
        if rng.random() < 0.1:
            us = us * rng.randrange(20, 40)
        texts.append(us)
    records = []
    for us in texts:
        loc = rng.randrange(len(us) + 1)
        length = rng.randrange(len(us) - loc + 1)
        records.append(("tstream", be(us), loc, length))
    for (op, t, loc, length), ans in zip(records, (yield records)):
        us = units_of(t)
        what = f"text to stream {show(us)}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        out, r = ref.stream_write_substring(us)
        common.check((int(ans[0]) == 0) == (r == 0) and ans[1] == out,
                     f"{what} writeString: got {int(ans[0])} {ans[1]!r}, want {r} {out!r}")
        out, r = ref.stream_write_characters(us)
        common.check((int(ans[2]) == 0) == (r == 0) and ans[3] == out,
                     f"{what} writeCharacters: got {int(ans[2])} {ans[3]!r}, want {r} {out!r}")
        out, r = ref.stream_write_substring(us[loc:loc + length])
        common.check((int(ans[4]) == 0) == (r == 0) and ans[5] == out,
                     f"{what} writeSubstring {loc},{length}: got {int(ans[4])} {ans[5]!r}, want {r} {out!r}")
        if r:
            common.check(int(ans[4]) == -1, f"{what} writeSubstring result -1")

    records = [("tinput", be(us)) for us in texts[:300] + [[0xD83D, 0xDE00], [0xD83D, 0x41], [], [0xD83D]]]
    for (op, t), ans in zip(records, (yield records)):
        us = units_of(t)
        if ans is None:
            common.check(False, f"text input {show(us)}: no answer")
            continue
        want = " ".join(f"{k}{v}" for k, v in ref.read_code_points(us)) + " "
        common.check(ans[0].decode() == want, f"readCodePoint {show(us)}: got {ans[0].decode()}, want {want}")
        want = " ".join(f"v{u}" for u in us) + (" " if us else "") + "r-103 "
        common.check(ans[1].decode() == want, f"readCharacter {show(us)}: got {ans[1].decode()}")

    datas = [b"\xf0\x9f\x98\x80", b"\xe9", b"", b"\xc0\xaf", b"a\x80b", b"\xf0\x9f", b"\xed\xa0\x80x",
             b"\xf8\x88", b"\xfc\x80\x80\x80\x80"]
    for i in range(500):
        datas.append(b"".join(rng.choice(UTF8_ODD + [b"a", b"\xc3\xa9", b"\xe4\xb8\xad", b"\xf0\x9f\x98\x80"])
                              for _ in range(rng.randrange(0, 5))))
    records = []
    for d in datas:
        for op in ("sinput", "sinputcp"):
            records.append((op, rng.choice([ref.UTF8, ref.UTF8, 30]), 40, d))
    for (op, enc, limit, d), ans in zip(records, (yield records)):
        what = f"stream to string {op} {enc} {d!r}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        got = ans[0].decode().split()
        # Overlong forms: accepted, or refused as ours does on purpose. A bad
        # sequence is dropped by its first byte so that a reader moves past
        # it; kept pending, it would leave the input stuck at -1 and lose the
        # text after it.
        readings = [[f"{k}{v}" for k, v in ref.stream_read(d, enc, limit, overlong, True, op == "sinputcp")]
                    for overlong in (True, False)]
        common.check(got in readings, f"{what}: got {got}, want {readings[1]}")

    # appendUTF8Bytes stops at the first sequence that does not decode.
    records = [("utf8app", be(U("p")), d) for d in datas]
    for (op, p, d), ans in zip(records, (yield records)):
        got = units_of(ans[0]) if ans else None
        allowed = [U("p") + ref.append_utf8_bytes(d, True), U("p") + ref.append_utf8_bytes(d, False)]
        common.check(got in allowed, f"appendUTF8Bytes {d!r}: got {show(got)}, want {show(allowed[0])}")


# ---- numbers and values ---------------------------------------------------

def random_number():
    f = rng.choice(["bool", "int", "uchar", "uint", "longlong", "ulonglong", "float", "double"])
    if f == "bool":
        v = rng.randrange(2)
    elif f == "int":
        v = rng.choice([0, 5, 9, 10, -1, 2**31 - 1, -2**31, rng.randrange(-2**31, 2**31)])
    elif f == "uchar":
        v = rng.randrange(256)
    elif f == "uint":
        v = rng.choice([0, 7, 2**31 - 1, 2**31, 2**32 - 1, 2**32 - 2, rng.randrange(2**32)])
    elif f == "longlong":
        v = rng.choice([7, -7, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32, 2**63 - 1, -2**63,
                        rng.randrange(-2**63, 2**63)])
    elif f == "ulonglong":
        v = rng.choice([0, 9, 2**31 - 1, 2**31, 2**32 - 2, 2**32 - 1, 2**32, 2**63, 2**64 - 1,
                        rng.randrange(2**64)])
    else:
        v = rng.choice([0.0, -0.0, 0.5, 1.0, 1.5, -2.7, 2.0, 1e20, -1e20, 3e9, float("inf"), float("nan"),
                        rng.uniform(-1e6, 1e6), 16777217.0])
        if f == "float":
            v = ref.f32(v)
    return f, v


def number_field(f, v):
    if f in ("float", "double"):
        return str(struct.unpack("<Q", struct.pack("<d", v))[0])
    return str(v)


def check_numbers():
    pairs = [(("bool", 1), ("int", 1)), (("int", 1), ("double", 1.0)), (("float", 0.5), ("double", 0.5)),
             (("ulonglong", 4294967295), ("uint", 4294967295)), (("ulonglong", 2**64 - 1), ("longlong", -1)),
             (("double", float("nan")), ("double", float("nan"))), (("longlong", 7), ("int", 7))]
    for i in range(1500):
        a = random_number()
        b = random_number() if rng.random() < 0.6 else (rng.choice(["int", "longlong", "ulonglong", "uint", "double"]),
                                                        a[1] if a[0] not in ("float", "double") else a[1])
        if b[0] in ("int", "uint", "longlong", "ulonglong") and not isinstance(b[1], int):
            b = ("int", 0)
        if b[0] in ("int",) and not -2**31 <= b[1] < 2**31:
            b = ("longlong", b[1] if -2**63 <= b[1] < 2**63 else 0)
        if b[0] == "longlong" and not -2**63 <= b[1] < 2**63:
            b = ("ulonglong", b[1] % 2**64)
        if b[0] in ("uint",) and not 0 <= b[1] < 2**32:
            b = ("ulonglong", b[1] % 2**64)
        if b[0] == "ulonglong":
            b = ("ulonglong", b[1] % 2**64)
        pairs.append((a, b))
    records = [("num", a[0], number_field(*a), b[0], number_field(*b)) for a, b in pairs]
    for (a, b), ans in zip(pairs, (yield records)):
        what = f"number {a} with {b}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        ka, va = ref.number_kind(*a)
        kb, vb = ref.number_kind(*b)
        vals = [int(x) for x in ans[:6]]
        common.check(vals[0] == ka, f"{what}: kind {vals[0]}, want {ka}")
        common.check(vals[1] == ref.bool_value(ka, va), f"{what}: boolValue")
        floating = ka in (ref.FLOAT, ref.DOUBLE)
        in_range = not floating or (math.isfinite(va) and abs(va) < 2147483648.0)
        if in_range:
            common.check(vals[2] == ref.int_value(ka, va), f"{what}: intValue {vals[2]}")
            common.check(vals[3] == ref.long_long_value(ka, va), f"{what}: longLongValue {vals[3]}")
            if not floating or va >= 0:
                common.check(vals[4] == ref.unsigned_long_long_value(ka, va), f"{what}: unsignedLongLongValue")
                common.check(vals[5] == ref.unsigned_long_long_value(ka, va) & 0xFFFFFFFF, f"{what}: unsignedIntValue")
        d = struct.unpack("<d", struct.pack("<Q", int(ans[6])))[0]
        wd = ref.double_value(ka, va)
        common.check(d == wd or (math.isnan(d) and math.isnan(wd)), f"{what}: doubleValue {d}")
        # "%f" of the foundation's formatter writes no sign for a negative
        # zero (it is not below zero); C's printf writes one.
        desc = ref.number_description(ka, va)
        allowed = {desc, desc.lstrip("-") if floating and va == 0 else desc}
        if floating and math.isnan(va):
            allowed = {"nan", "-nan", "NaN", "nan(0x8000000000000)"}
        common.check(ans[7].decode() in allowed, f"{what}: description {ans[7]!r}, want {desc}")
        ck = int(ans[8])
        common.check(ck == ref.number_copy_kind(ka, va), f"{what}: copy kind {ck}")
        eq = ref.numbers_equal((ka, va), (kb, vb))
        common.check(int(ans[10]) == eq and int(ans[11]) == eq, f"{what}: isEqual {int(ans[10])}, want {eq}")
        common.check(int(ans[12]) == ref.numbers_compare((ka, va), (kb, vb)), f"{what}: compare {int(ans[12])}")
        common.check(ans[13] == b"1", f"{what}: equal numbers hash equally")
        common.check(int(ans[14]) == ref.is_integer(ka), f"{what}: isInteger")
        fits = (ka == ref.INT and va >= 0) or ka == ref.UINT
        common.check(int(ans[15]) == fits, f"{what}: fitsUnsignedInt")


def value_hash(data):
    if not data:
        return 0
    if len(data) < 8:
        return int.from_bytes(data, "little")
    h = 0
    for i in range(min(len(data) // 8, 16)):
        h ^= int.from_bytes(data[8 * i:8 * i + 8], "little")
    return h ^ len(data)


def value_description(data, enc):
    def q(i):
        return struct.unpack("<q", data[8 * i:8 * i + 8])[0]

    def d(i):
        return struct.unpack("<d", data[8 * i:8 * i + 8])[0]

    def i32(v):
        return ((v & 0xFFFFFFFF) ^ 0x80000000) - 0x80000000
    rows = {"{ZRange=LL}": lambda: "ZRange %d.%d" % (i32(q(0)), i32(q(1))),
            "{ZPoint=ff}": lambda: "ZPoint %f.%f" % (d(0), d(1)),
            "{ZSize=ff}": lambda: "ZSize %f.%f" % (d(0), d(1)),
            "{ZRect=ffff}": lambda: "ZRect %f.%f %f.%f" % (d(0), d(1), d(2), d(3)),
            "{ZIntPoint=LL}": lambda: "ZIntPoint %d.%d" % (i32(q(0)), i32(q(1))),
            "{ZIntSize=LL}": lambda: "ZIntSize %d.%d" % (i32(q(0)), i32(q(1))),
            "{ZIntRect=LLLL}": lambda: "ZIntRect %d.%d %d.%d" % tuple(i32(q(k)) for k in range(4)),
            "^v": lambda: "ptr 0x%08x" % (q(0) & (2**64 - 1))}
    return "<ZValue: " + rows.get(enc, lambda: "type %s size %d" % (enc, len(data)))() + ">"


def check_values():
    fixed = [(b"{ZPoint=dd}", 16), (b"^v", 8), (b"{ZPoint=ff}", 8), (b"v", 0), (b"ii", -1), (b"@", -1),
             (b"{=i}", -1), (b"{Ai}", -1), (b"{A=i", -1), (b"{A=ci}", 5), (b"", -1), (b"^", -1),
             (b"{A={B=q}c}", 9), (b"^{A=i}", 8), (b"{_a9=}", 0)]
    encs = [e for e, _ in fixed]
    for i in range(1500):
        encs.append(bytes(rng.choice(b"cCBsSiIflLqQdv*^{}=AZ_9@x") for _ in range(rng.randrange(0, 9))))
    records = [("sizeenc", e) for e in encs]
    for e, ans in zip(encs, (yield records)):
        want = ref.size_of_encoding(e)
        common.check(ans is not None and int(ans[0]) == want, f"sizeOfEncoding {e!r}: got {ans}, want {want}")
    encodings = ["{ZRange=LL}", "{ZPoint=ff}", "{ZSize=ff}", "{ZRect=ffff}", "{ZIntPoint=LL}", "{ZIntSize=LL}",
                 "{ZIntRect=LLLL}", "^v", "{A=ci}", "i"]
    records = []
    for i in range(600):
        enc = rng.choice(encodings)
        size = {"{ZRect=ffff}": 32, "{ZIntRect=LLLL}": 32, "^v": 8, "{A=ci}": 5, "i": 4}.get(enc, 16)
        if enc in ("{ZPoint=ff}", "{ZSize=ff}", "{ZRect=ffff}"):
            data = b"".join(struct.pack("<d", rng.choice([0.0, 1.5, -2.25, rng.uniform(-1e5, 1e5)]))
                            for _ in range(size // 8))
        elif enc in ("{A=ci}", "i"):
            data = bytes(rng.randrange(256) for _ in range(size if rng.random() < 0.7 else rng.randrange(200)))
        else:
            data = b"".join(struct.pack("<q", rng.choice([0, 1, -1, 2**31, rng.randrange(-2**63, 2**63)]))
                            for _ in range(size // 8))
        other = (data, enc) if rng.random() < 0.4 else (data, rng.choice(encodings)) if rng.random() < 0.5 else \
            (bytes(rng.randrange(256) for _ in range(len(data))), enc)
        records.append(("value", data, enc, other[0], other[1]))
    for (op, data, enc, odata, oenc), ans in zip(records, (yield records)):
        what = f"value {enc} {data.hex()}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        want = value_description(data, enc)
        common.check(ans[0].decode() == want, f"{what}: description {ans[0].decode()!r}, want {want!r}")
        common.check(int(ans[1]) == value_hash(data), f"{what}: hash")
        common.check(int(ans[2]) == (data == odata and enc == oenc), f"{what}: isEqual")

    records = []
    for i in range(800):
        def rect():
            return [rng.randrange(-20, 20), rng.randrange(-20, 20), rng.choice([0, rng.randrange(0, 15)]),
                    rng.choice([0, rng.randrange(0, 15)])]
        r, s = rect(), rect()
        p = [rng.randrange(-25, 40), rng.randrange(-25, 40)]
        records.append(("rects", *r, *s, *p))
    for rec, ans in zip(records, (yield records)):
        r, s, p = list(rec[1:5]), list(rec[5:9]), list(rec[9:11])
        what = f"rects {r} {s} point {p}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        got = [int(x) for x in ans]
        left, top = min(r[0], s[0]), min(r[1], s[1])
        union = [left, top, max(r[0] + r[2], s[0] + s[2]) - left, max(r[1] + r[3], s[1] + s[3]) - top]
        il, it = max(r[0], s[0]), max(r[1], s[1])
        ir, ib = min(r[0] + r[2], s[0] + s[2]), min(r[1] + r[3], s[1] + s[3])
        inter = [0, 0, 0, 0] if ir - il <= 0 or ib - it <= 0 else [il, it, ir - il, ib - it]
        meets = r[0] < s[0] + s[2] and s[0] < r[0] + r[2] and r[1] < s[1] + s[3] and s[1] < r[1] + r[3]
        inside = r[0] <= p[0] < r[0] + r[2] and r[1] <= p[1] < r[1] + r[3]
        mapped = list(ref.map_point(p, s, r))
        common.check(got[0:4] == union, f"{what}: union {got[0:4]}, want {union}")
        common.check(got[4:8] == inter, f"{what}: intersection {got[4:8]}, want {inter}")
        common.check(got[8] == meets, f"{what}: intersects")
        common.check(got[9] == inside, f"{what}: containsPoint")
        common.check(got[10:12] == mapped, f"{what}: mapPoint {got[10:12]}, want {mapped}")


# ---- command line and log options ----------------------------------------

def check_command_line(folder):
    good = os.path.join(folder, "log.txt")
    bad = "/nonexistent-wz-dir/x.log"
    words = ["none", "debug", "warn", "info", "DEBUG", "", "verbose", "3"]
    names = list(ref.OPTIONS) + ["--zloglevels", "-zloglevel", "--ZLOGLEVEL", "--zlog:stderr2", "plain",
                                 "vnc://host", ""]

    def argument():
        name = rng.choice(names)
        k = rng.randrange(6)
        if k == 0:
            return name
        if name == "--zlogfile":
            parts = [rng.choice(words), rng.choice([good, bad, good + "=x", os.path.join(folder, "b.log")])]
            if rng.random() < 0.2:
                parts.append("more")
            if rng.random() < 0.1:
                parts = parts[:1]
            return name + "=" + ",".join(parts)
        value = rng.choice(words + ["tagA", "tagB"])
        tail = rng.choice(["", "", "=more", "="])
        return name + "=" + value + tail

    cases = [["--zloglevel=warn"], ["--zloglevel=WARN"], ["--zloglevel"], ["--zloglevel=debug=x"],
             ["--zlogfile=debug"], ["--zlogfile=debug,a,b"], [f"--zlogfile=info,{good}=x"],
             [f"--zlogfile=warn,{bad}"], ["--zlog:stderr=warn", "--zlog:stderr=info"],
             ["--zlog:mutemodule="], ["--zlog:mutemodule=tagA", "--zlog:stdout"], []]
    for i in range(150):
        cases.append([argument() for _ in range(rng.randrange(1, 4))])
    tags = ["tagA", "tagB", "more", "other"]
    records = []
    argvs = []
    for args in cases:
        argv = [b"/prog"] + [a.encode() for a in args]
        if rng.random() < 0.2:
            argv.insert(rng.randrange(1, len(argv) + 1), rng.choice([b"\xff--zloglevel=warn", b"a\xc3", b"\xc0\xaf"]))
        argvs.append(argv)
        records.append(("cmdline", "\0".join(tags), *argv))
    for argv, ans in zip(argvs, (yield records)):
        what = f"command line {argv!r}"
        if ans is None:
            common.check(False, what + ": no answer")
            continue
        args = ref.command_line_arguments(argv)
        got = [units_of(p) for p in unframe(ans[0])]
        common.check(got == args, f"{what}: arguments {got}")
        messages, any_option = [], False
        debug, outputs_file, stderr, stdout, muted = 2, [], None, None, set()
        for a in args:
            is_opt, msgs, effect = ref.parse_option(ref.text(a), lambda p: os.path.isdir(os.path.dirname(p)))
            any_option |= is_opt
            messages += msgs
            if effect is None:
                continue
            if effect[0] == "debuglevel":
                debug = effect[1]
            elif effect[0] == "file":
                outputs_file.append(effect[1])
            elif effect[0] == "stderr":
                stderr = effect[1]
            elif effect[0] == "stdout":
                stdout = effect[1]
            else:
                muted.add(effect[1])
        common.check(int(ans[1]) == any_option, f"{what}: any option {ans[1]}")
        printed = [line[13:] for line in ans[2].decode("utf-8", "replace").splitlines()]
        common.check(printed == messages, f"{what}: printed {printed}, want {messages}")
        outs = ans[3].decode().split()
        want_outs = {"debug": debug, "files": outputs_file, "stderr": stderr, "stdout": stdout}
        got_debug = [int(o.split(":")[1]) for o in outs if o.startswith("ZLoggerOutputDebug:")]
        got_err = [int(o.split(":")[1]) for o in outs if o.startswith("ZLoggerOutputStdErr:")]
        got_out = [int(o.split(":")[1]) for o in outs if o.startswith("ZLoggerOutputStdOut:")]
        got_files = [int(o.split(":")[1]) for o in outs
                     if not o.split(":")[0] in ("ZLoggerOutputDebug", "ZLoggerOutputStdErr", "ZLoggerOutputStdOut")]
        common.check(got_debug == [debug], f"{what}: debug output {got_debug}, want {debug}")
        common.check(got_err == ([stderr] if stderr is not None else []), f"{what}: stderr {got_err}, want {stderr}")
        common.check(got_out == ([stdout] if stdout is not None else []), f"{what}: stdout {got_out}, want {stdout}")
        common.check(got_files == outputs_file, f"{what}: files {got_files} ({outs}), want {want_outs['files']}")
        reached = ans[4].decode()
        want = "".join("0" if t in muted else "1" for t in tags)
        common.check(reached == want, f"{what}: tags reaching the outputs {reached}, want {want}")


def main():
    folder = tempfile.mkdtemp(prefix="wz-strings-")
    try:
        run_all([check_decoding(), check_encoding(), check_integers(), check_doubles(),
                 check_compare(), check_find(), check_replace_split(), check_edits(), check_case_trim(),
                 check_escapes(), check_paths(), check_adaptors(), check_numbers(),
                 check_values(), check_command_line(folder)])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    common.finish()


main()
