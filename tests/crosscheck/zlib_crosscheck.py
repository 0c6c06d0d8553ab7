"""zlib, raw deflate and gzip against Python's zlib and gzip modules, both
ways, plus damaged, cut-off and oversized input."""
import gzip
import random
import zlib

from common import check, finish, run

RAW, ZLIB, GZIP = 0, 1, 2


def py_compress(data, framing):
    if framing == GZIP:
        return gzip.compress(data)
    c = zlib.compressobj(6, zlib.DEFLATED, -15 if framing == RAW else 15)
    return c.compress(data) + c.flush()


def py_decompress(data, framing):
    wbits = {RAW: -15, ZLIB: 15, GZIP: 31}[framing]
    return zlib.decompress(data, wbits)


rng = random.Random(2)
samples = [b"", b"a", b"hello world" * 1000,
           bytes(rng.getrandbits(8) for _ in range(100000)),
           bytes(rng.choice(b"abcd") for _ in range(300000))]

for framing in (RAW, ZLIB, GZIP):
    for data in samples:
        rc, out = run("inflate", framing, data=py_compress(data, framing))
        check(rc == 0 and out == data, f"inflate Python's framing {framing}, {len(data)} bytes")
        rc, packed = run("deflate", framing, data=data)
        check(rc == 0 and py_decompress(packed, framing) == data,
              f"Python inflates our framing {framing}, {len(data)} bytes")

data = samples[2]
packed = gzip.compress(data)
for cut in (1, 4, 8, len(packed) // 2, len(packed) - 10):
    check(run("inflate", GZIP, data=packed[:cut])[0] != 0, f"cut-off gzip at {cut}")
damaged = bytearray(packed)
damaged[-8] ^= 0xFF
check(run("inflate", GZIP, data=bytes(damaged))[0] != 0, "gzip with a bad checksum")

bomb = zlib.compress(b"\0" * (20 << 20), 9)
check(run("inflate", ZLIB, 1 << 20, data=bomb)[0] != 0, "20 MiB of zeros over a 1 MiB cap")
rc, out = run("inflate", ZLIB, 20 << 20, data=bomb)
check(rc == 0 and len(out) == 20 << 20, "20 MiB of zeros at the cap")

z = zlib.compress(data)
check(run("uncompress", len(data), data=z) == (0, data), "one-shot uncompress")
check(run("uncompress", len(data) - 1, data=z)[0] != 0, "one-shot uncompress, short output")

finish()
