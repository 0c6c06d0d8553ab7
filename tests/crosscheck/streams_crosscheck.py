"""The byte streams against streams_model.py: generated programs of reads
and writes of random sizes (0 included), seeks, positions, end of stream,
full reads, reads to the end, polls, cancels and failures over memory and
file streams, the read-through buffer, the doubler and its replay read at
their own paces, the write-behind buffer, socket streams over loopback, a
two-way relay whose far side closes early, and TLS against a Python ssl
server on 127.0.0.1. Results are compared exactly: bytes, counts, codes."""
import os
import random
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

import streams_model as m
import common
from common import finish


def check(ok, what):
    common.check(ok, what if len(what) < 400 else what[:400] + " ...")

TOOL = os.path.join(os.path.dirname(sys.argv[1]), "stream_tool")
SEED = int(sys.argv[2]) if len(sys.argv) > 2 else 30
rng = random.Random(SEED)


def hx(b):
    return b.hex() if b else "-"


def run(lines, timeout=60):
    p = subprocess.run([TOOL], input=("\n".join(lines) + "\nquit\n").encode(),
                       capture_output=True, timeout=timeout)
    out = p.stdout.decode().splitlines()
    check(p.returncode == 0, f"tool exit {p.returncode}: {p.stderr.decode()[-400:]}")
    return out


def fmt_read(t):
    rc, count, data = t
    return f"{rc} {count} {hx(data)}"


def read_matches(line, t):
    """A read line against one expected tuple; a count of None accepts any
    count (the code and bytes still count)."""
    rc, count, data = t
    parts = line.split()
    if len(parts) != 3:
        return False
    if count is None:
        return parts[0] == str(rc) and parts[2] == hx(data)
    return line == fmt_read(t)


class Walk:
    """Walks one program's answers beside the model."""

    def __init__(self, name, answers):
        self.name, self.answers, self.i = name, answers, 0

    def next(self):
        a = self.answers[self.i] if self.i < len(self.answers) else "<missing>"
        self.i += 1
        return a

    def eq(self, op, want):
        got = self.next()
        check(got == str(want), f"{self.name}: {op}: ours {got!r}, model {want!r}")
        return got

    def one_of(self, op, wants):
        got = self.next()
        check(got in [str(w) for w in wants], f"{self.name}: {op}: ours {got!r}, model {wants!r}")
        return got

    def read(self, op, alternatives):
        """The first alternative the answer matches (the model then follows
        it); a mismatch is reported against the first."""
        got = self.next()
        for t in alternatives:
            if read_matches(got, t):
                return t
        check(False, f"{self.name}: {op}: ours {got!r}, model {[fmt_read(t) for t in alternatives]}")
        return None


# ------------------------------------------------------------ memory / file

def mem_program(data, nops):
    ops = []
    for _ in range(nops):
        k = rng.random()
        n = len(data)
        if k < 0.35:
            ops.append(f"read {rng.choice([0, 1, 2, 3, n, n + 1, rng.randint(0, n + 3)])}")
        elif k < 0.45:
            ops.append(f"seek {rng.choice([-1, 0, n, n + 1, rng.randint(0, n + 2)])}")
        elif k < 0.5:
            ops.append("pos")
        elif k < 0.55:
            ops.append("end")
        elif k < 0.62:
            ops.append("set")
        elif k < 0.7:
            ops.append(f"poll {rng.choice([1, 2, 3])}")
        elif k < 0.8:
            ops.append(f"fully {rng.choice([0, 1, rng.randint(0, n + 3)])}")
        elif k < 0.86:
            ops.append("toend")
        elif k < 0.92:
            ops.append("wait")
        else:
            ops.append("count")
    return ops


