"""JSON against Python's json module: generated trees written by Python,
read and written back by us, read again by Python, must be equal (floats
exactly); malformed text must be refused."""
import json
import math
import random

from common import batch, check, finish

rng = random.Random(3)


def rand_string():
    pool = "abc xyz\"\\/\t\n\r\b\f\u0001\u007f\u00e9\u4e2d\U0001F600"
    return "".join(rng.choice(pool) for _ in range(rng.randint(0, 12)))


def rand_number():
    kind = rng.randrange(6)
    if kind == 0:
        return rng.randint(-2**31, 2**31 - 1)
    if kind == 1:
        return rng.randint(-2**63, 2**63 - 1)
    if kind == 2:
        return rng.uniform(-1e6, 1e6)
    if kind == 3:
        return math.ldexp(rng.random(), rng.randint(-1000, 1000)) * rng.choice([1, -1])
    if kind == 4:
        return rng.choice([0.0, -0.0, 1.0, 1e-7, 0.1, 5e-324, 1.7976931348623157e308, 2.0**53])
    return float(rng.randint(-1000, 1000))


def rand_tree(depth=0):
    kind = rng.randrange(7 if depth < 4 else 4)
    if kind == 0:
        return rand_string()
    if kind == 1:
        return rand_number()
    if kind == 2:
        return rng.choice([True, False, None])
    if kind == 3:
        return rand_number()
    if kind in (4, 5):
        return [rand_tree(depth + 1) for _ in range(rng.randint(0, 5))]
    return {rand_string(): rand_tree(depth + 1) for _ in range(rng.randint(0, 5))}


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, float) and isinstance(b, float) and \
            (a == b and math.copysign(1, a) == math.copysign(1, b))
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(map(same, a, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b and type(a) is type(b)


trees = [rand_tree() for _ in range(400)]
for ascii_only in (True, False):
    lines = [json.dumps(t, ensure_ascii=ascii_only) for t in trees]
    results = batch("json", payloads=[line.encode() for line in lines])
    check(len(results) == len(trees), f"one answer per tree (ascii={ascii_only})")
    for i, (tree, out) in enumerate(zip(trees, results)):
        back = json.loads(out.decode()) if out is not None else None
        check(out is not None and same(tree, back), f"tree {i} ascii={ascii_only}: {lines[i][:80]}")

# Python reads numbers beyond the double range as infinities; JSON has none.
bad = [b"", b"[1,]", b'{"a":1,}', b"[", b'"abc', b"NaN", b"Infinity", b"-Infinity",
       b"1e999", b"-1e999", b'{"a": [1e400]}', b"[" * 100000]
check(batch("json", payloads=bad) == [None] * len(bad), "refuses malformed text")

finish()
