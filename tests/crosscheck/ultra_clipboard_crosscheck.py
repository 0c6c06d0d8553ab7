"""UltraVNC extended clipboard payloads (caps and provide) of the VNC
clipboard, against a model written from the message description."""
import os
import random
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import batch, check, finish  # noqa: E402

TEXT, RTF, HTML, DIB = 0x1, 0x2, 0x4, 0x8
FORMATS = (TEXT, RTF, HTML, DIB)
CAPS, REQUEST, NOTIFY, PROVIDE = 0x1000000, 0x2000000, 0x8000000, 0x10000000

rng = random.Random(1114)


# ------------------------------------------------------------- reference

def caps_payload(auto_sync):
    limit = 1 << 20 if auto_sync else 0
    return CAPS | REQUEST | NOTIFY | PROVIDE | TEXT | RTF, struct.pack(">II", limit, limit)


def provide_items(server_caps, contents):
    """Flags and uncompressed items of a provide; contents maps each
    format to str (text, RTF), bytes (HTML, DIB) or None."""
    allowed = server_caps if server_caps & CAPS else 0
    flags, items = PROVIDE, b""
    for fmt in FORMATS:
        value = contents.get(fmt)
        if not allowed & fmt or value is None:
            continue
        if fmt in (TEXT, RTF):
            value = value.replace("\n", "\r\n").encode("utf-8")
        flags |= fmt
        items += struct.pack(">I", len(value) + 1) + value + b"\x00"
    return flags, items


def read_provide(flags, items):
    """(ok, stored) for the inflated items of a provide."""
    stored, at = {}, 0
    for fmt in FORMATS:
        if not flags & fmt:
            continue
        if len(items) - at < 4:
            return False, stored
        (size,) = struct.unpack(">I", items[at:at + 4])
        at += 4
        if len(items) - at < size:
            return False, stored
        item = items[at:at + size]
        at += size
        if fmt in (TEXT, RTF):
            try:
                stored[fmt] = item[:-1].decode("utf-8").replace("\r\n", "\n")
            except UnicodeDecodeError:
                pass
        else:
            stored[fmt] = item
    return True, stored


# ------------------------------------------------------------- the tool

def field(value):
    if value is None:
        return b"\x00" + bytes(4)
    b = value.encode("utf-8") if isinstance(value, str) else value
    return b"\x01" + struct.pack(">I", len(b)) + b


def parse_fields(b):
    out, pos = {}, 0
    for fmt in FORMATS:
        present = b[pos]
        (n,) = struct.unpack(">I", b[pos + 1:pos + 5])
        value = b[pos + 5:pos + 5 + n]
        pos += 5 + n
        if present:
            out[fmt] = value.decode("utf-8") if fmt in (TEXT, RTF) else value
    return out


PIECES = ["a", "b", "\n", "\r\n", "\r", " ", "\u00e9", "\u65e5", "\U0001F600", "line", "\t"]


def rand_text():
    return "".join(rng.choice(PIECES) for _ in range(rng.choice([1, 2, 5, 40, 300])))


