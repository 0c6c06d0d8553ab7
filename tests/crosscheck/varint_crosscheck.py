"""Zig-zag varints and their length-prefixed strings and data: a plain
reference reader and writer, compared with ZByteReader and ZWriteByteBuffer
through codec_tool's "varint" mode.

Record kinds sent to the tool (first byte):
  W  then big-endian signed 64-bit values: the bytes writeVarInt makes of them
  R  then a read kind and bytes: every read from the start until one fails or
     the bytes are used up, one line each: "result position value"
  S  then items (kind byte, 4-byte big-endian length, bytes): the buffer after
     writeString / writeData / writeBytes of each item, then its length as
     eight big-endian bytes
"""
import random
import struct

from common import batch, check, finish
from varints import read_bits, signed64, unzigzag
from varints import varint as encode

OK, FAIL, OVERFLOW, SHORT = 0, -1, -4, -10


def decode(data, pos):
    """(result, new position, value). OPEN stands for an encoding no writer
    makes and whose outcome is a reader's choice: more than ten bytes, or a
    tenth byte holding bits past the 64th (cut off to a value, or refused as
    out of range with -4)."""
    r = read_bits(data, pos)
    if r is None:
        # Ten bytes with 0x80 and then the end: already longer than any
        # encoding, so "-10, wait for more" and "-4, malformed" both fit.
        return (OPEN if len(data) - pos >= 10 else SHORT), pos, None
    z, p = r
    if p - pos > 10 or (p - pos == 10 and data[p - 1] > 1):
        return OPEN, p, None
    return OK, p, unzigzag(z)


OPEN = "open"


SENTINEL = "keep"
ANY = None      # any value (or position) is acceptable here
REST = "rest"   # a line after which nothing more is compared


def read_all(kind, data):
    """The lines (result, position, value) the tool prints for one read kind
    run over the data from its start."""
    lines, pos = [], 0
    while True:
        r, p, v = decode(data, pos)
        if r == SHORT:
            lines.append((SHORT, pos, SENTINEL))
            return lines
        if r == OPEN:
            # Only "no crash, no read beyond the data" is fixed: a value
            # with the position past the last byte, or -10 / -4 with the
            # position where it was.
            lines.append(("open", pos, p))
            return lines
        if kind in "il":
            lines.append((OK, p, v))
        elif kind == "n":
            lines.append((OK, p, SENTINEL))
        elif kind in "us":
            bad = not 0 <= v <= 0xFFFFFFFF if kind == "u" else v < 0
            if bad:
                # Where the position stands after an out-of-range value is
                # not fixed; the destination keeps its value.
                lines.append((OVERFLOW, ANY, SENTINEL))
                lines.append(REST)
                return lines
            lines.append((OK, p, v))
        else:
            if v <= 0:
                lines.append((OK, p, SENTINEL))
            elif v > len(data) - p:
                lines.append((SHORT, p, SENTINEL))
                return lines
            else:
                chunk = data[p:p + v]
                p += v
                if kind == "S":
                    try:
                        value = chunk.decode("utf-8").encode("utf-16-be").hex()
                    except UnicodeDecodeError:
                        value = "null"
                else:
                    value = chunk.hex()
                lines.append((OK, p, value))
        pos = p
        if pos >= len(data):
            lines.append((SHORT, pos, SENTINEL))
            return lines


def parse_lines(text):
    out = []
    for line in text.decode().splitlines():
        r, p, v = line.split(" ", 2)
        out.append((int(r), int(p), v))
    return out


def lines_match(expected, got):
    for i, e in enumerate(expected):
        if e == REST:
            return True
        if e[0] == "open":
            if i >= len(got):
                return False
            r, p, _ = got[i]
            return (r == OK and p == e[2]) or (r in (SHORT, OVERFLOW) and p == e[1])
        if i >= len(got):
            return False
        for want, have in zip(e, got[i]):
            if want is not ANY and str(want) != str(have):
                return False
    return len(got) == len(expected)


BOUNDARIES = [0, 1, -1, 2, -2, 63, -63, 64, -64, 65, -65, 127, 128, -128, 300, -300,
              (1 << 31) - 1, -(1 << 31), 1 << 31, (1 << 32) - 1, 1 << 32, -(1 << 32),
              (1 << 62), -(1 << 62), -(1 << 62) - 1, (1 << 63) - 1, -(1 << 63)]
for k in range(64):
    BOUNDARIES += [1 << k if k < 63 else -(1 << 63), (1 << k) - 1, -(1 << k), -(1 << k) - 1 if k < 63 else -(1 << 63)]
BOUNDARIES = sorted(set(v for v in BOUNDARIES if -(1 << 63) <= v < (1 << 63)))


def fixed_cases():
    # Known encodings, byte for byte.
    table = [(0, "00"), (-1, "01"), (1, "02"), (63, "7e"), (-64, "7f"), (64, "8001"),
             (300, "d804"), (-(1 << 63), "ffffffffffffffffff01")]
    for v, h in table:
        check(encode(v).hex() == h, f"reference varint {v}")
    return table


