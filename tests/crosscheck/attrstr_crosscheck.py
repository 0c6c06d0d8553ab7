"""Attributed strings: long programs of edits with fixed seeds, run through
codec_tool attrstr and compared with attrstr_model.py after every step
(text, every run and its dictionary), plus look-ups, enumeration, equality,
copies and descriptions.

Ranges past the text, or whose end overflows, are clipped to the text by our
code; the model clips them the same way before it edits."""
import itertools
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attrstr_model import AttrString, description, units_of  # noqa: E402
from common import check, finish, run  # noqa: E402

TOP = (1 << 64) - 1
SLOTS = 6
KEYS = ["a", "b", "c", "font", "k"]
VALUES = ["1", "2", "x", "red"]
# ASCII, a surrogate pair, lone halves, a zero unit, Latin and CJK.
UNITS = [0x41, 0x62, 0x7A, 0x20, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0x0000, 0xE9, 0x4E2D]


def hex_units(units):
    return "".join(f"{u:04x}" for u in units) or "-"


def dict_arg(d):
    if d is None:
        return "null"
    return ",".join(f"{k}={v}" for k, v in d.items()) or "-"


def dict_text(d):
    return "{" + ",".join(f"{k}={v}" for k, v in sorted(d.items())) + "}"


def state_text(m):
    return " ".join([hex_units(m.text)] + [f"{loc}:{n}" + dict_text(d)
                                           for (loc, n), d in zip(m.runs, m.dicts)])


def clip(loc, n, length):
    loc = min(loc, length)
    return loc, min(n, length - loc)


def desc_pattern(m):
    """A regex for the description: the pairs of a run may come in any order
    (the dictionary's own order)."""
    def text(units):
        return re.escape("".join(map(chr, units)))
    out, i = "", 0
    while i < len(m.text):
        r = m.run_index_at(i)
        if r is None:
            out += text([m.text[i]])
            i += 1
            continue
        loc, n = m.runs[r]
        perms = ["".join(re.escape(f"{k}:{m.dicts[r][k]}") for k in p)
                 for p in itertools.permutations(sorted(m.dicts[r]))]
        out += re.escape(f"<r {loc}:{n}") + "(?:" + "|".join(perms) + ")>"
        out += text(m.text[loc:loc + n]) + re.escape("</r>")
        i = loc + n
    out += re.escape("[" + "".join(f"{loc}:{n} " for loc, n in m.runs) + "]")
    return out


def units_text(hexs):
    """One character per UTF-16 unit, lone surrogates included."""
    if hexs == "-":
        return ""
    return "".join(chr(int(hexs[i:i + 4], 16)) for i in range(0, len(hexs), 4))


