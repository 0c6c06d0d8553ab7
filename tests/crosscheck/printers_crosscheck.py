"""Cross-check of the printer list and the raw print job against a private
CUPS scheduler that this script starts on 127.0.0.1: its own configuration,
spool and state folders, queues with odd names (one of them not ASCII), a
default queue, a stopped queue, a queue that rejects jobs, a file: queue,
and a backend of its own that keeps each job's bytes, title, copies and
document type.

What codec_tool reports (printers-list, printers-job) is compared with
printers_model.py and with what the scheduler's own tools (lpstat) and the
backend see. Skips with a "skipped" line when cupsd is not installed."""
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import common
from common import check
import printers_model as model

CUPSD = "/usr/sbin/cupsd"
LPADMIN = "/usr/sbin/lpadmin"
LPSTAT = "/usr/bin/lpstat"
LP = "/usr/bin/lp"
CUPSENABLE = "/usr/sbin/cupsenable"
CUPSDISABLE = "/usr/sbin/cupsdisable"
CUPSREJECT = "/usr/sbin/cupsreject"

# Queue names: plain, mixed case with dots, punctuation CUPS allows, a name
# that is not ASCII, and the longest name CUPS takes (127 bytes).
ALPHA = "xc-alpha"
BETA = "XC_beta.2"
ODD = "q~odd!$&()*+,;=:[]{}%^`@"
# A name CUPS lists but whose jobs it refuses whichever client sends them.
PIPES = "q|<>"
UMLAUT = "drucker-\u00e4\u00df\u20ac"
LONG = "L" + "n" * 126
STOPPED = "xc-stopped"
REJECT = "xc-reject"
FILEQ = "Zeta-file"
SINK_QUEUES = [ALPHA, BETA, ODD, UMLAUT, LONG, STOPPED, REJECT, PIPES]


def tool_available():
    return all(os.access(p, os.X_OK) for p in (CUPSD, LPADMIN, LPSTAT, LP, CUPSENABLE,
                                                CUPSDISABLE, CUPSREJECT))


def hexs(text):
    data = text.encode() if isinstance(text, str) else text
    return data.hex() if data else "-"