def walk_mem(w, data, ops):
    s = m.DataIn(data)
    for op in ops:
        name, *arg = op.split()
        a = int(arg[0]) if arg else 0
        if name == "read":
            if a == 0 and not s.end and s.pos == len(s.data):
                # known choice: a 0-byte read completes with 0 at once
                t = w.read(op, s.read_zero_alternatives())
                if t and t[0] == m.EOF:
                    s.end = True
            else:
                w.read(op, [s.read(a)])
        elif name == "seek":
            w.eq(op, s.seek(a))
        elif name == "pos":
            w.eq(op, s.pos)
        elif name == "end":
            w.eq(op, s.seek_to_end())
        elif name == "set":
            s.set(data)
            w.eq(op, "ok")
        elif name == "poll":
            w.eq(op, s.poll(a))
        elif name == "fully":
            if a == 0:
                w.eq(op, "0 0 -")
            else:
                rc, c, b = s.read_fully(a)
                w.read(op, [(rc, c, b)])
        elif name == "toend":
            r = s.read_to_end()
            w.eq(op, "null" if r is None else hx(r))
        elif name == "wait":
            w.eq(op, 0)
        elif name == "count":
            w.eq(op, 0)  # memory streams leave the counter alone


def check_memory():
    lines, plans = [], []
    for _ in range(120):
        data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 5, rng.randint(0, 40)])))
        ops = mem_program(data, rng.randint(5, 30))
        lines += [f"new mem {hx(data)}"] + ops
        plans.append((data, ops))
    # no source at all
    null_ops = ["read 2", "read 0", "toend", "fully 3", "fully 0", "poll 1", "wait"]
    lines += ["new memnull"] + null_ops
    out = run(lines)
    w = Walk("mem", out)
    for data, ops in plans:
        w.eq("new", "ok")
        walk_mem(w, data, ops)
    w.eq("new memnull", "ok")
    w.read("read 2", [(m.FAIL, m.UNTOUCHED, b"")])
    w.read("read 0", [(m.FAIL, m.UNTOUCHED, b""), (m.OK, 0, b"")])
    w.eq("toend", "null")
    w.read("fully 3", [(m.FAIL, 0, b"")])
    w.eq("fully 0", "0 0 -")
    w.eq("poll 1", 1)
    w.eq("wait", 0)


def walk_file(w, data, ops):
    s = m.FileIn(data)
    for op in ops:
        name, *arg = op.split()
        a = int(arg[0]) if arg else 0
        if name == "read":
            if s.closed:
                w.read(op, [(m.FAIL, None, b"")] + ([(m.OK, 0, b"")] if a == 0 else []))
            elif a == 0:
                # the descriptor's 0-byte read: at once with 0 (our choice) or the end
                w.read(op, [(m.OK, 0, b""), (m.EOF, 0, b"")])
            else:
                w.read(op, [s.read(a)])
        elif name == "seek":
            w.eq(op, s.seek(a))
        elif name == "pos":
            w.eq(op, s.position())
        elif name == "end":
            w.eq(op, s.seek_to_end())
        elif name == "poll":
            w.eq(op, 4 if (s.closed or not a & 1) else 1)
        elif name == "wait":
            if s.closed:
                got = w.next()
                check(got.lstrip("-").isdigit() and int(got) < 0, f"file: wait after cancel: {got}")
            else:
                w.eq(op, 0)
        elif name == "fully":
            if a == 0:
                w.eq(op, "0 0 -")
            elif s.closed:
                w.read(op, [(m.FAIL, None, b"")])
            else:
                got, rc = b"", m.OK
                while len(got) < a:
                    r, c, b = s.read(a - len(got))
                    got += b
                    if r < 0:
                        rc = r
                        break
                w.read(op, [(rc, len(got), got)])
        elif name == "toend":
            if s.closed:
                w.eq(op, "null")
            else:
                rest = s.data[s.pos:]
                s.pos = max(s.pos, len(s.data))
                w.eq(op, hx(rest))
        elif name == "cancel":
            w.eq(op, s.cancel())
        elif name == "count":
            w.eq(op, 0)


