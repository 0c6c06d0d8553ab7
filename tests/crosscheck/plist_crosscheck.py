"""Property lists against Python's plistlib: generated trees written by
plistlib (binary and XML) are read by us and written back in either form,
then read by plistlib again and compared exactly; damaged binary lists must
be refused."""
import datetime
import math
import plistlib
import random

from common import batch, check, finish

rng = random.Random(4)


def rand_text():
    # White space at either end is content in both forms.
    pool = "abc xyz<>&'\"\u00e9\u4e2d\U0001F600\t\n\r"
    return "".join(rng.choice(pool) for _ in range(rng.randint(0, 10)))


def rand_scalar():
    kind = rng.randrange(8)
    if kind == 0:
        return rand_text()
    if kind == 1:
        return rng.choice([0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, -1, -2**63,
                           2**63 - 1, 2**63, 2**64 - 1, rng.randint(-2**63, 2**64 - 1)])
    if kind == 2:
        return rng.choice([0.0, -0.0, 0.1, 1e-7, 1.5, 5e-324, 1.7976931348623157e308,
                           rng.uniform(-1e9, 1e9), math.ldexp(rng.random(), rng.randint(-900, 900))])
    if kind == 3:
        return rng.choice([True, False])
    if kind == 4:
        return bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))
    if kind == 5:
        seconds = rng.randint(-2**31, 2**32)
        return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return rng.randint(-1000, 1000)


def rand_tree(depth=0):
    kind = rng.randrange(4 if depth < 4 else 1)
    if kind == 0 or depth >= 4:
        return rand_scalar()
    if kind == 1:
        return {rand_text(): rand_tree(depth + 1) for _ in range(rng.randint(0, 6))}
    return [rand_tree(depth + 1) for _ in range(rng.randint(0, 6))]


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    if isinstance(a, list):
        return len(a) == len(b) and all(map(same, a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


FORMATS = {"binary": plistlib.FMT_BINARY, "xml": plistlib.FMT_XML}
for source in ("binary", "xml"):
    for target in ("binary", "xml"):
        payloads = [plistlib.dumps(rand_tree(), fmt=FORMATS[source], sort_keys=False)
                    for _ in range(150)]
        # What plistlib reads from its own bytes is the reference (its binary
        # writer shares 0.0 and -0.0, for one).
        trees = [plistlib.loads(p) for p in payloads]
        results = batch(f"plist-{source}-to-{target}", payloads=payloads)
        check(len(results) == len(trees), f"{source} to {target}: one answer per tree")
        for i, (tree, out) in enumerate(zip(trees, results)):
            try:
                back = plistlib.loads(out) if out is not None else None
            except Exception as e:  # noqa: BLE001 - any refusal is a failure here
                back = e
            check(out is not None and same(tree, back),
                  f"{source} to {target}, tree {i}: {payloads[i][:60]!r} -> {back!r:.60}")

# Damaged binary lists: every single-byte change, truncation and trailer
# field change must give an answer, never a crash.
base = plistlib.dumps({"a": [1, 2, {"b": b"xyz"}], "c": "\u00e9t\u00e9", "d": 1.5},
                      fmt=plistlib.FMT_BINARY)
damaged = []
for i in range(len(base)):
    for value in (0x00, 0xFF, base[i] ^ 0x01, base[i] ^ 0x80):
        b = bytearray(base)
        b[i] = value
        damaged.append(bytes(b))
for cut in range(len(base)):
    damaged.append(base[:cut])
results = batch("plist-binary-to-binary", payloads=damaged)
check(len(results) == len(damaged), "an answer for every damaged list")

cycle = bytearray(plistlib.dumps([[1]], fmt=plistlib.FMT_BINARY))
# The inner array refers to object 0 (the outer array): a cycle.
cycle[cycle.index(b"\xa1\x02") + 1] = 0
check(batch("plist-binary-to-binary", payloads=[bytes(cycle)]) == [None], "a reference cycle is refused")

finish()
