"""A model of the crash report: its text layout, the identity limits, the
multipart form that carries it, and a parser that splits a report back into
its fields so a check can compare every one of them."""
import re

REGISTERS = ["rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r10",
             "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs", "fs",
             "gs"]

# Code names by symbolic name; the numbers are those of the running system
# (Linux), so the name shown is the one of the event that happened.
LINUX_CODES = {
    "SIGILL": {1: "ILL_ILLOPC", 2: "ILL_ILLOPN", 3: "ILL_ILLADR",
               4: "ILL_ILLTRP", 5: "ILL_PRVOPC", 6: "ILL_PRVREG",
               7: "ILL_COPROC", 8: "ILL_BADSTK"},
    "SIGFPE": {1: "FPE_INTDIV", 2: "FPE_INTOVF", 3: "FPE_FLTDIV",
               4: "FPE_FLTOVF", 5: "FPE_FLTUND", 6: "FPE_FLTRES",
               7: "FPE_FLTINV", 8: "FPE_FLTSUB"},
    "SIGSEGV": {1: "SEGV_MAPERR", 2: "SEGV_ACCERR"},
    "SIGBUS": {1: "BUS_ADRALN", 2: "BUS_ADRERR", 3: "BUS_OBJERR"},
    "SIGTRAP": {1: "TRAP_BRKPT", 2: "TRAP_TRACE"},
}
NOOP = {"SIGILL": "ILL_NOOP", "SIGFPE": "FPE_NOOP", "SIGSEGV": "SEGV_NOOP",
        "SIGBUS": "BUS_NOOP"}
LINUX_SIGNALS = {4: "SIGILL", 5: "SIGTRAP", 6: "SIGABRT", 7: "SIGBUS",
                 8: "SIGFPE", 11: "SIGSEGV"}

BOUNDARY = "0xKhTmLbOuNdArY"
IDENTIFIER_MAX, VERSION_MAX, OS_VERSION_MAX, PATH_MAX = 63, 15, 9, 1023
PROCESS_NAME_MAX = 16


def signal_name(signo):
    return LINUX_SIGNALS.get(signo, "#%d" % signo)


def code_name(signame, code):
    """Name of a code for a signal; "#n" outside the table. Code 0 is the
    "no-op" entry where the table has one."""
    if code == 0 and signame in NOOP:
        return NOOP[signame]
    return LINUX_CODES.get(signame, {}).get(code, "#%d" % code)


def cut(text, limit):
    """A C string cut to fit its buffer (limit bytes plus NUL)."""
    return text[:limit]


def header_block(proc, pid, path, ident, version, parent, ppid):
    f = lambda v: "NULL" if v is None else v
    return ("Process:         %s[%d]\nPath:            %s\n"
            "Identifier:      %s\nVersion:         %s\n"
            "Code type:       %s (Native)\nParent process:  %s[%d]\n\n"
            % (proc, pid, f(path), f(ident), f(version), "X86-64", parent, ppid))


def date_block(stamp, os_version):
    return "Date/Time: %s\nOS Version: Mac OS X %s\n\n" % (stamp, os_version)


def exception_block(name, reason):
    return "Exception: %s\nReason: %s\n\n" % (name or "", reason or "")


def signal_block(signo, code, addr):
    s = signal_name(signo)
    return ("Exception type: %s\nException Codes: %s at 0x%016x\n\n"
            % (s, code_name(s, code), addr & 0xFFFFFFFFFFFFFFFF))


def register_block(values):
    return "Crashed thread registers:\n" + "".join(
        "%s: 0x%016x\n" % (n, values.get(n, 0xdeadbeef)) for n in REGISTERS)


def frame_line(n, addr, symbol=None, offset=0):
    if symbol is not None and len(symbol) < 256:
        return "%-3d 0x%016x %s + %d\n" % (n, addr, symbol, offset)
    return "%-3d 0x%016x ---\n" % (n, addr)


def thread_head(index, port, crashed):
    return "\nThread #%u (0x%x)%s\n" % (index, port, " Crashed:" if crashed else ":")


def image_block(start, text_size, path):
    return "\nBinary Images:\n0x%x - 0x%x %s\n" % (start, start + text_size - 1, path)


def form_body(fields, boundary=BOUNDARY):
    """The multipart body for an ordered list of (key, value) pairs; values
    are str or numbers."""
    if fields is None or boundary is None:
        return b""
    out = bytearray()
    for key, value in fields:
        out += ("--%s\r\n" % boundary).encode("ascii")
        out += ('Content-Disposition: form-data; name="%s"\r\n' % key).encode("ascii")
        out += b"Content-Type: text/plain; charset=utf-8\r\n\r\n"
        out += str(value).encode("utf-8")
        out += b"\r\n"
    out += ("--%s--\r\n" % boundary).encode("ascii")
    return bytes(out)


def report_form(report):
    fields = [("report", report)] if report else []
    return form_body(fields)


def form_headers(body):
    return {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY,
            "Content-Length": "%lu" % len(body)}