def check_files():
    lines, plans = [], []
    for _ in range(40):
        data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, rng.randint(0, 3000)])))
        ops = [o for o in mem_program(data, rng.randint(5, 25)) if o != "set"]
        if rng.random() < 0.5:
            ops.insert(rng.randint(0, len(ops)), "cancel")
            ops.insert(rng.randint(0, len(ops)), "cancel")
        lines += [f"new file {hx(data)}"] + ops
        plans.append((data, ops))
    fout_plans = []
    for _ in range(30):
        ops = []
        for _ in range(rng.randint(3, 20)):
            k = rng.random()
            if k < 0.5:
                ops.append("w " + hx(bytes(rng.randrange(256) for _ in range(rng.randint(0, 20)))))
            elif k < 0.7:
                ops.append(f"oseek {rng.choice([-1, 0, rng.randint(0, 40)])}")
            elif k < 0.8:
                ops.append("opos")
            elif k < 0.9:
                ops.append("oend")
            else:
                ops.append("flush")
        ops.append("fdump")
        lines += ["new fout", "fdump"] + ops
        fout_plans.append(ops)
    out = run(lines)
    w = Walk("file", out)
    for data, ops in plans:
        w.eq("new file", "ok")
        walk_file(w, data, ops)
    for ops in fout_plans:
        w.eq("new fout", "ok")
        w.eq("fdump (truncated)", "-")
        f = m.FileOut()
        for op in ops:
            name, *arg = op.split()
            if name == "w":
                w.eq(op, f.write(bytes.fromhex(arg[0]) if arg[0] != "-" else b""))
            elif name == "oseek":
                w.eq(op, f.seek(int(arg[0])))
            elif name == "opos":
                w.eq(op, f.pos)
            elif name == "oend":
                w.eq(op, f.seek_to_end())
            elif name == "flush":
                w.eq(op, 0)
            elif name == "fdump":
                w.eq(op, hx(bytes(f.data)))


# ------------------------------------------------- read-through and doubler

def check_buffers():
    lines, plans = [], []
    for _ in range(80):
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 60)))
        cap = rng.choice([1, 3, 8, 13, 16, 40])
        ops = [rng.choice([f"read {rng.randint(0, 12)}", f"read {rng.randint(0, 3)}", "wait"])
               for _ in range(rng.randint(5, 30))]
        lines += [f"new sbuf {hx(data)} {cap}"] + ops
        plans.append(("sbuf", data, cap, ops))
    for _ in range(80):
        data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 50)))
        # the two readers at different paces
        pa, pb = rng.randint(0, 9), rng.randint(0, 9)
        ops = [rng.choice([f"read {pa}", f"read {rng.randint(0, 12)}", f"read2 {pb}",
                           f"read2 {rng.randint(0, 12)}", "wait2", "wait"])
               for _ in range(rng.randint(5, 40))]
        lines += [f"new dbl {hx(data)}"] + ops
        plans.append(("dbl", data, 0, ops))
    ahead = []
    for _ in range(8):
        cap, step = rng.choice([8, 100, 4096, 65536]), rng.choice([0, 1, 7, 5000])
        # a small ring drains slowly: keep its source short
        size = rng.choice([0, 1, rng.randint(0, min(30000, 30 * cap))])
        data = bytes(rng.randrange(256) for _ in range(size))
        lines += [f"new ahead {hx(data)} {cap}", f"drain {len(data)} {max(step, 1)}", "read 0"]
        ahead.append(data)
    out = run(lines)
    w = Walk("buffers", out)
    for kind, data, cap, ops in plans:
        w.eq("new " + kind, "ok")
        src = m.DataIn(data)
        if kind == "sbuf":
            b = m.SourceBuffer(src, cap)
            for op in ops:
                name, *arg = op.split()
                if name == "read":
                    w.read(f"sbuf {hx(data)} cap {cap}: {op}", [b.read(int(arg[0]))])
                else:
                    # fill, then the source's wait (always 0 for memory) when
                    # empty; an ended source may also show as its end
                    f = b.fill()
                    wants = [0] if b.ring.used or f >= 0 else [0, f]
                    w.one_of(f"sbuf {hx(data)} cap {cap}: wait", wants)
            continue
        d = m.Doubler(src)
        ended = False
        for op in ops:
            name, *arg = op.split()
            what = f"dbl {hx(data)}: {op}"
            if name == "read":
                t = d.read(int(arg[0]))
                if t[0] == m.EOF:
                    ended = True
                alts = [t]
                if int(arg[0]) == 0 and t[0] == m.OK:
                    pass
                elif t[1] == m.UNTOUCHED:
                    alts.append((t[0], 0, t[2]))
                w.read(what, alts)
            elif name == "wait":
                w.eq(what, 0)
            elif name == "read2":
                n = int(arg[0])
                if d.copy or n == 0 and d.copy:
                    w.read(what, [d.replay_read(n)])
                else:
                    # the copy is empty: 0 with 0 bytes as written, or -102
                    # (no spin in a full read); the source's end once it ended
                    alts = [(m.OK, 0, b""), (m.EMPTY, 0, b""), (m.EMPTY, m.UNTOUCHED, b"")]
                    if ended:
                        alts += [(m.EOF, 0, b""), (m.EOF, m.UNTOUCHED, b"")]
                    w.read(what, alts)
            elif name == "wait2":
                if d.copy:
                    w.eq(what, 0)
                else:
                    w.one_of(what, [m.EMPTY, m.EOF] if ended else [m.EMPTY])
    for data in ahead:
        # the read-ahead thread's pieces are its own; the bytes and their order are not
        w.eq("new ahead", "ok")
        w.eq(f"ahead of {len(data)}: all bytes in order", hx(data))
        # 0 with nothing as written, -102 until the thread has met the
        # source's end, or that end once passed on (a full read would
        # otherwise spin)
        w.read("ahead: read 0 at the end",
               [(m.OK, 0, b""), (m.EOF, 0, b""), (m.EOF, m.UNTOUCHED, b""),
                (m.EMPTY, 0, b""), (m.EMPTY, m.UNTOUCHED, b"")])