def rand_bytes(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def rand_contents():
    c = {}
    if rng.random() < 0.7:
        c[TEXT] = rand_text()
    if rng.random() < 0.4:
        c[RTF] = "{\\rtf1 " + rand_text() + "}"
    if rng.random() < 0.4:
        c[HTML] = b"<p>" + rand_bytes(rng.randrange(0, 50)) + b"</p>"
    if rng.random() < 0.3:
        c[DIB] = rand_bytes(rng.choice([40, 41, 1000]))
    return c


def check_caps():
    answers = batch("aft-ultra-caps", payloads=[b"\x00", b"\x01"])
    for auto_sync, answer in zip((False, True), answers):
        flags, payload = caps_payload(auto_sync)
        check(answer == struct.pack(">I", flags) + payload, f"caps auto-sync {auto_sync}: {answer}")
    check(len(answers) == 2, "caps answered")


def check_write():
    cases, payloads = [], []
    for _ in range(300):
        caps = rng.choice([0, CAPS, CAPS | TEXT, CAPS | TEXT | RTF, CAPS | 0xF,
                           CAPS | HTML | DIB, 0xF, CAPS | REQUEST | NOTIFY | PROVIDE | 0xF])
        contents = rand_contents()
        # No limits announced: every allowed item goes.
        record = struct.pack(">IIIII", caps, 0, 0, 0, 0)
        for fmt in FORMATS:
            record += field(contents.get(fmt))
        cases.append((caps, contents))
        payloads.append(record)
    answers = batch("aft-ultra-write", payloads=payloads)
    check(len(answers) == len(cases), "write answered every record")
    for (caps, contents), answer in zip(cases, answers):
        flags, items = provide_items(caps, contents)
        what = f"write caps {caps:#x} {sorted(contents)}"
        if answer is None:
            check(False, f"{what}: refused")
            continue
        (got_flags,) = struct.unpack(">I", answer[:4])
        check(got_flags == flags, f"{what}: flags {got_flags:#x}, want {flags:#x}")
        d = zlib.decompressobj()
        try:
            got = d.decompress(answer[4:])
            check(d.eof and not d.unused_data, f"{what}: one finished zlib stream")
            check(got == items, f"{what}: items {got[:60]!r}, want {items[:60]!r}")
        except zlib.error as e:
            check(False, f"{what}: payload does not inflate: {e}")


def cut(items):
    return items[:rng.randrange(len(items))] if items else items


def check_read():
    cases, payloads = [], []
    for i in range(400):
        contents = rand_contents()
        flags, items = provide_items(CAPS | 0xF, contents)
        flags |= rng.choice([0, CAPS, NOTIFY])
        kind = rng.random()
        if kind < 0.15:
            items = cut(items)
        elif kind < 0.25 and flags & TEXT:
            # Text that is not UTF-8 is not stored; the items after it are.
            bad = b"\xff\xfeab\x00"
            (first,) = struct.unpack(">I", items[:4])
            items = struct.pack(">I", len(bad)) + bad + items[4 + first:]
        elif kind < 0.30:
            # Formats named by the flags with no items for them.
            flags |= 0xF
        compressed = zlib.compress(items, rng.choice([0, 1, 6, 9]))
        cases.append((flags, items))
        payloads.append(struct.pack(">I", flags) + compressed)
    # A payload that is not a zlib stream is refused.
    for garbage in (b"", b"\x00", b"\x78\x9c\xff\xff", rand_bytes(30)):
        cases.append((TEXT, None))
        payloads.append(struct.pack(">I", TEXT) + garbage)
    answers = batch("aft-ultra-read", payloads=payloads)
    check(len(answers) == len(cases), "read answered every record")
    for (flags, items), answer in zip(cases, answers):
        what = f"read flags {flags:#x} items {items[:40] if items else items!r}"
        if answer is None:
            check(False, f"{what}: tool refused")
            continue
        (code,) = struct.unpack(">i", answer[:4])
        got = parse_fields(answer[4:])
        if items is None:
            check(code < 0, f"{what}: accepted garbage")
            continue
        ok, stored = read_provide(flags, items)
        check((code >= 0) == ok, f"{what}: result {code}, want {'success' if ok else 'failure'}")
        check(got == stored, f"{what}: stored {got!r}, want {stored!r}")


def check_damaged():
    """Provide payloads with bits flipped: each is read or refused, and
    what is read is what the damaged items say."""
    payloads, cases = [], []
    for _ in range(200):
        flags, items = provide_items(CAPS | 0xF, rand_contents())
        z = bytearray(zlib.compress(items))
        for _ in range(rng.randrange(1, 3)):
            z[rng.randrange(len(z))] ^= 1 << rng.randrange(8)
        payloads.append(struct.pack(">I", flags) + bytes(z))
        cases.append((flags, bytes(z)))
    answers = batch("aft-ultra-read", payloads=payloads)
    check(len(answers) == len(cases), "damaged reads answered")
    for (flags, z), answer in zip(cases, answers):
        if answer is None:
            check(False, "damaged read: tool refused")
            continue
        (code,) = struct.unpack(">i", answer[:4])
        # A stream that stops after whole flushed blocks, without its end,
        # is taken as far as it goes.
        try:
            items = zlib.decompressobj().decompress(z)
        except zlib.error:
            check(code < 0, f"damaged read {z[:20].hex()}: a broken stream was read")
            continue
        ok, stored = read_provide(flags, items)
        check((code >= 0) == ok and parse_fields(answer[4:]) == stored,
              f"damaged read {z[:20].hex()}: {code}")


def main():
    check_caps()
    check_write()
    check_read()
    check_damaged()
    finish()


main()
