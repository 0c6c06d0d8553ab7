"""Reference model of the run loop, notification delivery and callback lists.

Programs are text shared with codec_tool's loop modes.  Loop programs have
no timing races: timers and delays are either 0 s (due at the next timer
walk that starts after they were set) or 1000 s (never due in a run).

Loop program lines:
  cap N              stop the loop after the N-th callback
  init A;A;...       actions run before run()
  cb ID A;A;...      actions of callback ID
Actions:
  P c t w    queue callback c (target t, wait flag w)
  D c t d    delayed callback c (target t), d 0 or 1 (long)
  T c t r d  timer for callback c (target t), repeats r, d 0 or 1 (long)
  R id       removeTimer(id)
  C t        cancel queued and delayed callbacks of target t
  AP s k c   add polled source s for kind k with handler c
  RP s k     remove polled source s kind k
  SP s k b   polled source s answers b when asked for kind k
  AN k c     add the native source for kind k with handler c
  RN k       remove the native source registration for kind k
  W          the peer writes a byte (the native source becomes readable)
  X          drain the native source
  S          stop
  Q          report counts
"""

LONG = 1000.0


class LoopModel:
    """new_polled_same_walk: a polled entry added during a walk is asked in
    that walk (literal reading) or only from the next pass."""

    def __init__(self, prog, new_polled_same_walk=True, native_serial=False):
        self.cap = prog["cap"]
        self.cbs = prog["cbs"]
        self.init = prog["init"]
        self.same_walk = new_polled_same_walk
        # Whether an event collected by a wait skips a registration made
        # after that wait (the literal reading dispatches to it).
        self.native_serial = native_serial
        self.out = []
        self.count = 0
        self.stopped = False
        self.queue = []          # (c, t)
        self.timers = []         # newest first: dict(id, c, t, delayed, repeats, fire, interval)
        self.next_id = 0
        self.polled = []         # newest first: dict(s, k, c, visited, serial)
        self.ready = {}          # (s, k) -> bits
        self.wakecbs = {}        # s -> count of the loop's change callbacks
        self.natives = []        # newest first: dict(k, c)
        self.data = 0            # bytes readable on the native source
        self.clock = 0.0         # advances by 1 on every action, so adds are strictly ordered
        self.pass_no = 0

    def tick(self):
        self.clock += 1.0
        return self.clock

    # ---- actions ----
    def act(self, a):
        op = a[0]
        if op == "P":
            c, t = int(a[1]), int(a[2])
            if self.stopped:
                return
            self.queue.append((c, t))
        elif op == "D":
            c, t, d = int(a[1]), int(a[2]), int(a[3])
            if self.stopped:
                return
            self.timers.insert(0, dict(id=-1, c=c, t=t, delayed=True, repeats=False,
                                       fire=self.tick() + (LONG if d else 0.0), interval=0.0))
        elif op == "T":
            c, t, r, d = int(a[1]), int(a[2]), int(a[3]), int(a[4])
            iv = LONG if d else 0.0
            tid = self.next_id
            self.next_id += 1
            self.timers.insert(0, dict(id=tid, c=c, t=t, delayed=False, repeats=bool(r),
                                       fire=self.tick() + iv, interval=iv))
            self.out.append("T=%d" % tid)
        elif op == "R":
            tid = int(a[1])
            for i, e in enumerate(self.timers):
                if e["id"] == tid:
                    del self.timers[i]
                    break
        elif op == "C":
            t = int(a[1])
            self.timers = [e for e in self.timers if not (e["delayed"] and e["t"] == t)]
            self.queue = [q for q in self.queue if q[1] != t]
        elif op == "AP":
            s, k, c = int(a[1]), int(a[2]), int(a[3])
            if not any(e["s"] == s and e["k"] == k for e in self.polled):
                self.polled.insert(0, dict(s=s, k=k, c=c, visited=False, serial=self.pass_no))
                # One wake-up callback per source while any of its kinds is
                # registered: dropping every callback of the loop on one
                # removal would leave the other kind unheard.
                self.wakecbs[s] = 1
            self.out.append("AP=0")
        elif op == "RP":
            s, k = int(a[1]), int(a[2])
            for i, e in enumerate(self.polled):
                if e["s"] == s and e["k"] == k:
                    del self.polled[i]
                    if not any(x["s"] == s for x in self.polled):
                        self.wakecbs[s] = 0
                    self.out.append("RP=0")
                    break
            else:
                self.out.append("RP=-1")
        elif op == "SP":
            self.ready[(int(a[1]), int(a[2]))] = int(a[3])
        elif op == "AN":
            k, c = int(a[1]), int(a[2])
            if not any(e["k"] == k for e in self.natives):
                self.natives.insert(0, dict(k=k, c=c, serial=self.pass_no))
            self.out.append("AN=0")
        elif op == "RN":
            k = int(a[1])
            for i, e in enumerate(self.natives):
                if e["k"] == k:
                    del self.natives[i]
                    self.out.append("RN=0")
                    break
            else:
                self.out.append("RN=-1")
        elif op == "W":
            self.data += 1
        elif op == "X":
            self.data = 0
        elif op == "S":
            self.stop()
        elif op == "Q":
            self.out.append("Q %d %d %s" % (len(self.natives) + len(self.polled), len(self.timers),
                                            ",".join(str(self.wakecbs.get(s, 0)) for s in range(3))))
        else:
            raise ValueError(op)

    def stop(self):
        if not self.stopped:
            self.stopped = True
            self.queue = []

    def call(self, c, label):
        self.out.append("c%d %s" % (c, label))
        self.count += 1
        for a in self.cbs.get(c, []):
            self.act(a)
        if self.count == self.cap:
            self.stop()

    # ---- a pass ----
    def one_pass(self):
        self.pass_no += 1
        kinds = {e["k"] for e in self.natives}
        bits = 0
        if 1 in kinds and self.data > 0:
            bits |= 1
        if 2 in kinds:
            bits |= 2
        result = 0 if bits else -102
        for k in (1, 2):
            if bits & k:
                e = next((e for e in self.natives if e["k"] == k), None)
                if e is not None and not (self.native_serial and e["serial"] == self.pass_no):
                    self.call(e["c"], "n %d" % k)
        # polled sources
        for e in self.polled:
            e["visited"] = False
        while True:
            for e in self.polled:
                if e["visited"]:
                    continue
                if not self.same_walk and e["serial"] == self.pass_no:
                    continue
                e["visited"] = True
                b = self.ready.get((e["s"], e["k"]), 0)
                if b:
                    self.call(e["c"], "p %d %d" % (e["s"], b))
                    break
            else:
                break
        # queue
        while self.queue:
            c, t = self.queue.pop(0)
            self.call(c, "q")
        # timers
        now = self.tick()
        while True:
            for i, e in enumerate(self.timers):
                if now > e["fire"]:
                    if e["delayed"]:
                        del self.timers[i]
                        self.call(e["c"], "d")
                    else:
                        if e["repeats"]:
                            e["fire"] = now + e["interval"]
                        else:
                            del self.timers[i]
                        self.call(e["c"], "t %d" % e["id"])
                    break
            else:
                break
        return result

    def run(self, max_passes=400):
        for a in self.init:
            self.act(a)
        result = 0
        if self.stopped:
            self.out.append("run 0")
            self.act(["Q"])
            return self.out
        for _ in range(max_passes):
            result = self.one_pass()
            if self.stopped:
                break
        else:
            self.out.append("NOSTOP")
        self.out.append("run %d" % result)
        self.act(["Q"])
        return self.out