# ------------------------------------------------------ write-behind buffer

def check_dest():
    lines, plans = [], []
    for _ in range(30):
        cap = rng.choice([1, 8, 16, 100, 1024, 4096])
        rc = m.ring_capacity(cap)
        ops, sent = [], b""
        for _ in range(rng.randint(1, 12)):
            k = rng.random()
            if k < 0.6:
                b = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, rng.randint(0, 3 * rc)])))
                ops.append(("dw " + hx(b), 0))
                sent += b
            elif k < 0.75:
                ops.append(("dflush", 0))
                ops.append(("dfree", rc))
                kk = rng.choice([1, rc, rc + 1])
                ops.append((f"dspace {kk} 0", 0 if kk <= rc else m.WOULD_BLOCK))
            else:
                ops.append(("dcap", rc))
        ops += [("dflush", 0), ("ddump", hx(sent)), ("dfree", rc)]
        if rng.random() < 0.5:
            ops += [("dcancel", 0), ("dw 0102", m.CANCELLED), ("dspace 1 0", m.CANCELLED),
                    ("dflush", None), ("derrs", "errs")]
        lines += [f"new dest {cap}"] + [o for o, _ in ops]
        plans.append(ops)
    fail_ops = ["dw " + hx(bytes(range(10))), "dflush", "derrs", "dw 0a", "dspace 1 0", "dflush"]
    lines += ["new destfail 64"] + fail_ops
    out = run(lines)
    w = Walk("dest", out)
    for ops in plans:
        w.eq("new dest", "ok")
        for op, want in ops:
            if want is None:
                w.next()  # flush of a stopped buffer: returns, its code is open
            else:
                w.eq(op, want)
    w.eq("new destfail", "ok")
    first = w.next()
    check(first in ("0",) or first.lstrip("-").isdigit(), f"destfail: first write {first}")
    w.next()  # flush returns once the buffer stopped
    errs = w.next().split()
    check(len(errs) == 2 and errs[0] == "errs" and int(errs[1]) < 0,
          f"destfail: the listeners once with a failure: {errs}")
    code = errs[1] if len(errs) == 2 else "?"
    w.eq("write after failure", code)
    w.eq("space after failure", code)
    w.next()


# ----------------------------------------------------------- socket streams

