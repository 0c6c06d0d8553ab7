"""Apple session encryption both ways: packets made here are read by our
encrypted input stream (whole, in pieces, with would-block gaps, malformed),
and our writer's packets are taken apart here."""
import hashlib
import random
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import common

MAX_PACKET = 32800
MAX_PLAIN = 32768
EOF = -103


def packet_size(length):
    return (length + 37) // 16 * 16


class Writer:
    """Packets: 16-bit a, then a bytes of AES-128-CBC (the chain runs on)
    over 16-bit n, n bytes, filler, and SHA-1 of the 32-bit sequence number
    and the a - 20 bytes before the digest."""

    def __init__(self, key, iv, rng):
        self.enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        self.seq = 0
        self.rng = rng

    def packet(self, plain, a=None, n=None, seq=None, corrupt=False):
        a = packet_size(len(plain)) if a is None else a
        n = len(plain) if n is None else n
        body = struct.pack(">H", n) + plain
        body += common.random_bytes(self.rng, a - 20 - len(body))
        digest = hashlib.sha1(struct.pack(">I", self.seq if seq is None else seq) + body).digest()
        if corrupt:
            digest = bytes([digest[0] ^ 1]) + digest[1:]
        self.seq += 1
        return struct.pack(">H", a) + self.enc.update(body + digest)


class Reader:
    """The read algorithm: hand out what is buffered, else take what the
    inner stream has of the current packet (a short read hands out nothing),
    decrypt and check it when whole, and hand out up to the length asked."""

    def __init__(self, key, iv, wire, chunk, block_every):
        self.dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
        self.wire, self.pos, self.chunk, self.block_every = wire, 0, chunk, block_every
        self.reads = 0
        self.packet = bytearray()
        self.plain = b""
        self.at = 0  # handed out of plain so far
        self.seq = 0

    def _fill(self, total):
        """0 when the packet holds total bytes, None when it does not yet,
        or the inner failure."""
        missing = total - len(self.packet)
        if missing <= 0:
            return 0
        if self.pos >= len(self.wire):
            return EOF
        self.reads += 1
        if self.block_every and self.reads % self.block_every == 0:
            return None
        got = self.wire[self.pos:self.pos + min(missing, self.chunk)]
        self.pos += len(got)
        self.packet += got
        return 0 if len(self.packet) >= total else None

    def _hand_out(self, length):
        out = self.plain[self.at:self.at + length]
        self.at += len(out)
        return out

    def read(self, length):
        """(result, bytes); result None: nothing yet, go on."""
        if len(self.plain) - self.at >= length:
            return 0, self._hand_out(length)
        r = self._fill(2)
        if r != 0:
            return r, b""
        (a,) = struct.unpack(">H", self.packet[:2])
        if a > MAX_PACKET:
            return -1, b""
        r = self._fill(a + 2)
        if r != 0:
            return r, b""
        clear = self.dec.update(bytes(self.packet[2:]))
        (n,) = struct.unpack(">H", clear[:2])
        if n > MAX_PLAIN:
            return -1, b""
        if hashlib.sha1(struct.pack(">I", self.seq) + clear[:a - 20]).digest() != clear[a - 20:]:
            return -1, b""
        self.seq += 1
        self.plain = self.plain[self.at:] + clear[2:2 + n]
        self.at = 0
        self.packet = bytearray()
        return 0, self._hand_out(length)

    def full_read(self, length):
        """The caller's full read: reads again while nothing came yet."""
        got = bytearray()
        while len(got) < length:
            r, out = self.read(length - len(got))
            got += out
            if r is not None and r != 0:
                return r, bytes(got)
        return 0, bytes(got)

    def run(self, length):
        """The bytes of the full reads that succeeded, and the failure."""
        got = bytearray()
        while True:
            r, out = self.full_read(length)
            if r != 0:
                return r, bytes(got)
            got += out


def read_record(key, iv, chunk, block_every, length, wire, duplex=False):
    return key + iv + struct.pack(">IBIB", chunk, block_every, length, duplex) + wire


def read_answer(raw):
    """(result, plaintext read, what the writer sent)."""
    if not raw or len(raw) < 8:
        return None, b"", b""
    code, n = struct.unpack(">iI", raw[:8])
    return code, raw[8:8 + n], raw[8 + n:]


def take_apart(key, iv, wire):
    """Our writer's packets: (plaintext, list of faults)."""
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    pos, seq, plain, faults, filler = 0, 0, bytearray(), [], bytearray()
    while pos < len(wire):
        (a,) = struct.unpack(">H", wire[pos:pos + 2])
        clear = dec.update(wire[pos + 2:pos + 2 + a])
        (n,) = struct.unpack(">H", clear[:2])
        digest = hashlib.sha1(struct.pack(">I", seq) + clear[:a - 20]).digest()
        if a != packet_size(n) or n > MAX_PLAIN or len(clear) != a or digest != clear[a - 20:]:
            faults.append(f"packet {seq}: a={a} n={n}")
            break
        plain += clear[2:2 + n]
        filler += clear[2 + n:a - 20]
        pos, seq = pos + 2 + a, seq + 1
    return bytes(plain), faults, bytes(filler)


def random_plain(rng):
    n = rng.choice([0, 1, 2, 11, 12, 15, 16, 17, 27, 42, 43, 100, 1000, 4096,
                    rng.randrange(0, 300), rng.randrange(0, 33000), MAX_PLAIN])
    return min(n, MAX_PLAIN)


