"""Reference model of bound callbacks, callback lists, main-thread posting,
threads, conditions, wait handles and exceptions, driven by a program of one
operation per line. It answers the lines the tool should print.

A token "~X" in an answer accepts X or X+1 (a call may hold its object
argument once or twice); "A|B" accepts either text for the whole line.

Objects and callbacks (N, M: counted targets; S: callbacks; B: callbacks
taking (int, object) when invoked):
  obj N                 new target, the program holds one count
  rc N                  -> "rc N COUNT"
  sw S N [K [M]]        a callback on N with no argument, an int, or an int
                        and object M stored
  code S                a code callback (its call prints "code S")
  inv S | ret S | rel S | drop S | ist S N (-> "ist S 0|1")
  db B N | pb B N       a direct / posted callback taking (int, object)
  binv B K M            invoke it with K and M
  bind B S K M          S = its bound form
  post S W | rlpost S W performOnMainThread / performSelectorOnRunLoop(null)
                        from the main thread; W waits
  tpost S W             the same from another thread; -> "tposted S"
  dpost S MS            performOnMainThreadAfterDelay from the main thread
  tdpost S MS           the same from another thread
  pump                  run the main thread's queue and delayed posts
  mpump                 iterate as a modal loop for longer than any delay
  regc                  -> "regc N": registered threads running
  lpost S               performSelectorOnRunLoop to a stopped loop
  ladd d|p N | linv K M | lrm N | lclr    the one callback list
A target's call prints "hit N RCN [iK [oM RCM]]" with the counts during
the call.

Threads (T: thread; bodies print nothing, they record):
  th T NAME REG N       thread T named NAME, registered 0/1, body on N that
                        records and waits for its gate
  start T               start and wait until the body has begun
  open T                open the gate and wait until finished
  joinr T               join while the body still runs (gate opened later)
  join T                -> "join T" or "join T skip"
  fin T                 -> "fin T 0|1"
  info T                -> "info T NAME CUR MAIN CANCELLED RUNS"
  canc T C | uncanc T C | cancel T (-> "cancel C" per cancellable)
  prio T P              -> "prio T R"
  main                  -> "main Main 0 1"
Synchronisation:
  cw SECS | cwm SECS    condition wait, nobody signals -> "cw R"
  cwb SECS | cwbm SECS  condition wait, another thread broadcasts -> "cwb R"
  wh | whw SECS (-> "whw R") | whs | whr | whp (-> "whp BYTES")
  whx SECS              wait while another thread signals -> "whx R"
  exc NAME REASON INFO  ("-" for null) -> "exc 'DESCRIPTION'"
  mx                    -> "mx ok": the mutex object is recursive
"""