class Program:
    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.lines, self.expect = [], []
        self.models = [None] * SLOTS
        self.mutable = [False] * SLOTS

    def emit(self, line, answer=None):
        """answer: None for no output, else a string or a predicate."""
        self.lines.append(line)
        if answer is not None:
            self.expect.append((line, answer))

    # Random pieces
    def units(self, most=8):
        r = self.rnd
        n = r.choice([0, 1, 2, 3, r.randrange(most + 1)])
        out = []
        while len(out) < n:
            u = r.choice(UNITS)
            # mostly whole pairs, sometimes a lone half
            if u == 0xD83D and r.random() < 0.8:
                out += [0xD83D, 0xDE00]
            else:
                out.append(u)
        return out

    def dict(self, allow_none=False):
        r = self.rnd
        if allow_none and r.random() < 0.1:
            return None
        return {k: r.choice(VALUES) for k in r.sample(KEYS, r.choice([0, 1, 1, 2, 3]))}

    def range(self, length):
        r = self.rnd
        pick = r.random()
        if pick < 0.7:
            loc = r.randrange(length + 1)
            n = r.randrange(length - loc + 1)
        elif pick < 0.8:
            loc, n = r.choice([(0, 0), (length, 0), (0, length), (length, 1), (length + 1, 2)])
        elif pick < 0.9:
            loc = r.randrange(length + 3)
            n = r.choice([TOP, TOP - loc, (1 << 63) - 1, length + 5, 1 << 63])
        else:
            loc = r.choice([(1 << 63) - 1, TOP, 1 << 63, TOP - 1])
            n = r.choice([0, 1, 2, TOP])
        return loc, n

    def index(self, length):
        r = self.rnd
        if r.random() < 0.85:
            return r.randrange(length + 1)
        return r.choice([length + 1, TOP, (1 << 63) - 1])

    def mutable_slot(self):
        slots = [k for k in range(SLOTS) if self.mutable[k]]
        if not slots:
            self.make(0, True, self.units(12), self.dict())
            slots = [0]
        return self.rnd.choice(slots)

    def any_slot(self):
        return self.rnd.choice([k for k in range(SLOTS) if self.models[k] is not None])

    # Steps
    def make(self, k, mutable, units, d):
        self.emit(f"new {k} {int(mutable)} {hex_units(units)} {dict_arg(d)}")
        # An empty text gets no run (see the empty-text check below).
        self.models[k] = AttrString(units, d if units else None)
        self.mutable[k] = mutable

    def state(self, k):
        self.emit(f"state {k}", state_text(self.models[k]))

    def edit(self):
        r, k = self.rnd, self.mutable_slot()
        m = self.models[k]
        length = len(m.text)
        op = r.choice(["rep", "del", "set", "add", "add1", "rem", "rem", "ins", "app", "repa",
                       "seta", "poke", "add", "set"])
        answer = None
        if op in ("rep", "del", "set", "add", "add1", "rem", "repa"):
            loc, n = self.range(length)
            cl, cn = clip(loc, n, length)
        if op == "rep":
            u = self.units()
            self.emit(f"rep {k} {loc} {n} {hex_units(u)}")
            m.replace_characters(cl, cn, u)
            # The steps alone leave the new run (or a run split at the
            # location) unmerged; ours merges afterwards, as every edit does.
            both = {state_text(m)}
            m.merge()
            both.add(state_text(m))
            answer = lambda a, both=both: a in both  # noqa: E731
        elif op == "del":
            self.emit(f"del {k} {loc} {n}")
            m.delete_characters(cl, cn)
        elif op == "set":
            d = self.dict(allow_none=True)
            self.emit(f"set {k} {loc} {n} {dict_arg(d)}")
            m.set_attributes(d or {}, cl, cn)
        elif op == "add":
            d = self.dict(allow_none=True)
            self.emit(f"add {k} {loc} {n} {dict_arg(d)}")
            if d is not None:
                m.add_attributes(d, cl, cn)
        elif op == "add1":
            key, value = r.choice(KEYS), r.choice(VALUES)
            self.emit(f"add1 {k} {loc} {n} {key} {value}")
            m.add_attributes({key: value}, cl, cn)
        elif op == "rem":
            key = r.choice(KEYS)
            self.emit(f"rem {k} {loc} {n} {key}")
            m.remove_attribute(key, cl, cn)
        elif op in ("ins", "app", "repa", "seta"):
            j = self.any_slot()
            other = self.models[j]
            if op == "ins":
                i = self.index(length)
                self.emit(f"ins {k} {j} {i}")
                m.insert_attributed(other, min(i, length))
            elif op == "app":
                self.emit(f"app {k} {j}")
                m.append_attributed(other)
            elif op == "repa":
                self.emit(f"repa {k} {loc} {n} {j}")
                m.replace_with_attributed(cl, cn, other)
            else:
                self.emit(f"seta {k} {j}")
                m.set_attributed(other)
        else:
            i = self.index(length)
            key, value = r.choice(KEYS), r.choice(VALUES)
            self.emit(f"poke {k} {i} {key} {value}")
            ri = m.run_index_at(i)
            if ri is not None:
                m.dicts[ri][key] = value
        self.emit(f"state {k}", answer or state_text(m))
        self.dict_classes(k, "ZMutableDictionary")
        # Keep texts short enough for many steps.
        if len(m.text) > 40:
            self.emit(f"del {k} 30 {TOP}")
            m.delete_characters(30, len(m.text) - 30)
            self.state(k)

    def make_from(self):
        r = self.rnd
        k = r.randrange(SLOTS)
        j = self.any_slot()
        if k == j:
            return
        other = self.models[j]
        length = len(other.text)
        op = r.choice(["mcopy", "msub", "isub", "subr", "copy", "mutcopy", "new"])
        if op == "new":
            self.make(k, r.random() < 0.7, self.units(), self.dict(allow_none=True))
        elif op in ("msub", "isub", "subr"):
            loc, n = self.range(length)
            cl, cn = clip(loc, n, length)
            self.emit(f"{op} {k} {j} {loc} {n}")
            self.models[k] = other.substring(cl, cn)
            self.mutable[k] = op == "msub"
        else:
            self.emit(f"{op} {k} {j}")
            self.models[k] = other.clone()
            self.mutable[k] = op in ("mcopy", "mutcopy")
        self.emit(f"cls {k}", "ZMutableAttributedString" if self.mutable[k]
                  else "ZAttributedString")
        self.state(k)
        # A new immutable string holds the given (here mutable) dictionary
        # itself; copies and substrings hold immutable copies.
        mutable_dicts = self.mutable[k] or op == "new"
        self.dict_classes(k, "ZMutableDictionary" if mutable_dicts else "ZDictionary")

    def dict_classes(self, k, name):
        self.emit(f"dcls {k}", " ".join([name] * len(self.models[k].runs)))

    def query(self):
        r, k = self.rnd, self.any_slot()
        m = self.models[k]
        q = r.choice(["at", "at", "enum", "eq", "desc"])
        if q == "at":
            i = self.index(len(m.text))
            ri = m.run_index_at(i)
            want = ("null 43981:4660" if ri is None else
                    f"{m.runs[ri][0]}:{m.runs[ri][1]}" + dict_text(m.dicts[ri]))
            self.emit(f"at {k} {i}", want)
        elif q == "enum":
            want = "".join(f"{loc}:{n}{dict_text(d)} " for (loc, n), d in zip(m.runs, m.dicts))
            self.emit(f"enum {k}", want + f"end {len(m.runs)}")
        elif q == "eq":
            j = self.any_slot()
            same = m.equals(self.models[j])
            self.emit(f"eq {k} {j}", "111" if same else (lambda a: a[:2] == "00"))
        else:
            pat = desc_pattern(m)
            self.emit(f"desc {k}", lambda a, pat=pat: re.fullmatch(pat, units_text(a)) is not None)