def main():
    rng = random.Random(1103)

    # Sound streams, read in many ways.
    records, expect = [], []
    for i in range(120):
        key, iv = rng.randbytes(16), rng.randbytes(16)
        w = Writer(key, iv, rng)
        npackets = rng.choice([0, 1, 2, 3, 5, 12])
        plains = [rng.randbytes(random_plain(rng) if i % 4 else rng.randrange(0, 40))
                  for _ in range(npackets)]
        wire = b"".join(w.packet(p) for p in plains)
        chunk = rng.choice([1, 2, 3, 7, 16, 1000, 1 << 20])
        block = rng.choice([0, 0, 2, 3])
        length = rng.choice([1, 2, 5, 16, 100, 4096, 40000, 70000])
        if len(wire) > 20000 and chunk < 16:
            chunk = 16  # keeps the run short
        records.append(read_record(key, iv, chunk, block, length, wire, duplex=i % 2 == 1))
        expect.append((Reader(key, iv, wire, chunk, block).run(length), sum(map(len, plains))))

    # Malformed and cut-short streams: each after some sound packets.
    def bad(kind, w, rng):
        p = rng.randbytes(rng.randrange(0, 60))
        if kind == "size above limit":
            return struct.pack(">H", MAX_PACKET + 1) + rng.randbytes(40)
        if kind == "size at limit":
            return w.packet(rng.randbytes(MAX_PLAIN))
        if kind == "plain length above limit":
            return w.packet(p, n=MAX_PLAIN + 1)
        if kind == "wrong sequence":
            return w.packet(p, seq=w.seq + 1)
        if kind == "bad digest":
            return w.packet(p, corrupt=True)
        if kind == "cut header":
            return w.packet(p)[:1]
        if kind == "cut body":
            whole = w.packet(p)
            return whole[:rng.randrange(2, len(whole))]
        raise ValueError(kind)

    kinds = ["size above limit", "size at limit", "plain length above limit", "wrong sequence",
             "bad digest", "cut header", "cut body"]
    for i in range(70):
        kind = kinds[i % len(kinds)]
        key, iv = rng.randbytes(16), rng.randbytes(16)
        w = Writer(key, iv, rng)
        wire = b"".join(w.packet(rng.randbytes(rng.randrange(0, 80))) for _ in range(rng.randrange(3)))
        wire += bad(kind, w, rng)
        chunk = rng.choice([1, 5, 64, 1 << 20])
        length = rng.choice([1, 7, 100, 70000])
        records.append(read_record(key, iv, chunk, 0, length, wire))
        expect.append((Reader(key, iv, wire, chunk, 0).run(length), kind))

    answers = common.batch("apple-stream-read", payloads=records)
    common.check(len(answers) == len(records), "apple-stream-read batch ran")
    for i, (raw, record, ((code, plain), what)) in enumerate(zip(answers, records, expect)):
        got_code, got, sent = read_answer(raw)
        common.check(got_code == code and got == plain,
                     f"read record {i} ({what}): result {got_code} vs {code}, "
                     f"{len(got)} vs {len(plain)} bytes")
        if sent:
            # One KeyEvent per read, each its own packet, chained on its own.
            reads = len(plain) // struct.unpack(">I", record[37:41])[0] + 1
            want = b"".join(struct.pack(">BBHI", 4, 1, 0, k) for k in range(reads))
            sent_plain, faults, _ = take_apart(record[:16], record[16:32], sent)
            common.check(not faults and sent_plain == want,
                         f"read record {i}: writer beside the reader: {faults}")

    # Sizes no sound writer makes (under 22 bytes, not whole AES blocks, a
    # plaintext longer than the packet holds): refused or read, no crash.
    odd = []
    for a in [0, 1, 2, 15, 16, 19, 20, 21, 22, 31, 33, 47]:
        key, iv = rng.randbytes(16), rng.randbytes(16)
        body = rng.randbytes(a)
        odd.append(read_record(key, iv, 1 << 20, 0, 100, struct.pack(">H", a) + body))
    key, iv = rng.randbytes(16), rng.randbytes(16)
    odd.append(read_record(key, iv, 1 << 20, 0, 100, Writer(key, iv, rng).packet(b"abc", n=40)))
    answers = common.batch("apple-stream-read", payloads=odd)
    common.check(len(answers) == len(odd), "odd sizes ran without a crash")
    for raw in answers:
        code, got, _ = read_answer(raw)
        common.check(code is not None and code < 0 and code != EOF or got == b"",
                     f"odd packet: result {code} with {len(got)} bytes")

    # Our writer: each ClientCutText is an 8-byte header and the text, each
    # written as its own packet.
    records, sent = [], []
    for i in range(40):
        key, iv = rng.randbytes(16), rng.randbytes(16)
        pieces = [rng.randbytes(random_plain(rng) if i % 3 else rng.randrange(0, 50))
                  for _ in range(rng.choice([1, 2, 4]))]
        if i % 10 == 0:
            # Beyond one packet: how it is split is ours, each packet sound.
            pieces.append(rng.randbytes(rng.choice([65498, 65499, 70000])))
        records.append(key + iv + b"".join(struct.pack(">I", len(p)) + p for p in pieces))
        sent.append((key, iv, pieces))
    answers = common.batch("apple-stream-write", payloads=records)
    common.check(len(answers) == len(records), "apple-stream-write batch ran")
    filler = b""
    for raw, (key, iv, pieces) in zip(answers, sent):
        code = struct.unpack(">i", raw[:4])[0] if raw else None
        common.check(code == 0, f"writer result {code}")
        plain, faults, more = take_apart(key, iv, raw[4:])
        common.check(not faults, f"writer packets: {faults}")
        filler += more
        want = b"".join(b"\x06\0\0\0" + struct.pack(">I", len(p)) + p for p in pieces)
        common.check(plain == want, f"writer plaintext of {len(want)} bytes differs")
    # The filler is random, not zeros.
    common.check(len(set(filler)) > 64, "writer filler looks random")

    common.finish()


main()
