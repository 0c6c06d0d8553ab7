"""Run loop, main-thread timers, notifications and callback lists: generated
programs with fixed seeds run through codec_tool evl-... and compared with
ioloop_model.py."""
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import check, finish, run  # noqa: E402
import ioloop_model as M  # noqa: E402

CBS = list(range(1, 9))


def gen_action(rnd):
    c = rnd.choice(CBS)
    t = rnd.randrange(4)
    kind = rnd.choice([1, 2])
    r = rnd.random()
    if r < 0.20:
        return "P %d %d %d" % (c, t, rnd.randrange(2))
    if r < 0.30:
        return "D %d %d %d" % (c, t, int(rnd.random() < 0.3))
    if r < 0.40:
        return "T %d %d %d %d" % (c, t, int(rnd.random() < 0.4), int(rnd.random() < 0.3))
    if r < 0.47:
        return "R %d" % rnd.choice([-1, 0, 1, 2, 3, 4, 7])
    if r < 0.52:
        return "C %d" % t
    if r < 0.60:
        return "AP %d %d %d" % (rnd.randrange(3), kind, rnd.choice([c, 8]))
    if r < 0.66:
        return "RP %d %d" % (rnd.randrange(3), kind)
    if r < 0.75:
        return "SP %d %d %d" % (rnd.randrange(3), kind, rnd.choice([0, 0, 1, 2, 3, 5, 9]))
    if r < 0.80:
        # Writable is always ready: its handler takes itself off.
        return "AN 2 7" if kind == 2 and rnd.random() < 0.7 else "AN %d %d" % (kind, c)
    if r < 0.85:
        return "RN %d" % kind
    if r < 0.89:
        return "W"
    if r < 0.93:
        return "X"
    if r < 0.95:
        return "S"
    return "Q"


def gen_loop(seed):
    rnd = random.Random(seed)
    init = ["P %d %d 0" % (rnd.choice(CBS), rnd.randrange(4))]
    init += [gen_action(rnd) for _ in range(rnd.randrange(1, 6))]
    lines = ["init " + ";".join(init)]
    for c in CBS:
        acts = [gen_action(rnd) for _ in range(rnd.choice([0, 1, 1, 2, 2, 3]))]
        if c == 7:
            acts.insert(0, "RN 2")
        elif c == 8:
            acts.insert(0, "RP %d %d" % (rnd.randrange(3), rnd.choice([1, 2])))
        lines.append("cb %d %s" % (c, ";".join(acts)))
    return lines