def main():
    rnd = random.Random(1144)
    table = fixed_cases()

    # Writing: every boundary value, and random values of every size.
    values = list(BOUNDARIES)
    for _ in range(3000):
        bits = rnd.randint(0, 64)
        v = rnd.getrandbits(bits) if bits else 0
        values.append(signed64(v) if bits == 64 else (v if rnd.random() < 0.5 else -v - (rnd.random() < 0.5)))
    groups = [values[i:i + 50] for i in range(0, len(values), 50)]
    groups += [[v] for v, _ in table]
    payloads = [b"W" + b"".join(struct.pack(">q", v) for v in g) for g in groups]
    answers = batch("varint", payloads=payloads)
    check(len(answers) == len(payloads), "varint write: tool answered every record")
    for g, a in zip(groups, answers):
        want = b"".join(encode(v) for v in g)
        check(a == want, f"writeVarInt {g[:4]}...: {a.hex() if a else a} != {want.hex()}")

    # Reading: valid encodings of the same values, for every read kind, then
    # truncated, over-long, 10-byte encodings with high bits and random bytes.
    read_inputs = []
    for g in groups:
        read_inputs.append(b"".join(encode(v) for v in g))
    for v in BOUNDARIES:
        e = encode(v)
        for cut in range(len(e)):
            read_inputs.append(e[:cut])
        read_inputs.append(e[:-1] + bytes([e[-1] | 0x80]))
    for extra in range(1, 6):
        # Non-minimal but at most ten bytes: zero groups padded on the end.
        for v in (0, 1, -1, 64, 1 << 40):
            e = bytearray(encode(v))
            e[-1] |= 0x80
            e += b"\x80" * (extra - 1) + b"\x00"
            if len(e) <= 10:
                read_inputs.append(bytes(e) + encode(5))
    for last in range(2, 0x80, 7):
        # Ten bytes whose last group holds bits past the 64th.
        read_inputs.append(b"\xff" * 9 + bytes([last]) + encode(7))
    for n in (11, 12, 20):
        read_inputs.append(b"\x81" * (n - 1) + b"\x01" + encode(-3))
        read_inputs.append(b"\x80" * n)
    read_inputs.append(b"\x80")
    read_inputs.append(b"")
    for _ in range(400):
        read_inputs.append(bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 24))))

    # Strings and data: length prefixes of 0, negative, exact, short by one,
    # beyond the end; valid and invalid UTF-8.
    texts = ["", "a", "abc", "h\u00e9llo", "\u20ac\U0001F600", "x" * 200, "\u00ff" * 70]
    blobs = [t.encode() for t in texts] + [b"\xff", b"\x80abc", b"\xc3", b"ab\xe2\x82", b"\x00\x01\x02"]
    for b in blobs:
        read_inputs.append(encode(len(b)) + b)
        read_inputs.append(encode(len(b)) + b + encode(len(b)) + b)
        read_inputs.append(encode(len(b) + 1) + b)
        read_inputs.append(encode(-len(b) - 1) + b)
        read_inputs.append(encode(1 << 62) + b)
    for _ in range(200):
        b = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(0, 40)))
        read_inputs.append(encode(rnd.randint(-3, len(b) + 3)) + b)

    for kind in "ilsunSD":
        payloads = [b"R" + kind.encode() + d for d in read_inputs]
        answers = batch("varint", payloads=payloads)
        check(len(answers) == len(payloads), f"varint read {kind}: tool answered every record")
        for d, a in zip(read_inputs, answers):
            want = read_all(kind, d)
            got = parse_lines(a) if a is not None else None
            check(got is not None and lines_match(want, got),
                  f"read kind {kind} of {d.hex()}: got {got} want {want}")

    # Writing strings, data and raw bytes, across the 2048-byte inline limit.
    items_list = []
    for _ in range(300):
        items = []
        for _ in range(rnd.randint(0, 8)):
            k = rnd.choice("sdnNbz")
            size = rnd.choice([0, 1, 2, 63, 64, 127, 128, 1000, 2047, 2048, 2049, 5000])
            if k == "s":
                body = "".join(rnd.choice(["a", "\u00e9", "\u20ac", "\U0001F600"]) for _ in range(size // 3)).encode()
            elif k in "db":
                body = bytes(rnd.getrandbits(8) for _ in range(size))
            elif k == "z":
                body = struct.pack(">I", size)
            else:
                body = b""
            items.append((k, body))
        items_list.append(items)
    for n in (2047, 2048, 2049):
        items_list.append([("b", b"\x01" * n)])
        items_list.append([("z", struct.pack(">I", n)), ("b", b"\x02")])
    payloads = [b"S" + b"".join(k.encode() + struct.pack(">I", len(b)) + b for k, b in items)
                for items in items_list]
    answers = batch("varint", payloads=payloads)
    check(len(answers) == len(payloads), "varint strings: tool answered every record")
    for items, a in zip(items_list, answers):
        want = bytearray()
        for k, b in items:
            if k in "sd":
                want += encode(len(b)) + b
            elif k in "nN":
                want += b"\x00"
            elif k == "b":
                want += b
            else:
                want += bytes(struct.unpack(">I", b)[0])
        want = bytes(want)
        check(a == want + struct.pack(">Q", len(want)),
              f"string/data writes {[(k, len(b)) for k, b in items]}")
    finish()


main()
