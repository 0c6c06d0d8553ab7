"""The tagged binary record format: a plain reference writer and reader,
compared with ZBinaryEncoder and ZBinaryDecoder through codec_tool's
"tagged-encode" and "tagged-decode" modes.

tagged-encode takes a small program, one operation per line (see PROGRAM
below), and answers the results of the operations and the record's bytes.
tagged-decode takes a record and answers a dump: the indexing result, the
field numbers, and for every field number and occurrence (one past the last
included) every read with its result and the value it left behind; nested
records are dumped indented below their read.
"""
import ctypes
import functools
import random
import re
import struct

from common import batch, check, finish
from varints import M64, read_bits, signed64, unzigzag, varint

OK, FAIL, NOT_FOUND = 0, -1, -9


# ---------------------------------------------------------------- varints

def read_varint(data, pos, end):
    """(value or None when over-long, new position), or None when the bytes
    end before the varint does."""
    r = read_bits(data, pos, end)
    if r is None:
        return None
    z, p = r
    if p - pos > 10 or (p - pos == 10 and data[p - 1] > 1):
        # Longer than any encoding, or bits past the 64th: the value is open.
        return None, p
    return unzigzag(z), p


def tag(field, wire):
    return varint((field << 3) | wire)


# ---------------------------------------------------------------- writer

INT_KINDS = {  # name: (bits, signed)
    "bool": (8, False), "u16": (16, False), "u32": (32, False), "u64": (64, False),
    "i8": (8, True), "i16": (16, True), "i32": (32, True), "i64": (64, True),
    "integer": (64, True),
}
NUMBER_KINDS = ["bool", "int", "longlong", "float", "double", "uint", "ulonglong"]


def wrap(v, bits, signed):
    v &= (1 << bits) - 1
    if signed and v >> (bits - 1):
        v -= 1 << bits
    return v


def enc_int(kind, v, f):
    bits, signed = INT_KINDS[kind]
    v = wrap(v, bits, signed)
    return tag(f, 0) + varint(v if signed else signed64(v))


def enc_len(wire, body, f):
    return tag(f, wire) + varint(len(body)) + body


def enc_number(kind, v, f):
    if kind in ("bool", "int", "longlong"):
        return tag(f, 0) + varint(v)
    if kind in ("uint", "ulonglong"):
        return tag(f, 0) + varint(signed64(v))
    if kind == "float":
        return tag(f, 1) + struct.pack("<I", v)
    return tag(f, 2) + struct.pack("<Q", v)


def number_value(rnd, kind):
    if kind == "bool":
        return rnd.randint(0, 1)
    if kind == "int":
        return wrap(rnd.getrandbits(32), 32, True)
    if kind == "uint":
        return rnd.getrandbits(32)
    if kind == "longlong":
        return wrap(rnd.getrandbits(64), 64, True)
    if kind == "ulonglong":
        return rnd.getrandbits(64)
    if kind == "float":
        return rnd.getrandbits(32)
    return rnd.getrandbits(64)


def text_bytes(s):
    # A zero character is written like any other: the whole UTF-8 form.
    return s.encode()