# Hand-written programs for the paths a random draw meets rarely.
FIXED = [
    # A, B queued in order; one queued from inside A runs after B in the same pass.
    ["init P 1 0 0;P 2 0 0", "cb 1 P 3 0 0"],
    # Two timers due in the same walk: the newer fires first; one-shot entries go.
    ["init T 1 0 0 0;T 2 0 0 0;T 3 0 0 1;Q", "cb 1 Q"],
    # A repeating timer removing itself on its third firing (ids from 0).
    ["init T 1 0 1 0;P 2 0 0", "cb 1 P 3 1 0", "cb 3 P 4 1 0", "cb 4 R 0;Q"],
    # removeTimer(-1) takes the newest delayed callback; unknown ids change nothing.
    ["init D 1 0 1;D 2 0 0;R -1;R 9;Q;P 3 0 0", "cb 3 Q"],
    # cancel drops queued and delayed callbacks of the target, not its timers.
    ["init P 1 0 0;P 2 1 0;P 3 0 0;D 4 0 0;T 5 0 0 0", "cb 1 C 0;Q"],
    # Same source and kind twice keeps the first handler; removal answers.
    ["init AP 0 1 1;AP 0 1 2;SP 0 1 1;Q", "cb 1 SP 0 1 0;RP 0 1;RP 0 1;RP 1 2;Q"],
    # Read then write on one descriptor; the read handler removes the write
    # registration, so the event already collected for it is skipped.
    ["init AN 1 1;AN 2 2;AN 1 3;W;Q", "cb 1 X;RN 2;RN 2;Q", "cb 2 RN 1"],
    # A write registration fires on every pass until removed.
    ["init AN 2 1;P 2 0 0", "cb 1 P 3 0 0", "cb 3 RN 2;Q"],
    # stop from a queued callback: the rest of the queue is dropped, later
    # posts and delays are ignored, timers still fire in that pass.
    ["init P 1 0 0;P 2 0 0;T 3 0 0 0", "cb 1 S;P 4 0 0;D 5 0 0;T 6 0 0 0", "cb 3 Q"],
    # Polled handler adds another polled source and sets it ready.
    ["init AP 0 1 1;SP 0 1 1", "cb 1 SP 0 1 0;AP 1 2 2;SP 1 2 2;P 3 0 0", "cb 2 SP 1 2 0;Q"],
    # A stopped loop: run answers 0 at once.
    ["init S;P 1 0 0;D 2 0 0;T 3 0 0 0;Q"],
    # Polled source for both kinds, one removal drops all its wake callbacks.
    ["init AP 2 1 1;AP 2 2 2;Q;RP 2 1;Q;P 3 0 0", "cb 3 Q"],
    # A delayed callback queued from a handler runs in the same pass's walk.
    ["init AP 1 1 1;SP 1 1 1", "cb 1 SP 1 1 0;D 2 0 0;T 3 0 0 0;P 4 0 0"],
]


def model_runs(text):
    """The traces the model accepts for the program (readings where the
    loop's documented choices differ from the literal text)."""
    prog = M.parse_loop(text)
    free = M.LoopModel(M.parse_loop(text)).run()
    total = sum(1 for line in free if line.startswith("c"))
    cap = min(total, 40)
    prog["cap"] = cap
    outs = []
    for same_walk in (True, False):
        for native_serial in (False, True):
            p = M.parse_loop(text)
            p["cap"] = cap
            o = M.LoopModel(p, new_polled_same_walk=same_walk,
                            native_serial=native_serial).run()
            if o not in outs:
                outs.append(o)
    return cap, total, outs


def run_batch(mode, programs):
    """Our answers (lists of lines) to the programs, in one run of the tool."""
    try:
        rc, out = run(mode, data="".join(p + "\n====\n" for p in programs).encode())
    except subprocess.TimeoutExpired:
        rc, out = -1, b""
    answers = [a.strip().split("\n") if a.strip() else [] for a in
               out.decode().split("====\n")[:-1]]
    check(rc == 0 and len(answers) == len(programs), "%s ran every program" % mode)
    return answers + [None] * (len(programs) - len(answers))


def check_loops(named):
    jobs = []
    for name, lines in named:
        text = "\n".join(lines)
        cap, total, outs = model_runs(text)
        if total == 0 and not text.startswith("init S"):
            continue
        jobs.append((name, "cap %d\n%s" % (cap, text), outs))
    answers = run_batch("evl-prog", [j[1] for j in jobs])
    for (name, full, outs), got in zip(jobs, answers):
        ok = got is not None and any(got == o for o in outs)
        if not ok:
            print("program %s:\n%s" % (name, full), file=sys.stderr)
            print("ours:\n  " + "\n  ".join(got or []), file=sys.stderr)
            print("model:\n  " + "\n  ".join(outs[0]), file=sys.stderr)
        check(ok, "loop program %s" % name)
    return len(jobs)