def parse_loop(text):
    prog = {"cap": 1000, "init": [], "cbs": {}}
    for line in text.strip().split("\n"):
        head, _, rest = line.partition(" ")
        acts = [a.split() for a in rest.split(";") if a.strip()] if head != "cap" else None
        if head == "cap":
            prog["cap"] = int(rest)
        elif head == "init":
            prog["init"] = acts
        elif head == "cb":
            cid, _, rest2 = rest.partition(" ")
            prog["cbs"][int(cid)] = [a.split() for a in rest2.split(";") if a.strip()]
    return prog


# ---------------------------------------------------------------- notifications
# Program lines:
#   obs ID TARGET NAME SENDER      observer entry added before posting (SENDER - = any)
#   cb ID A;A;...                  actions of observer callback ID
#   post NAME SENDER               a top-level post (SENDER - = none)
# Actions: add ID TARGET NAME SENDER | rm TARGET NAME|- SENDER|- | post NAME SENDER
# Each observer callback logs "oID NAME SENDER".

def notify_model(text, stable, cap=200):
    entries = []   # dicts: id, t, name, sender, dead
    cbs = {}
    posts = []
    for line in text.strip().split("\n"):
        f = line.split()
        if f[0] == "obs":
            entries.append(dict(id=int(f[1]), t=int(f[2]), name=f[3], sender=f[4], dead=False))
        elif f[0] == "cb":
            rest = line.split(" ", 2)[2] if len(f) > 2 else ""
            cbs[int(f[1])] = [a.split() for a in rest.split(";") if a.strip()]
        elif f[0] == "post":
            posts.append((f[1], f[2]))
    out = []
    state = {"n": 0, "depth": 0}

    def remove(t, name, sender):
        for e in entries:
            if e["dead"]:
                continue
            if e["t"] == int(t) and (name == "-" or e["name"] == name) and \
                    (sender == "-" or e["sender"] == sender):
                e["dead"] = True
        if not stable:
            entries[:] = [e for e in entries if not e["dead"]]

    def deliver(name, sender):
        state["depth"] += 1
        i = 0
        while i < len(entries):
            e = entries[i]
            i += 1
            if e["dead"]:
                continue
            if e["name"] != name or not (e["sender"] == "-" or e["sender"] == sender):
                continue
            if state["n"] >= cap:
                continue
            state["n"] += 1
            out.append("o%d %s %s" % (e["id"], name, sender))
            for a in cbs.get(e["id"], []):
                if a[0] == "add":
                    entries.append(dict(id=int(a[1]), t=int(a[2]), name=a[3], sender=a[4], dead=False))
                elif a[0] == "rm":
                    # literal reading: the scan goes on by position
                    remove(a[1], a[2], a[3])
                elif a[0] == "post":
                    if state["depth"] < 4:
                        deliver(a[1], a[2])
        state["depth"] -= 1
        if state["depth"] == 0:
            entries[:] = [e for e in entries if not e["dead"]]

    for name, sender in posts:
        deliver(name, sender)
    out.append("left %s" % ",".join(str(e["id"]) for e in entries if not e["dead"]))
    return out


