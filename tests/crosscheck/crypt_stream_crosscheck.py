"""AES cryptors, the VNC-order DES, PBKDF2 and the crypt stream frames: a
plain reference over the cryptography module (OpenSSL's primitives),
compared with our classes through codec_tool's crypt modes.

  aes        a cryptor and a list of calls; the bytes each call gives
  des        direction, key and blocks; the blocks through desCryptBlock
  pbkdf2     iterations, key length, password, salt; the key
  crypt-write  setKey and write calls on a ZCryptOutputStream; the bytes
             its destination received (checked here by decrypting them,
             since the leading block and the tail padding are random)
  crypt-read   a key, a scripted source (chunks, "would block" answers, the
             end) and the sizes of successive reads; every read's result,
             count and bytes, compared with a step-by-step model of the
             reader
"""
import random
import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

from common import batch, check, finish

OK, FAIL, OVERFLOW, INCOMPLETE, WOULD_BLOCK, EOF = 0, -1, -4, -6, -102, -103
MAX_PIECE = 32766


# ---------------------------------------------------------------- primitives

def aes_cbc(key, iv, encrypt):
    c = Cipher(algorithms.AES(key), modes.CBC(iv))
    return c.encryptor() if encrypt else c.decryptor()


def aes_ecb(key, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    return c.encryptor() if encrypt else c.decryptor()


def mirror(b):
    return int(f"{b:08b}"[::-1], 2)


def des_vnc(key, direction, data):
    """Standard DES of data with every key byte's bits in mirrored order;
    direction 1 decrypts, any other value encrypts."""
    k = bytes(mirror(b) for b in key)
    c = Cipher(algorithms.TripleDES(k), modes.ECB())
    op = c.decryptor() if direction == 1 else c.encryptor()
    return op.update(data) + op.finalize()


def pbkdf2(password, salt, iterations, length):
    return PBKDF2HMAC(hashes.SHA256(), length, salt, iterations).derive(password)


# ---------------------------------------------------------------- frames

def frame_size(n):
    return 16 * ((n + 2 + 15) // 16)


def make_stream(pieces, key, rnd, leading=True, header_fill=None):
    """Ciphertext of a stream carrying the payload pieces, one frame each,
    with random leading block and padding."""
    enc = aes_cbc(key[:16], bytes(16), True)
    out = bytearray()
    if leading:
        out += enc.update(bytes(rnd.getrandbits(8) for _ in range(16)))
    for p in pieces:
        L = len(p)
        head = struct.pack(">H", L) + p[:14]
        fill = header_fill if header_fill is not None else bytes(rnd.getrandbits(8) for _ in range(16))
        head += fill[:16 - len(head)]
        plain = bytearray(head)
        rest = p[14:]
        plain += rest
        if len(plain) % 16:
            plain += bytes(rnd.getrandbits(8) for _ in range(16 - len(plain) % 16))
        assert len(plain) == frame_size(L)
        out += enc.update(bytes(plain))
    return bytes(out)


def split_written(ct, key_changes, writes):
    """Checks the ciphertext a writer produced: decrypts it frame by frame
    and answers (ok, why). key_changes: list of (write index, key) with the
    key in force from that write on; writes: the payload of every write."""
    keys = dict(key_changes)
    pos = 0
    first = True
    dec = None
    for i, w in enumerate(writes):
        if i in keys:
            dec = aes_cbc(keys[i][:16], bytes(16), False)
        if not w:
            continue
        if first:
            if len(ct) < pos + 16:
                return False, "no leading block"
            dec.update(ct[pos:pos + 16])
            pos += 16
            first = False
        for start in range(0, len(w), MAX_PIECE):
            piece = w[start:start + MAX_PIECE]
            n = frame_size(len(piece))
            if len(ct) < pos + n:
                return False, f"write {i}: frame cut at {len(ct)}"
            plain = dec.update(ct[pos:pos + n])
            pos += n
            L = struct.unpack(">H", plain[:2])[0]
            if L != len(piece):
                return False, f"write {i}: header length {L}, want {len(piece)}"
            if plain[2:2 + min(L, 14)] != piece[:14]:
                return False, f"write {i}: header payload differs"
            if plain[16:16 + max(L - 14, 0)] != piece[14:]:
                return False, f"write {i}: body differs"
    if pos != len(ct):
        return False, f"{len(ct) - pos} bytes after the last frame"
    return True, ""


# ---------------------------------------------------------------- reader model

class Source:
    """The scripted source: each event answers one read. A positive number
    hands out up to that many bytes (what the read leaves stays for the next
    read), 0 answers "would block"; after the last event every read answers
    the end (-103), or "would block" for an open source."""

    def __init__(self, data, events, ends):
        self.data, self.events, self.ends, self.pos = data, list(events), ends, 0

    def exhausted(self):
        return not self.events

    def read(self, n):
        if not self.events:
            return (EOF if self.ends else WOULD_BLOCK), b""
        e = self.events[0]
        if e == 0:
            self.events.pop(0)
            return WOULD_BLOCK, b""
        k = min(n, e, len(self.data) - self.pos)
        if k == 0:
            self.events.pop(0)
            return self.read(n)
        chunk = self.data[self.pos:self.pos + k]
        self.pos += k
        if k == e:
            self.events.pop(0)
        else:
            self.events[0] = e - k
        return OK, chunk


class Reader:
    """ZCryptInputStream's read, step by step: a 32 KiB ring of ciphertext
    refilled only when empty, one 16-byte block collected at a time, the
    leading block dropped, frames by their header length. Where the plain
    steps would lose bytes or report a cut stream as a clean end, the model
    keeps our stream's sound answers:
    - bytes that arrive in the refill that meets the end are decrypted
      before the end is reported, and a call that delivered bytes answers 0
      (the next call meets the end);
    - the end inside a block or a frame answers -6;
    - a header length over 32766 (more than one write piece) answers -4, and
      the stream stays stopped."""

    CAPACITY = 32768

    def __init__(self, key, source):
        self.dec = aes_cbc(key[:16], bytes(16), False)
        self.source = source
        self.discard = True
        self.at_header = True
        self.last = 0
        self.remainder = 0
        self.block = bytearray()
        self.avail = b""
        self.ring = bytearray()  # the bytes in the ring, in order
        self.wpos = 0            # ring write position, for the free space at it
        self.stopped = OK

    def refill(self):
        arrived = False
        while len(self.ring) < self.CAPACITY:
            used = len(self.ring)
            room = min(self.CAPACITY + self.wpos - used, self.CAPACITY) - self.wpos
            r, chunk = self.source.read(room)
            if r == OK:
                self.ring += chunk
                self.wpos = (self.wpos + len(chunk)) % self.CAPACITY
                arrived = arrived or bool(chunk)
                continue
            if arrived and r in (WOULD_BLOCK, EOF):
                return OK
            if r == EOF and not (self.at_header and not self.block):
                return INCOMPLETE
            return r
        return OK

    def collect(self, upto):
        """Fills the block up to upto bytes from the ring; OK when it holds
        upto bytes, else the failure that stopped it."""
        while len(self.block) < upto:
            if not self.ring:
                r = self.refill()
                if r != OK:
                    return r
                if not self.ring:
                    return WOULD_BLOCK
            take = min(upto - len(self.block), len(self.ring))
            self.block += self.ring[:take]
            del self.ring[:take]
        return OK

    def read(self, n):
        out = bytearray()
        failure = OK
        if self.stopped:
            return self.stopped, b""
        while len(out) < n:
            if self.avail:
                take = min(n - len(out), len(self.avail))
                out += self.avail[:take]
                self.avail = self.avail[take:]
                continue
            if self.at_header:
                r = self.collect(16)
                if r != OK:
                    failure = r
                    break
                plain = self.dec.update(bytes(self.block))
                self.block = bytearray()
                if self.discard:
                    self.discard = False
                    continue
                L = struct.unpack(">H", plain[:2])[0]
                if L > MAX_PIECE:
                    failure = self.stopped = OVERFLOW
                    break
                if L <= 14:
                    self.avail = plain[2:2 + L]
                else:
                    self.avail = plain[2:16]
                    self.at_header = False
                    self.remainder = (L + 1) // 16 * 16
                    self.last = (L - 14) % 16 or 16
                continue
            if self.remainder == 0:
                self.at_header = True
                continue
            before = len(self.block)
            r = self.collect(16)
            self.remainder -= len(self.block) - before
            if r != OK:
                failure = r
                break
            plain = self.dec.update(bytes(self.block))
            self.block = bytearray()
            self.avail = plain if self.remainder else plain[:self.last]
            if self.remainder == 0:
                self.at_header = True
        if failure in (WOULD_BLOCK, EOF) and out:
            failure = OK
        return failure, bytes(out)


MAX_CALLS = 5000


def model_reads(key, data, events, ends, sizes):
    """The lines the tool prints: one per read call, "result count hex"."""
    source = Source(data, events, ends)
    reader = Reader(key, source)
    lines = []
    for i in range(MAX_CALLS):
        r, got = reader.read(sizes[i % len(sizes)])
        lines.append(f"{r} {len(got)} {got.hex()}")
        if r not in (OK, WOULD_BLOCK):
            break
        if r == WOULD_BLOCK and source.exhausted():
            break
    return lines


# ---------------------------------------------------------------- cases

def rbytes(rnd, n):
    return rnd.randbytes(n)


def check_aes(rnd):
    records, wants = [], []
    for _ in range(150):
        cbc = rnd.random() < 0.7
        bits = rnd.choice([128, 192, 256])
        key = rbytes(rnd, bits // 8)
        iv = rbytes(rnd, 16)
        rec = bytearray(b"C" if cbc else b"E") + struct.pack(">I", bits) + key + (iv if cbc else b"")
        enc = aes_cbc(key, iv, True) if cbc else aes_ecb(key, True)
        dec = aes_cbc(key, iv, False) if cbc else aes_ecb(key, False)
        want = bytearray()
        for _ in range(rnd.randint(1, 8)):
            k = rnd.random()
            if cbc and k < 0.15:
                iv = rbytes(rnd, 16)
                rec += b"r" + iv
                # Both directions restart from the new IV.
                enc, dec = aes_cbc(key, iv, True), aes_cbc(key, iv, False)
                continue
            call = rnd.choice("eEdDxy")
            data = rbytes(rnd, 16 * rnd.choice([0, 1, 2, 3, 17]))
            rec += call.encode() + struct.pack(">I", len(data)) + data
            want += (enc if call in "eEx" else dec).update(data)
        records.append(bytes(rec))
        wants.append(bytes(want))
    answers = batch("aes", payloads=records)
    check(len(answers) == len(records), "aes: tool answered every record")
    for rec, want, got in zip(records, wants, answers):
        check(got == want, f"aes {rec[:40].hex()}...: {got.hex() if got else got} != {want.hex()}")


def check_des(rnd):
    records, wants = [], []
    keys = [b"password", b"\x00" * 8, b"\xff" * 8, b"12345678", b"\x01\x02\x03\x04\x05\x06\x07\x08"]
    keys += [rbytes(rnd, 8) for _ in range(40)]
    for key in keys:
        for direction in (0, 1, 2, -1):
            data = rbytes(rnd, 8 * rnd.randint(1, 4))
            records.append(struct.pack(">i", direction) + key + data)
            wants.append(des_vnc(key, direction, data))
    answers = batch("des", payloads=records)
    check(len(answers) == len(records), "des: tool answered every record")
    for rec, want, got in zip(records, wants, answers):
        check(got == want, f"des {rec.hex()}: {got.hex() if got else got} != {want.hex()}")


def check_pbkdf2(rnd):
    cases = [(b"password", b"salt", 1, 32), (b"password", b"salt", 2, 32), (b"password", b"salt", 4096, 20),
             (b"", b"salt", 3, 16), (b"pw", b"", 3, 16), (b"", b"", 1, 1), (b"x" * 200, b"y" * 100, 10, 100)]
    for _ in range(40):
        cases.append((rbytes(rnd, rnd.randint(0, 80)), rbytes(rnd, rnd.randint(0, 40)),
                      rnd.randint(1, 300), rnd.randint(1, 96)))
    # OpenSSL refuses fewer than one iteration (null) and gives an empty key
    # for a length of 0.
    cases += [(b"pw", b"salt", 0, 16), (b"pw", b"salt", -1, 16), (b"pw", b"salt", 1, 0)]
    records = [struct.pack(">iII", it, n, len(p)) + p + s for p, s, it, n in cases]
    answers = batch("pbkdf2", payloads=records)
    check(len(answers) == len(records), "pbkdf2: tool answered every record")
    for (p, s, it, n), got in zip(cases, answers):
        want = None if it < 1 else b"" if n == 0 else pbkdf2(p, s, it, n)
        check(got == want, f"pbkdf2 {p.hex()} {s.hex()} {it} {n}: {got!r} != {want!r}")


def check_writer(rnd):
    sizes = [0, 1, 13, 14, 15, 16, 29, 30, 31, 32, 33, 100, 4096, 32765, 32766, 32767, 40000, 65534, 65536, 70000]
    records, plans = [], []
    for i in range(60):
        key = rbytes(rnd, rnd.choice([16, 16, 24, 32]))
        rec = bytearray(b"K" + bytes([len(key)]) + key)
        key_changes = [(0, key)]
        writes = []
        for _ in range(rnd.randint(1, 5)):
            if writes and rnd.random() < 0.15:
                key = rbytes(rnd, 16)
                rec += b"K" + bytes([len(key)]) + key
                key_changes.append((len(writes), key))
            n = rnd.choice(sizes) if rnd.random() < 0.5 else rnd.randint(0, 200)
            w = rbytes(rnd, n) if n < 1000 else rnd.randbytes(n)
            rec += b"W" + struct.pack(">I", n) + w
            writes.append(w)
        records.append(bytes(rec))
        plans.append((key_changes, writes))
    answers = batch("crypt-write", payloads=records)
    check(len(answers) == len(records), "crypt-write: tool answered every record")
    for (key_changes, writes), got in zip(plans, answers):
        if got is None:
            check(False, f"crypt-write {[len(w) for w in writes]}: refused")
            continue
        ok, why = split_written(got, key_changes, writes)
        check(ok, f"crypt-write {[len(w) for w in writes]} keys at {[i for i, _ in key_changes]}: {why}")
    # Two streams with the same key and payload differ in their random parts.
    same = b"K\x10" + bytes(16) + b"W" + struct.pack(">I", 15) + bytes(15)
    a, b = batch("crypt-write", payloads=[same, same])
    check(a != b and len(a) == len(b) == 48, "crypt-write: random leading block and padding")


def read_case(rnd, pieces, key, header_fill=None, leading=True, extra=b"", cut=None):
    data = make_stream(pieces, key, rnd, leading, header_fill) + extra
    if cut is not None:
        data = data[:cut]
    return data


def check_reader(rnd):
    cases = []  # (key, data, events, kind, sizes)

    def add(key, data, events=None, kind="E", sizes=(65536,)):
        if events is None:
            events = [len(data)]
        cases.append((key, data, list(events), kind, list(sizes)))

    key = bytes(range(16))
    lengths = [0, 1, 13, 14, 15, 16, 29, 30, 31, 32, 33, 46, 47, 48, 100, 1000, 32766]
    for L in lengths:
        data = read_case(rnd, [rbytes(rnd, L)], key)
        for kind in "EOM":
            add(key, data, kind=kind)
        # One byte at a time, "would block" between arrivals.
        if L < 100:
            ev = []
            for _ in data:
                ev += [1, 0]
            add(key, data, ev, kind="O")
            add(key, data, ev, kind="E", sizes=(1,))
            add(key, data, ev, kind="E", sizes=(3, 7, 16))
    # Frames whose header length runs past the end of what follows, cut
    # streams, and a stream without the leading block read as frames.
    for L in (0, 5, 14, 15, 31, 200):
        data = read_case(rnd, [rbytes(rnd, L), rbytes(rnd, 3)], key)
        for cut in sorted({0, 1, 15, 16, 17, 31, 32, 33, len(data) - 1, len(data) - 16}):
            if 0 <= cut < len(data):
                add(key, data[:cut], kind="E")
                add(key, data[:cut], kind="O")
                add(key, data[:cut], kind="M")
    # Header lengths beyond one write piece, up to the largest 16 bits hold;
    # a header of length 0 before a frame; unused header bytes of any value.
    for L in (32767, 40000, 65535):
        data = make_stream([b"ab"], key, rnd)
        enc = aes_cbc(key, bytes(16), True)
        plain = rbytes(rnd, 16) + struct.pack(">H", 2) + b"ab" + bytes(12)
        plain += struct.pack(">H", L) + rbytes(rnd, 14) + rbytes(rnd, 16 * ((L + 1) // 16))
        data = enc.update(plain)
        for kind in "EM":
            add(key, data, kind=kind, sizes=(1, 4096))
    add(key, make_stream([b"", b"", b"x" * 20, b""], key, rnd, header_fill=b"\xff" * 16), kind="E")
    # Many frames, many keys, many read sizes and arrival patterns.
    for _ in range(250):
        key = rbytes(rnd, 16)
        pieces = [rbytes(rnd, rnd.choice([0, 1, 14, 15, 16, 30, 31, rnd.randint(0, 300)]))
                  for _ in range(rnd.randint(1, 6))]
        fill = None if rnd.random() < 0.5 else bytes(16)
        data = read_case(rnd, pieces, key, header_fill=fill)
        if rnd.random() < 0.2:
            data = data[:rnd.randint(0, len(data))]
        if rnd.random() < 0.1:
            # A damaged byte: the frames go out of step, nothing notices.
            b = bytearray(data)
            if b:
                b[rnd.randrange(len(b))] ^= 0x40
            data = bytes(b)
        events = []
        left = len(data)
        while left > 0:
            n = rnd.choice([1, 2, 15, 16, 17, 33, 100, 1000])
            events.append(n)
            left -= n
            if rnd.random() < 0.5:
                events.append(0)
        sizes = [rnd.choice([1, 2, 5, 14, 15, 16, 17, 32, 100, 4096]) for _ in range(rnd.randint(1, 4))]
        add(key, data, events, kind=rnd.choice("EEO"), sizes=sizes)
        if rnd.random() < 0.2:
            add(key, data, kind="M", sizes=sizes)
    # Long streams: the 32 KiB ring fills and wraps.
    for _ in range(6):
        key = rbytes(rnd, 16)
        pieces = [rnd.randbytes(rnd.choice([32766, 20000, 5000, 3])) for _ in range(4)]
        data = read_case(rnd, pieces, key)
        events = [rnd.choice([7000, 30000, 40000, 1 << 20]) for _ in range(12)]
        add(key, data, events, kind="E", sizes=[rnd.choice([5000, 40000, 100000])])
        add(key, data, kind="M", sizes=[rnd.choice([1000, 70000])])

    records = []
    for key, data, events, kind, sizes in cases:
        records.append(key + kind.encode() + struct.pack(">I", len(events))
                       + b"".join(struct.pack(">I", e) for e in events)
                       + struct.pack(">I", len(sizes)) + b"".join(struct.pack(">I", n) for n in sizes) + data)
    answers = batch("crypt-read", payloads=records)
    check(len(answers) == len(records), "crypt-read: tool answered every record")
    for (key, data, events, kind, sizes), got in zip(cases, answers):
        if kind == "M":
            events = [len(data)] if data else []
        want = model_reads(key, data, events, kind != "O", sizes)
        lines = got.decode().splitlines() if got is not None else None
        diff = compare_reads(want, lines)
        check(diff is None, f"crypt-read kind {kind} events {events[:12]} sizes {sizes} data {data[:64].hex()}"
                            f" ({len(data)} bytes): {diff}")


def compare_reads(want, got):
    if got is None:
        return "refused"
    for i, w in enumerate(want):
        if i >= len(got):
            return f"call {i}: want {w[:80]} got nothing"
        if got[i] != w:
            return f"call {i}: want {w[:80]} got {got[i][:80]}"
    if len(got) != len(want):
        return f"extra calls from {len(want)}: {got[len(want)][:80]}"
    return None


def main():
    rnd = random.Random(2121)
    check_aes(rnd)
    check_des(rnd)
    check_pbkdf2(rnd)
    check_writer(rnd)
    check_reader(rnd)
    finish()


main()