def gen_notify(seed):
    rnd = random.Random(seed)
    names, senders = ["a", "a", "b", "c"], ["x", "y"]
    lines = []
    for i in range(1, rnd.randrange(3, 8)):
        lines.append("obs %d %d %s %s" % (i, rnd.randrange(4), rnd.choice(names),
                                          rnd.choice(senders + ["-"])))
    for i in range(1, 12):
        acts = []
        for _ in range(rnd.choice([0, 0, 1, 1, 2])):
            r = rnd.random()
            if r < 0.35:
                acts.append("add %d %d %s %s" % (rnd.randrange(1, 12), rnd.randrange(4),
                                                 rnd.choice(names), rnd.choice(senders + ["-"])))
            elif r < 0.75:
                acts.append("rm %d %s %s" % (rnd.randrange(4), rnd.choice(names + ["-"]),
                                             rnd.choice(senders + ["-"])))
            else:
                acts.append("post %s %s" % (rnd.choice(names), rnd.choice(senders + ["-"])))
        lines.append("cb %d %s" % (i, ";".join(acts)))
    for _ in range(rnd.randrange(1, 4)):
        lines.append("post %s %s" % (rnd.choice(names), rnd.choice(senders + ["-"])))
    return lines


def probe_of(model_out):
    left = model_out[-1].split()[1:]
    ids = sorted({int(x) for x in left[0].split(",")}) if left and left[0] else []
    return model_out[:-1] + ["probe" + "".join(" %d" % i for i in ids)]


def check_notifies(seeds):
    texts = ["\n".join(gen_notify(seed)) for seed in seeds]
    answers = run_batch("evl-notify", texts)
    for seed, text, got in zip(seeds, texts, answers):
        # The tool finds the entries left by posting every name with every
        # sender; every entry answers one of those.
        outs = [probe_of(M.notify_model(text, stable)) for stable in (False, True)]
        ok = got in outs
        if not ok:
            print("notify program %d:\n%s\nours: %s\nmodel: %s" % (seed, text, got, outs),
                  file=sys.stderr)
        check(ok, "notify program %d" % seed)


def gen_list(seed):
    rnd = random.Random(seed)
    lines = ["cb %d %d" % (i, rnd.randrange(3)) for i in range(1, rnd.randrange(2, 7))]
    for i in range(1, 10):
        acts = []
        for _ in range(rnd.choice([0, 0, 1, 1, 2])):
            r = rnd.random()
            if r < 0.4:
                acts.append("add %d %d" % (rnd.randrange(1, 10), rnd.randrange(3)))
            elif r < 0.9:
                acts.append("rmt %d" % rnd.randrange(3))
            else:
                acts.append("rmall")
        lines.append("act %d %s" % (i, ";".join(acts)))
    lines += ["invoke %d" % k for k in range(rnd.randrange(1, 4))]
    return lines


def check_lists(seeds):
    texts = ["\n".join(gen_list(seed)) for seed in seeds]
    answers = run_batch("evl-list", texts)
    for seed, text, got in zip(seeds, texts, answers):
        outs = [M.list_model(text, stable) for stable in (False, True)]
        ok = got in outs
        if not ok:
            print("list program %d:\n%s\nours: %s\nmodel: %s" % (seed, text, got, outs),
                  file=sys.stderr)
        check(ok, "list program %d" % seed)


# ---- timing: real intervals, spaced so that the order is fixed
UNIT_MS = 100


def timer_schedule(plans, end, from_callback_end):
    """Expected firings (idx, units) before end: each plan is (idx, repeats,
    interval, count, sleep)."""
    pending = [(iv, idx, rep, iv, cnt, sl) for idx, rep, iv, cnt, sl in plans]
    fired = []
    clock = 0.0
    while pending:
        pending.sort()
        t, idx, rep, iv, cnt, sl = pending.pop(0)
        if t >= end:
            break
        t = max(t, clock)
        fired.append((idx, t))
        clock = t + sl
        cnt -= 1
        if rep and cnt > 0:
            pending.append(((clock if from_callback_end else t) + iv, idx, rep, iv, cnt, sl))
    return fired