class Program:
    """A list of program lines and, alongside, the record and results the
    reference expects. Element boundaries of top-level operations are kept
    for the failing-stream cases."""

    def __init__(self):
        self.lines = []
        self.results = []
        self.stack = [bytearray()]
        self.spans = []  # (start, tag end, end) of each top-level operation

    def _emit(self, line, body, result=OK, tag_len=0):
        self.lines.append(line)
        self.results.append(result)
        out = self.stack[-1]
        start = len(out)
        out += body
        if len(self.stack) == 1:
            self.spans.append((start, start + (tag_len if body else 0), len(out)))

    def int(self, kind, v, f):
        body = enc_int(kind, v, f)
        self._emit(f"int {kind} {v} {f}", body, tag_len=len(tag(f, 0)))

    def float(self, bits, f):
        self._emit(f"float {bits:08x} {f}", tag(f, 1) + struct.pack("<I", bits), tag_len=len(tag(f, 1)))

    def double(self, bits, f):
        self._emit(f"double {bits:016x} {f}", tag(f, 2) + struct.pack("<Q", bits), tag_len=len(tag(f, 2)))

    def bytes(self, b, f):
        self._emit(f"bytes {b.hex() or '-'} {f}", enc_len(3, b, f), tag_len=len(tag(f, 3)))

    def number(self, kind, v, f, op="number"):
        wire = {"float": 1, "double": 2}.get(kind, 0)
        self._emit(f"{op} {kind} {v} {f}", enc_number(kind, v, f), tag_len=len(tag(f, wire)))

    def string(self, s, f, op="string"):
        b = text_bytes(s)
        self._emit(f"{op} {s.encode().hex() or '-'} {f}", enc_len(4, b, f), tag_len=len(tag(f, 4)))

    def obj_null(self, f):
        self._emit(f"obj-null {f}", tag(f, 5), tag_len=len(tag(f, 5)))

    def obj_data(self, b, f):
        self._emit(f"obj-data {b.hex() or '-'} {f}", enc_len(3, b, f), tag_len=len(tag(f, 3)))

    def obj_refused(self, what, f):
        # A ZNull or an object of no coded class: -1, nothing written.
        self._emit(f"obj-{what} {f}", b"", result=FAIL)

    def begin(self):
        self.lines.append("begin")
        self.results.append(OK)
        self.stack.append(bytearray())

    def nested(self, f):
        inner = bytes(self.stack.pop())
        self._emit(f"nested {f}", enc_len(6, inner, f), tag_len=len(tag(f, 6)))

    def obj_begin(self):
        # The operations up to obj-end run inside a coded object's encode;
        # their results come before the result of obj-end.
        self.lines.append("obj-begin")
        self.stack.append(bytearray())

    def obj_end(self, f):
        inner = bytes(self.stack.pop())
        self._emit(f"obj-end {f}", enc_len(6, inner, f), tag_len=len(tag(f, 6)))

    def record(self):
        assert len(self.stack) == 1
        return bytes(self.stack[0])

    def text(self, prefix=""):
        return (prefix + "\n".join(self.lines) + "\n").encode()


FIELDS = [0, 1, 2, 3, 7, 15, 16, 17, 100, 1000, 65535, 1 << 20, (1 << 28) - 1, 1 << 28,
          (1 << 31) - 1, -1, -2, -(1 << 31)]


def pick_field(rnd, small=False):
    if small or rnd.random() < 0.7:
        return rnd.randint(0, 5)
    return rnd.choice(FIELDS)


def int_value(rnd, kind):
    bits, signed = INT_KINDS[kind]
    choice = rnd.random()
    if choice < 0.3:
        specials = [0, 1, (1 << bits) - 1, 1 << (bits - 1), (1 << (bits - 1)) - 1, 63, 64, 8]
        v = rnd.choice(specials)
    else:
        v = rnd.getrandbits(rnd.randint(1, bits))
    return wrap(v, bits, signed)


TEXTS = ["", "a", "abc", "h\u00e9llo", "\u20ac\U0001F600", "x" * 150, "nul\0after", "\0"]


def random_program(rnd, depth=0, prog=None, n=None):
    prog = prog or Program()
    for _ in range(n if n is not None else rnd.randint(0, 8)):
        f = pick_field(rnd)
        k = rnd.random()
        if k < 0.35:
            kind = rnd.choice(list(INT_KINDS))
            prog.int(kind, int_value(rnd, kind), f)
        elif k < 0.42:
            specials = [0x3F800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001, 0x80000000, 1]
            prog.float(rnd.choice(specials) if rnd.random() < 0.4 else rnd.getrandbits(32), f)
        elif k < 0.49:
            specials = [0x3FF0000000000000, 0x7FF0000000000000, 0x7FF8000000000000,
                        0x7FF0000000000001, 0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x3E70000000000000,
                        0x36A0000000000000, 0x8000000000000000, 1]
            prog.double(rnd.choice(specials) if rnd.random() < 0.5 else rnd.getrandbits(64), f)
        elif k < 0.56:
            prog.bytes(bytes(rnd.getrandbits(8) for _ in range(rnd.choice([0, 1, 4, 8, 20, 200]))), f)
        elif k < 0.63:
            kind = rnd.choice(NUMBER_KINDS)
            prog.number(kind, number_value(rnd, kind), f, op=rnd.choice(["number", "obj-number"]))
        elif k < 0.71:
            prog.string(rnd.choice(TEXTS), f, op=rnd.choice(["string", "obj-string"]))
        elif k < 0.75:
            prog.obj_null(f)
        elif k < 0.79:
            prog.obj_data(bytes(rnd.getrandbits(8) for _ in range(rnd.choice([0, 3, 16]))), f)
        elif k < 0.81:
            prog.obj_refused(rnd.choice(["znull", "other"]), f)
        elif k < 0.81 + (0.1 if depth < 3 else 0):
            prog.begin()
            random_program(rnd, depth + 1, prog)
            prog.nested(f)
        elif depth < 3:
            prog.obj_begin()
            random_program(rnd, depth + 1, prog)
            prog.obj_end(f)
    return prog


