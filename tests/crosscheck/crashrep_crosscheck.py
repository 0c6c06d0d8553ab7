"""The crash reporter against crashrep_model.py: children of codec_tool die by
each fatal signal and by uncaught exceptions, with long and non-ASCII
identity texts; every field of the report they leave is checked, then a
second start hands the report to the delegate and the log. The exit status
is 1 and nothing hangs, also when the handler itself faults. Reports are
never uploaded here: a collection server on 127.0.0.1 must see nothing."""
import datetime
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashrep_model as M  # noqa: E402
from common import TOOL, check, finish  # noqa: E402

TOOL_PATH = os.path.realpath(TOOL)
SANITIZER = ("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
             "handle_sigill=0:use_sigaltstack=0")
WORK = tempfile.mkdtemp(prefix="crashrep-")
SIGNO = {"SIGILL": 4, "SIGTRAP": 5, "SIGABRT": 6, "SIGBUS": 7, "SIGFPE": 8, "SIGSEGV": 11}


def elf_layout(path):
    """(lowest load address, end of the executable segments) of an ELF file."""
    with open(path, "rb") as f:
        head = f.read(64)
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    low, text_end = None, 0
    for i in range(phnum):
        ptype, flags, _, vaddr, _, _, memsz, _ = struct.unpack_from("<IIQQQQQQ", table, i * phentsize)
        if ptype != 1:
            continue
        low = vaddr if low is None else min(low, vaddr)
        if flags & 1:
            text_end = max(text_end, vaddr + memsz)
    return low, text_end


def function_symbols(path):
    """Name -> (address, size) of the executable's functions, from nm."""
    p = subprocess.run(["nm", "-S", "--defined-only", path], capture_output=True, text=True)
    table = {}
    for line in p.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW":
            table.setdefault(parts[3], (int(parts[0], 16), int(parts[1], 16)))
    return table


LOW, TEXT_END = elf_layout(TOOL_PATH)
SYMBOLS = function_symbols(TOOL_PATH)
with open("/proc/self/comm") as f:
    MY_COMM = f.read().strip()


def pretty_name():
    try:
        for line in open("/etc/os-release", encoding="utf-8"):
            if line.startswith("PRETTY_NAME="):
                v = line[12:].strip()
                if len(v) >= 2 and v[0] in "\"'" and v[-1] == v[0]:
                    v = v[1:-1]
                return v or "(unknown)"
    except OSError:
        pass
    return "(unknown)"


def settings_text(settings):
    return "".join("%s=%s\n" % kv for kv in settings.items()).encode("utf-8")


