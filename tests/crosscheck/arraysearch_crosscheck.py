"""Array binary search, range search, sortedness and sorting with fixed seeds,
through codec_tool array-ops, compared with arraysearch_model.py."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from arraysearch_model import (FIRST, INSERT, LAST, NOT_FOUND, find_in_range,  # noqa: E402
                               is_sorted, quicksort, sorted_search)
from common import check, finish, run  # noqa: E402

TOP = (1 << 64) - 1


def comparator(mult):
    return lambda a, b: (a // 1000 - b // 1000) * mult


def cases(seed):
    """(line, acceptable answers, description) list."""
    rnd = random.Random(seed)
    out = []
    for _ in range(120):
        n = rnd.choice([0, 1, 2, 3, 5, 8, 13, rnd.randrange(40)])
        keys = sorted(rnd.randrange(rnd.choice([3, 10, 100])) for _ in range(n))
        a = [k * 1000 + i for i, k in enumerate(keys)]
        text = " ".join(map(str, a))
        mult = rnd.choice([1, 1, 7, 1 << 40])
        cmp = comparator(mult)
        loc = rnd.randrange(n + 1)
        length = rnd.randrange(n - loc + 1)
        x = rnd.choice([rnd.randrange(-2, 102), keys[rnd.randrange(n)] if n else 0]) * 1000
        opts = rnd.choice([0, FIRST, LAST, INSERT, FIRST | INSERT, LAST | INSERT,
                           FIRST | LAST, 0x1, 0xFF, 0x800])
        out.append((f"search {mult} {opts} {loc} {length} {x} : {text}",
                    {str(sorted_search(a, x, loc, length, opts, cmp))}))
        # Equality search: an element's own value, a missing one, huge ranges.
        y = rnd.choice(a) if a and rnd.random() < 0.7 else 99999
        if rnd.random() < 0.1 and n:
            loc, length = rnd.choice([(1, TOP), (TOP, 1), (TOP, TOP)])
        out.append((f"find {loc} {length} {y} : {text}",
                    {str(find_in_range(a, y, loc, length))}))
        b = list(a)
        rnd.shuffle(b)
        if rnd.random() < 0.5:
            b = a if rnd.random() < 0.5 else sorted(b, key=lambda v: v // 1000)
        btext = " ".join(map(str, b))
        out.append((f"sorted {mult} : {btext}", {str(int(is_sorted(b, cmp)))}))
        # The described quicksort's exact order, or any order by key (equal
        # elements are not kept in order either way).
        exact = " ".join(map(str, quicksort(list(b), cmp)))
        keyed = sorted(b, key=lambda v: v // 1000)
        op = rnd.choice([f"sort {mult}", "sortf"])
        out.append((f"{op} : {btext}", ("sort", exact, keyed)))
    return out


def main():
    fixed = [  # the worked examples
        ("search 1 1024 0 3 4000 : 1000 3001 5002", "2"),
        ("search 1 1024 0 3 0 : 1000 3001 5002", "0"),
        ("search 1 1024 0 3 7000 : 1000 3001 5002", "3"),
        ("search 1 1024 0 3 3000 : 1000 3001 5002", "2"),
        ("search 1 256 0 4 2000 : 2000 2001 2002 3003", "0"),
        ("find 0 0 1000 : 1000 2001", str(NOT_FOUND)),
    ]
    all_cases = [(line, {want}) for line, want in fixed]
    for seed in range(40):
        all_cases += cases(seed)
    rc, out = run("array-ops", data=("\n".join(c[0] for c in all_cases) + "\n").encode())
    check(rc == 0, "array-ops tool ran")
    got = out.decode().split("\n")
    exact = 0
    for k, (line, ok) in enumerate(all_cases):
        g = got[k] if k < len(got) else None
        if isinstance(ok, tuple):
            vals = list(map(int, g.split())) if g else []
            good = vals == [] if not ok[2] else (
                sorted(vals) == sorted(ok[2]) and
                [v // 1000 for v in vals] == [v // 1000 for v in ok[2]])
            exact += g == ok[1]
            check(good, f"{line[:80]}: ours {g}, sorted {ok[2]}")
        else:
            check(g in ok, f"{line[:120]}: ours {g!r}, model {sorted(ok)}")
    print(f"sorts in the described quicksort's exact order: {exact}")
    finish()


main()