def random_program(seed, steps):
    p = Program(seed)
    r = p.rnd
    for k in range(SLOTS):
        p.make(k, k < 4, p.units(12), p.dict(allow_none=True))
    for _ in range(steps):
        x = r.random()
        if x < 0.7:
            p.edit()
        elif x < 0.8:
            p.make_from()
        else:
            p.query()
    for k in range(SLOTS):
        p.state(k)
    return p


def run_program(p, what):
    rc, out = run("attrstr", data=("\n".join(p.lines) + "\n").encode())
    answers = out.decode("utf-8", "replace").split("\n")[:-1]
    if rc != 0 or len(answers) != len(p.expect):
        check(False, f"{what}: tool rc {rc}, {len(answers)} answers for {len(p.expect)}")
        return
    bad = 0
    for (line, want), got in zip(p.expect, answers):
        ok = want(got) if callable(want) else got == want
        if not ok and bad < 3:
            print(f"  {what}: after {line!r}: got {got!r} want {want!r}", file=sys.stderr)
        bad += not ok
    check(bad == 0, f"{what}: {bad} answers differ")


def scripted(lines_and_answers, what):
    p = Program(0)
    for line, want in lines_and_answers:
        p.emit(line, want)
    run_program(p, what)


def hx(s):
    return hex_units(units_of(s))


# The worked cases, with our answers spelled out.
A, B = "{a=1}", "{b=2}"
scripted([
    (f"new 0 1 {hx('abcde')} -", None),
    ("add1 0 1 2 k v", None), ("state 0", f"{hx('abcde')} 0:1{{}} 1:2{{k=v}} 3:2{{}}"),
    ("rem 0 1 2 k", None), ("state 0", hx("abcde")),
    (f"new 1 1 {hx('abcde')} null", None), ("desc 1", hx("abcde[]")),
    ("set 1 0 2 a=1", None), ("set 1 2 3 a=1", None), ("state 1", f"{hx('abcde')} 0:5{A}"),
    (f"new 2 1 {hx('abcde')} a=1", None), (f"new 3 0 {hx('fghij')} b=2", None),
    ("app 2 3", None), ("del 2 1 2", None), ("state 2", f"{hx('adefghij')} 0:3{A} 3:5{B}"),
    (f"new 4 1 {hx('0123456789abcde')} null", None), ("set 4 0 5 a=1", None),
    ("set 4 10 5 b=2", None), ("del 4 6 2", None),
    ("state 4", f"{hx('01234589abcde')} 0:5{A} 8:5{B}"),
    ("add1 4 0 13 k v", None), ("rem 4 0 7 k", None),
    ("state 4", f"{hx('01234589abcde')} 0:5{A} 7:1{{k=v}} 8:5{{b=2,k=v}}"),
    (f"new 5 1 {hx('0123456789')} a=1", None), (f"new 3 0 {hx('xyz')} b=2", None),
    ("ins 5 3 5", None), ("state 5", f"{hx('01234xyz56789')} 0:5{A} 5:3{B} 8:5{A}"),
    ("at 4 6", "null 43981:4660"), ("at 4 2", f"0:5{A}"),
    ("enum 5", f"0:5{A} 5:3{B} 8:5{A} end 3"),
], "the worked cases")