def run_die(kind, settings, env_extra=None, tool=TOOL_PATH, timeout=20):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":" + SANITIZER).lstrip(":")
    env.update(env_extra or {})
    start = time.monotonic()
    p = subprocess.Popen([tool, "crashrep-die", kind], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        out, err = p.communicate(settings_text(settings), timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None
    notes = {}
    for line in out.decode("latin-1").splitlines():
        k, _, v = line.partition("=")
        notes[k] = v
    with open(settings["file"], "rb") as f:
        report = f.read()
    return {"rc": p.returncode, "pid": p.pid, "notes": notes, "err": err.decode("latin-1"),
            "report": report, "seconds": time.monotonic() - start}


def run_next(settings):
    env = dict(os.environ)
    p = subprocess.run([TOOL_PATH, "crashrep-next"], input=settings_text(settings),
                       capture_output=True, env=env, timeout=20)
    calls, _, text = p.stdout.partition(b"\n")
    return p.returncode, int(calls.split(b"=")[1]), text, p.stderr.decode("utf-8", "replace")


def cut_bytes(value, limit):
    return None if value is None else value.encode("utf-8")[:limit]


def field_ok(got, value, limit):
    """The identity field as a C string cut to its buffer; an ASCII
    conversion of non-ASCII input is the other reading."""
    got_b = got.encode("latin-1")
    if value is None:
        return got == "NULL"
    if got_b == cut_bytes(value, limit):
        return True
    ascii_only = all(b < 0x80 for b in got_b)
    return any(ord(c) >= 0x80 for c in value) and ascii_only and len(got_b) <= limit


def expected_date_ok(stamp, tz, when):
    """The stamp lies within a few seconds of when, in zone tz."""
    try:
        from zoneinfo import ZoneInfo
        zone = ZoneInfo(tz) if tz else None
    except Exception:
        zone = None
    for delta in range(-3, 8):
        t = datetime.datetime.fromtimestamp(when + delta, zone) if zone else \
            datetime.datetime.fromtimestamp(when + delta).astimezone()
        if t.strftime("%Y-%m-%d %H:%M:%S %z") == stamp:
            return True
    return False


def check_frames(what, thread, bias, chain):
    """Frame numbers run from 0; a symbol of the executable shows its true
    start; chain names the functions that must follow one another."""
    frames = [f for f in thread["frames"] if f is not None]
    check([f[0] for f in frames] == list(range(len(frames))), what + ": frame numbers")
    names = []
    for n, addr, sym, off in frames:
        if sym is None:
            names.append(None)
            # The executable's own functions all have names.
            inside = bias + LOW <= addr < bias + TEXT_END
            named = any(a + bias <= addr < a + bias + max(s, 1) for a, s in
                        (SYMBOLS[x] for x in ("crashrepDie", "crashrepInner", "crashrepOuter")))
            check(not (inside and named), "%s: frame %d has no name" % (what, n))
            continue
        names.append(sym)
        entry = SYMBOLS.get(sym)
        check(entry is not None and addr - off == entry[0] + bias,
              "%s: frame %d %s + %d does not match the symbol table" % (what, n, sym, off))
    if chain:
        try:
            i = names.index(chain[0])
            check(names[i:i + len(chain)] == chain, "%s: chain %s in %s" % (what, chain, names))
        except ValueError:
            check(False, "%s: %s missing from %s" % (what, chain[0], names))


def check_report(what, r, kind, settings, expect, tz=None, when=None, path=TOOL_PATH):
    check(r is not None, what + ": the child hung")
    if r is None:
        return None
    check(r["rc"] == 1, "%s: exit status %r\n%s" % (what, r["rc"], r["err"][-2000:]))
    sig = expect["signal"]
    check(("[CrashHandler] catched fatal signal: %d.\n" % SIGNO[sig]) in r["err"],
          what + ": first note")
    check(("[CrashHandler] signal %d, generating report.\n" % SIGNO[sig]) in r["err"],
          what + ": second note")
    text = r["report"].decode("latin-1")
    try:
        rep = M.parse(text)
    except M.ParseError as e:
        check(False, "%s: %s\n%s" % (what, e, text[:3000]))
        return None
    notes = r["notes"]
    die = int(notes["die"], 16)
    bias = die - SYMBOLS["crashrepDie"][0]

    check(rep["proc"] == "codec_tool" and rep["pid"] == r["pid"], what + ": process line")
    check(rep["parent"] == MY_COMM[:M.PROCESS_NAME_MAX] and rep["ppid"] == os.getpid(),
          what + ": parent line %r[%d]" % (rep["parent"], rep["ppid"]))
    check(rep["path"].encode("latin-1") == path.encode()[:M.PATH_MAX], what + ": path")
    check(rep["code_type"] == "X86-64", what + ": code type")
    if any(k in settings for k in ("id", "version", "os", "identity")):
        ident, version, osv = settings.get("id"), settings.get("version"), settings.get("os")
    else:
        ident, version, osv = "com.halvane.WendrowClient", None, pretty_name()
    check(field_ok(rep["ident"], ident, M.IDENTIFIER_MAX), what + ": identifier %r" % rep["ident"])
    check(field_ok(rep["version"], version, M.VERSION_MAX), what + ": version %r" % rep["version"])
    check(rep["date"] is not None, what + ": date block")
    if rep["date"]:
        stamp, got_os, mac = rep["date"]
        check(expected_date_ok(stamp, tz, when), "%s: date %s (zone %s)" % (what, stamp, tz))
        # The OS line follows Linux: no "Mac OS X", and room for a
        # distribution's name (63 bytes, not 9).
        check(not mac, what + ": OS line")
        check(field_ok(got_os, osv, 63) or field_ok(got_os, osv, M.OS_VERSION_MAX),
              what + ": OS version %r" % got_os)

    check(rep["exception"] == expect.get("exception"),
          "%s: exception %r, wanted %r" % (what, rep["exception"], expect.get("exception")))
    check(rep["signal"] == sig, "%s: signal %s" % (what, rep["signal"]))
    check(rep["code"] == expect["code"], "%s: code %s, wanted %s" % (what, rep["code"], expect["code"]))
    regs = rep["registers"]
    want_addr = expect.get("addr")
    if want_addr == "rip":
        want_addr = regs["rip"]
    elif want_addr == "page":
        want_addr = int(notes["page"], 16)
    if want_addr is not None:
        check(rep["addr"] == want_addr, "%s: address %x, wanted %x" % (what, rep["addr"], want_addr))
    check(regs["cs"] == 0x33, what + ": cs")
    check(regs["rflags"] & 0x2 == 0x2, what + ": rflags")
    for name, value in expect.get("registers", {}).items():
        check(regs[name] == value, "%s: %s = %x" % (what, name, regs[name]))

    # Threads: all of them, in the order the task lists them, one crashed.
    threads = rep["threads"]
    listed = [int(t) for t in notes.get("tids", "").split(",") if t]
    ports = [t["port"] for t in threads if "port" in t]
    unsuspended = sum(1 for t in threads if t.get("unsuspended"))
    crashed = [t for t in threads if t.get("crashed")]
    check(len(crashed) == 1, what + ": crashed threads %d" % len(crashed))
    check([t["index"] for t in threads if "index" in t] ==
          [i for i, t in enumerate(threads) if "index" in t], what + ": thread indexes")
    check(unsuspended == expect.get("unsuspended", 0), what + ": threads not suspended %d" % unsuspended)
    if kind == "exception-thread":
        check(set(listed) <= set(ports) | set(), what + ": listed threads missing")
        check(crashed and crashed[0]["port"] not in listed, what + ": crashed thread")
    else:
        check(len(ports) + unsuspended == len(listed) and set(ports) <= set(listed),
              "%s: threads %s, listed %s" % (what, ports, listed))
        check(crashed and crashed[0]["port"] == int(notes["tid"], 16), what + ": crashed thread id")
    if crashed:
        c = crashed[0]
        check(c["frames"] and c["frames"][0][1] == regs["rip"], what + ": frame 0 is rip")
        check_frames(what + " crashed", c, bias, expect.get("chain"))
    for t in threads:
        if "port" in t and not t["crashed"]:
            # The main thread's chain leaves through the C library's start,
            # which keeps no frame pointer.
            main = t["port"] == r["pid"]
            check(len(t["frames"]) >= (1 if main else 2) and (not t["bad_frame"] or main),
                  what + ": other thread's walk")
            check_frames(what + " thread", t, bias, None)

    check(rep["image"] is not None, what + ": image line")
    if rep["image"]:
        s, e, p = rep["image"]
        check(s == bias + LOW and e == bias + TEXT_END - 1, "%s: image %x-%x" % (what, s, e))
        check(p.encode("latin-1") in (path.encode(), path.encode()[:M.PATH_MAX]), what + ": image path")
    check(rep["extra"] == expect.get("extra", ""), "%s: extra %r" % (what, rep["extra"]))
    return rep


def check_next(what, settings, report):
    """The next start hands the report over once, logs it line by line and
    empties the file."""
    rc, calls, text, err = run_next(settings)
    check(rc == 0 and calls == 1, "%s: next start rc %d calls %d" % (what, rc, calls))
    try:
        want = report.decode("utf-8")
    except UnicodeDecodeError:
        want = bytes(b if b < 0x80 else 0x3F for b in report).decode("ascii")
    check(text.decode("utf-8") == want, what + ": the delegate's report")
    pos = 0
    for line in want.split("\n")[:-1] if want.endswith("\n") else want.split("\n"):
        at = err.find(line, pos)
        check(at >= 0, "%s: log line %r" % (what, line))
        if at < 0:
            break
        pos = at + len(line)
    check(os.path.getsize(settings["file"]) == 0, what + ": file emptied")
    rc, calls, _, _ = run_next(settings)
    check(rc == 0 and calls == 0, what + ": nothing twice")


def case(n):
    return os.path.join(WORK, "c%d.txt" % n)


CHAIN = ["crashrepDie", "crashrepInner", "crashrepOuter"]
ILL_REGS = {"rax": 0x1111111111111101, "rbx": 0x2222222222222202, "rcx": 0x3333333333333303,
            "rdx": 0x4444444444444404, "rdi": 0x5555555555555505, "rsi": 0x6666666666666606,
            "r10": 0x7777777777777710, "r11": 0x8888888888888811, "r12": 0x9999999999999912,
            "r13": 0xaaaaaaaaaaaaaa13, "r14": 0xbbbbbbbbbbbbbb14, "r15": 0xcccccccccccccc15}
# Signals the process sends itself carry no fault address. A C library
# function without a frame pointer hides its caller from the walk.
KINDS = [
    ("segv-map", {"signal": "SIGSEGV", "code": "SEGV_MAPERR", "addr": 0x10, "chain": CHAIN}),
    ("segv-acc", {"signal": "SIGSEGV", "code": "SEGV_ACCERR", "addr": "page", "chain": CHAIN}),
    ("segv-acc-write", {"signal": "SIGSEGV", "code": "SEGV_ACCERR", "addr": "page", "chain": CHAIN}),
    ("bus", {"signal": "SIGBUS", "code": "BUS_ADRERR", "addr": "page", "chain": CHAIN}),
    ("ill", {"signal": "SIGILL", "code": "ILL_ILLOPN", "addr": "rip", "chain": CHAIN,
             "registers": ILL_REGS}),
    ("fpe", {"signal": "SIGFPE", "code": "FPE_INTDIV", "addr": "rip", "chain": CHAIN,
             "registers": {"rcx": 0, "rax": 7}}),
    ("trap", {"signal": "SIGTRAP", "code": "#128", "addr": 0, "chain": CHAIN}),
    ("abort", {"signal": "SIGABRT", "code": "#-6", "addr": 0, "chain": None}),
    ("raise-segv", {"signal": "SIGSEGV", "code": "#-6", "addr": 0, "chain": CHAIN[1:]}),
    ("kill-fpe", {"signal": "SIGFPE", "code": "FPE_NOOP", "addr": 0, "chain": CHAIN[1:]}),
]

n = 0
for i, (kind, expect) in enumerate(KINDS):
    n += 1
    settings = {"file": case(n), "threads": str(i % 3)}
    if i % 2:
        settings.update(id="com.example.crash%d" % i, version="%d.%d (%d)" % (i, i, 100 + i),
                        os="TestOS %d" % i, extra="1")
        expect = dict(expect, extra="extra: one line\nextra: two\n")
    when = time.time()
    r = run_die(kind, settings)
    check_report(kind, r, kind, settings, expect, when=when)
    if r and kind == "ill":
        check_next(kind, settings, r["report"])

# Identity texts: long, non-ASCII, cut inside a character, empty, missing.
rng_texts = [
    {"id": "com.example." + "x" * 120, "version": "12345.67890.12345 (999999)", "os": "O" * 100},
    {"id": "com.exämple.Ünïcode.Ωmega." + "ü" * 30, "version": "1.0 βeta 测试", "os": "Débian ☃ 12"},
    {"id": "a" * 62 + "é", "version": "b" * 14 + "€", "os": "c" * 8 + "☃" * 30},
    {"id": "", "version": "", "os": ""},
    {"identity": "1"},
    {"id": "com.example.only"},
]
for j, ident in enumerate(rng_texts):
    n += 1
    settings = dict(ident, file=case(n))
    when = time.time()
    r = run_die("segv-map", settings)
    what = "identity %d" % j
    check_report(what, r, "segv-map", settings,
                 {"signal": "SIGSEGV", "code": "SEGV_MAPERR", "addr": 0x10, "chain": CHAIN}, when=when)
    if r and j == 2:
        check_next(what, settings, r["report"])

# Time zones on either side of UTC, with half hours.
for tz in ("Asia/Kolkata", "America/St_Johns", "Pacific/Chatham"):
    n += 1
    settings = {"file": case(n)}
    when = time.time()
    r = run_die("fpe", settings, {"TZ": tz})
    check_report("zone " + tz, r, "fpe", settings,
                 {"signal": "SIGFPE", "code": "FPE_INTDIV", "addr": "rip", "chain": CHAIN},
                 tz=tz, when=when)

# Uncaught exceptions: a reason, a long non-ASCII one, none, one from a thread.
for reason in ("index out of range", "Überlauf ☃ " * 200):
    n += 1
    settings = {"file": case(n), "threads": "1"}
    when = time.time()
    r = run_die("exception", settings, {"CRASHREP_REASON": reason})
    want = reason.encode("utf-8")
    r_text = r["report"].decode("latin-1") if r else ""
    try:
        rep = M.parse(r_text)
        name, got = rep["exception"]
        got_b = got.encode("latin-1")
        # The reason is kept whole, or cut to a buffer of at least 1,023 bytes.
        check(name == "std::runtime_error" and
              (got_b == want or (len(got_b) >= 1023 and want.startswith(got_b))),
              "exception block %r" % (rep["exception"],))
        check_report("exception", r, "exception", settings,
                     {"signal": "SIGTRAP", "code": "#-6", "addr": 0, "chain": None,
                      "exception": (name, got)}, when=when)
        check(("[CrashHandler] exception: std::runtime_error, " + reason[:40]) in
              r["err"].encode("latin-1").decode("utf-8", "replace"), "exception log line")
        if len(reason) > 100:
            check_next("exception", settings, r["report"])
    except (M.ParseError, TypeError, KeyError) as e:
        check(False, "exception report: %s\n%s" % (e, r_text[:2000]))

n += 1
settings = {"file": case(n)}
r = run_die("exception-int", settings)
check_report("exception without reason", r, "exception-int", settings,
             {"signal": "SIGTRAP", "code": "#-6", "addr": 0, "chain": None,
              "exception": ("int", "")}, when=time.time())

n += 1
settings = {"file": case(n), "threads": "2"}
r = run_die("exception-thread", settings)
check_report("exception in a thread", r, "exception-thread", settings,
             {"signal": "SIGTRAP", "code": "#-6", "addr": 0, "chain": None,
              "exception": ("std::logic_error", "from a thread")}, when=time.time())

# A thread that refuses every signal cannot be walked; the report goes on.
n += 1
settings = {"file": case(n), "threads": "1", "blocked": "1"}
r = run_die("segv-map", settings)
check_report("blocked thread", r, "segv-map", settings,
             {"signal": "SIGSEGV", "code": "SEGV_MAPERR", "addr": 0x10, "chain": CHAIN,
              "unsuspended": 1}, when=time.time())

# A fault inside the handler (the extra-logs callback): status 1, what came
# before it kept, no hang.
n += 1
settings = {"file": case(n), "extra": "fault", "identity": "1"}
r = run_die("ill", settings)
check_report("fault in the handler", r, "ill", settings,
             {"signal": "SIGILL", "code": "ILL_ILLOPN", "addr": "rip", "chain": CHAIN,
              "registers": ILL_REGS, "extra": "extra: before the fault\n"}, when=time.time())

# An executable path over 1,023 bytes is cut.
deep = WORK
while len(deep) < 1100:
    deep = os.path.join(deep, "d" * 200)
os.makedirs(deep)
long_tool = os.path.join(deep, "codec_tool")
try:
    os.link(TOOL_PATH, long_tool)
except OSError:
    shutil.copy2(TOOL_PATH, long_tool)
n += 1
settings = {"file": case(n)}
r = run_die("segv-acc", settings, tool=long_tool)
check_report("long path", r, "segv-acc", settings,
             {"signal": "SIGSEGV", "code": "SEGV_ACCERR", "addr": "page", "chain": CHAIN},
             when=time.time(), path=long_tool)
os.unlink(long_tool)


# A report URL: the report is never sent, so a collection server on
# 127.0.0.1 sees no connection; a refusing one and a silent one change
# nothing and cost no time.
class Listener:
    def __init__(self, answer):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.answer = answer
        self.sock.settimeout(0.2)
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                continue
            self.connections += 1
            if self.answer:
                c.recv(65536)
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            c.close()

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


for answer in (True, False):
    server = Listener(answer)
    n += 1
    settings = {"file": case(n), "url": "http://127.0.0.1:%d/report" % server.port}
    r = run_die("segv-map", settings)
    check_report("url", r, "segv-map", settings,
                 {"signal": "SIGSEGV", "code": "SEGV_MAPERR", "addr": 0x10, "chain": CHAIN},
                 when=time.time())
    check(r is not None and r["seconds"] < 10, "url: bounded time")
    time.sleep(0.2)
    server.close()
    check(server.connections == 0, "url: the report was sent (%d)" % server.connections)
    check("sending report" not in (r["err"] if r else ""), "url: sending logged")
closed = socket.socket()
closed.bind(("127.0.0.1", 0))
port = closed.getsockname()[1]
closed.close()
n += 1
settings = {"file": case(n), "url": "http://127.0.0.1:%d/" % port}
r = run_die("abort", settings)
check_report("refused url", r, "abort", settings,
             {"signal": "SIGABRT", "code": "#-6", "addr": 0, "chain": None}, when=time.time())

# The model's own form, for the record of what a
# sender would post.
body = M.report_form("Process: x[1]\n")
check(body == b'--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name="report"\r\n'
      b"Content-Type: text/plain; charset=utf-8\r\n\r\nProcess: x[1]\n\r\n"
      b"--0xKhTmLbOuNdArY--\r\n", "model form")
check(M.report_form("") == b"--0xKhTmLbOuNdArY--\r\n", "model empty form")

shutil.rmtree(WORK, ignore_errors=True)
finish()
