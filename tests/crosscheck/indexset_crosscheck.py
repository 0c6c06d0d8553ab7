"""Index sets: programs of changes and queries with fixed seeds, run through
codec_tool indexset and compared with indexset_model.py."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import check, finish, run  # noqa: E402
from indexset_model import IndexSet  # noqa: E402

TOP = (1 << 64) - 1
SLOTS = 4
# Index regions: near 0, around the not-found value, just below 2^64.
REGIONS = [0, (1 << 63) - 30, TOP - 60]


def program(seed):
    """(program lines, checks): each check is (query, acceptable answers for
    each reading of the model)."""
    rnd = random.Random(seed)
    base = REGIONS[seed % len(REGIONS)]
    span = 60 if base else 48
    # One model per reading: removal dropping or keeping empty ranges.
    worlds = [[IndexSet(keep_empty=v) for _ in range(SLOTS)] for v in (False, True)]
    mutable = [True] * SLOTS
    lines, expect = [f"mnew {k}" for k in range(SLOTS)], []

    def idx():
        return base + rnd.randrange(span)

    def rng():
        loc = idx()
        length = rnd.choice([0, 1, 1, 2, 3, 5, rnd.randrange(12)])
        return loc, min(length, TOP - loc)

    def apply(text, fn):
        lines.append(text)
        for w in worlds:
            fn(w)

    def query(text, fn):
        lines.append(text)
        expect.append((text, [fn(w[k], w[j]) for w in worlds]))

    for _ in range(300):
        k, j = rnd.randrange(SLOTS), rnd.randrange(SLOTS)
        c = rnd.randrange(30)
        if c == 0:
            kind = rnd.choice(["new", "newi", "newr", "copy"])
            mut = rnd.random() < 0.7
            p = ("m" if mut else "i") + kind
            if kind == "new":
                apply(f"{p} {k}", lambda w: w.__setitem__(k, IndexSet(None, w[k].keep_empty)))
            elif kind == "newi":
                i = idx()
                apply(f"{p} {k} {i}",
                      lambda w: w.__setitem__(k, IndexSet([[i, 1]], w[k].keep_empty)))
            elif kind == "newr":
                loc, n = rng()
                apply(f"{p} {k} {loc} {n}",
                      lambda w: w.__setitem__(k, IndexSet([[loc, n]], w[k].keep_empty)))
            else:
                apply(f"{p} {k} {j}", lambda w: w.__setitem__(k, w[j].copy()))
            mutable[k] = mut
        elif c < 13 and mutable[k]:
            op = rnd.choice(["add", "add", "add", "addi", "addi", "rem", "rem", "remi",
                             "adds", "rems", "shift", "shift", "clear"])
            if op in ("add", "rem"):
                loc, n = rng()
                apply(f"{op} {k} {loc} {n}",
                      lambda w: (w[k].add if op == "add" else w[k].remove)(loc, n))
            elif op in ("addi", "remi"):
                i = idx()
                apply(f"{op} {k} {i}",
                      lambda w: (w[k].add if op == "addi" else w[k].remove)(i, 1))
            elif op in ("adds", "rems"):
                if j == k:
                    continue
                apply(f"{op} {k} {j}",
                      lambda w: (w[k].add_set if op == "adds" else w[k].remove_set)(w[j]))
            elif op == "clear":
                apply(f"clear {k}", lambda w: w[k].remove_all())
            else:
                start = idx()
                delta = rnd.choice([0, 1, 2, 5, -1, -2, -5, rnd.randrange(-12, 12)])
                top = max([a + n for w in worlds for a, n in w[k].r if a + n > start] + [0])
                if start + delta < 0 or top + delta > TOP or delta > 0 and base == REGIONS[2]:
                    continue
                apply(f"shift {k} {start} {delta}", lambda w: w[k].shift(start, delta))
        else:
            q = rnd.choice(["ranges", "count", "first", "last", "gt", "ge", "lt", "le",
                            "has", "hasr", "hasset", "inter", "eq", "get", "desc"])
            i = idx()
            if q == "ranges":
                query(f"ranges {k}", lambda s, o: {" ".join(f"{a}:{n}" for a, n in s.r)})
            elif q in ("count", "first", "last"):
                query(f"{q} {k}", lambda s, o: {str(getattr(s, q)())})
            elif q in ("gt", "ge", "lt", "le"):
                i = rnd.choice([i, i, 0, TOP, base])
                query(f"{q} {k} {i}", lambda s, o: {str(getattr(s, q)(i))})
            elif q == "has":
                query(f"has {k} {i}", lambda s, o: {str(int(s.contains_range(i, 1)))})
            elif q == "hasr":
                loc, n = rng()
                query(f"hasr {k} {loc} {n}", lambda s, o: (
                    {"0", "1"} if n == 0 else {str(int(s.contains_range(loc, n)))}))
            elif q == "inter":
                loc, n = rng()
                query(f"inter {k} {loc} {n}", lambda s, o: {str(int(s.intersects(loc, n)))})
            elif q == "hasset":
                query(f"hasset {k} {j}", lambda s, o: {str(int(x)) for x in s.contains_set(o)})
            elif q == "eq":
                query(f"eq {k} {j}", lambda s, o: {str(int(s.equal(o)))})
            elif q == "get":
                cap = rnd.choice([0, 1, 3, 10, 100])
                query(f"get {k} {cap}", lambda s, o: {
                    " ".join(map(str, [len(s.indexes(cap))] + s.indexes(cap)))})
            elif worlds[0][k].count() <= 200:
                query(f"desc {k}", lambda s, o: {s.description()})
    return lines, expect


T = TOP
# Fixed programs: the worked examples, and indexes at the top of the range
# and shifts past either end, which must neither wrap nor crash. The largest
# index stored is 2^64 - 2 (a range's end must fit in 64 bits); what falls
# past it or below 0 is dropped. Each is (program, acceptable answers).
FIXED = [
    ("mnew 0|addi 0 5|addi 0 7|addi 0 6|ranges 0|count 0|first 0|last 0|gt 0 7",
     ["5:3", "3", "5", "7", "9223372036854775807"]),
    ("mnewr 0 2 3|add 0 10 2|gt 0 4|lt 0 10|hasr 0 3 9|inter 0 5 5|inter 0 5 6",
     ["10", "4", "0", "0", "1"]),
    ("mnewr 0 2 3|remi 0 3|ranges 0|mnewr 1 2 3|add 1 10 2|shift 1 3 5|ranges 1",
     ["2:1 4:1", "2:1 8:2 15:2"]),
    # A shift splits a range; the touching halves still answer as one run.
    ("mnewr 0 2 3|shift 0 3 0|ranges 0|hasr 0 2 3|hasr 0 1 3|gt 0 2|lt 0 3|count 0",
     ["2:1 3:2", "1", "0", "3", "2", "3"]),
    ("mnew 0|desc 0|mnew 1|clear 1|desc 1|eq 0 1|mnew 2|eq 0 2",
     ["[number of indexes: 0 (in 1 ranges), indexes: ([])",
      "[number of indexes: 0 (in 0 ranges), indexes: ([])", "0", "1"]),
    (f"mnew 0|clear 0|add 0 {T - 5} 100|first 0|last 0|count 0|has 0 0|gt 0 {T - 1}",
     [str(T - 5), str(T - 1), "5", "0", "9223372036854775807"]),
    (f"mnew 0|clear 0|add 0 {T - 5} 5|shift 0 {T - 3} 2|last 0|count 0|has 0 0|has 0 1",
     [str(T - 1), "3", "0", "0"]),
    (f"mnew 0|clear 0|add 0 {T - 9} 4|shift 0 0 9|first 0|has 0 0|has 0 3|count 0",
     ["9223372036854775807", "0", "0", "0"]),
    ("mnewr 0 3 4|add 0 20 2|shift 0 5 -9|ranges 0|first 0|count 0",
     ["11:2", "11", "2"]),
    (f"mnewr 0 {T - 2} 1|lt 0 {T}|le 0 {T}|ge 0 {T}|gt 0 {T}|inter 0 {T - 2} {T}",
     [str(T - 2), str(T - 2), "9223372036854775807", "9223372036854775807", "1"]),
]


def fixed():
    for prog, want in FIXED:
        rc, out = run("indexset", data=prog.replace("|", "\n").encode())
        got = out.decode().split("\n")[:-1]
        check(rc == 0 and got == want, f"{prog}: ours {got}, want {want}")


def main():
    fixed()
    seeds = range(int(os.environ.get("INDEXSET_SEEDS", "150")))
    progs = [program(seed) for seed in seeds]
    # One tool run for all programs keeps the run short; "mnew" resets slots.
    text = "\n".join("\n".join(p[0]) for p in progs) + "\n"
    rc, out = run("indexset", data=text.encode())
    check(rc == 0, "indexset tool ran")
    answers = out.decode().split("\n")
    pos = 0
    for seed, (_, expect) in zip(seeds, progs):
        got = answers[pos:pos + len(expect)]
        pos += len(expect)
        # Every answer of a program must follow one and the same reading.
        readings = [v for v in range(len(expect[0][1]))
                    if all(g in ok[v] for g, (_, ok) in zip(got, expect))]
        if readings or len(got) != len(expect):
            check(len(got) == len(expect), f"seed {seed}: answers")
            continue
        bad = [(what, g, ok[0]) for g, (what, ok) in zip(got, expect) if g not in ok[0]]
        for what, g, ok in bad[:3]:
            check(False, f"seed {seed}: {what}: ours {g!r}, model {sorted(ok)}")
    check(pos == len(answers) - 1, "answer count")
    finish()


main()