def check_sockets():
    lines, plans = [], []
    for _ in range(25):
        ops = []
        shut = False
        fullies = 0
        for _ in range(rng.randint(4, 25)):
            k = rng.random()
            if k < 0.25 and not shut:
                ops.append("psend " + hx(bytes(rng.randrange(256) for _ in range(rng.randint(1, 50)))))
            elif k < 0.55:
                ops.append(f"read {rng.choice([0, 1, 4, rng.randint(0, 60)])}")
            elif k < 0.62:
                ops.append("wait")
            elif k < 0.68:
                ops.append(f"poll {rng.choice([1, 2])}")
            elif k < 0.74 and fullies < 2:
                ops.append(f"fully {rng.choice([0, 3, rng.randint(1, 40)])}")
                fullies += 1
            elif k < 0.84:
                ops.append("owrite " + hx(bytes(rng.randrange(256) for _ in range(rng.randint(1, 300)))))
            elif k < 0.9:
                ops.append("count")
            elif not shut and k < 0.95:
                ops.append("pshut")
                shut = True
            else:
                ops.append("precv")
        ops += ["owrite -", "precv", "count"]
        if rng.random() < 0.4:
            ops += ["cancel", "read 3", "wait", "ocancel", "owrite 00"]
        lines += ["new sock"] + ops
        plans.append(ops)
    out = run(lines)
    w = Walk("sock", out)
    for ops in plans:
        w.eq("new sock", "ok")
        s = m.SocketIn()
        counter, written, ocancelled = 0, b"", False
        for op in ops:
            name, *arg = op.split()
            if name == "psend":
                b = bytes.fromhex(arg[0])
                s.queue += b
                w.eq(op, len(b))
            elif name == "pshut":
                s.peer_closed = True
                w.eq(op, "ok")
            elif name == "read":
                t = w.read(op, s.read(int(arg[0])))
                if t and t[0] == m.OK:
                    counter += t[1]
            elif name == "wait":
                w.one_of(op, s.wait())
            elif name == "poll":
                a = int(arg[0])
                bits = {m.OK: 1, m.EOF: 8, m.EMPTY: 0}
                w.one_of(op, [4] if not a & 1 or s.cancelled else [bits[x] for x in s.wait()])
            elif name == "fully":
                t = s.read_fully(int(arg[0]))
                counter += t[1] if not s.cancelled else 0
                w.read(op, [t])
            elif name == "owrite":
                b = bytes.fromhex(arg[0]) if arg[0] != "-" else b""
                if ocancelled:
                    w.one_of(op, [m.NOT_READY, m.CANCELLED, m.FAIL])
                else:
                    written += b
                    w.eq(op, 0)
            elif name == "precv":
                w.eq(op, hx(written))
            elif name == "count":
                w.eq(op, counter)
            elif name == "cancel":
                s.cancelled = True
                w.eq(op, 0)
            elif name == "ocancel":
                ocancelled = True
                w.eq(op, 0)


# -------------------------------------------------------------------- relay