class Cups:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="wz-xcups-")
        self.proc = None
        self.port = 0
        d = self.dir
        for sub in ("root", "bin", "bin/backend", "spool", "cache", "state", "tmp", "log",
                    "out", "home", "home/.cups", "files"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        for sub in ("cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"):
            try:
                os.symlink(os.path.join("/usr/lib/cups", sub), os.path.join(d, "bin", sub))
            except OSError:
                pass
        out = os.path.join(d, "out")
        # Mode 0700: CUPS runs such a backend with the scheduler's identity,
        # so it may write here. The document is written last, under its
        # final name only once whole.
        sink = os.path.join(d, "bin/backend/xcsink")
        with open(sink, "w") as f:
            f.write("#!/bin/sh\n"
                    "if [ $# -eq 0 ]; then echo 'direct xcsink \"Unknown\" \"XC sink\"'; exit 0; fi\n"
                    f"out='{out}'\n"
                    "printf '%s' \"$3\" > \"$out/job-$1.title\"\n"
                    "printf '%s' \"$4\" > \"$out/job-$1.copies\"\n"
                    "printf '%s' \"$CONTENT_TYPE\" > \"$out/job-$1.type\"\n"
                    "printf '%s' \"$PRINTER\" > \"$out/job-$1.queue\"\n"
                    "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi > \"$out/job-$1.part\" || exit 1\n"
                    "mv \"$out/job-$1.part\" \"$out/job-$1\"\n")
        os.chmod(sink, 0o700)
        user, group, system_group = "lp", "lp", "root"
        try:
            import grp
            import pwd
            pwd.getpwnam("lp")
            grp.getgrnam("lp")
            if os.getuid() != 0:
                raise KeyError
        except KeyError:
            import grp
            import pwd
            user = pwd.getpwuid(os.getuid()).pw_name
            group = grp.getgrgid(os.getgid()).gr_name
            system_group = group
        with open(os.path.join(d, "root/cups-files.conf"), "w") as f:
            f.write(f"User {user}\nGroup {group}\nSystemGroup {system_group}\n"
                    f"ServerRoot {d}/root\nServerBin {d}/bin\nRequestRoot {d}/spool\n"
                    f"CacheDir {d}/cache\nStateDir {d}/state\nTempDir {d}/tmp\n"
                    f"ErrorLog {d}/log/error_log\nAccessLog {d}/log/access_log\n"
                    f"PageLog {d}/log/page_log\nPrintcap {d}/state/printcap\n"
                    "DataDir /usr/share/cups\nDocumentRoot /usr/share/cups/doc-root\n"
                    "FileDevice Yes\n")
        self.env = dict(os.environ)
        for name in ("CUPS_SERVER", "LPDEST", "PRINTER", "CUPS_USER"):
            self.env.pop(name, None)
        self.env["HOME"] = os.path.join(d, "home")
        self.env["CUPS_SERVERROOT"] = os.path.join(d, "root")

    def start(self):
        for _ in range(3):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            s.close()
            with open(os.path.join(self.dir, "root/cupsd.conf"), "w") as f:
                f.write(f"Listen 127.0.0.1:{port}\nLogLevel debug\nBrowsing Off\n"
                        "WebInterface No\nDefaultAuthType None\nMaxJobs 0\n"
                        "PreserveJobFiles No\n"
                        "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                        "</Policy>\n")
            log = open(os.path.join(self.dir, "log/cupsd.out"), "ab")
            self.proc = subprocess.Popen(
                [CUPSD, "-f", "-c", os.path.join(self.dir, "root/cupsd.conf"),
                 "-s", os.path.join(self.dir, "root/cups-files.conf")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            log.close()
            deadline = time.time() + 15
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                    self.port = port
                    self.env["CUPS_SERVER"] = f"127.0.0.1:{port}"
                    return True
                except OSError:
                    time.sleep(0.05)
            self.stop()
        return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "log", "error_log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def log(self):
        text = ""
        for name in ("error_log", "cupsd.out", "tools"):
            try:
                with open(os.path.join(self.dir, "log", name), errors="replace") as f:
                    text += f.read()[-4000:]
            except OSError:
                pass
        return text

    def run(self, *argv, env=None):
        p = subprocess.run(argv, env=env or self.env, capture_output=True, timeout=30)
        with open(os.path.join(self.dir, "log/tools"), "ab") as f:
            f.write(b" ".join(a.encode() for a in argv) + b"\n" + p.stdout + p.stderr)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def admin(self, *args):
        rc, _ = self.run(LPADMIN, "-h", self.env["CUPS_SERVER"], *args)
        return rc == 0

    def tool(self, mode, program="", env=None):
        try:
            p = subprocess.run([common.TOOL, mode], input=program.encode(), env=env or self.env,
                               capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            return -1, "", b"the tool hung"
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr

    def job_file(self, job_id, suffix=""):
        return os.path.join(self.dir, "out", f"job-{job_id}{suffix}")

    def wait_file(self, path, seconds=15):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if os.path.exists(path):
                return True
            time.sleep(0.05)
        return False

    def lpoptions(self, text):
        with open(os.path.join(self.dir, "home/.cups/lpoptions"), "w") as f:
            f.write(text)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


# ----------------------------------------------------------------- listing

def lpstat_dests(cups, env=None):
    """The destinations as the client library lists them (lpstat -e), with
    the default from lpstat -d."""
    rc, out = cups.run(LPSTAT, "-e", env=env)
    names = out.splitlines() if rc == 0 else []
    rc, out = cups.run(LPSTAT, "-d", env=env)
    default = None
    marker = "system default destination: "
    for line in out.splitlines():
        if line.startswith(marker):
            default = line[len(marker):].strip()
    dests = []
    for n in names:
        name, _, instance = n.partition("/")
        dests.append(model.Dest(name, instance or None, n == default))
    return dests, default


def parse_list(out):
    rows = []
    for line in out.splitlines():
        name, flag = line.split(" ")
        rows.append((bytes.fromhex(name).decode() if name != "-" else "", flag == "1"))
    return rows


def check_listing(cups, what, expect_default, env=None):
    dests, default = lpstat_dests(cups, env)
    rc, out, err = cups.tool("printers-list", env=env)
    check(rc == 0, f"{what}: printers-list exit {rc} {err[-300:]!r}")
    got = parse_list(out) if rc == 0 else []
    want = model.printers(dests)
    check(got == want, f"{what}: list {got} != lpstat's {want}")
    # Independently of lpstat: every plain queue once, in the library's
    # order, the instances left out.
    plain = [model.Dest(d.name, d.instance, d.is_default) for d in dests]
    check([n for n, _ in got] == [n for n, _ in model.printers(model.cups_dest_order(plain))],
          f"{what}: order {[n for n, _ in got]}")
    defaults = [n for n, d in got if d]
    check(defaults == ([expect_default] if expect_default else []),
          f"{what}: defaults {defaults}, expected {expect_default} (lpstat -d {default})")
    return got


def listing_checks(cups):
    all_queues = sorted(SINK_QUEUES + [FILEQ])
    cups.lpoptions(f"Dest {ALPHA}/draft copies=2\nDest {ODD}/x sides=two-sided-long-edge\n")
    got = check_listing(cups, "server default", BETA)
    check(sorted(n for n, _ in got) == all_queues,
          f"every queue listed once: {sorted(n for n, _ in got)}")
    rc, out = cups.run(LPSTAT, "-e")
    check(f"{ALPHA}/draft" in out.splitlines(), "the saved instance exists for the library")

    # The user's default in lpoptions wins over the server's.
    cups.lpoptions(f"Dest {ALPHA}/draft copies=2\nDefault {UMLAUT}\n")
    check_listing(cups, "user default", UMLAUT)
    # A saved instance as the user's default: no plain queue is the default.
    cups.lpoptions(f"Default {ALPHA}/draft copies=2\n")
    check_listing(cups, "instance default", None)
    cups.lpoptions("")
    # LPDEST names the default for this process only.
    env = dict(cups.env, LPDEST=FILEQ)
    check_listing(cups, "LPDEST default", FILEQ, env=env)

    # No scheduler behind the address: an empty list, no failure.
    env = dict(cups.env, CUPS_SERVER=f"127.0.0.1:{closed_port()}")
    rc, out, err = cups.tool("printers-list", env=env)
    check(rc == 0 and out == "", f"no server: exit {rc}, list {out!r}")


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# --------------------------------------------------------------------- jobs

class Script:
    """A printers-job program and the model's expectations, line by line."""

    def __init__(self):
        self.lines = []
        self.expect = []  # per command: a function(answer_line, context) or None

    def add(self, line, expect=None):
        self.lines.append(line)
        self.expect.append(expect)


def run_job_program(cups, lines, env=None):
    rc, out, err = cups.tool("printers-job", "\n".join(lines) + "\n", env=env)
    answers = out.splitlines()
    return rc, answers, err


def split_answers(answers):
    """Groups the output per command: log answers own their L lines."""
    groups, i = [], 0
    while i < len(answers):
        a = answers[i]
        if a.startswith("log "):
            n = int(a.split()[1])
            groups.append([bytes.fromhex(x[2:]).decode("utf-8", "replace") if x[2:] != "-"
                           else "" for x in answers[i + 1:i + 1 + n]])
            i += 1 + n
        else:
            groups.append(a)
            i += 1
    return groups


def shown_titles(title):
    """Titles the backend may see: the title itself, or what the scheduler
    and our job make of one it would not take (over 255 bytes or with
    control characters): "Untitled" as the scheduler names such a job, or
    the title cut and with controls as spaces."""
    raw = title.encode()
    ok = len(raw) <= 255 and not any(b < 0x20 or b == 0x7F for b in raw)
    if ok:
        return {raw}
    cleaned = bytes(0x20 if (b < 0x20 or b == 0x7F) else b for b in raw)
    if len(cleaned) > 255:
        end = 255
        while end > 0 and (cleaned[end] & 0xC0) == 0x80:
            end -= 1
        cleaned = cleaned[:end]
    return {b"Untitled", cleaned}


def pieces(rng, data):
    """Cuts data into uneven pieces, empty ones among them."""
    out, pos = [], 0
    while pos < len(data):
        n = rng.choice([0, 1, 2, 3, 100, 4095, 4096, 4097, 65535, 65536, 70000,
                        rng.randrange(1, 20000)])
        out.append(data[pos:pos + n])
        pos += len(out[-1])
    return out


def job_checks(cups):
    rng = random.Random(2134)
    queues = {q: {"accepting": q != REJECT, "enabled": q != STOPPED} for q in SINK_QUEUES}
    queues[FILEQ] = {"accepting": True, "enabled": True}

    # Documents: every byte value, sizes around the library's buffers, print
    # language escapes, and nothing but zeros.
    documents = [bytes(range(256)), b"\x1b%-12345X@PJL\r\n", b"\0" * 8192, b"A",
                 bytes(rng.randrange(256) for _ in range(4095)),
                 bytes(rng.randrange(256) for _ in range(65537)),
                 bytes(rng.randrange(256) for _ in range(300001))]
    titles = ["Wendrow test page", "", " lead and trail ", "R\u00e9sum\u00e9 \u2014 \u65e5\u672c",
              "tab\there", "line\r\nbreak\x7f", "a" * 255, "b" * 256, "c" * 400,
              "\u00e4" * 200, "x" + "\u00e4" * 200, "%s%n%d", "quote\"'\\back"]
    targets = [ALPHA, BETA, ODD, UMLAUT, LONG]

    jobs = []  # (title, queue, document)
    program, plan = [], []
    for i in range(max(len(documents), len(titles))):
        doc = documents[i % len(documents)]
        title = titles[i % len(titles)]
        queue = targets[i % len(targets)]
        m = model.JobModel(queues)
        program.append("new")
        plan.append(("new",))
        program.append(f"open {hexs(title)} {hexs(queue)}")
        plan.append(("open", m.open(title, queue)))
        for p in pieces(rng, doc):
            program.append(f"write {hexs(p)}")
            plan.append(("write", m.write(p), len(p)))
        if i % 3 == 2:
            program.append("drop")  # destruction closes the job
            plan.append(("drop",))
            m.close()
        else:
            program.append("close")
            plan.append(("close",))
            m.close()
        jobs.append((title, queue, doc, m))
        program.append("log")
        plan.append(("log", m.logs))

    rc, answers, err = run_job_program(cups, program)
    check(rc == 0, f"jobs: exit {rc} {err[-500:]!r}")
    groups = split_answers(answers)
    check(len(groups) == len(plan), f"jobs: {len(groups)} answers for {len(plan)} commands")
    ids, job_no, current = [], -1, None
    for step, got in zip(plan, groups):
        kind = step[0]
        if kind == "new":
            job_no += 1
            check(got == "new 1", f"job {job_no}: registry gives a job: {got}")
        elif kind == "open":
            _, r, jid = got.split()
            check(int(r) == step[1], f"job {job_no}: open {r}, model {step[1]}")
            check(int(jid) > 0, f"job {job_no}: job id {jid}")
            current = int(jid)
            ids.append(current)
        elif kind == "write":
            check(got == f"write {model.HTTP_CONTINUE}",
                  f"job {job_no}: write of {step[2]} bytes answered {got}")
        elif kind == "close":
            check(got == "close 0", f"job {job_no}: job id after close: {got}")
        elif kind == "log":
            want = [t for _, t in step[1]]
            # Our writes' lines, then "closing"; nothing else in a good job.
            check([l for l in got if l.startswith("writing data of ") or l == "closing"] == want,
                  f"job {job_no}: log {got[:6]} vs {want[:6]}")
            check(not any(l.startswith(("cupsCreateJob", "httpConnectEncrypt", "cupsStart",
                                        "cupsFinish")) for l in got),
                  f"job {job_no}: warnings in a good job: {[l for l in got if 'cups' in l]}")
    for (title, queue, doc, m), jid in zip(jobs, ids):
        path = cups.job_file(jid)
        log = cups.error_log()
        if not cups.wait_file(path):
            check(False, f"job {jid} on {queue!r}: no output; {cups.log()[-1500:]}")
            continue
        got = read(path)
        check(got == doc, f"job {jid}: {len(got)} bytes arrived for {len(doc)}")
        check(m.finished == [(queue, title, doc)], f"job {jid}: model finished {m.finished!r}")
        check(read(cups.job_file(jid, ".title")) in shown_titles(title),
              f"job {jid}: title {read(cups.job_file(jid, '.title'))[:60]!r} for {title[:60]!r}")
        check(read(cups.job_file(jid, ".queue")).decode() == queue,
              f"job {jid}: printed on {read(cups.job_file(jid, '.queue'))!r}, sent to {queue!r}")
        check(read(cups.job_file(jid, ".copies")) == b"1", f"job {jid}: copies")
        # The scheduler types a document by its content only when the client
        # sent it as application/octet-stream.
        check(f"[Job {jid}] Auto-typing file..." in log,
              f"job {jid}: not sent as {model.DOCUMENT_FORMAT}")


def refused_job_checks(cups):
    """Jobs the scheduler refuses, a job without a server, writes with no job
    and bad lengths, opening twice, a stopped queue and a file: queue."""
    stopped_doc = bytes(random.Random(7).randrange(256) for _ in range(5000))
    file_doc = bytes(range(256)) * 33
    program = [
        "log",
        # A queue that does not exist, one that rejects jobs.
        "new", f"open {hexs('t')} {hexs('xc-missing')}", "log", "close", "log",
        "new", f"open {hexs('t')} {hexs(REJECT)}", "log", "close", "log",
        # A case-changed name is the same queue for CUPS.
        "new", f"open {hexs('case')} {hexs(ALPHA.upper())}", f"write {hexs(b'case')}", "close",
        "log",
        # A name whose jobs CUPS refuses to every client.
        "new", f"open {hexs('t')} {hexs(PIPES)}", "close",
        # Writing before any open, bad lengths, a null buffer.
        "new", f"write {hexs(b'early')}", "write-len -1 0", "write-len -2147483648 0",
        "write-len 5 1", "close", "log",
        # Open twice: the first job keeps what was written to it.
        "new", f"open {hexs('first')} {hexs(BETA)}", f"write {hexs(b'one')}",
        f"open {hexs('second')} {hexs(BETA)}", "write-len -1 0", f"write {hexs(b'two')}",
        "close", "close", "log",
        # A stopped queue takes the job and holds it.
        "new", f"open {hexs('held')} {hexs(STOPPED)}", f"write {hexs(stopped_doc)}", "close",
        # The file: queue.
        "new", f"open {hexs('to file')} {hexs(FILEQ)}", f"write {hexs(file_doc)}", "close",
        # A job with no data at all.
        "new", f"open {hexs('empty')} {hexs(ALPHA)}", "close", "log",
    ]
    rc, answers, err = run_job_program(cups, program)
    check(rc == 0, f"refused jobs: exit {rc} {err[-500:]!r}")
    g = split_answers(answers)
    if len(g) != len(program):
        check(False, f"refused jobs: {len(g)} answers for {len(program)}: {answers[:40]}")
        return
    it = iter(g)

    def nxt():
        return next(it)

    nxt()
    for queue in ("xc-missing", REJECT):
        nxt()
        check(nxt() == "open -1 0", f"{queue}: open refused with no job")
        log = nxt()
        check(any(l.startswith("cupsCreateJob: ") and len(l) > len("cupsCreateJob: ")
                  for l in log), f"{queue}: warning {log}")
        check(nxt() == "close 0", f"{queue}: close")
        check("closing" not in nxt(), f"{queue}: close after a failed open does nothing")
    nxt()
    case_open = nxt()
    check(case_open.startswith("open 0 "), f"upper-case queue name: {case_open}")
    nxt(), nxt(), nxt()
    case_id = int(case_open.split()[2]) if case_open.startswith("open 0 ") else 0
    nxt()
    pipes = nxt()
    nxt()
    with open(os.path.join(cups.dir, "tmp-doc"), "wb") as f:
        f.write(b"x")
    lp_rc, _ = cups.run(LP, "-d", PIPES, os.path.join(cups.dir, "tmp-doc"))
    check((pipes == "open -1 0") == (lp_rc != 0), f"{PIPES!r}: open {pipes}, lp exit {lp_rc}")

    nxt()
    early = nxt()
    check(early != f"write {model.HTTP_CONTINUE}", f"write with no job: {early}")
    for what in ("length -1", "length INT32_MIN", "null buffer"):
        a = nxt()
        check(a != f"write {model.HTTP_CONTINUE}", f"write with no job, {what}: {a}")
    check(nxt() == "close 0", "close with no job")
    log = nxt()
    check("closing" not in log, f"no job, no closing: {log}")

    nxt()
    first = nxt()
    check(first.startswith("open 0 "), f"first open: {first}")
    nxt()
    second = nxt()
    check(second.startswith("open 0 ") and second != first, f"second open: {second} ({first})")
    neg = nxt()
    check(neg != f"write {model.HTTP_CONTINUE}", f"negative length on an open job: {neg}")
    nxt()
    check(nxt() == "close 0", "close")
    check(nxt() == "close 0", "close twice")
    log = nxt()
    check(log.count("closing") == 2, f"opening again closed the first job: {log}")

    nxt()
    held = nxt()
    check(held.startswith("open 0 "), f"stopped queue takes the job: {held}")
    nxt(), nxt()
    nxt()
    to_file = nxt()
    check(to_file.startswith("open 0 "), f"file queue: {to_file}")
    nxt(), nxt()
    nxt()
    empty = nxt()
    check(empty.startswith("open 0 "), f"empty job opens: {empty}")
    check(nxt() == "close 0", "empty job closes")
    log = nxt()
    check("closing" in log, f"empty job: {log}")

    ids = {}
    for name, line in (("first", first), ("second", second), ("case", case_open)):
        if line.startswith("open 0 "):
            ids[name] = int(line.split()[2])
    for name, want in (("first", b"one"), ("second", b"two"), ("case", b"case")):
        if name in ids:
            path = cups.job_file(ids[name])
            check(cups.wait_file(path) and read(path) == want,
                  f"{name} job's document: {read(path) if os.path.exists(path) else None!r}")
    if case_id:
        check(cups.wait_file(cups.job_file(case_id, ".queue"))
              and read(cups.job_file(case_id, ".queue")) == ALPHA.encode(),
              "the upper-case name printed on the queue")

    if held.startswith("open 0 "):
        held_id = int(held.split()[2])
        time.sleep(0.3)
        check(not os.path.exists(cups.job_file(held_id)), "a stopped queue prints nothing")
        rc, out = cups.run(LPSTAT, "-o", STOPPED)
        check(f"{STOPPED}-{held_id} " in out, f"the held job waits in the queue: {out!r}")
        cups.run(CUPSENABLE, STOPPED)
        path = cups.job_file(held_id)
        check(cups.wait_file(path) and read(path) == stopped_doc,
              "the held job prints whole once the queue is enabled")
        check(read(cups.job_file(held_id, ".title")) == b"held", "held job's title")

    if to_file.startswith("open 0 "):
        fid = int(to_file.split()[2])
        deadline = time.time() + 15
        done = f"[Job {fid}] Job completed."
        while time.time() < deadline and done not in cups.error_log():
            time.sleep(0.05)
        check(done in cups.error_log(), "the file: queue's job completes")

    # The job without data prints nothing and does not stay queued (the
    # scheduler refuses a document without data; a job left waiting for it
    # would block nothing but lingers).
    if empty.startswith("open 0 "):
        eid = int(empty.split()[2])
        check(not os.path.exists(cups.job_file(eid)), "the empty job printed nothing")


def no_server_checks(cups):
    env = dict(cups.env, CUPS_SERVER=f"127.0.0.1:{closed_port()}")
    rc, answers, err = run_job_program(
        cups, ["new", f"open {hexs('t')} {hexs(ALPHA)}", "log", "close", "log"], env=env)
    g = split_answers(answers)
    check(rc == 0 and len(g) == 5, f"no server: {answers}")
    if len(g) == 5:
        check(g[1] == "open -1 0", f"no server: open {g[1]}")
        check(any(l.startswith("httpConnectEncrypt: ") for l in g[2]), f"no server: {g[2]}")
        check(g[3] == "close 0" and "closing" not in g[4], "no server: close does nothing")


def main():
    if not tool_available():
        print("skipped: cupsd and its tools are not installed (Debian package cups)")
        sys.exit(0)
    cups = Cups()
    try:
        if not cups.start():
            check(False, "cupsd did not start: " + cups.log())
            return
        for q in SINK_QUEUES:
            check(cups.admin("-p", q, "-E", "-v", "xcsink:/", "-m", "raw"), f"lpadmin {q!r}")
        check(cups.admin("-p", FILEQ, "-E", "-v", "file:///dev/null", "-m", "raw"),
              "lpadmin file queue")
        check(cups.admin("-d", BETA), "lpadmin -d")
        check(cups.run(CUPSDISABLE, STOPPED)[0] == 0, "cupsdisable")
        check(cups.run(CUPSREJECT, REJECT)[0] == 0, "cupsreject")
        listing_checks(cups)
        job_checks(cups)
        refused_job_checks(cups)
        no_server_checks(cups)
    finally:
        cups.cleanup()


main()
common.finish()
