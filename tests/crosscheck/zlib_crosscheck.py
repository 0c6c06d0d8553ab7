"""zlib, raw deflate and gzip against Python's zlib and gzip modules, both
ways, plus damaged, cut-off and oversized input."""
import gzip
import random
import zlib

from common import batch, check, finish, run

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
    inflated = batch("inflate", framing, payloads=[py_compress(d, framing) for d in samples])
    check(inflated == samples, f"inflate Python's framing {framing}")
    packed = batch("deflate", framing, payloads=samples)
    check(len(packed) == len(samples) and
          all(py_decompress(p, framing) == d for p, d in zip(packed, samples)),
          f"Python inflates our framing {framing}")

data = samples[2]
packed = gzip.compress(data)
cuts = [packed[:cut] for cut in (0, 1, 4, 8, 10, len(packed) // 2, len(packed) - 10,
                                 len(packed) - 1)]
check(batch("inflate", GZIP, payloads=cuts) == [None] * len(cuts), "cut-off gzip is refused")
damaged = bytearray(packed)
damaged[-8] ^= 0xFF
check(run("inflate", GZIP, data=bytes(damaged))[0] != 0, "gzip with a bad checksum")

# A gzip file is a series of members (Python's gzip module reads them all).
members = [gzip.compress(d) for d in samples]
joined = b"".join(members)
check(gzip.decompress(joined) == b"".join(samples), "Python reads the members")
check(batch("inflate", GZIP, payloads=[joined, members[3] + members[2]]) ==
      [b"".join(samples), samples[3] + samples[2]], "inflate every gzip member")
check(run("inflate", GZIP, data=members[2] + members[3][:-5])[0] != 0, "cut-off second member")

bomb = zlib.compress(b"\0" * (20 << 20), 9)
check(run("inflate", ZLIB, 1 << 20, data=bomb)[0] != 0, "20 MiB of zeros over a 1 MiB cap")
rc, out = run("inflate", ZLIB, 20 << 20, data=bomb)
check(rc == 0 and len(out) == 20 << 20, "20 MiB of zeros at the cap")

z = zlib.compress(data)
check(run("uncompress", len(data), data=z) == (0, data), "one-shot uncompress")
check(run("uncompress", len(data) - 1, data=z)[0] != 0, "one-shot uncompress, short output")

finish()