# ---------------------------------------------------------------- reader

def index(data, lo=0, hi=None):
    """(result, [(tag, value offset)], loose) over data[lo:hi]. loose is true
    when the record holds a length running past its end or an integer value
    longer than a varint can be: the fields are indexed and only their own
    reads fail, but a reader that refuses the whole record (-1) is taken too.
    A tag or length longer than ten bytes answers "overlong" (anything goes);
    a negative length fails (-1): skipping it would move backwards."""
    hi = len(data) if hi is None else hi
    fields, pos, loose = [], lo, False
    while pos < hi:
        t = read_varint(data, pos, hi)
        if t is None:
            return FAIL, fields, loose
        if t[0] is None:
            return "overlong", fields, loose
        tg, pos = t
        fields.append((tg, pos))
        wire = tg & 7
        if wire == 0:
            start = pos
            while True:
                if pos >= hi:
                    return FAIL, fields, loose
                pos += 1
                if data[pos - 1] < 0x80:
                    break
            if read_varint(data, start, hi)[0] is None:
                loose = True
        elif wire == 1:
            pos += 4
        elif wire == 2:
            pos += 8
        elif wire in (3, 4, 6):
            n = read_varint(data, pos, hi)
            if n is None:
                return FAIL, fields, loose
            if n[0] is None:
                return "overlong", fields, loose
            if n[0] < 0:
                return FAIL, fields, loose
            pos = n[1] + n[0]
            if pos > hi:
                loose = True
        elif wire == 7:
            return FAIL, fields, loose
    return OK, fields, loose


def fnum(t):
    return t >> 3


FLOAT_SENTINEL = 0xA5A5A5A5
DOUBLE_SENTINEL = 0xA5A5A5A5A5A5A5A5
INT_READS = ["bool", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "integer"]