class Model:
    def __init__(self):
        self.rc = {}
        self.sels = {}       # S -> dict(kind, target, args, refs)
        self.bases = {}      # B -> (kind, target)
        self.queue = []      # pending main-thread calls: selector records
        self.delayed = []    # (due, seq, record)
        self.seq = 0
        self.lst = []        # (kind, target)
        self.out = []
        self.threads = {}
        self.wh = None
        self.loose = False

    # ------------------------------------------------------------ callbacks
    def new_sel(self, target, args):
        rec = {"kind": "w", "target": target, "args": args, "refs": 1}
        if len(args) == 2:
            self.rc[args[1]] += 1
        return rec

    def unref(self, rec):
        rec["refs"] -= 1
        if rec["refs"] == 0 and rec["kind"] == "w" and len(rec["args"]) == 2:
            self.rc[rec["args"][1]] -= 1

    def hit(self, target, args, extra_arg_hold):
        m = args[1] if len(args) == 2 else None
        if m is not None:
            self.rc[m] += extra_arg_hold
        # The target's count takes the call's holds too when it is the argument.
        loose = m == target or self.loose
        line = "hit %s %s%d" % (target, "~" if loose else "", self.rc[target])
        if len(args) >= 1:
            line += " i%s" % args[0]
        if m is not None:
            line += " o%s ~%d" % (m, self.rc[m])
            self.rc[m] -= extra_arg_hold
        self.out.append(line)

    def call(self, rec, hold_target=False):
        if rec["kind"] == "c":
            self.out.append("code %s" % rec["name"])
            return
        self.hit(rec["target"], rec["args"], 0)

    def enqueue(self, rec):
        if rec["kind"] == "w":
            self.rc[rec["target"]] += 1
        rec["refs"] += 1
        self.queue.append(rec)

    def run_queued(self, rec):
        self.call(rec)
        if rec["kind"] == "w":
            self.rc[rec["target"]] -= 1
        self.unref(rec)

    def pump(self, modal=False, delayed=True):
        """Modal iteration runs only common-mode work: all but the delayed
        posts made on the main thread."""
        while self.queue:
            self.run_queued(self.queue.pop(0))
        if not delayed:
            return
        keep = []
        for d in sorted(self.delayed, key=lambda d: (d[0], d[1])):
            if modal and d[3] == "default":
                keep.append(d)
            else:
                self.run_queued(d[2])
        self.delayed = keep

    def post(self, s, wait):
        rec = self.sels[s]
        if wait:
            self.call(rec)
        else:
            self.enqueue(rec)

    def base_invoke(self, kind, target, k, m, list_hold):
        if kind == "d":
            self.hit(target, [k, m], 1 + list_hold)
        else:
            rec = self.new_sel(target, [k, m])
            self.enqueue(rec)
            self.unref(rec)

    def replace(self, s, rec):
        old = self.sels.get(s)
        self.sels[s] = rec
        if old:
            self.unref(old)

    # ------------------------------------------------------------ program
    def step(self, w):
        op = w[0]
        if op == "obj":
            self.rc[w[1]] = 1
        elif op == "rc":
            self.out.append("rc %s %d" % (w[1], self.rc[w[1]]))
        elif op == "sw":
            self.replace(w[1], self.new_sel(w[2], w[3:]))
        elif op == "code":
            self.replace(w[1], {"kind": "c", "name": w[1], "refs": 1})
        elif op == "inv":
            self.call(self.sels[w[1]])
        elif op == "ret":
            rec = self.sels[w[1]]
            if rec["kind"] == "w":
                self.rc[rec["target"]] += 1
        elif op == "rel":
            rec = self.sels[w[1]]
            if rec["kind"] == "w":
                self.rc[rec["target"]] -= 1
        elif op == "drop":
            self.unref(self.sels.pop(w[1]))
        elif op == "ist":
            rec = self.sels[w[1]]
            yes = rec["kind"] == "w" and rec["target"] == w[2]
            self.out.append("ist %s %d" % (w[1], int(yes)))
        elif op in ("db", "pb"):
            self.bases[w[1]] = (op[0], w[2])
        elif op == "binv":
            kind, target = self.bases[w[1]]
            self.base_invoke(kind, target, w[2], w[3], 0)
        elif op == "bind":
            _, target = self.bases[w[1]]
            self.replace(w[2], self.new_sel(target, [w[3], w[4]]))
        elif op in ("post", "rlpost"):
            self.post(w[1], w[2] == "1")
        elif op == "tpost":
            rec = self.sels[w[1]]
            # Queued behind earlier posts; waiting runs the queue up to it.
            # The earlier ones may run before the other thread has queued
            # (and so held) its own.
            if w[2] == "1":
                self.loose = True
                self.pump(delayed=False)
                self.loose = False
            self.enqueue(rec)
            if w[2] == "1":
                self.pump(delayed=False)
            self.out.append("tposted %s" % w[1])
        elif op in ("dpost", "tdpost"):
            rec = self.sels[w[1]]
            if rec["kind"] == "w":
                self.rc[rec["target"]] += 1
            rec["refs"] += 1
            self.seq += 1
            mode = "default" if op == "dpost" else "common"
            self.delayed.append((int(w[2]), self.seq, rec, mode))
        elif op == "pump":
            self.pump()
        elif op == "mpump":
            self.pump(modal=True)
        elif op == "regc":
            n = sum(1 for t in self.threads.values()
                    if t["reg"] and t["started"] and not t["finished"])
            self.out.append("regc %d" % n)
        elif op == "lpost":
            pass  # a stopped loop drops it without holding anything
        elif op == "ladd":
            self.lst.append((w[1], w[2]))
        elif op == "linv":
            for kind, target in list(self.lst):
                self.base_invoke(kind, target, w[1], w[2], 1)
        elif op == "lrm":
            self.lst = [e for e in self.lst if e[1] != w[1]]
        elif op == "lclr":
            self.lst = []
        elif op == "main":
            self.out.append("main Main 0 1")
        elif op in ("th", "start", "open", "joinr", "join", "fin", "info",
                    "canc", "uncanc", "cancel", "prio"):
            self.thread_step(w)
        elif op in ("cw", "cwm"):
            secs = float(w[1])
            self.out.append("cw %d" % (-2 if secs >= 0 else 0))
        elif op in ("cwb", "cwbm"):
            self.out.append("cwb 0")
        elif op == "wh":
            self.wh = {"sig": False, "bytes": 0}
        elif op == "whw":
            self.out.append("whw %d" % (0 if self.wh["sig"] else -2))
        elif op == "whs":
            if not self.wh["sig"]:
                self.wh["sig"] = True
                self.wh["bytes"] += 1
        elif op == "whr":
            if self.wh["sig"]:
                self.wh["sig"] = False
                self.wh["bytes"] -= 1
        elif op == "whp":
            self.out.append("whp %d" % min(1, self.wh["bytes"]))
        elif op == "whx":
            self.out.append("whx 0")
            if not self.wh["sig"]:
                self.wh["sig"] = True
                self.wh["bytes"] += 1
        elif op == "exc":
            parts = [p for p in w[1:4] if p != "-"]
            self.out.append("exc '<ZException %s'" % "".join(parts))
        elif op == "mx":
            self.out.append("mx ok")
        else:
            raise ValueError(op)

    def end_body(self, th):
        th["finished"] = True
        th["seen_cancel"] = int(th["cancelled"])
        if th["reg"]:
            self.rc[th["target"]] -= 1
        th["joined"] = True   # joined already, or detached by its own end

    def thread_step(self, w):
        op, t = w[0], w[1]
        if op == "th":
            self.threads[t] = {"name": w[2], "reg": w[3] == "1", "target": w[4],
                               "started": False, "finished": False, "joined": False,
                               "cancelled": False, "runs": 0, "canc": [],
                               "seen_cancel": 0, "gate": False, "early": False,
                               "joined_real": False}
            return
        th = self.threads[t]
        running = th["started"] and not th["finished"]
        if op == "start":
            if not th["started"]:
                th["started"] = True
                th["runs"] += 1
                if th["reg"]:
                    self.rc[th["target"]] += 1
                if th["gate"]:
                    self.end_body(th)
        elif op == "open":
            th["gate"] = True
            if running:
                self.end_body(th)
        elif op in ("join", "joinr"):
            # A join asked before the start, or a second one, only logs.
            # Literally the early one marks the thread joined, so a join
            # after the start skips too; we keep the mark off, or the
            # thread would never be joined nor detached.
            skip = not th["started"] or th["joined"]
            early = skip and th["started"] and th["early"] and not th["joined_real"]
            if not th["started"]:
                th["early"] = True
            else:
                th["joined_real"] = True
            th["joined"] = True
            th["gate"] = True
            if running:
                self.end_body(th)
            line = "join %s%s" % (t, " skip" if skip else "")
            self.out.append(line + ("|join %s" % t if early and running else ""))
        elif op == "fin":
            self.out.append("fin %s %d" % (t, int(th["finished"])))
        elif op == "info":
            if th["runs"]:
                self.out.append("info %s %s 1 0 %d %d" % (t, th["name"], th["seen_cancel"],
                                                          th["runs"]))
            else:
                self.out.append("info %s - 0 0 0 0" % t)
        elif op == "canc":
            th["canc"].append(w[2])
        elif op == "uncanc":
            if w[2] in th["canc"]:
                th["canc"].remove(w[2])
        elif op == "cancel":
            th["cancelled"] = True
            for c in list(th["canc"]):
                self.out.append("cancel %s" % c)
        elif op == "prio":
            p = int(w[2])
            if not th["started"]:
                self.out.append("prio %s 0" % t)   # stored, applied at start
            elif p == 0:
                # Round-robin at its highest priority: needs the right to it.
                self.out.append("prio %s 0|prio %s -1" % (t, t))
            else:
                # Literally round-robin at priority 0, which Linux refuses;
                # our reading asks normal scheduling instead.
                self.out.append("prio %s -1|prio %s 0" % (t, t))


def run_model(text):
    m = Model()
    for line in text.splitlines():
        w = line.split()
        if w:
            m.step(w)
    return m.out


def matches(got, want):
    """Our line against a model line (with its "~X" and "A|B" forms)."""
    if "~" not in want and "|" not in want:
        return got == want
    for alt in want.split("|"):
        g, a = got.split(), alt.split()
        if len(g) != len(a):
            continue
        ok = True
        for x, y in zip(g, a):
            if y.startswith("~"):
                if x not in (y[1:], str(int(y[1:]) + 1)):
                    ok = False
            elif x != y:
                ok = False
        if ok:
            return True
    return False