def gen_timers(seed, main):
    rnd = random.Random(seed)
    for _ in range(200):
        plans = []
        for idx in range(rnd.randrange(2, 5)):
            rep = int(rnd.random() < 0.5)
            plans.append((idx, rep, rnd.choice([1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.5]),
                          rnd.randrange(1, 4) if rep else 1,
                          rnd.choice([0, 0, 0.5, 1.0]) if main else 0))
        end = 8.0
        fired = timer_schedule(plans, end, main)
        times = sorted(t for _, t in fired)
        spaced = all(b - a >= 0.7 for a, b in zip(times, times[1:]))
        # Nothing may be due close to the end, nor while a callback sleeps.
        spaced = spaced and all(abs(end - t) >= 0.6 for t in times)
        if main:
            ends = [(t, t + s[4]) for (i, t) in fired for s in plans if s[0] == i]
            pend = [t for _, t in timer_schedule(plans, end + 5, main)]
            spaced = spaced and all(abs(end - t) >= 0.6 for t in pend)
            spaced = spaced and not any(a < t < b + 0.3 for a, b in ends for t in times if t != a)
        else:
            pend = [t for _, t in timer_schedule(plans, end + 5, main)]
            spaced = spaced and all(abs(end - t) >= 0.6 for t in pend)
        if spaced and fired:
            return plans, end, fired
    return None


def check_timers(seed, main):
    g = gen_timers(seed, main)
    if g is None:
        return
    plans, end, fired = g
    text = "U %d\nend %g\n" % (UNIT_MS, end) + "".join(
        "T %d %d %g %d %g\n" % s for s in plans)
    # Real time on a shared machine: a stall can make one run late, so a
    # case fails only when three runs in a row miss; a wrong order or a
    # timer that never stops misses every time.
    for attempt in range(3):
        ok = timers_run(text, plans, fired, main, last=attempt == 2)
        if ok:
            break
    check(ok, "%s timers %d" % ("main" if main else "loop", seed))


def timers_run(text, plans, fired, main, last):
    rc, out = run("evl-ztimers" if main else "evl-timers", data=text.encode())
    got = [line.split() for line in out.decode().strip().split("\n") if line]
    left = [x for x in got if x[0] == "left"]
    got = [(int(a), float(b)) for a, b in (x for x in got if x[0] != "left")]
    order_ok = [i for i, _ in got] == [i for i, _ in fired]
    # Never early; late by less than most of a unit plus the drift of
    # repeats (the machine may be loaded).
    times_ok = order_ok and all(
        g_t >= e_t - 0.05 and g_t <= e_t + 0.6 + 0.1 * n
        for n, ((_, g_t), (_, e_t)) in enumerate(zip(got, fired)))
    ok = rc == 0 and order_ok and times_ok
    if not main:
        # Every one-shot and every repeating timer that ran out has gone.
        ok = ok and left == [["left", str(sum(1 for s in plans
                                              if sum(1 for i, _ in fired if i == s[0]) < s[3]))]]
    if not ok and last:
        print("timers %s:\n%sours: %s\nmodel: %s left %s" % (
            "main" if main else "loop", text, got, fired, left), file=sys.stderr)
    return ok


def main():
    start = time.monotonic()
    check_loops([("fixed-%d" % i, lines) for i, lines in enumerate(FIXED)])
    check_loops([("seed-%d" % seed, gen_loop(seed)) for seed in range(1, 151)])
    check_notifies(list(range(150)))
    check_lists(list(range(150)))
    for seed in range(3):
        check_timers(seed, False)
        check_timers(seed, True)
    rc, out = run("evl-stress")
    lines = out.decode().strip().split("\n")
    check(rc == 0, "stress runs")
    for line in lines:
        f = line.split()
        if f[0] == "loop-posts":
            check(f[1:] == ["lost", "0", "twice", "0"], line)
        elif f[0] == "main-posts":
            check(f[1:] == ["lost", "0", "twice", "0", "disorder", "0"], line)
        else:
            check(f[2] == "0", line)
            check(int(f[4]) > 0, line + " (some rounds fired)")
    print("%.1f s" % (time.monotonic() - start))
    finish()


main()
