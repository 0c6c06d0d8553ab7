"""The rich clipboard messages (131 to 133) as the client writes them and
as the server-message reader reports them, against a model written from
the message description."""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import batch, check, finish  # noqa: E402

AVAILABLE, REQUEST, DATA = 131, 132, 133
rng = random.Random(2114)
WORDS = ["public.utf8-plain-text", "public.png", "com.example.x", "\u00e9t\u00e9", "a", "b c",
         "Apple CFPasteboard general", "\U0001F600"]


# ------------------------------------------------------------- reference

def string(value):
    """A string field: 32-bit length and UTF-8, length 0 when absent."""
    b = b"" if value is None else value.encode("utf-8")
    return struct.pack(">I", len(b)) + b


def available(sequence, name, types):
    return (struct.pack(">B3xI", AVAILABLE, sequence) + string(name)
            + string("\t".join(types)))


def request(sequence, first, second):
    return struct.pack(">B3xI", REQUEST, sequence) + string(first) + string(second)


def data_message(sequence, first, second, data):
    return (struct.pack(">B3xI", DATA, sequence) + string(first) + string(second)
            + struct.pack(">I", len(data)) + data)


def read_messages(wire):
    """Reports of the reader for whole messages: ('A', seq, name, types),
    ('R', seq, first, second), ('D', first, second, data). An empty string
    and an absent one are the same here. None after a cut-short message."""
    out, pos = [], 0

    def u32():
        nonlocal pos
        if len(wire) - pos < 4:
            raise EOFError
        (v,) = struct.unpack(">I", wire[pos:pos + 4])
        pos += 4
        return v

    def take(n):
        nonlocal pos
        if len(wire) - pos < n:
            raise EOFError
        pos += n
        return wire[pos - n:pos]

    def text():
        return take(u32()).decode("utf-8")

    try:
        while pos < len(wire):
            kind = take(4)[0]
            seq = u32()
            if kind == AVAILABLE:
                if seq == 0:
                    out.append(("A", 0, "", []))
                else:
                    name = text()
                    out.append(("A", seq, name, text().split("\t")))
            elif kind == REQUEST:
                out.append(("R", seq, text(), text()))
            else:
                first, second = text(), text()
                out.append(("D", first, second, take(u32())))
    except EOFError:
        out.append(None)
    return out


# ------------------------------------------------------------- the tool

def field(value):
    if value is None:
        return b"\x00" + bytes(4)
    b = value.encode("utf-8") if isinstance(value, str) else value
    return b"\x01" + struct.pack(">I", len(b)) + b


def tool_record(kind, seq, a, b, c):
    out = struct.pack(">BI", kind, seq)
    if kind == AVAILABLE:
        out += field(a) + struct.pack(">H", len(b))
        for t in b:
            e = t.encode("utf-8")
            out += struct.pack(">H", len(e)) + e
    else:
        out += field(a) + field(b)
        if kind == DATA:
            out += field(c)
    return out


def parse_events(b):
    """Reader reports from the tool, and the final result code."""
    events, pos = [], 0

    def u32():
        nonlocal pos
        (v,) = struct.unpack(">I", b[pos:pos + 4])
        pos += 4
        return v

    def value():
        nonlocal pos
        present = b[pos]
        (n,) = struct.unpack(">I", b[pos + 1:pos + 5])
        v = b[pos + 5:pos + 5 + n]
        pos += 5 + n
        return v if present else b""

    while len(b) - pos > 4:
        tag = chr(b[pos])
        pos += 1
        if tag == "A":
            seq = u32()
            name = value().decode("utf-8")
            events.append(("A", seq, name, [value().decode("utf-8") for _ in range(u32())]))
        elif tag == "R":
            seq = u32()
            events.append(("R", seq, value().decode("utf-8"), value().decode("utf-8")))
        elif tag == "D":
            events.append(("D", value().decode("utf-8"), value().decode("utf-8"), value()))
        else:
            events.append(("other", tag))
    (code,) = struct.unpack(">i", b[pos:pos + 4])
    return events, code


def rand_text():
    return rng.choice([None, "", rng.choice(WORDS), " ".join(rng.sample(WORDS, 3))])


