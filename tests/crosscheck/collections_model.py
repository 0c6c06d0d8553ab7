"""A plain model of the foundation's growable storage, data objects, arrays,
dictionaries and sets, written from their descriptions alone.

Objects are ZNumber ints (value, identity). The ints 0 to 9 are shared, so
their identity is the first pool slot made with the value; every other number
is its own object. Strings (kind "s") appear only as values and elements that
are described, never hashed."""

M64 = (1 << 64) - 1
NOT_FOUND = 0x7FFFFFFFFFFFFFFF


class Obj:
    def __init__(self, value, ident, kind="n"):
        self.value, self.ident, self.kind = value, ident, kind

    def eq(self, other):
        return other is not None and self.kind == other.kind and self.value == other.value

    def hash(self):
        assert self.kind in "nb"
        return self.value & M64

    def desc(self):
        if self.kind == "b":
            return "true" if self.value else "false"
        return str(self.value)

    def fmt(self):
        return f"{'s:' if self.kind == 's' else ''}{self.value}@{self.ident}"


def fmt(o):
    return "null" if o is None else o.fmt()


# ---------------------------------------------------------------- storage

def pow2_at_least(n):
    p = 8
    while p < n:
        p *= 2
    return p


class Storage:
    """A vector of bytes; None marks an element whose value is unspecified."""

    def __init__(self, flags=0):
        self.items, self.cap, self.flags = [], 0, flags

    def resize(self, n):
        if self.cap is None:
            pass
        elif self.flags & 1:
            p = pow2_at_least(n)
            if self.cap < n or (not self.flags & 2 and p < self.cap // 2):
                self.cap = p
        else:
            self.cap = n
        self.items = self.items[:n] + [None] * max(0, n - len(self.items))

    def insert(self, i, e):
        self.resize(len(self.items) + 1)
        self.items[i + 1:] = self.items[i:-1]
        self.items[i] = e

    def remove(self, i):
        del self.items[i]
        self.items.append(None)
        self.resize(len(self.items) - 1)

    def append_room(self, k):
        """Before an append of k: when the bytes fit in a capacity the resize
        rule would shrink, one reading keeps the capacity."""
        n = len(self.items) + k
        if (self.cap is not None and self.flags & 1 and n <= self.cap and
                not self.flags & 2 and pow2_at_least(n) < self.cap // 2):
            self.cap = None

    def replace(self, o, r, src, k):
        """src is a list of k elements, or None for no source: the k new
        elements then hold unspecified values."""
        old = list(self.items)
        mid = list(src) if src is not None else [None] * k
        if k < r or k != r:
            self.resize(len(old) + k - r)
        self.items = old[:o] + mid + old[o + r:]

    def reserve(self, n):
        if self.cap is not None and self.cap < n:
            self.cap = n

    def copy(self):
        c = Storage(self.flags)
        c.items, c.cap = list(self.items), len(self.items)
        return c

    def state(self):
        return f"cap={self.cap} len={len(self.items)} flags={self.flags} {hexmask(self.items)}"


def hexmask(items):
    return "".join("??" if b is None else f"{b:02x}" for b in items)


# ---------------------------------------------------------------- data

def data_hash(b):
    if not b:
        return 0
    h = len(b)
    for i in range(min(len(b) // 8, 16)):
        h ^= int.from_bytes(bytes(b[8 * i:8 * i + 8]), "little")
    return h


def data_desc(b):
    if not b:
        return "<data: >"
    if len(b) > 63:
        return f"<data: huge amount ({len(b)}) of uninteresting bytes>"
    return "<data: " + "".join(f"{x:02X}" for x in b) + ">"


def range_of_bytes(data, needle, options, loc, length):
    n, size = len(needle), len(data)
    if not (loc + length <= size and size - loc >= n and length >= n):
        return (NOT_FOUND, 0)
    if options & 2:
        if list(data[loc:loc + n]) == list(needle):
            return (0, n)
        if list(data[loc + length - n:loc + length]) == list(needle):
            return (length - n, n)
        return (NOT_FOUND, 0)
    for s in range(loc, loc + length - n + 1):
        if list(data[s:s + n]) == list(needle):
            return (s, n)
    return (NOT_FOUND, 0)


# ---------------------------------------------------------------- arrays

class Array:
    def __init__(self, items=(), mutable=True):
        self.items, self.mutable = list(items), mutable
        self.enums = []

    def detach(self):
        for e in self.enums:
            e.array, e.registered = Array(self.items, False), False
        self.enums = []

    def eq(self, other):
        return (len(self.items) == len(other.items) and
                all(a.eq(b) for a, b in zip(self.items, other.items)))

    def hash(self):
        n = min(len(self.items), 5)
        h = n
        for o in self.items[:n]:
            h ^= o.hash()
        return h

    def desc(self):
        return "[" + ", ".join(o.desc() for o in self.items) + "]"

    def join(self, sep):
        return sep.join(o.desc() for o in self.items)

    def index_of(self, o):
        for i, e in enumerate(self.items):
            if e.eq(o):
                return i
        return NOT_FOUND

    def index_in_range(self, o, loc, length):
        if length == 0 or loc + length > M64:
            return NOT_FOUND
        for i in range(loc, loc + length):
            if self.items[i].eq(o):
                return i
        return NOT_FOUND

    def remove_object(self, o):
        self.items = [e for e in self.items if not e.eq(o)]


class ArrayEnum:
    def __init__(self, array, register=True):
        self.array, self.index = array, 0
        self.registered = array.mutable and register
        if self.registered:
            array.enums.append(self)

    def next(self):
        if self.index < len(self.array.items):
            self.index += 1
            return self.array.items[self.index - 1]
        return None

    def drop(self):
        if self.registered:
            self.array.enums.remove(self)


# ---------------------------------------------------------------- hash tables

class Table:
    """The chained table shared by dictionaries (entries [key, value]) and
    sets (entries [member, None])."""

    def __init__(self):
        self.buckets = [[] for _ in range(8)]
        self.count = 0

    def find(self, key):
        h = key.hash()
        for node in self.buckets[h % len(self.buckets)]:
            if node[0] == h and node[1].eq(key):
                return node
        return None

    def put(self, key, value, replace_key):
        node = self.find(key)
        if node:
            if replace_key:
                node[1] = key
            else:
                node[2] = value
        else:
            h = key.hash()
            self.buckets[h % len(self.buckets)].append([h, key, value])
            self.count += 1
        n = len(self.buckets)
        if n * 75 // 100 < self.count:
            new = [[] for _ in range(2 * n)]
            for chain in self.buckets:
                for node in chain:
                    new[node[0] % (2 * n)].insert(0, node)
            self.buckets = new

    def remove(self, key):
        node = self.find(key)
        if node:
            self.buckets[node[0] % len(self.buckets)].remove(node)
            self.count -= 1

    def clear(self):
        self.__init__()

    def nodes(self):
        return [node for chain in self.buckets for node in chain]


def pick(nodes, n, smallest):
    """The first n nodes walked, or (the second reading, equal for equal
    tables) those whose hash is at most the n-th smallest."""
    if not smallest:
        return nodes[:n]
    hashes = sorted(x[0] for x in nodes)
    cut = hashes[min(n, len(hashes)) - 1] if hashes else 0
    return [x for x in nodes if x[0] <= cut]


class Dict:
    def __init__(self, mutable=True):
        self.t, self.mutable = Table(), mutable

    def set(self, v, k):
        self.t.put(k, v, False)

    def get(self, k):
        node = self.t.find(k)
        return node[2] if node else None

    def keys(self):
        return [n[1] for n in self.t.nodes()]

    def values(self):
        return [n[2] for n in self.t.nodes()]

    def copy(self, mutable):
        d = Dict(mutable)
        for n in self.t.nodes():
            d.set(n[2], n[1])
        return d

    def eq(self, other):
        if self.t.count != other.t.count:
            return False
        for n in self.t.nodes():
            ov = other.get(n[1])
            if ov is None or not n[2].eq(ov):
                return False
        return True

    def hash(self, smallest=False):
        h = self.t.count
        for n in pick(self.t.nodes(), 5, smallest):
            h ^= n[1].hash() ^ n[2].hash()
        return h

    def desc(self):
        return "{\n" + ", \n".join(f"  {n[1].desc()}: {n[2].desc()}" for n in self.t.nodes()) + "}\n"


class Set:
    def __init__(self, mutable=True):
        self.t, self.mutable = Table(), mutable

    def add(self, o):
        self.t.put(o, None, True)

    def member(self, o):
        node = self.t.find(o)
        return node[1] if node else None

    def all(self):
        return [n[1] for n in self.t.nodes()]

    def copy(self, mutable):
        s = Set(mutable)
        for m in self.all():
            s.add(m)
        return s

    def eq(self, other):
        if self.t.count != other.t.count:
            return False
        for m in self.all():
            om = other.member(m)
            if om is None or not m.eq(om):
                return False
        return True

    def hash(self, smallest=False):
        h = 0
        for n in pick(self.t.nodes(), 10, smallest):
            h ^= n[1].hash()
        return h

    def desc(self):
        return "{s: " + "".join(m.desc() + " " for m in self.all()) + "}"


class TableEnum:
    """Walks a snapshot of the table's order; the table must not change."""

    def __init__(self, items):
        self.items, self.i = list(items), 0

    def next(self):
        if self.i < len(self.items):
            self.i += 1
            return self.items[self.i - 1]
        return None


# ---------------------------------------------------------------- ring buffer

class Ring:
    def __init__(self, size=0):
        self.cap, self.store = size, ([0] * size if size else None)
        self.r = self.used = 0

    def reserve(self, n):
        p = pow2_at_least(n)
        if self.store is not None and p < self.used:
            return
        content = self.peek()
        self.store = content + [0] * (p - len(content))
        self.cap, self.r = p, 0

    def peek(self):
        return [self.store[(self.r + i) % self.cap] for i in range(self.used)]

    def write(self, data):
        if self.cap - self.used < len(data):
            self.reserve(self.used + len(data))
        for b in data:
            self.store[(self.r + self.used) % self.cap] = b
            self.used += 1

    def consume(self, n):
        out = self.peek()[:n]
        self.r, self.used = (self.r + n) % self.cap if self.cap else 0, self.used - n
        return out

    def cws(self):
        w = (self.r + self.used) % self.cap if self.cap else 0
        return min(self.cap + w - self.used, self.cap) - w

    def state(self):
        crs = min(self.r + self.used, self.cap) - self.r
        return f"cap={self.cap} used={self.used} r={self.r} crs={crs} cws={self.cws()} " + \
            hexmask(self.peek())


# ---------------------------------------------------------------- the machine

def other_obj(kind, value):
    """A number or bool made by a factory outside the pool."""
    return Obj(value, "*", kind)


class Machine:
    """Runs one program line on the model and answers the expected output
    line. Elements of vectors print as hex of their width; "??" is any byte."""

    def __init__(self):
        self.pool, self.first = [], {}
        self.a, self.d, self.s, self.v, self.m, self.r, self.e = ({} for _ in range(7))

    def obj(self, tok):
        return None if tok == "-" else self.pool[int(tok)]

    def run(self, line):
        w = line.split(" ")
        op, args = w[0], w[1:]
        fn = getattr(self, "op_" + op[0])
        out = fn(op, args)
        return "." if out is None else out

    # objects
    def op_n(self, op, a):
        if op == "new":
            v = int(a[0])
            ident = len(self.pool)
            if 0 <= v <= 9:
                ident = self.first.setdefault(v, ident)
            self.pool.append(Obj(v, ident))
        else:  # news TEXT
            self.pool.append(Obj(a[0], len(self.pool), "s"))

    # arrays
    def op_a(self, op, a):
        k = int(a[0]) if a else 0
        A = self.a.get(k)
        o = lambda i: self.obj(a[i])  # noqa: E731
        if op == "anew":
            self.a[k] = Array()
        elif op == "aempty":
            self.a[k] = Array(mutable=False)
        elif op == "aimm":
            self.a[k] = Array(self.a[int(a[1])].items, False)
        elif op == "amwith":
            self.a[k] = Array(self.a[int(a[1])].items, True)
        elif op == "aobjs":
            self.a[k] = Array([self.obj(t) for t in a[1:]], False)
        elif op in ("acopy", "amcopy"):
            mut = op == "amcopy"
            self.a[k] = Array(self.a[int(a[1])].items, mut)
            return "ZMutableArray" if mut else "ZArray"
        elif op == "aadd":
            A.items.append(o(1))
        elif op == "aaddarr":
            if a[1] != "-":
                A.items += list(self.a[int(a[1])].items)
        elif op == "ains":
            A.detach()
            A.items.insert(int(a[1]), o(2))
        elif op == "armat":
            del A.items[int(a[1])]
        elif op == "armobj":
            A.remove_object(o(1))
        elif op == "armall":
            A.items = []
        elif op == "armfirst":
            del A.items[0]
        elif op == "armlast":
            del A.items[-1]
        elif op == "armrange":
            loc, n = int(a[1]), int(a[2])
            del A.items[loc:loc + n]
        elif op == "arepl":
            A.items[int(a[1])] = o(2)
        elif op == "axchg":
            i, j = int(a[1]), int(a[2])
            A.items[i], A.items[j] = A.items[j], A.items[i]
        elif op == "afilter":
            m, r = int(a[1]), int(a[2])
            A.items = [x for x in A.items if keeps(x, m, r)]
        elif op == "aallpass":
            m, r = int(a[1]), int(a[2])
            return str(int(all(keeps(x, m, r) for x in A.items)))
        elif op == "adump":
            return "(" + " ".join(x.fmt() for x in A.items) + ")"
        elif op == "acount":
            return str(len(A.items))
        elif op == "aat":
            return A.items[int(a[1])].fmt()
        elif op == "afirst":
            return A.items[0].fmt()
        elif op == "alast":
            return A.items[-1].fmt()
        elif op == "aidx":
            return str(A.index_of(o(1)))
        elif op == "aidxr":
            return str(A.index_in_range(o(1), int(a[2]), int(a[3])))
        elif op == "ahas":
            return str(int(A.index_of(o(1)) != NOT_FOUND))
        elif op == "adesc":
            return A.desc()
        elif op == "ajoin":
            return A.join(a[1])
        elif op == "ahash":
            return str(A.hash())
        elif op == "aeq":
            return str(int(a[1] != "-" and A.eq(self.a[int(a[1])])))
        elif op == "aenum":
            self.drop(int(a[1]))
            self.e[int(a[1])] = ArrayEnum(self.a[int(a[0])])
            return "ZMutableArrayEnumerator" if self.a[int(a[0])].mutable else "ZArrayEnumerator"
        elif op == "aiter":  # aiter E K: a stack iterator over K
            self.drop(int(a[1]))
            self.e[int(a[1])] = ArrayEnum(self.a[int(a[0])], False)
        else:
            raise ValueError(op)

    def drop(self, e):
        old = self.e.pop(e, None)
        if isinstance(old, ArrayEnum):
            old.drop()

    # enumerators: enext E, estr E (typed string step), edrop E
    def op_e(self, op, a):
        e = int(a[0])
        if op == "edrop":
            self.drop(e)
            return None
        x = self.e[e].next()
        if op == "estr":
            return x.fmt() if x is not None and x.kind == "s" else "null"
        return fmt(x)

    # dictionaries
    def op_d(self, op, a):
        k = int(a[0])
        D = self.d.get(k)
        o = lambda i: self.obj(a[i])  # noqa: E731
        if op == "dnew":
            self.d[k] = Dict()
        elif op in ("dcopy", "dmcopy"):
            self.d[k] = self.d[int(a[1])].copy(op == "dmcopy")
            return "ZMutableDictionary" if op == "dmcopy" else "ZDictionary"
        elif op == "done":
            self.d[k] = Dict(False)
            self.d[k].set(o(1), o(2))
        elif op == "dtwo":
            self.d[k] = Dict(False)
            self.d[k].set(o(1), o(2))
            self.d[k].set(o(3), o(4))
        elif op == "dwith":
            vals, keys = self.a[int(a[1])].items, self.a[int(a[2])].items
            self.d[k] = Dict(False)
            for i, key in enumerate(keys):
                self.d[k].set(vals[i], key)
        elif op == "dset":
            D.set(o(1), o(2))
        elif op == "dsetv":
            if a[1] == "-":
                D.t.remove(o(2))
            else:
                D.set(o(1), o(2))
        elif op == "dsetb":
            D.set(other_obj("b", int(a[1])), o(2))
        elif op == "dseti":
            D.set(other_obj("n", int(a[1])), o(2))
        elif op == "drm":
            D.t.remove(o(1))
        elif op == "drmall":
            D.t.clear()
        elif op == "dadd":
            for n in self.d[int(a[1])].t.nodes():
                D.set(n[2], n[1])
        elif op == "dget":
            return fmt(D.get(o(1)))
        elif op == "dcount":
            return str(D.t.count)
        elif op == "dbuckets":
            return str(len(D.t.buckets))
        elif op == "dkeys":
            return "(" + " ".join(x.fmt() for x in D.keys()) + ")"
        elif op == "dvals":
            return "(" + " ".join(x.fmt() for x in D.values()) + ")"
        elif op == "ddesc":
            return D.desc().replace("\n", "\\n")
        elif op == "dhash":
            return f"{D.hash()}|{D.hash(True)}"
        elif op == "deq":
            return str(int(a[1] != "-" and D.eq(self.d[int(a[1])])))
        elif op in ("dbool", "dint", "dlong", "dstr", "dnum"):
            v = D.get(o(1))
            num = v is not None and v.kind in "nb"
            if op == "dbool":
                return str(int(num and v.value != 0))
            if op in ("dint", "dlong"):
                return str(v.value if num else 0)
            want = "s" if op == "dstr" else "nb"
            return v.fmt() if v is not None and v.kind in want else "null"
        elif op in ("dkenum", "dvenum"):
            e = int(a[1])
            self.drop(e)
            self.e[e] = TableEnum(D.keys() if op == "dkenum" else D.values())
            return "ZDictionaryEnumerator"
        elif op == "ditkv":  # ditkv E K: key and value pairs
            e = int(a[1])
            self.drop(e)
            self.e[e] = TableEnum([f"{x[1].fmt()}={x[2].fmt()}" for x in D.t.nodes()])
        else:
            raise ValueError(op)

    def op_i(self, op, a):  # inext E: next key=value of a ditkv walk
        x = self.e[int(a[0])].next()
        return "null" if x is None else x

    # sets
    def op_s(self, op, a):
        k = int(a[0])
        S = self.s.get(k)
        o = lambda i: self.obj(a[i])  # noqa: E731
        if op == "snew":
            self.s[k] = Set()
        elif op == "sone":
            self.s[k] = Set(False)
            self.s[k].add(o(1))
        elif op == "sobjs":
            self.s[k] = Set(False)
            for t in a[1:]:
                self.s[k].add(self.obj(t))
        elif op in ("scopy", "smcopy"):
            self.s[k] = self.s[int(a[1])].copy(op == "smcopy")
            return "ZMutableSet" if op == "smcopy" else "ZSet"
        elif op == "sadd":
            S.add(o(1))
        elif op == "srm":
            S.t.remove(o(1))
        elif op == "srmall":
            S.t.clear()
        elif op == "sunion":
            if a[1] != "-":
                for m in self.s[int(a[1])].all():
                    S.add(m)
        elif op == "saddarr":
            if a[1] != "-":
                for m in list(self.a[int(a[1])].items):
                    S.add(m)
        elif op == "smember":
            return fmt(S.member(o(1)))
        elif op == "shas":
            return str(int(S.member(o(1)) is not None))
        elif op == "scount":
            return str(S.t.count)
        elif op == "sbuckets":
            return str(len(S.t.buckets))
        elif op == "sall":
            return "(" + " ".join(x.fmt() for x in S.all()) + ")"
        elif op == "sdesc":
            return S.desc()
        elif op == "shash":
            return f"{S.hash()}|{S.hash(True)}"
        elif op == "seq":
            return str(int(a[1] != "-" and S.eq(self.s[int(a[1])])))
        elif op == "senum":
            e = int(a[1])
            self.drop(e)
            self.e[e] = TableEnum(S.all())
        else:
            raise ValueError(op)

    # vectors: vnew K FLAGS WIDTH (1 byte storage, 4 ZU32Vector, 8 pointer words)
    def op_v(self, op, a):
        k = int(a[0])
        V = self.v.get(k)
        if op == "vnew":
            self.v[k] = Storage(int(a[1]))
            self.v[k].width = int(a[2])
        elif op == "vflags":
            V.flags = int(a[1])
        elif op == "vresize":
            V.resize(int(a[1]))
        elif op == "vins":
            V.insert(int(a[1]), int(a[2]))
        elif op == "vrm":
            V.remove(int(a[1]))
        elif op == "vrepl":
            o, r = int(a[1]), int(a[2])
            src = parse_elems(a[3], V.width)
            V.replace(o, r, src if isinstance(src, list) else None,
                      len(src) if isinstance(src, list) else src)
        elif op == "vres":
            V.reserve(int(a[1]))
        elif op == "vcopy":
            c = V.copy()
            c.width = V.width
            self.v[int(a[1])] = c
        elif op == "vstate":
            return (f"cap={V.cap} len={len(V.items)} flags={V.flags} " +
                    elems_hex(V.items, V.width))
        else:
            raise ValueError(op)

    # data
    def op_m(self, op, a):
        k = int(a[0])
        M = self.m.get(k)
        if op == "mnew":
            self.m[k] = mdata([], 0)
        elif op == "mcap":
            self.m[k] = mdata([], int(a[1]))
        elif op == "mlen":
            self.m[k] = mdata([0] * int(a[1]), None)
        elif op == "mbytes":
            self.m[k] = mdata(unhex(a[1]), None)
        elif op == "mconst":
            self.m[k] = mdata(unhex(a[1]), None, False)
        elif op in ("mcopy", "mmcopy"):
            src = self.m[int(a[1])]
            self.m[k] = mdata(list(src.items), None, op == "mmcopy")
            return "ZMutableData" if op == "mmcopy" else "ZConstData"
        elif op == "msub":
            src, loc, n = self.m[int(a[1])], int(a[2]), int(a[3])
            self.m[k] = mdata(src.items[loc:loc + n], None, False)
        elif op == "mflags":
            M.flags = int(a[1])
        elif op == "msetlen":
            M.resize(int(a[1]))
        elif op == "mappb":
            M.append_room(1)
            M.replace(len(M.items), 0, [int(a[1])], 1)
        elif op == "mapp":
            b = unhex(a[1])
            if b:
                M.append_room(len(b))
                M.replace(len(M.items), 0, b, len(b))
        elif op == "mappd":
            if a[1] != "-":
                b = list(self.m[int(a[1])].items)
                if b:
                    M.append_room(len(b))
                    M.replace(len(M.items), 0, b, len(b))
        elif op == "mrepl":
            src = parse_elems(a[3], 1)
            M.replace(int(a[1]), int(a[2]), src if isinstance(src, list) else None,
                      len(src) if isinstance(src, list) else src)
        elif op == "mreplself":
            soff, sn = int(a[3]), int(a[4])
            M.replace(int(a[1]), int(a[2]), M.items[soff:soff + sn], sn)
        elif op == "mrm":
            M.replace(int(a[1]), int(a[2]), None, 0)
        elif op == "mstate":
            cap = "-" if not M.mutable else "*" if M.cap is None else M.cap
            return f"cap={cap} len={len(M.items)} " + hexmask(M.items)
        elif op == "mget":
            n = int(a[1])
            got = M.items[:n]
            return hexmask(got + [0xEE] * (n - len(got)))
        elif op in ("mfind", "mfindd"):
            needle = unhex(a[1]) if op == "mfind" else self.m[int(a[1])].items
            loc, length = range_of_bytes(M.items, needle, int(a[2]), int(a[3]), int(a[4]))
            return f"{loc},{length}"
        elif op == "mhash":
            return str(data_hash(M.items))
        elif op == "mdesc":
            return data_desc(M.items)
        elif op == "mhex":
            return "".join(f"{x:02x}" for x in M.items)
        elif op == "meq":
            if a[1] == "-":
                return "0"
            return str(int(list(M.items) == list(self.m[int(a[1])].items)))
        else:
            raise ValueError(op)

    # ring buffers
    def op_r(self, op, a):
        k = int(a[0])
        R = self.r.get(k)
        if op == "rnew":
            self.r[k] = Ring()
        elif op == "rnewn":
            self.r[k] = Ring(int(a[1]))
        elif op == "rres":
            R.reserve(int(a[1]))
        elif op == "rwrite":
            R.write(unhex(a[1]))
        elif op == "rread":
            return hexmask(R.consume(int(a[1])))
        elif op == "rcons":
            R.consume(int(a[1]))
        elif op == "rput":
            b = unhex(a[1])
            assert len(b) <= R.cws()
            for x in b:
                R.store[(R.r + R.used) % R.cap] = x
                R.used += 1
        elif op == "rstate":
            return R.state()
        else:
            raise ValueError(op)


def keeps(x, m, r):
    """The tool's predicate: a number whose C remainder by m is not r."""
    return x.kind != "n" or c_mod(x.value, m) != r


def c_mod(v, m):
    return v - m * int(v / m) if v >= 0 else -((-v) % m)


def mdata(items, cap, mutable=True):
    """A data object; cap None where its capacity is not pinned down."""
    s = Storage(1)
    s.items, s.cap, s.mutable = list(items), cap, mutable
    return s


def unhex(t):
    return [] if t == "-" else list(bytes.fromhex(t))


def parse_elems(t, width):
    """HEX (elements of width bytes, big-endian text) or -N for no source."""
    if t.startswith("-"):
        return int(t[1:])
    return [int(t[i:i + 2 * width], 16) for i in range(0, len(t), 2 * width)]


def elems_hex(items, width):
    return "".join("??" * width if x is None else f"{x:0{2 * width}x}" for x in items)