# ---------------------------------------------------------------- callback lists
# Program: "cb ID TARGET" lines build the list; "act ID A;A" actions;
# "invoke ARG" top-level invocations. Actions: add ID TARGET | rmt TARGET | rmall
# Each callback logs "ID ARG".

def list_model(text, stable):
    lst = []
    acts = {}
    invokes = []
    for line in text.strip().split("\n"):
        f = line.split()
        if f[0] == "cb":
            lst.append(dict(id=int(f[1]), t=int(f[2]), dead=False))
        elif f[0] == "act":
            rest = line.split(" ", 2)[2] if len(f) > 2 else ""
            acts[int(f[1])] = [a.split() for a in rest.split(";") if a.strip()]
        elif f[0] == "invoke":
            invokes.append(int(f[1]))
    out = []
    for arg in invokes:
        i = 0
        while i < len(lst):
            e = lst[i]
            i += 1
            if e["dead"]:
                continue
            if len(out) >= 200:
                break
            out.append("%d %d" % (e["id"], arg))
            for a in acts.get(e["id"], []):
                if a[0] == "add":
                    lst.append(dict(id=int(a[1]), t=int(a[2]), dead=False))
                elif a[0] in ("rmt", "rmall"):
                    for x in lst:
                        if a[0] == "rmall" or x["t"] == int(a[1]):
                            x["dead"] = True
                    if not stable:
                        lst[:] = [x for x in lst if not x["dead"]]
        lst[:] = [x for x in lst if not x["dead"]]
    out.append(("left " + ",".join(str(e["id"]) for e in lst)).strip())
    return out