def fnv(b):
    h = 1469598103934665603
    for x in b:
        h = ((h ^ x) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def pattern(n, seed):
    return bytes((i * 131 + seed * 7 + (i >> 8)) & 255 for i in range(n))


def check_relay():
    lines, plans = [], []
    for i in range(6):
        mode = "both" if i % 2 == 0 else "agentquits"
        chunks = [rng.choice([1, 7, 1000, rng.randint(1, 70000)]) for _ in range(rng.randint(1, 8))]
        lines.append(f"relay {mode} {i} " + " ".join(map(str, chunks)))
        plans.append((mode, i, chunks))
    out = run(lines)
    w = Walk("relay", out)
    for mode, seed, chunks in plans:
        got = w.next().split()
        total = sum(chunks)
        what = f"relay {mode} {chunks}"
        if len(got) < 7 or got[0] != "relay":
            check(False, f"{what}: {got}")
            continue
        at_agent, h_agent, at_client, h_client = int(got[2]), int(got[3]), int(got[5]), int(got[6])
        fails = got[8:]
        if mode == "both":
            check(at_agent == total and h_agent == fnv(pattern(total, seed)),
                  f"{what}: the agent got {at_agent} of {total}")
            check(at_client == total and h_client == fnv(pattern(total, seed + 1)),
                  f"{what}: the client got {at_client} of {total}")
            check(fails == ["a2c:-103", "c2a:-103"], f"{what}: failures {fails}")
        else:
            check(at_agent <= total and h_agent == fnv(pattern(total, seed)[:at_agent]),
                  f"{what}: the agent got a prefix ({at_agent})")
            check(h_client == fnv(pattern(total, seed + 1)[:at_client]),
                  f"{what}: the client got a prefix ({at_client})")
            check(len(fails) >= 1 and all(int(f.split(":")[1]) < 0 for f in fails),
                  f"{what}: a failure reported: {fails}")


# ---------------------------------------------------------------------- TLS

def tls_server(ctx, listener, total, log):
    try:
        conn, _ = listener.accept()
        with ctx.wrap_socket(conn, server_side=True) as t:
            got = 0
            while got < total:
                b = t.recv(65536)
                if not b:
                    break
                got += len(b)
                t.sendall(bytes(x ^ 0x5A for x in b))
            log.append(got)
            t.unwrap()  # close notification
    except (OSError, ssl.SSLError) as e:
        log.append(repr(e))


def check_tls():
    if not shutil.which("openssl"):
        print("no openssl command; TLS part skipped")
        return
    tmp = tempfile.mkdtemp()
    try:
        key, crt = os.path.join(tmp, "k.pem"), os.path.join(tmp, "c.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", crt, "-days", "2", "-subj", "/CN=localhost"],
                       capture_output=True, check=True, timeout=30)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(crt, key)
        for round_ in range(3):
            chunks = [bytes(rng.randrange(256) for _ in range(rng.choice([1, 5, rng.randint(1, 20000)])))
                      for _ in range(rng.randint(1, 6))]
            total = sum(map(len, chunks))
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            log = []
            th = threading.Thread(target=tls_server, args=(ctx, listener, total, log), daemon=True)
            th.start()
            lines = [f"tls {listener.getsockname()[1]}", "tread 100", "tread 0", "twrite -"]
            expect = [("start", "0"), ("fresh read", "-102 0 -"), ("read 0", ["0 0 -", "-102 0 -"]),
                      ("write of nothing", "0")]
            for c in chunks:
                lines.append("twrite " + hx(c))
                expect.append(("write", "0"))
                lines.append(f"tget {len(c)} 5")
                # each chunk comes back masked, possibly in several records
                expect.append(("echo", f"0 {len(c)} {hx(bytes(x ^ 0x5A for x in c))}"))
            lines += ["tget 10 5", "tread 10"]
            expect += [("close notify", "-103 0 -"), ("read after close", ["-103 0 -"])]
            out = run(lines)
            th.join(10)
            listener.close()
            # the server's shutdown then waits for a notification we never send
            check(log[:1] == [total], f"tls {round_}: server side {log}")
            w = Walk(f"tls {round_}", out)
            for what, want in expect:
                if isinstance(want, list):
                    w.one_of(what, want)
                else:
                    w.eq(what, want)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def check_model():
    """The model against the worked examples."""
    s = m.DataIn(b"12345")
    check([s.read(3), s.read(3), s.read(3), s.read(3)] ==
          [(0, 3, b"123"), (0, 2, b"45"), (m.EOF, 0, b""), (m.EOF, m.UNTOUCHED, b"")], "model: 5 by 3")
    s = m.DataIn(b"12345")
    check(s.seek(5) == 0 and s.read(1)[0] == m.EOF and s.seek(6) == m.INVALID, "model: seek")
    check(s.seek(0) == 0 and s.read(1)[0] == m.EOF, "model: end sticks")
    s.set(b"12345")
    check(s.read(1) == (0, 1, b"1"), "model: set again")
    check(m.ring_capacity(0x8000) == 0x8000 and m.ring_capacity(1) == 8 and m.ring_capacity(9) == 16,
          "model: ring sizes")


if __name__ == "__main__":
    check_model()
    check_memory()
    check_files()
    check_buffers()
    check_dest()
    check_sockets()
    check_relay()
    check_tls()
    finish()