# Copies: dictionaries are private to their run and to their copy.
scripted([
    (f"new 0 1 {hx('abcdef')} a=1", None), ("mcopy 1 0", None), ("copy 2 0", None),
    ("add1 0 2 2 k v", None), ("poke 0 0 z 9", None),
    ("state 0", f"{hx('abcdef')} 0:2{{a=1,z=9}} 2:2{{a=1,k=v}} 4:2{A}"),
    ("state 1", f"{hx('abcdef')} 0:6{A}"), ("state 2", f"{hx('abcdef')} 0:6{A}"),
    ("rep 0 0 6 -", None), ("state 2", f"{hx('abcdef')} 0:6{A}"),
    ("eq 1 2", "111"), ("cls 2", "ZAttributedString"), ("cls 1", "ZMutableAttributedString"),
], "copies are private")

# Equality needs the same text, dictionaries and run places.
NE = lambda a: a[:2] == "00"  # noqa: E731
scripted([
    (f"new 0 1 {hx('abcde')} null", None), ("set 0 0 2 a=1", None),
    (f"new 1 1 {hx('abcde')} null", None), ("set 1 3 2 a=1", None), ("eq 0 1", NE),
    ("rem 1 3 2 a", None), ("set 1 0 2 a=1", None), ("eq 0 1", "111"),
    ("isub 2 1 0 5", None), ("eq 0 2", "111"), ("poke 1 0 a 2", None), ("eq 0 1", NE),
    (f"new 3 0 {hx('abcdf')} null", None), ("seta 1 3", None), ("set 1 0 2 a=1", None),
    ("eq 1 2", NE), ("eq 1 1", "111"),
], "equality")

# Inserting a string into itself works from what it was before.
scripted([
    (f"new 0 1 {hx('abc')} a=1", None), ("add1 0 1 1 k v", None),
    ("ins 0 0 2", None),
    ("state 0", f"{hx('ababcc')} 0:1{A} 1:1{{a=1,k=v}} 2:1{A} 3:1{{a=1,k=v}} 4:2{A}"),
    ("app 0 0", None), ("seta 0 0", None),
    ("state 0", f"{hx('ababccababcc')} 0:1{A} 1:1{{a=1,k=v}} 2:1{A} 3:1{{a=1,k=v}} 4:3{A} "
                f"7:1{{a=1,k=v}} 8:1{A} 9:1{{a=1,k=v}} 10:2{A}"),
    ("repa 0 0 6 0", None),
    ("state 0", f"{hx('ababccababccababcc')} 0:1{A} 1:1{{a=1,k=v}} 2:1{A} 3:1{{a=1,k=v}} "
                f"4:3{A} 7:1{{a=1,k=v}} 8:1{A} 9:1{{a=1,k=v}} 10:3{A} 13:1{{a=1,k=v}} "
                f"14:1{A} 15:1{{a=1,k=v}} 16:2{A}"),
], "inserting into itself")

# An empty text with a dictionary: the literal reading gives a run (0, 0),
# ours gives none. A run of no characters carries nothing; both are accepted.
scripted([
    ("new 0 1 - a=1", None), ("state 0", lambda a: a in ("-", f"- 0:0{A}")),
    ("new 1 0 - a=1", None), ("state 1", lambda a: a in ("-", f"- 0:0{A}")),
    ("enum 1", lambda a: a in ("end 0", f"0:0{A} end 1")),
], "an empty text with a dictionary")

# Out-of-range ranges: clipped, never a crash; wholly outside: no change.
big = [(TOP, TOP), (TOP, 1), (1 << 63, 1 << 63), (6, TOP), (6, 0), (7, 5), (TOP - 1, 2)]
lines = [(f"new 0 1 {hx('abcdef')} a=1", None), ("new 1 0 - null", None)]
for loc, n in big:
    lines += [(f"{op} 0 {loc} {n}{arg}", None) for op, arg in
              [("add", " b=2"), ("add1", " k v"), ("rem", " a"), ("set", " c=3"),
               ("del", ""), ("rep", " -"), ("repa", " 1")]]
    lines += [(f"subr 1 0 {loc} {n}", None), ("state 1", "-"),
              (f"msub 1 0 {loc} {n}", None), ("state 1", "-"),
              (f"ins 0 1 {loc}", None), ("at 0 " + str(loc), "null 43981:4660")]
lines += [("state 0", f"{hx('abcdef')} 0:6{A}")]
scripted(lines, "ranges past the end change nothing")

for seed in range(24):
    run_program(random_program(seed, 450), f"random program {seed}")

finish()
