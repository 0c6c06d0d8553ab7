"""A model of the index set: sorted unsigned 64-bit ranges as stored."""

NOT_FOUND = 0x7FFFFFFFFFFFFFFF
MASK = (1 << 64) - 1


class IndexSet:
    """keep_empty: whether removing a span keeps the empty ranges inside it
    (the text leaves it open)."""

    def __init__(self, ranges=None, keep_empty=False):
        # Stored ranges as [location, length]; a constructor's empty set is {0, 0}.
        self.r = [list(x) for x in ranges] if ranges is not None else [[0, 0]]
        self.keep_empty = keep_empty

    def copy(self, keep_empty=None):
        return IndexSet(self.r, self.keep_empty if keep_empty is None else keep_empty)

    def full(self):
        return [(a, n) for a, n in self.r if n]

    # queries
    def count(self):
        return sum(n for _, n in self.r)

    # Read literally, an empty first range hides every later index from
    # first and last; like every other query they skip empty ranges here.
    def first(self):
        f = self.full()
        return f[0][0] if f else NOT_FOUND

    def last(self):
        f = self.full()
        if not f:
            return NOT_FOUND
        return f[-1][0] + f[-1][1] - 1

    def gt(self, i):
        f = self.full()
        for k, (a, n) in enumerate(f):
            if a + n > i:
                if i < a:
                    return a
                if i + 1 < a + n:
                    return i + 1
                return f[k + 1][0] if k + 1 < len(f) else NOT_FOUND
        return NOT_FOUND

    def ge(self, i):
        for a, n in self.full():
            if a + n > i:
                return max(i, a)
        return NOT_FOUND

    def le(self, i):
        hit = None
        for a, n in self.full():
            if a <= i:
                hit = (a, n)
        if hit is None:
            return NOT_FOUND
        a, n = hit
        return i if i < a + n else a + n - 1

    def lt(self, i):
        if i == 0:
            return NOT_FOUND
        f = self.full()
        k = None
        for j, (a, n) in enumerate(f):
            if a <= i:
                k = j
        if k is None:
            return NOT_FOUND
        a, n = f[k]
        if a <= i - 1 < a + n:
            return i - 1
        if a == i:
            return f[k - 1][0] + f[k - 1][1] - 1 if k > 0 else NOT_FOUND
        return a + n - 1

    def intersects(self, loc, length):
        for a, n in self.full():
            if a + n > loc:
                return a < loc + length
        return False

    def contains_range(self, loc, length):
        """True/False, or None where the answer is free (length 0)."""
        if length == 0:
            return None
        pos, end = loc, loc + length
        for a, n in self.full():
            if a <= pos < a + n:
                pos = a + n
                if pos >= end:
                    return True
        return False

    def contains_set(self, other):
        """The set of acceptable answers."""
        answers = {True}
        free = False
        for a, n in other.r:
            c = self.contains_range(a, n)
            if c is None:
                free = True
            elif not c:
                return {False}
        return {True, False} if free else answers

    def indexes(self, cap=None):
        out = []
        for a, n in self.full():
            for x in range(a, a + n):
                if cap is not None and len(out) >= cap:
                    return out
                out.append(x)
        return out

    def equal(self, other):
        return self.r == other.r

    def description(self):
        return "[number of indexes: %d (in %d ranges), indexes: ([%s])" % (
            self.count(), len(self.r), ", ".join(str(x) for x in self.indexes()))

    # changes
    def add(self, loc, length):
        # Read literally, an empty range would be stored (and then hide the
        # set's indexes from first and last); adding nothing changes nothing.
        if length == 0:
            return
        end = loc + length
        k = None
        for j, (a, n) in enumerate(self.r):
            if n and a <= loc:
                k = j
        if k is None:
            self.r.insert(0, [loc, length])
            k = 0
        else:
            a, n = self.r[k]
            if a + n >= end:
                return
            if a + n < loc:
                self.r.insert(k + 1, [loc, length])
                k += 1
            else:
                self.r[k][1] = end - a
        a = self.r[k][0]
        cur = a + self.r[k][1]
        while k + 1 < len(self.r) and self.r[k + 1][0] <= cur:
            cur = max(cur, self.r[k + 1][0] + self.r[k + 1][1])
            del self.r[k + 1]
        self.r[k][1] = cur - a

    def remove(self, loc, length):
        if length == 0:
            return
        s, e = loc, loc + length
        out = []
        for a, n in self.r:
            b = a + n
            if n == 0:
                if self.keep_empty or not (s <= a < e):
                    out.append([a, n])
                continue
            if e <= a or s >= b:
                out.append([a, n])
                continue
            if a < s:
                out.append([a, s - a])
            if e < b:
                out.append([e, b - e])
        self.r = out

    def remove_all(self):
        self.r = []

    def add_set(self, other):
        for a, n in list(other.r):
            self.add(a, n)

    def remove_set(self, other):
        for a, n in list(other.r):
            self.remove(a, n)

    def shift(self, start, delta):
        if delta < 0:
            self.remove(max(0, start + delta), start - max(0, start + delta))
        out = []
        for a, n in self.r:
            if a < start < a + n:
                out.append([a, start - a])
                out.append([start + delta, a + n - start])
            elif a >= start:
                out.append([a + delta, n])
            else:
                out.append([a, n])
        self.r = out
