"""The compressing and inflating streams against Python's zlib and gzip
modules, both ways: whole streams, sync flush points, cut-off and damaged
input, and output past the cap."""
import gzip
import random
import zlib

from common import batch, check, finish, run

RAW, ZLIB, GZIP = 0, 1, 2
WBITS = {RAW: -15, ZLIB: 15, GZIP: 31}


def py_compress(data, framing, level=6):
    if framing == GZIP:
        return gzip.compress(data, level)
    c = zlib.compressobj(level, zlib.DEFLATED, WBITS[framing])
    return c.compress(data) + c.flush()


rng = random.Random(3)
samples = [b"", b"a", b"hello stream" * 2000,
           bytes(rng.getrandbits(8) for _ in range(70000)),
           bytes(rng.choice(b"xyz\n") for _ in range(250000))]

for framing in (RAW, ZLIB, GZIP):
    packed = batch("gzip-stream", framing, payloads=samples)
    check(len(packed) == len(samples) and
          all(zlib.decompress(p, WBITS[framing]) == d for p, d in zip(packed, samples)),
          f"Python inflates our stream, framing {framing}")
    for level in (1, 9):
        inflated = batch("gunzip-stream", framing,
                         payloads=[py_compress(d, framing, level) for d in samples])
        check(inflated == samples, f"our stream inflates Python's, framing {framing} level {level}")

# Sync flush points: Python's decompressor gives every byte before each point
# as soon as the point has arrived.
data = samples[4]
rc, packed = run("gzip-stream", ZLIB, 10000, data=data)
check(rc == 0, "stream with sync flush points")
points = [i + 4 for i in range(len(packed)) if packed[i:i + 4] == b"\0\0\xff\xff"]
d = zlib.decompressobj(WBITS[ZLIB])
ok = True
start = 0
for k, end in enumerate(points[:25]):
    got = d.decompress(packed[start:end])
    start = end
    ok = ok and got == data[k * 10000:(k + 1) * 10000]
check(ok and len(points) >= 25, "each sync flush point completes its 10000 bytes")
check(zlib.decompress(packed) == data, "the stream with flush points ends whole")

# Cut-off and damaged input is an error, never a short success.
whole = gzip.compress(samples[2])
cuts = [whole[:n] for n in (1, 9, 10, 11, len(whole) // 2, len(whole) - 8, len(whole) - 1)]
check(batch("gunzip-stream", GZIP, payloads=cuts) == [None] * len(cuts), "cut-off gzip fails")
# No byte at all held no stream (an empty HTTP body), as Python reads it.
check(gzip.decompress(b"") == b"", "Python reads no bytes as nothing")
check(batch("gunzip-stream", GZIP, payloads=[b""]) == [b""], "no bytes inflate to nothing")
for offset in (0, 3, len(whole) - 8, len(whole) - 3):
    damaged = bytearray(whole)
    damaged[offset] ^= 0x5A
    check(run("gunzip-stream", GZIP, data=bytes(damaged))[0] != 0, f"damaged gzip at {offset}")
check(run("gunzip-stream", ZLIB, data=zlib.compress(b"abc")[:-1])[0] != 0, "cut-off zlib check")

# A gzip file is a series of members (Python's gzip module reads them all),
# zero padding after the last included.
members = [gzip.compress(d) for d in samples]
joined = b"".join(members)
check(gzip.decompress(joined) == b"".join(samples), "Python reads the members")
check(batch("gunzip-stream", GZIP, payloads=[joined, joined + b"\0" * 8,
                                             members[2] + members[0] + members[1]]) ==
      [b"".join(samples), b"".join(samples), samples[2] + samples[1]],
      "our stream inflates every member")
check(run("gunzip-stream", GZIP, data=members[2] + members[3][:-5])[0] != 0,
      "cut-off second member")

bomb = zlib.compress(b"\0" * (16 << 20), 9)
check(run("gunzip-stream", ZLIB, 1 << 20, data=bomb)[0] != 0, "16 MiB of zeros over a 1 MiB cap")
rc, out = run("gunzip-stream", ZLIB, 16 << 20, data=bomb)
check(rc == 0 and len(out) == 16 << 20, "16 MiB of zeros at the cap")

finish()
