"""A plain model of attributed strings: a text of UTF-16 units, a sorted list
of runs (location, length) and one dictionary per run. Characters outside
every run carry no attributes. Every edit follows the run-list steps (split,
shift, fill gaps, remove, drop empty, merge) one by one."""

MASK = (1 << 64) - 1


class AttrString:
    def __init__(self, units=(), attrs=None):
        self.text = list(units)
        self.runs = []   # [location, length]
        self.dicts = []  # one dict per run
        if attrs is not None:
            self.runs.append([0, len(self.text)])
            self.dicts.append(dict(attrs))

    def clone(self):
        c = AttrString(self.text)
        c.runs = [list(r) for r in self.runs]
        c.dicts = [dict(d) for d in self.dicts]
        return c

    def state(self):
        """The whole run list with its dictionaries, for comparing."""
        return [(r[0], r[1], tuple(sorted(d.items()))) for r, d in zip(self.runs, self.dicts)]

    # Look-ups
    def run_index_at(self, index):
        for i, (loc, n) in enumerate(self.runs):
            if loc <= index < loc + n:
                return i
        return None

    def run_index_beside(self, index, direction):
        i = self.run_index_at(index)
        if i is not None:
            return i
        if direction == -1:
            for j, (loc, _) in enumerate(self.runs):
                if loc > index:
                    return j
            return None
        if direction == 1:
            last = None
            for j, (loc, n) in enumerate(self.runs):
                if loc + n <= index:
                    last = j
            return last
        return None

    def attributes_at(self, index):
        i = self.run_index_at(index)
        if i is None:
            return None, None
        return dict(self.dicts[i]), tuple(self.runs[i])

    def substring(self, loc, n):
        end = loc + n
        s = AttrString(self.text[loc:end])
        for (rl, rn), d in zip(self.runs, self.dicts):
            a, b = max(rl, loc), min(rl + rn, end)
            if a < b:  # an empty range overlaps no run
                s.runs.append([a - loc, b - a])
                s.dicts.append(dict(d))
        return s

    def equals(self, other):
        return (self.text == other.text and self.dicts == other.dicts and
                self.runs == other.runs)

    # Primitive edits
    def split_at(self, index):
        if index == 0:
            return
        i = self.run_index_at(index - 1)
        if i is None:
            return
        loc, n = self.runs[i]
        if index < loc + n:
            self.runs[i] = [loc, index - loc]
            self.runs.insert(i + 1, [index, loc + n - index])
            self.dicts.insert(i + 1, dict(self.dicts[i]))

    def shift(self, index, distance):
        i = self.run_index_beside(index, -1)
        if i is None:
            return
        for r in self.runs[i:]:
            r[0] = (r[0] + distance) & MASK

    def fill_gaps(self, loc, n, d=None):
        pos, end = loc, loc + n
        while pos < end:
            i = self.run_index_at(pos)
            if i is not None:
                pos = self.runs[i][0] + self.runs[i][1]
                continue
            nxt = next((j for j, r in enumerate(self.runs) if r[0] > pos), None)
            # A gap stops at the range's end even when the next run lies
            # further on; filling past it would cover characters outside.
            stop = end if nxt is None else min(self.runs[nxt][0], end)
            new = [pos, stop - pos]
            nd = dict(d) if d is not None else {}
            if nxt is None:
                self.runs.append(new)
                self.dicts.append(nd)
            else:
                self.runs.insert(nxt, new)
                self.dicts.insert(nxt, nd)
            pos = stop

    def insert_run(self, loc, n, d):
        self.split_at(loc)
        self.shift(loc, n)
        self.fill_gaps(loc, n, dict(d))

    def remove_runs(self, loc, n):
        end = loc + n
        self.split_at(loc)
        self.split_at(end)
        keep_r, keep_d = [], []
        for r, d in zip(self.runs, self.dicts):
            if loc <= r[0] and r[0] + r[1] <= end:
                continue
            keep_r.append(r)
            keep_d.append(d)
        self.runs, self.dicts = keep_r, keep_d
        self.shift(loc, (-n) & MASK)
        self.merge()

    def remove_empty(self):
        keep = [(r, d) for r, d in zip(self.runs, self.dicts) if d]
        self.runs = [r for r, _ in keep]
        self.dicts = [d for _, d in keep]

    def merge(self):
        changed = True
        while changed:
            changed = False
            i = 0
            while i + 1 < len(self.runs):
                a, b = self.runs[i], self.runs[i + 1]
                if a[0] + a[1] == b[0] and self.dicts[i] == self.dicts[i + 1]:
                    a[1] += b[1]
                    del self.runs[i + 1]
                    del self.dicts[i + 1]
                    changed = True
                else:
                    i += 1

    def inside(self, loc, n):
        return [i for i, r in enumerate(self.runs) if loc <= r[0] and r[0] + r[1] <= loc + n]

    # Editing
    def replace_characters(self, loc, n, units):
        self.remove_runs(loc, n)
        self.insert_run(loc, len(units), {})
        self.text[loc:loc + n] = list(units)

    def delete_characters(self, loc, n):
        del self.text[loc:loc + n]
        self.remove_runs(loc, n)
        self.remove_empty()
        self.merge()

    def set_attributes(self, d, loc, n):
        self.remove_runs(loc, n)
        self.remove_empty()
        self.insert_run(loc, n, d)
        self.merge()

    def add_attributes(self, d, loc, n):
        self.split_at(loc)
        self.split_at(loc + n)
        self.fill_gaps(loc, n)
        for i in self.inside(loc, n):
            self.dicts[i].update(d)
        self.merge()

    def remove_attribute(self, key, loc, n):
        self.split_at(loc)
        self.split_at(loc + n)
        self.fill_gaps(loc, n)
        for i in self.inside(loc, n):
            self.dicts[i].pop(key, None)
        self.remove_empty()
        self.merge()

    def insert_attributed(self, other, index):
        other = other.clone()  # the other may be this very string
        m = len(other.text)
        self.split_at(index)
        self.shift(index, m)
        self.text[index:index] = other.text
        at = next((j for j, r in enumerate(self.runs) if r[0] > index), len(self.runs))
        self.runs[at:at] = [[r[0] + index, r[1]] for r in other.runs]
        self.dicts[at:at] = [dict(d) for d in other.dicts]
        self.merge()

    def append_attributed(self, other):
        self.insert_attributed(other, len(self.text))

    def replace_with_attributed(self, loc, n, other):
        other = other.clone()
        self.delete_characters(loc, n)
        self.insert_attributed(other, loc)

    def set_attributed(self, other):
        c = other.clone()
        self.text, self.runs, self.dicts = c.text, c.runs, c.dicts


def units_of(s):
    """UTF-16 units of a Python string."""
    b = s.encode("utf-16-le", "surrogatepass")
    return [b[i] | b[i + 1] << 8 for i in range(0, len(b), 2)]


def description(a, key_order=None):
    """The description text, as UTF-16 units; pairs in the order key_order
    gives for a run index (sorted keys when none is given)."""
    out = []
    i = 0
    while i < len(a.text):
        r = a.run_index_at(i)
        if r is None:
            out.append(a.text[i])
            i += 1
            continue
        loc, n = a.runs[r]
        out += units_of(f"<r {loc}:{n}")
        keys = key_order(r) if key_order else sorted(a.dicts[r])
        for k in keys:
            out += units_of(f"{k}:{a.dicts[r][k]}")
        out += units_of(">") + a.text[loc:loc + n] + units_of("</r>")
        i = loc + n
    out += units_of("[")
    for loc, n in a.runs:
        out += units_of(f"{loc}:{n} ")
    out += units_of("]")
    return out