# --- parser ---------------------------------------------------------------

_HEAD = re.compile(
    r"Process:         (?P<proc>.*)\[(?P<pid>-?\d+)\]\n"
    r"Path:            (?P<path>.*)\n"
    r"Identifier:      (?P<ident>.*)\n"
    r"Version:         (?P<version>.*)\n"
    r"Code type:       (?P<code_type>.*) \(Native\)\n"
    r"Parent process:  (?P<parent>.*)\[(?P<ppid>-?\d+)\]\n\n")
_DATE = re.compile(r"Date/Time: (?P<stamp>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})\n"
                   r"OS Version: (?P<mac>Mac OS X )?(?P<os>.*)\n\n")
_EXC = re.compile(r"Exception: (?P<name>.*)\nReason: (?P<reason>.*)\n\n")
_SIG = re.compile(r"Exception type: (?P<sig>SIG[A-Z0-9]+|#-?\d+)\n"
                  r"Exception Codes: (?P<code>[A-Z_]+|#-?\d+) at 0x(?P<addr>[0-9a-f]{16})\n\n")
_REG = re.compile(r"(?P<n>[a-z0-9]+): 0x(?P<v>[0-9a-f]{16})\n")
_THREAD = re.compile(r"\nThread #(?P<i>\d+) \(0x(?P<port>[0-9a-f]+)\)(?P<c> Crashed:|:)\n")
_FRAME = re.compile(r"(?P<n>\d+) *0x(?P<a>[0-9a-f]{16}) (?:(?P<sym>.+) \+ (?P<off>\d+)|---)\n")
_IMAGES = re.compile(r"\nBinary Images:\n(?:0x(?P<s>[0-9a-f]+) - 0x(?P<e>[0-9a-f]+) (?P<p>.*)\n)?")


class ParseError(Exception):
    pass


def parse(text):
    """Splits a report into a dictionary; raises ParseError where the text
    leaves the layout. The frame lines are checked for their exact
    padding, so the layout is confirmed by rebuilding each one."""
    r, pos = {}, 0

    def take(rx, what, optional=False):
        nonlocal pos
        m = rx.match(text, pos)
        if not m:
            if optional:
                return None
            raise ParseError("%s at %d: %r" % (what, pos, text[pos:pos + 80]))
        pos = m.end()
        return m

    m = take(_HEAD, "header")
    r.update(proc=m["proc"], pid=int(m["pid"]), path=m["path"], ident=m["ident"],
             version=m["version"], code_type=m["code_type"], parent=m["parent"],
             ppid=int(m["ppid"]))
    m = take(_DATE, "date", optional=True)
    r["date"] = (m["stamp"], m["os"], bool(m["mac"])) if m else None
    m = take(_EXC, "exception", optional=True)
    r["exception"] = (m["name"], m["reason"]) if m else None
    m = take(_SIG, "signal")
    r.update(signal=m["sig"], code=m["code"], addr=int(m["addr"], 16))
    if not text.startswith("Crashed thread registers:\n", pos):
        raise ParseError("registers")
    pos += len("Crashed thread registers:\n")
    regs = []
    for name in REGISTERS:
        m = take(_REG, "register " + name)
        if m["n"] != name:
            raise ParseError("register %s out of order (%s)" % (name, m["n"]))
        regs.append((name, int(m["v"], 16)))
    r["registers"] = dict(regs)
    threads = []
    while True:
        if text.startswith("\nerror: task_threads().\n", pos):
            pos += len("\nerror: task_threads().\n")
            r["task_threads_error"] = True
            continue
        if text.startswith("\nerror: thread not suspended.\n", pos):
            pos += len("\nerror: thread not suspended.\n")
            threads.append({"unsuspended": True})
            continue
        m = take(_THREAD, "thread", optional=True)
        if not m:
            break
        t = {"index": int(m["i"]), "port": int(m["port"], 16),
             "crashed": m["c"] == " Crashed:", "frames": [], "bad_frame": False}
        while True:
            if text.startswith("error: bad IP/PC.\n", pos):
                pos += len("error: bad IP/PC.\n")
                t["frames"].append(None)
                continue
            fm = take(_FRAME, "frame", optional=True)
            if not fm:
                break
            n, a = int(fm["n"]), int(fm["a"], 16)
            sym = fm["sym"]
            line = frame_line(n, a, sym, int(fm["off"]) if sym is not None else 0)
            if text[fm.start():fm.end()] != line:
                raise ParseError("frame layout: %r" % text[fm.start():fm.end()])
            t["frames"].append((n, a, sym, int(fm["off"]) if sym else None))
        if text.startswith("error: bad frame\n", pos):
            pos += len("error: bad frame\n")
            t["bad_frame"] = True
        threads.append(t)
    r["threads"] = threads
    m = take(_IMAGES, "images")
    r["image"] = (int(m["s"], 16), int(m["e"], 16), m["p"]) if m["s"] else None
    r["extra"] = text[pos:]
    return r