def rand_message():
    kind = rng.choice([AVAILABLE, REQUEST, DATA])
    seq = rng.choice([1, 2, 0xFFFFFFFF, rng.getrandbits(32) | 1])
    if kind == AVAILABLE:
        name = rng.choice([None, "Apple CFPasteboard general", rng.choice(WORDS)])
        types = rng.sample(WORDS, rng.randrange(1, 4))
        return kind, seq, name, types, None
    data = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 17, 300])))
    return kind, seq, rand_text(), rand_text(), data


def wire_of(kind, seq, a, b, c):
    if kind == AVAILABLE:
        return available(seq, a, b)
    if kind == REQUEST:
        return request(seq, a, b)
    return data_message(seq, a, b, c)


def check_writer():
    cases = [rand_message() for _ in range(300)]
    answers = batch("aft-rich-write", payloads=[tool_record(*m) for m in cases])
    check(len(answers) == len(cases), "rich writer answered every record")
    for m, answer in zip(cases, answers):
        want = wire_of(*m)
        check(answer == want, f"write {m}: got {answer!r}, want {want!r}")


def check_reader():
    (empty,) = batch("aft-server-read", payloads=[b""])
    _, end_code = parse_events(empty)
    check(end_code < 0, "an empty input ends with a failed read")
    streams = []
    for _ in range(200):
        messages = [rand_message() for _ in range(rng.randrange(1, 4))]
        wire = b""
        for m in messages:
            if m[0] == AVAILABLE and rng.random() < 0.2:
                # Sequence 0: an empty offer, no strings read.
                wire += struct.pack(">B3xI", AVAILABLE, 0)
            else:
                wire += wire_of(*m)
        if rng.random() < 0.3:
            wire = wire[:rng.randrange(len(wire))]
        streams.append(wire)
    # Lengths far beyond the input: nothing is reported, the read fails.
    for big in (0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 1 << 24):
        streams.append(struct.pack(">B3xII", AVAILABLE, 5, big) + b"abc")
        streams.append(struct.pack(">B3xI", AVAILABLE, 5) + string("n") + struct.pack(">I", big))
        streams.append(struct.pack(">B3xII", REQUEST, 5, big))
        streams.append(struct.pack(">B3xI", DATA, 5) + string("a") + string("b")
                       + struct.pack(">I", big) + b"xyz")
    answers = batch("aft-server-read", payloads=streams)
    check(len(answers) == len(streams), "reader answered every record")
    for wire, answer in zip(streams, answers):
        if answer is None:
            check(False, f"read {wire[:40]!r}: tool refused")
            continue
        events, code = parse_events(answer)
        want = read_messages(wire)
        cut = want and want[-1] is None
        if cut:
            want = want[:-1]
        check(events == want, f"read {wire[:60]!r}: {events} want {want}")
        check(code < 0, f"read {wire[:40]!r}: ends with a failure")
        if not cut:
            check(code == end_code, f"read {wire[:40]!r}: code {code}, want end of input")


def check_damaged():
    """Streams of rich clipboard messages with bits flipped: the reader
    reports what the damaged bytes say, up to the first message it cannot
    read whole."""
    streams = []
    for _ in range(200):
        wire = bytearray(b"".join(wire_of(*rand_message()) for _ in range(rng.randrange(1, 4))))
        for _ in range(rng.randrange(1, 3)):
            # Only the length and sequence fields and the text, not the type byte.
            k = rng.randrange(len(wire))
            if wire[k] not in (AVAILABLE, REQUEST, DATA):
                wire[k] ^= 1 << rng.randrange(8)
        streams.append(bytes(wire))
    answers = batch("aft-server-read", payloads=streams)
    check(len(answers) == len(streams), "damaged streams answered")
    for wire, answer in zip(streams, answers):
        if answer is None:
            check(False, "damaged stream: tool refused")
            continue
        events, code = parse_events(answer)
        check(code < 0, "damaged stream ends with a failure")
        try:
            want = read_messages(wire)
        except (UnicodeDecodeError, IndexError, ValueError):
            continue
        if want and want[-1] is None:
            want = want[:-1]
        # A damaged message may also be refused on its own: what was
        # reported is then a prefix of what the bytes say.
        check(events == want[:len(events)], f"damaged stream {wire[:40]!r}: {events}")


def main():
    check_writer()
    check_reader()
    check_damaged()
    finish()


main()