@functools.cache
def sentinel(kind):
    bits, signed = INT_KINDS[kind]
    return wrap(int("A5" * (bits // 8), 16), bits, signed)


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def f64(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def float_bits_of_double(bits):
    x = f64(bits)
    return struct.unpack("<I", bytes(ctypes.c_float(x)))[0]


def double_bits_of_float(bits):
    return struct.unpack("<Q", struct.pack("<d", f32(bits)))[0]


def is_nan32(b):
    return (b >> 23) & 0xFF == 0xFF and b & 0x7FFFFF


def is_nan64(b):
    return (b >> 52) & 0x7FF == 0x7FF and b & 0xFFFFFFFFFFFFF


ANY_RESULT_KEEP = r"(0|-\d+)"


class Utf16:
    """The UTF-16 units of UTF-8 text; hex() gives them big-endian, as the
    tool prints strings."""

    def __init__(self, text):
        self.text = text

    def hex(self):
        return self.text.encode("utf-16-be").hex()


def utf8_or_none(b):
    try:
        return Utf16(b.decode("utf-8"))
    except UnicodeDecodeError:
        return None


class Dump:
    """Expected dump lines, each a regular expression, or "*" for: any lines
    from here to the end of this nesting level."""

    def __init__(self):
        self.lines = []

    def add(self, ind, text):
        self.lines.append(ind + text)

    def rx(self, ind, pattern):
        self.lines.append(re.compile(re.escape(ind) + pattern))


def dump(data, lo, hi, ind, out):
    r, fields, loose = index(data, lo, hi)
    if r == "overlong":
        out.lines.append(("*", ind))
        return
    if loose:
        refused, accepted = Dump(), Dump()
        refused.add(ind, f"set {FAIL}")
        dump_fields(data, hi, fields, ind, accepted)
        out.lines.append(("alt", [refused, accepted]))
        return
    if r == OK:
        dump_fields(data, hi, fields, ind, out)
    else:
        out.add(ind, f"set {r}")


def dump_fields(data, hi, fields, ind, out):
    out.add(ind, f"set {OK}")
    out.add(ind, f"count {len(fields)}")
    out.add(ind, "fields" + "".join(f" {fnum(t)}" for t, _ in fields))
    numbers = []
    for t, _ in fields:
        if fnum(t) not in numbers and -(1 << 31) <= fnum(t) < (1 << 31):
            numbers.append(fnum(t))
    absent = max(numbers) + 1 if numbers else 0
    if absent < (1 << 31):
        numbers.append(absent)
    for f in numbers:
        entries = [(t, off) for t, off in fields if fnum(t) == f]
        out.add(ind, f"field {f} count {len(entries)}")
        for occ in range(len(entries) + 1):
            out.add(ind, f"get {f} {occ}")
            entry = entries[occ] if occ < len(entries) else None
            reads(data, hi, entry, ind + " ", out)


def reads(data, hi, entry, ind, out):
    wire = entry[0] & 7 if entry else None
    off = entry[1] if entry else None
    # Integer reads.
    v = None
    if wire == 0:
        v = read_varint(data, off, hi)[0]  # indexing made sure it ends in bounds
    for kind in INT_READS:
        if wire != 0:
            out.add(ind, f"{kind} {NOT_FOUND} {sentinel(kind)}")
        elif v is None:
            out.rx(ind, rf"{kind} {ANY_RESULT_KEEP} -?\d+")
        else:
            bits, signed = INT_KINDS[kind]
            out.add(ind, f"{kind} {OK} {wrap(v, bits, signed)}")
    # Floating-point reads.
    fixed = None
    if wire in (1, 2):
        width = 4 if wire == 1 else 8
        if off + width <= hi:
            fixed = int.from_bytes(data[off:off + width], "little")
    for name in ("float", "double"):
        if fixed is None:
            out.add(ind, f"{name} {NOT_FOUND} {FLOAT_SENTINEL if name == 'float' else DOUBLE_SENTINEL:x}")
            continue
        if name == "float":
            bits = fixed if wire == 1 else float_bits_of_double(fixed)
            nan = is_nan32(bits)
        else:
            bits = fixed if wire == 2 else double_bits_of_float(fixed)
            nan = is_nan64(bits)
        if nan and wire != (1 if name == "float" else 2):
            # The payload of a NaN converted between widths is the
            # platform's; any NaN will do.
            out.rx(ind, rf"{name} 0 " + (r"(7f|ff)[89a-f][0-9a-f]{5}" if name == "float" else r"(7ff|fff)[0-9a-f]{13}"))
        else:
            out.add(ind, f"{name} 0 {bits:x}")
    # Length-delimited reads.
    body = None
    past_end = False
    if wire in (3, 4, 6):
        n, p = read_varint(data, off, hi)
        if p + n > hi:
            past_end = True
        else:
            body = (p, p + n)
    length = body[1] - body[0] if body and wire == 3 else 4
    for ask in (length, length + 1):
        name = f"bytes{ask}"
        keep = "a5" * ask
        if wire != 3:
            out.add(ind, f"{name} {NOT_FOUND} {keep}")
        elif past_end:
            out.rx(ind, rf"{name} {ANY_RESULT_KEEP} {keep}")
        elif ask != length:
            out.add(ind, f"{name} {FAIL} {keep}")
        else:
            out.add(ind, f"{name} {OK} {data[body[0]:body[1]].hex()}")
    if wire != 3:
        out.add(ind, f"data {NOT_FOUND} keep")
    elif past_end:
        out.rx(ind, rf"data {ANY_RESULT_KEEP} keep")
    else:
        out.add(ind, f"data {OK} data:{data[body[0]:body[1]].hex()}")
    if wire != 4:
        out.add(ind, f"string {NOT_FOUND} keep")
    elif past_end:
        out.rx(ind, rf"string {ANY_RESULT_KEEP} keep")
    else:
        b = utf8_or_none(data[body[0]:body[1]])
        out.add(ind, f"string {OK} " + ("nil" if b is None else f"str:{b.hex()}"))
    # decodeObject.
    if wire is None:
        out.add(ind, f"object {NOT_FOUND} keep")
    elif wire == 0:
        if v is None:
            out.rx(ind, rf"object {ANY_RESULT_KEEP} .*")
        elif -(1 << 31) <= v < (1 << 31):
            out.add(ind, f"object {OK} int:{v}")
        else:
            out.add(ind, f"object {OK} longlong:{v}")
    elif wire in (1, 2):
        if fixed is None:
            out.add(ind, f"object {FAIL} keep")
        else:
            out.add(ind, f"object {OK} {'float' if wire == 1 else 'double'}:{fixed:x}")
    elif wire in (3, 4):
        if past_end:
            out.rx(ind, rf"object {ANY_RESULT_KEEP} keep")
        elif wire == 3:
            out.add(ind, f"object {OK} data:{data[body[0]:body[1]].hex()}")
        else:
            b = utf8_or_none(data[body[0]:body[1]])
            if b is None:
                # decodeObject of text that is not UTF-8: a null string or
                # a refusal.
                out.rx(ind, rf"object {ANY_RESULT_KEEP} (nil|keep)")
            else:
                out.add(ind, f"object {OK} str:{b.hex()}")
    elif wire == 5:
        out.add(ind, f"object {NOT_FOUND} znull")
    else:
        out.add(ind, f"object {FAIL} keep")
    # decodeNested.
    if wire != 6:
        out.add(ind, f"nested {NOT_FOUND} keep")
    elif past_end:
        out.rx(ind, rf"nested {ANY_RESULT_KEEP} keep")
    else:
        r, fields, loose = index(data, body[0], body[1])
        refused = Dump()
        refused.add(ind, f"nested {FAIL} keep")
        accepted = Dump()
        accepted.add(ind, f"nested {OK} decoder")
        if r == OK:
            dump_fields(data, body[1], fields, ind + "  ", accepted)
        if r == "overlong":
            out.lines.append(("*", ind))
        elif r != OK:
            out.lines.extend(refused.lines)
        elif loose:
            out.lines.append(("alt", [refused, accepted]))
        else:
            out.lines.extend(accepted.lines)


def match_lines(expected, i, got, gi):
    """The position in got after matching expected[i:], or None."""
    while i < len(expected):
        e = expected[i]
        if isinstance(e, tuple) and e[0] == "alt":
            for alternative in e[1]:
                after = match_lines(alternative.lines, 0, got, gi)
                if after is not None:
                    end = match_lines(expected, i + 1, got, after)
                    if end is not None:
                        return end
            return None
        if isinstance(e, tuple):
            if e[1] == "":
                return len(got)
            # A read whose record has no one right answer: skip its line and
            # everything indented below it.
            ind = e[1]
            while gi < len(got) and (got[gi].startswith(ind + "nested") or got[gi].startswith(ind + "  ")):
                gi += 1
            i += 1
            continue
        if gi >= len(got) or not (e == got[gi] if isinstance(e, str) else e.fullmatch(got[gi])):
            return None
        i += 1
        gi += 1
    return gi


def compare_dump(expected, got_text):
    """None when the tool's dump matches, else the first line that differs
    (the furthest the plain line-by-line match got)."""
    got = got_text.decode(errors="replace").split("\n")
    if got and got[-1] == "":
        got.pop()
    if match_lines(expected.lines, 0, got, 0) == len(got):
        return None
    for i, e in enumerate(expected.lines):
        if isinstance(e, tuple):
            return f"differs at or after line {i} (around an open case)"
        if i >= len(got) or not (e == got[i] if isinstance(e, str) else e.fullmatch(got[i])):
            return f"line {i}: want {e!r} got {got[i] if i < len(got) else 'nothing'}"
    return f"extra lines from {len(expected.lines)}"


def expected_dump(record):
    d = Dump()
    dump(record, 0, len(record), "", d)
    return d


# ---------------------------------------------------------------- cases

def known_examples():
    """Known records, byte for byte."""
    def prog(build):
        p = Program()
        build(p)
        return p
    cases = [
        (prog(lambda p: p.int("bool", 8, 0)), "0010"),
        (prog(lambda p: p.string("abc", 2)), "2806616263"),
        (prog(lambda p: p.obj_null(3)), "3a"),
        (prog(lambda p: p.float(0x3F800000, 1)), "120000803f"),
        (prog(lambda p: p.double(0x3FF0000000000000, 1)), "14000000000000f03f"),
        (prog(lambda p: p.int("u64", M64, 4)), "4001"),
        (prog(lambda p: p.int("u64", 1 << 63, 4)), "40" + "ff" * 9 + "01"),
        (prog(lambda p: (p.begin(), p.int("i32", 1, 0), p.nested(2))), "2c040002"),
        (prog(lambda p: p.int("i32", 0, 16)), "800200"),
        (prog(lambda p: p.obj_refused("znull", 3)), ""),
    ]
    for p, h in cases:
        check(p.record().hex() == h, f"reference example {p.lines}")
    return [p for p, _ in cases]


def limited_programs(rnd):
    """Programs written through a stream that refuses every write that would
    take it past a byte limit: (text, program, limit)."""
    out = []
    for _ in range(150):
        p = Program()
        for _ in range(rnd.randint(1, 5)):
            f = pick_field(rnd)
            k = rnd.randint(0, 6)
            if k == 0:
                kind = rnd.choice(list(INT_KINDS))
                p.int(kind, int_value(rnd, kind), f)
            elif k == 1:
                p.double(rnd.getrandbits(64), f)
            elif k == 2:
                p.float(rnd.getrandbits(32), f)
            elif k == 3:
                p.bytes(bytes(rnd.getrandbits(8) for _ in range(rnd.randint(0, 20))), f)
            elif k == 4:
                p.string(rnd.choice(TEXTS), f, op=rnd.choice(["string", "obj-string"]))
            elif k == 5:
                kind = rnd.choice(NUMBER_KINDS)
                p.number(kind, number_value(rnd, kind), f, op=rnd.choice(["number", "obj-number"]))
            else:
                p.obj_data(bytes(rnd.getrandbits(8) for _ in range(rnd.randint(0, 20))), f)
        total = len(p.record())
        # Mostly at the end of a tag, where what stays written is fixed.
        if rnd.random() < 0.6:
            limit = rnd.choice([te for _, te, _ in p.spans])
        else:
            limit = rnd.randint(0, total)
        out.append((p, limit))
    return out


def check_limited(p, limit, answer):
    lines = answer.decode().split("\n") if answer is not None else []
    if len(lines) < 2:
        check(False, f"limited {p.lines} {limit}: no answer")
        return
    results = [int(x) for x in lines[0].split()[1:]]
    record = bytes.fromhex(lines[1])
    full = p.record()
    failing = next((i for i, (_, _, end) in enumerate(p.spans) if end > limit), None)
    ok = len(results) == len(p.results)
    if failing is None:
        ok = ok and results == p.results and record == full
    else:
        start, tag_end, _ = p.spans[failing]
        lo = tag_end if limit >= tag_end else start
        ok = ok and all(r == 0 for r in results[:failing])
        ok = ok and all(r < 0 for r in results[failing:]) and len(set(results[failing:])) == 1
        ok = ok and lo <= len(record) <= limit and full[:len(record)] == record
    check(ok, f"limited stream {p.lines} limit {limit}: got {lines[:2]} full {full.hex()}")


def decode_inputs(rnd, programs):
    records = [p.record() for p in programs]
    hand = [
        b"", b"\x0e", b"\x80", b"\x10\x80", b"\x10", b"\x10\x80\x80",
        # lengths past the end, in every length-delimited wire type
        b"\x06\x08ab", b"\x08\x08ab", b"\x0c\x08\x00\x02", b"\x06\x04a", b"\x08\x02",
        b"\x0c\x7e", b"\x06\x80\x80\x80\x80\x80\x80\x80\x80\x40",
        # negative lengths
        b"\x06\x01", b"\x08\x03abc", b"\x0c\x05\x00\x02\x00\x02",
        # fixed-width values cut off by the end
        b"\x02\x00\x00\x80", b"\x04\x00\x00\x00\x00\x00\x00\xf0", b"\x02", b"\x04",
        b"\x10\x02\x02\x00",
        # wire type 7 after good fields, and inside a nested record
        b"\x10\x02\x0e\x00", b"\x0c\x02\x0e\x10\x02", b"\x0c\x02\x10\x80",
        # over-long and high-bit values, tags and lengths
        b"\x00" + b"\x81" * 11 + b"\x01\x10\x04", b"\x00" + b"\xff" * 9 + b"\x7f\x10\x04",
        b"\x00" + b"\xff" * 9 + b"\x03", b"\x00" + b"\x80" * 9 + b"\x01",
        b"\x90" + b"\x80" * 10 + b"\x00\x02", b"\x06" + b"\x82" + b"\x80" * 10 + b"\x00ab",
        # null fields, nested null, empty nested
        b"\x3a\x3a\x0a", b"\x0c\x00", b"\x0c\x02\x0a\x0a",
        # texts that are not UTF-8, and one with a zero byte
        b"\x08\x02\xff", b"\x08\x04\xc3\x28", b"\x08\x02\x80", b"\x08\x06a\x00b",
        b"\x08\x06\xed\xa0\x80", b"\x08\x04\xc0\x80", b"\x08\x08\xf4\x90\x80\x80", b"\x08\x00",
        # negative field numbers and large ones
        b"\x0f\x02", b"\x11\x04", b"\x8f\x80\x80\x80\x10\x02", b"\xf0\xff\xff\xff\x1f\x02",
        b"\x80\x80\x80\x80\x80\x01\x02", b"\x1f\x00\x00\x80\x3f",
    ]
    # A field occurring many times, and all kinds in one field number.
    hand.append(b"".join(tag(1, 0) + varint(i) for i in range(40)))
    hand.append(enc_int("i32", 5, 2) + tag(2, 1) + struct.pack("<f", 2.5) + tag(2, 2) + struct.pack("<d", -1.5)
                + enc_len(3, b"xy", 2) + enc_len(4, b"zz", 2) + tag(2, 5) + enc_len(6, enc_int("i8", -1, 0), 2))
    out = records + hand
    for r in records[:60]:
        for cut in range(len(r)):
            out.append(r[:cut])
    for r in records:
        if r:
            b = bytearray(r)
            for _ in range(rnd.randint(1, 3)):
                b[rnd.randrange(len(b))] ^= 1 << rnd.randrange(8)
            out.append(bytes(b))
    for _ in range(400):
        out.append(bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 24))))
    return out


def main():
    rnd = random.Random(2103)
    programs = known_examples()
    programs += [random_program(rnd) for _ in range(600)]
    programs += [random_program(rnd, n=12) for _ in range(100)]

    answers = batch("tagged-encode", payloads=[p.text() for p in programs])
    check(len(answers) == len(programs), "tagged-encode: tool answered every record")
    for p, a in zip(programs, answers):
        want = f"r{''.join(' ' + str(r) for r in p.results)}\n{p.record().hex()}\n"
        check(a is not None and a.decode() == want,
              f"encode {p.lines}: got {a.decode() if a else a!r} want {want!r}")

    limited = limited_programs(rnd)
    answers = batch("tagged-encode", payloads=[p.text(f"limit {n}\n") for p, n in limited])
    check(len(answers) == len(limited), "tagged-encode limit: tool answered every record")
    for (p, n), a in zip(limited, answers):
        check_limited(p, n, a)

    inputs = decode_inputs(rnd, programs)
    answers = batch("tagged-decode", payloads=inputs)
    check(len(answers) == len(inputs), "tagged-decode: tool answered every record")
    for record, a in zip(inputs, answers):
        if a is None:
            check(False, f"decode {record.hex()}: tool refused")
            continue
        diff = compare_dump(expected_dump(record), a)
        check(diff is None, f"decode {record.hex()}: {diff}")
    finish()


main()
