"""Growable vectors, data objects, arrays with their enumerators,
dictionaries, sets and ring buffers: generated programs with fixed seeds, run
through codec_tool collections and compared line by line with
collections_model.py (capacities, enumeration orders, identities of the
objects kept, descriptions, hashes and search answers included)."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collections_model import M64, Machine  # noqa: E402
from common import check, finish, run  # noqa: E402

TOP = M64
HUGE = [TOP, TOP - 1, 1 << 63, (1 << 63) - 1, 1 << 62]


def matches(want, got):
    """Exact, but "??" in the model's answer is any hex digit pair and an
    object made outside the pool ("@*") may carry any identity."""
    if got is None:
        return False
    if "??" not in want and "*" not in want:
        return want == got
    wt, gt = want.split(" "), got.split(" ")
    if len(wt) != len(gt):
        return False
    for a, b in zip(wt, gt):
        if a.endswith("*") and b.startswith(a[:-1]):
            continue
        if len(a) != len(b) or any(x != "?" and x != y for x, y in zip(a, b)):
            return False
    return True


class Gen:
    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.m = Machine()
        self.lines = []

    def emit(self, line):
        self.lines.append((line, self.m.run(line)))

    def hexs(self, n):
        return "".join(f"{self.rnd.randrange(256):02x}" for _ in range(n)) or "-"

    # ------------------------------------------------------------ objects
    def pool(self):
        r = self.rnd
        values = [0, 1, 5, 9, 10, 100, 100, 100, -1, -1, 8, 16, 24, 32, 64, 7, 15, 23,
                  2147483647, -2147483648, 1000, 1008, 1016, 12345]
        values += [r.randrange(-50, 200) for _ in range(12)]
        r.shuffle(values)
        for v in values:
            self.emit(f"new {v}")
        for t in ("alpha", "beta", "alpha"):
            self.emit(f"news {t}")
        self.nums = [i for i, o in enumerate(self.m.pool) if o.kind == "n"]
        self.strs = [i for i, o in enumerate(self.m.pool) if o.kind == "s"]

    def num(self):
        return self.rnd.choice(self.nums)

    def anyobj(self):
        return self.rnd.choice(self.nums + self.strs) if self.rnd.random() < 0.1 else self.num()

    # ------------------------------------------------------------ arrays
    def arrays(self, steps):
        r, m = self.rnd, self.m
        for k in range(3):
            self.emit(f"anew {k}")
        for _ in range(steps):
            k = r.randrange(3)
            A = m.a[k]
            n = len(A.items)
            c = r.randrange(40)
            if not A.mutable and c < 22:
                self.emit(f"anew {k}" if r.random() < 0.5 else f"amwith {k} {r.randrange(3)}")
                continue
            if c < 6:
                self.emit(f"aadd {k} {self.anyobj()}")
            elif c < 8:
                self.emit(f"ains {k} {r.randrange(n + 1)} {self.anyobj()}")
            elif c == 8:
                j = r.choice([k, r.randrange(3), "-"])
                if j != "-" and len(m.a[j].items) + n > 200:
                    j = "-"
                self.emit(f"aaddarr {k} {j}")
            elif c == 9 and n:
                self.emit(f"armat {k} {r.randrange(n)}")
            elif c == 10:
                x = r.choice(A.items).value if n and r.random() < 0.7 else None
                objs = [i for i in self.nums if m.pool[i].value == x] or [self.num()]
                self.emit(f"armobj {k} {r.choice(objs)}")
            elif c == 11 and r.random() < 0.2:
                self.emit(f"armall {k}")
            elif c == 12 and n:
                self.emit(f"armfirst {k}" if r.random() < 0.5 else f"armlast {k}")
            elif c == 13:
                loc = r.randrange(n + 1)
                self.emit(f"armrange {k} {loc} {r.randrange(n - loc + 1)}")
            elif c == 14 and n:
                self.emit(f"arepl {k} {r.randrange(n)} {self.anyobj()}")
            elif c == 15 and n:
                self.emit(f"axchg {k} {r.randrange(n)} {r.randrange(n)}")
            elif c == 16:
                self.emit(f"afilter {k} {r.choice([2, 3, 7])} {r.randrange(3)}")
            elif c in (17, 18):
                e = r.randrange(4)
                self.emit(r.choice([f"aenum {k} {e}", f"aiter {k} {e}"]))
            elif c in (19, 20, 21):
                e = r.randrange(4)
                if e in m.e:
                    self.emit(f"{r.choice(['enext', 'enext', 'estr'])} {e}")
            elif c == 22:
                self.emit(f"edrop {r.randrange(4)}")
            elif c == 23:
                j = r.randrange(3)
                self.emit(r.choice([f"acopy {j} {k}", f"amcopy {j} {k}", f"aimm {j} {k}"]))
            elif c == 24:
                objs = [self.num() for _ in range(r.randrange(6))]
                self.emit(f"aobjs {k} " + " ".join(map(str, objs)) if objs else f"aempty {k}")
            elif c == 25:
                self.emit(f"adump {k}")
            elif c == 26 and n:
                self.emit(r.choice([f"aat {k} {r.randrange(n)}", f"afirst {k}", f"alast {k}"]))
            elif c == 27:
                self.emit(f"aidx {k} {self.anyobj()}" if r.random() < 0.5
                          else f"ahas {k} {self.anyobj()}")
            elif c == 28:
                loc = r.randrange(n + 1)
                length = r.randrange(n - loc + 1)
                if r.random() < 0.2:
                    loc, length = r.choice([(loc, TOP), (TOP, 1), (TOP, TOP), (1, TOP - 1)])
                    if loc + length <= TOP and loc + length > n:
                        loc, length = 1, TOP
                self.emit(f"aidxr {k} {self.anyobj()} {loc} {length}")
            elif c == 29:
                self.emit(f"adesc {k}")
            elif c == 30:
                self.emit(f"ajoin {k} {r.choice([',', '--', 'x'])}")
            elif c == 31 and all(o.kind == "n" for o in A.items):
                self.emit(f"ahash {k}")
            elif c == 32:
                self.emit(f"aeq {k} {r.choice([0, 1, 2, '-'])}")
            elif c == 33:
                self.emit(f"aallpass {k} {r.choice([2, 3])} {r.randrange(3)}")
            elif c == 34:
                self.emit(f"acount {k}")
        for k in range(3):
            self.emit(f"adump {k}")
        for e in range(4):
            self.emit(f"edrop {e}")

    # ------------------------------------------------------------ tables
    def walk(self, start):
        """Creates an enumerator and walks it to the end and once more."""
        self.emit(start)
        e = int(start.split(" ")[2])
        for _ in range(len(self.m.e[e].items) + 2):
            self.emit(f"{'inext' if start.startswith('ditkv') else 'enext'} {e}")
        self.emit(f"edrop {e}")

    def dicts(self, steps):
        r, m = self.rnd, self.m
        for k in range(3):
            self.emit(f"dnew {k}")
        for _ in range(steps):
            k = r.randrange(3)
            D = m.d[k]
            c = r.randrange(30)
            if not D.mutable and c < 14:
                self.emit(f"dnew {k}" if r.random() < 0.3 else f"dmcopy {k} {r.randrange(3)}")
                continue
            if c < 7:
                self.emit(f"dset {k} {self.anyobj()} {self.num()}")
            elif c == 7:
                self.emit(f"dsetv {k} {r.choice([self.anyobj(), '-'])} {self.num()}")
            elif c == 8:
                self.emit(r.choice([f"dsetb {k} {r.randrange(2)} {self.num()}",
                                    f"dseti {k} {r.choice([3, 77, -5, 1 << 40])} {self.num()}"]))
            elif c in (9, 10):
                self.emit(f"drm {k} {self.num()}")
            elif c == 11 and r.random() < 0.3:
                self.emit(f"drmall {k}")
            elif c == 12:
                self.emit(f"dadd {k} {r.randrange(3)}")
            elif c == 14:
                j = r.randrange(3)
                self.emit(r.choice([f"dcopy {j} {k}", f"dmcopy {j} {k}"]))
            elif c == 15:
                j = r.randrange(3)
                self.emit(r.choice([f"done {j} {self.anyobj()} {self.num()}",
                                    f"dtwo {j} {self.anyobj()} {self.num()} "
                                    f"{self.anyobj()} {self.num()}"]))
            elif c == 16:
                self.emit(f"dget {k} {self.num()}")
            elif c == 17:
                self.emit(f"dkeys {k}" if r.random() < 0.5 else f"dvals {k}")
            elif c == 18:
                self.emit(f"ddesc {k}")
            elif c == 19 and all(n[2].kind != "s" for n in D.t.nodes()):
                self.emit(f"dhash {k}")
            elif c == 20:
                self.emit(f"deq {k} {r.choice([0, 1, 2, '-'])}")
            elif c == 21:
                self.emit(f"{r.choice(['dbool', 'dint', 'dlong', 'dstr', 'dnum'])} {k} "
                          f"{self.num()}")
            elif c == 22:
                self.walk(f"{r.choice(['dkenum', 'dvenum', 'ditkv'])} {k} {r.randrange(4)}")
            elif c == 23:
                self.emit(f"dbuckets {k}")
            elif c == 24:
                self.emit(f"dcount {k}")
            elif c == 25:
                # Values and keys from two arrays.
                keys = [self.num() for _ in range(r.randrange(6))]
                vals = [self.anyobj() for _ in range(len(keys) + r.randrange(2))]
                self.emit("aobjs 0 " + " ".join(map(str, vals)) if vals else "aempty 0")
                self.emit("aobjs 1 " + " ".join(map(str, keys)) if keys else "aempty 1")
                self.emit(f"dwith {k} 0 1")
        for k in range(3):
            self.emit(f"dkeys {k}")
            self.emit(f"dvals {k}")

    def sets(self, steps):
        r, m = self.rnd, self.m
        for k in range(3):
            self.emit(f"snew {k}")
        for _ in range(steps):
            k = r.randrange(3)
            S = m.s[k]
            c = r.randrange(22)
            if not S.mutable and c < 8:
                self.emit(f"snew {k}" if r.random() < 0.3 else f"smcopy {k} {r.randrange(3)}")
                continue
            if c < 4:
                self.emit(f"sadd {k} {self.num()}")
            elif c == 4:
                self.emit(f"srm {k} {self.num()}")
            elif c == 5 and r.random() < 0.3:
                self.emit(f"srmall {k}")
            elif c == 6:
                self.emit(f"sunion {k} {r.choice([0, 1, 2, '-'])}")
            elif c == 7:
                objs = [self.num() for _ in range(r.randrange(8))]
                self.emit("aobjs 0 " + " ".join(map(str, objs)) if objs else "aempty 0")
                self.emit(f"saddarr {k} {r.choice([0, '-'])}")
            elif c == 8:
                j = r.randrange(3)
                self.emit(r.choice([f"scopy {j} {k}", f"smcopy {j} {k}",
                                    f"sone {j} {self.num()}",
                                    f"sobjs {j} " + " ".join(str(self.num())
                                                            for _ in range(r.randrange(1, 9)))]))
            elif c in (9, 10):
                self.emit(f"smember {k} {self.num()}")
            elif c == 11:
                self.emit(f"shas {k} {self.num()}")
            elif c == 12:
                self.emit(f"sall {k}")
            elif c == 13:
                self.emit(f"sdesc {k}")
            elif c == 14:
                self.emit(f"shash {k}")
            elif c == 15:
                self.emit(f"seq {k} {r.choice([0, 1, 2, '-'])}")
            elif c == 16:
                self.walk(f"senum {k} {r.randrange(4)}")
            elif c == 17:
                self.emit(f"sbuckets {k}")
            elif c == 18:
                self.emit(f"scount {k}")
        for k in range(3):
            self.emit(f"sall {k}")

    # ------------------------------------------------------------ vectors
    def vectors(self, steps):
        r, m = self.rnd, self.m
        for k in range(3):
            self.emit(f"vnew {k} {r.choice([0, 1, 1, 3])} {r.choice([1, 1, 4, 8])}")
        for _ in range(steps):
            k = r.randrange(3)
            V = m.v[k]
            n, w = len(V.items), V.width
            c = r.randrange(14)
            big = r.choice([0, 1, 7, 8, 9, 15, 16, 17, 33, 64, 65, 129, 300])
            if c == 0:
                self.emit(f"vresize {k} {r.choice([big, max(0, n - 1), n + 1, n // 2, n // 4])}")
            elif c in (1, 2):
                self.emit(f"vins {k} {r.choice([0, n, r.randrange(n + 1)])} "
                          f"{r.randrange(1 << (8 * w))}")
            elif c == 3 and n:
                self.emit(f"vrm {k} {r.choice([0, n - 1, r.randrange(n)])}")
            elif c in (4, 5, 6):
                o = r.choice([0, n, r.randrange(n + 1)])
                rm = r.randrange(n - o + 1)
                cnt = r.choice([0, 1, 2, 3, rm, rm + 1, max(0, rm - 1), r.randrange(40)])
                src = f"-{cnt}" if r.random() < 0.2 else (self.hexs(cnt * w) if cnt else "")
                self.emit(f"vrepl {k} {o} {rm} {src or '-0'}")
            elif c == 7 and w == 1:
                self.emit(f"vres {k} {big}")
            elif c == 8:
                self.emit(f"vflags {k} {r.randrange(4)}")
            elif c == 9 and w == 1:
                self.emit(f"vcopy {k} {r.randrange(3)}")
            else:
                self.emit(f"vstate {k}")
        for k in range(3):
            self.emit(f"vstate {k}")

    # ------------------------------------------------------------ data
    def datas(self, steps):
        r, m = self.rnd, self.m
        for k in range(3):
            self.emit(f"mnew {k}")
        for _ in range(steps):
            k = r.randrange(3)
            M = m.m[k]
            n = len(M.items)
            c = r.randrange(30)
            if not M.mutable and c < 12:
                self.emit(f"mmcopy {k} {r.randrange(3)}")
                continue
            if c == 0:
                self.emit(f"msetlen {k} {r.choice([0, n + 1, max(0, n - 3), 70, 8, 17])}")
            elif c == 1:
                self.emit(f"mappb {k} {r.randrange(256)}")
            elif c in (2, 3):
                self.emit(f"mapp {k} {self.hexs(r.choice([0, 1, 2, 3, 9, 20]))}")
            elif c == 4:
                self.emit(f"mappd {k} {r.choice([k, k, 0, 1, 2, '-'])}")
            elif c in (5, 6):
                o = r.randrange(n + 1)
                rm = r.randrange(n - o + 1)
                cnt = r.choice([0, 1, 3, rm, rm + 2, 30])
                src = f"-{cnt}" if r.random() < 0.15 else (self.hexs(cnt) if cnt else "-0")
                self.emit(f"mrepl {k} {o} {rm} {src}")
            elif c == 7 and n:
                o = r.randrange(n + 1)
                rm = r.randrange(n - o + 1)
                so = r.randrange(n)
                self.emit(f"mreplself {k} {o} {rm} {so} {r.randrange(n - so + 1)}")
            elif c == 8:
                o = r.randrange(n + 1)
                self.emit(f"mrm {k} {o} {r.randrange(n - o + 1)}")
            elif c == 9:
                self.emit(f"mflags {k} {r.choice([1, 3])}")
            elif c == 12:
                j = r.randrange(3)
                kind = r.randrange(6)
                self.emit([f"mcopy {j} {k}", f"mmcopy {j} {k}", f"mlen {j} {r.randrange(20)}",
                           f"mbytes {j} {self.hexs(r.randrange(12))}",
                           f"mconst {j} {self.hexs(r.randrange(70))}",
                           f"mcap {j} {r.choice([0, 5, 100])}"][kind])
            elif c == 13:
                loc = r.randrange(n + 1)
                self.emit(f"msub {r.randrange(3)} {k} {loc} {r.randrange(n - loc + 1)}")
            elif c in (14, 15, 16, 17):
                self.find(k, M.items)
            elif c == 18:
                self.emit(f"mget {k} {r.choice([0, 1, n, n + 3, max(0, n - 1)])}")
            elif c == 19:
                self.emit(f"mhash {k}")
            elif c == 20:
                self.emit(f"mdesc {k}")
            elif c == 21:
                self.emit(f"mhex {k}")
            elif c == 22:
                self.emit(f"meq {k} {r.choice([0, 1, 2, '-'])}")
            else:
                self.emit(f"mstate {k}")
            self.fill(k)
        for k in range(3):
            self.emit(f"mstate {k}")

    def fill(self, k):
        """Gives the bytes a new length or a replace left unspecified values
        (after showing them as unspecified)."""
        items = self.m.m[k].items
        holes = [i for i, b in enumerate(items) if b is None]
        if holes:
            self.emit(f"mstate {k}")
            lo, hi = holes[0], holes[-1] + 1
            self.emit(f"mrepl {k} {lo} {hi - lo} {self.hexs(hi - lo)}")

    def find(self, k, items):
        r = self.rnd
        n = len(items)
        if items and r.random() < 0.7:
            s = r.randrange(n)
            needle = bytes(items[s:s + r.choice([0, 1, 2, 3, 5])]).hex() or "-"
        else:
            needle = self.hexs(r.choice([0, 1, 2]))
        loc = r.randrange(n + 2)
        length = r.randrange(max(1, n - loc + 2))
        if r.random() < 0.15:
            loc, length = r.choice([(r.choice(HUGE), r.choice(HUGE)), (1, TOP), (TOP, 2),
                                    (max(n, 1), TOP - max(n, 1) + 1), (2, TOP - 1)])
        opts = r.choice([0, 0, 2, 2, 1, 3, 0x100])
        if r.random() < 0.3:
            j = r.randrange(3)
            self.emit(f"mfindd {k} {j} {opts} {loc} {length}")
        else:
            self.emit(f"mfind {k} {needle} {opts} {loc} {length}")

    # ------------------------------------------------------------ rings
    def rings(self, steps):
        r, m = self.rnd, self.m
        for k in range(2):
            self.emit(f"rnew {k}" if r.random() < 0.5 else f"rnewn {k} {r.choice([0, 5, 16])}")
        for _ in range(steps):
            k = r.randrange(2)
            R = m.r[k]
            c = r.randrange(10)
            if c in (0, 1, 2):
                self.emit(f"rwrite {k} {self.hexs(r.choice([0, 1, 3, 7, 10, 20, 40]))}")
            elif c in (3, 4) and R.used:
                self.emit(f"rread {k} {r.randrange(R.used + 1)}")
            elif c == 5 and R.used:
                self.emit(f"rcons {k} {r.randrange(R.used + 1)}")
            elif c == 6 and R.cap:
                self.emit(f"rput {k} {self.hexs(r.randrange(R.cws() + 1))}")
            elif c == 7:
                self.emit(f"rres {k} {r.choice([0, 4, 9, 16, 33, R.used, R.used + 1])}")
            else:
                self.emit(f"rstate {k}")
        for k in range(2):
            self.emit(f"rstate {k}")


def fixed():
    """The worked examples, as (line, answer) pairs over one machine."""
    g = Gen(0)
    prog = [
        "vnew 0 1 1", "vresize 0 1", "vstate 0", "vresize 0 9", "vresize 0 0", "vstate 0",
        "vnew 1 1 1", "vresize 1 64", "vresize 1 17", "vstate 1", "vresize 1 16", "vstate 1",
        "vnew 2 1 1", "vres 2 1000", "vresize 2 10", "vstate 2",
        "vnew 2 0 1", "vrepl 2 0 0 616263646566", "vrepl 2 1 2 58595a", "vstate 2",
        "vnew 2 1 1", "vrepl 2 0 0 616263646566", "vrepl 2 1 3 51", "vstate 2",
        "vnew 2 3 1", "vresize 2 5", "vcopy 2 1", "vstate 1",
        "mbytes 0 0aff", "mdesc 0", "mlen 1 64", "mdesc 1", "mnew 2", "meq 1 2",
        "mconst 2 -", "mnew 1", "meq 1 2", "mlen 1 7", "mhash 1",
        "mbytes 0 0001020304", "mfind 0 0102 2 1 3", "mfind 0 0304 2 1 4",
        "rnew 0", "rwrite 0 00010203040506070809", "rstate 0",
        # A reserve to exactly the content's size re-lays the ring from 0.
        "rnew 1", "rwrite 1 000102030405060708090a0b0c0d0e0f", "rread 1 3",
        "rwrite 1 101112", "rres 1 16", "rstate 1", "rres 1 4", "rstate 1",
    ]
    for line in prog:
        g.emit(line)
    want = {
        "vstate 0": ["cap=8 len=1 flags=1 ??", "cap=16 len=0 flags=1 "],
        "vstate 1": ["cap=64 len=17 flags=1", "cap=16 len=16 flags=1", "cap=5 len=5 flags=3"],
        "vstate 2": ["cap=16 len=10 flags=1", "cap=7 len=7 flags=0 6158595a646566",
                     "cap=8 len=4 flags=1 61516566"],
        "mdesc 0": ["<data: 0AFF>"],
        "mdesc 1": ["<data: huge amount (64) of uninteresting bytes>"],
        "mhash 1": ["7"],
        "mfind 0 0102 2 1 3": ["0,2"],
        "mfind 0 0304 2 1 4": ["2,2"],
        "rstate 1": ["cap=16 used=16 r=0 crs=16 cws=0 030405060708090a0b0c0d0e0f101112"] * 2,
    }
    for line, ans in g.lines:
        for w in want.get(line, []):
            if not ans.startswith(w):
                check(False, f"model disagrees with the worked example {line}: {ans} vs {w}")
            want[line] = want[line][1:]
            break
    return g.lines


def main():
    batches = [fixed()]
    for seed in range(int(os.environ.get("XC_SEEDS", 20))):
        g = Gen(seed)
        g.pool()
        g.arrays(120)
        g.dicts(90)
        g.sets(70)
        g.vectors(80)
        g.datas(90)
        g.rings(60)
        batches.append(g.lines)
    for b, lines in enumerate(batches):
        rc, out = run("collections", data=("\n".join(x[0] for x in lines) + "\n").encode())
        check(rc == 0, f"program {b} ran (exit {rc})")
        got = out.decode(errors="replace").split("\n")
        bad = 0
        for i, (line, want) in enumerate(lines):
            g = got[i] if i < len(got) else None
            if not any(matches(x, g) for x in want.split("|")):
                bad += 1
                if bad <= 6:
                    check(False, f"program {b} line {i}: {line!r}: ours {g!r}, model {want!r}")
        check(bad == 0, f"program {b}: {bad} lines differ")
    finish()


main()
