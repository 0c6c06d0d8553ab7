"""Bound callbacks, callback lists, main-thread posting, threads, conditions,
wait handles and exceptions: generated programs with fixed seeds run through
codec_tool thr-prog and compared with threads_model.py, then thr-stress
checked against the counts it must reach."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import batch, check, finish, run  # noqa: E402
import threads_model as M  # noqa: E402

OBJS = ["a", "b", "c"]


def gen_callbacks(rnd):
    """Callbacks, lists and posts; every retain is released by the end."""
    lines = ["obj %s" % o for o in OBJS]
    sels, retained = {}, {}
    bases = {}
    for _ in range(rnd.randrange(8, 30)):
        r = rnd.random()
        s = rnd.choice(["s1", "s2", "s3", "s4"])
        if s not in sels or r < 0.12:
            if s in sels and retained.get(s):
                continue
            kind = rnd.randrange(4)
            t = rnd.choice(OBJS)
            if kind == 0:
                lines.append("sw %s %s" % (s, t))
            elif kind == 1:
                lines.append("sw %s %s %d" % (s, t, rnd.randrange(100)))
            elif kind == 2:
                lines.append("sw %s %s %d %s" % (s, t, rnd.randrange(100), rnd.choice(OBJS)))
            elif bases and rnd.random() < 0.5:
                lines.append("bind %s %s %d %s" % (rnd.choice(sorted(bases)), s,
                                                   rnd.randrange(100), rnd.choice(OBJS)))
            else:
                lines.append("code %s" % s)
            sels[s] = True
            continue
        b = rnd.choice(["b1", "b2"])
        o = rnd.choice(OBJS)
        if r < 0.20:
            lines.append("inv %s" % s)
        elif r < 0.25:
            lines.append("ist %s %s" % (s, o))
        elif r < 0.30:
            lines.append("ret %s" % s)
            retained[s] = retained.get(s, 0) + 1
        elif r < 0.33 and retained.get(s):
            lines.append("rel %s" % s)
            retained[s] -= 1
        elif r < 0.36 and not retained.get(s):
            lines.append("drop %s" % s)
            del sels[s]
        elif r < 0.45:
            lines.append("%s %s %d" % (rnd.choice(["post", "rlpost"]), s, rnd.randrange(2)))
        elif r < 0.49:
            lines.append("tpost %s %d" % (s, rnd.randrange(2)))
        elif r < 0.52:
            lines.append("lpost %s" % s)
        elif r < 0.56:
            lines.append("%s %s %s" % (rnd.choice(["db", "pb"]), b, o))
            bases[b] = True
        elif r < 0.62 and b in bases:
            lines.append("binv %s %d %s" % (b, rnd.randrange(100), o))
        elif r < 0.68:
            lines.append("ladd %s %s" % (rnd.choice("dp"), o))
        elif r < 0.74:
            lines.append("linv %d %s" % (rnd.randrange(100), o))
        elif r < 0.77:
            lines.append("lrm %s" % o)
        elif r < 0.78:
            lines.append("lclr")
        elif r < 0.90:
            lines.append("pump")
        else:
            lines.append("rc %s" % o)
    lines.append("pump")
    for s, n in retained.items():
        if s in sels:
            lines += ["rel %s" % s] * n
    lines += ["rc %s" % o for o in OBJS]
    return lines


def gen_threads(rnd):
    """A few threads driven through their states in a random order."""
    lines = ["obj a", "obj b", "main"]
    names = {"t1": "worker", "t2": "a-rather-long-thread-name", "t3": "net"}
    ids = sorted(names)[:rnd.randrange(1, 4)]
    for t in ids:
        lines.append("th %s %s %d %s" % (t, names[t], rnd.randrange(2), rnd.choice("ab")))
    started, ended = set(), set()
    joins = 0
    for _ in range(rnd.randrange(6, 18)):
        t = rnd.choice(ids)
        r = rnd.random()
        if r < 0.18:
            lines.append("start %s" % t)
            started.add(t)
        elif r < 0.28:
            lines.append("canc %s %s" % (t, rnd.choice("xyz")))
        elif r < 0.33:
            lines.append("uncanc %s %s" % (t, rnd.choice("xyz")))
        elif r < 0.43:
            lines.append("cancel %s" % t)
        elif r < 0.50 and t not in ended:
            lines.append("prio %s %d" % (t, rnd.choice([0, 1, 5])))
        elif r < 0.60:
            lines.append("open %s" % t)
            if t in started:
                ended.add(t)
        elif r < 0.68 and joins < 2:
            lines.append("%s %s" % (rnd.choice(["join", "joinr"]), t))
            joins += 1
            if t in started:
                ended.add(t)
        elif r < 0.76:
            lines.append("info %s" % t)
        elif r < 0.82:
            lines.append("fin %s" % t)
        elif r < 0.90:
            lines.append("regc")
        else:
            lines.append("rc %s" % rnd.choice("ab"))
    for t in ids:
        lines += ["open %s" % t, "info %s" % t]
    lines += ["regc", "rc a", "rc b"]
    return lines


def gen_sync(rnd):
    lines = ["wh"]
    for _ in range(rnd.randrange(5, 20)):
        r = rnd.random()
        if r < 0.25:
            lines.append("whs")
        elif r < 0.45:
            lines.append("whr")
        elif r < 0.65:
            lines.append("whw %s" % rnd.choice(["0", "0.001", "0.0005"]))
        elif r < 0.75:
            lines.append("whp")
        elif r < 0.80:
            lines.append("whx %s" % rnd.choice(["-1", "5", "1e9"]))
        elif r < 0.86:
            lines.append("%s %s" % (rnd.choice(["cw", "cwm"]), rnd.choice(["0", "0.002", "0.0004"])))
        elif r < 0.92:
            lines.append("%s %s" % (rnd.choice(["cwb", "cwbm"]), rnd.choice(["-1", "5", "1e9"])))
        else:
            lines.append("exc %s %s %s" % tuple(rnd.choice(["-", "Timeout", "Late", "x"])
                                                for _ in range(3)))
    return lines


# Hand-written programs for the paths a random draw meets rarely.
FIXED = [
    # Stored object arguments are held by the callback, not its target.
    ["obj a", "obj b", "sw s a 1 b", "rc a", "rc b", "drop s", "rc a", "rc b"],
    # A posted callback invoked twice delivers both calls with their own
    # arguments, the target held while they wait.
    ["obj a", "obj b", "pb p a", "binv p 1 b", "binv p 2 a", "rc a", "rc b", "pump",
     "rc a", "rc b"],
    # Removal by target takes every callback of that target.
    ["obj a", "obj b", "ladd d a", "ladd p b", "ladd d a", "ladd p a", "lrm a", "linv 7 b",
     "pump", "lclr", "linv 8 a", "ladd d b", "linv 9 b"],
    # Waiting on the main thread runs at once; without waiting after the pass.
    ["obj a", "sw s a 4", "post s 0", "post s 1", "rlpost s 1", "pump"],
    # A waiting post from another thread runs behind the queued ones.
    ["obj a", "sw s a 1", "sw t a 2", "post s 0", "tpost t 1", "tpost s 0", "pump", "rc a"],
    # Delayed posts: the one made on the main thread waits out a modal loop,
    # the one from another thread does not.
    ["obj a", "sw s a 1", "sw t a 2", "dpost s 20", "tdpost t 30", "mpump", "rc a", "pump",
     "rc a"],
    # A stopped loop drops the post and holds nothing.
    ["obj a", "obj b", "sw s a 1 b", "lpost s", "rc a", "rc b", "drop s", "rc b"],
    # A registered thread holds its body's target and is known while it runs.
    ["obj a", "th t w 1 a", "rc a", "regc", "start t", "rc a", "regc", "start t", "open t",
     "rc a", "regc", "info t", "join t"],
    # An unregistered thread holds nothing; a join while it runs really joins.
    ["obj a", "th t w 0 a", "start t", "rc a", "regc", "joinr t", "fin t", "join t"],
    # Cancellation: flag seen by the body, cancellables in order, duplicates.
    ["obj a", "th t w 0 a", "canc t x", "canc t y", "canc t x", "uncanc t x", "start t",
     "cancel t", "open t", "info t", "cancel t"],
    # A join asked before the start only logs, and the later start still runs.
    ["obj a", "th t w 0 a", "join t", "start t", "fin t", "info t", "join t"],
    # Priorities: stored before the start, applied at once after it.
    ["obj a", "th t w 0 a", "prio t 5", "prio t 0", "start t", "prio t 1", "prio t 7",
     "open t"],
    ["main", "mx", "cw 0", "cw 0.01", "cwm 0", "cwb -1", "cwbm 0.5", "cwb 1e12"],
    # Two signals leave one pending wake-up; waiting does not consume it.
    ["wh", "whw 0", "whs", "whs", "whp", "whw 0", "whw 0", "whr", "whp", "whw 0", "whr",
     "whw 0.01", "whs", "whw 1e9", "whw -1", "whr", "whx 1e9"],
    ["exc Timeout Late -", "exc - - -", "exc - Late -", "exc Timeout - -", "exc a b c"],
]


def check_programs(progs, label):
    texts = ["\n".join(p) + "\n" for p in progs]
    answers = batch("thr-prog", payloads=[t.encode() for t in texts])
    check(len(answers) == len(texts), "%s: the tool answered every program" % label)
    for i, (text, ans) in enumerate(zip(texts, answers)):
        want = M.run_model(text)
        got = ans.decode().splitlines() if ans is not None else None
        ok = got is not None and len(got) == len(want) and all(
            M.matches(g, w) for g, w in zip(got, want))
        if not ok:
            print("%s program %d:\n%s\nours:  %s\nmodel: %s" % (label, i, text, got, want),
                  file=sys.stderr)
        check(ok, "%s program %d" % (label, i))


def check_stress(seed):
    rc, out = run("thr-stress", data=str(seed).encode())
    check(rc == 0, "stress %d runs" % seed)
    want = ["cond taken 1600 left 0", "wh rounds 300 final 0 -2", "posts 900 ordered 6 rc 1",
            "threads ran 24 finished 24 rc 1 regc 0"]
    got = out.decode().splitlines()
    if got != want:
        print("stress %d: %s" % (seed, got), file=sys.stderr)
    check(got == want, "stress %d" % seed)


def main():
    check_programs(FIXED, "fixed")
    check_programs([gen_callbacks(random.Random(s)) for s in range(200)], "callbacks")
    check_programs([gen_threads(random.Random(1000 + s)) for s in range(40)], "threads")
    check_programs([gen_sync(random.Random(2000 + s)) for s in range(60)], "sync")
    for seed in (1, 2, 3):
        check_stress(seed)
    finish()


main()
