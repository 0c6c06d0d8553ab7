"""Cross-checks the directory enumerator and the change watcher with a plain
model (dirs_model.py).

Enumeration: real trees (odd names, links, FIFOs, sockets, nested and deep
folders, thousands of entries) are listed by our code (codec_tool dirs) and
by the model; names, types, sizes and the order (the file system's) must
agree exactly, and failures give the mapped codes.

Watcher: generated programs of changes run in one tree through our code and,
change by change, in a twin tree by the model, which keeps each watched item
by identity. After every change the run loop is pumped; a watcher must call
back (with the path it holds) at least once and at most once per reported
change when a reported change happened, and never otherwise. Changes whose
reporting the descriptions leave open (a truncation without a write) may go
either way.
"""
import os
import random
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

import common
import dirs_model as dm

rng = random.Random(1153)


def hx(b):
    return b.hex() if b else "-"


def run_program(root, lines):
    rc, out = common.run("dirs", os.fsdecode(root), data=("\n".join(lines) + "\n").encode())
    if rc != 0:
        return None
    return out.decode().split("\n")[:-1]


# ---------------------------------------------------------------- enumeration

ODD = [b"...", b"..a", b".hidden", b".", b"new\nline", b"bad\xff\xfe", b"\x01ctl", b"sp ace",
       b"L" * 255, "café €".encode(), b"-", b"a:b", b"\xc3", b"tab\tx", b"*?[", b"\\"]


def build_mix(t):
    os.makedirs(t + b"/sub/inner/deeper")
    for n in ODD:
        if n != b".":
            with open(t + b"/" + n, "wb") as f:
                f.write(n * 3)
    with open(t + b"/sub/inner/x", "wb") as f:
        f.write(b"x" * 4097)
    os.mkdir(t + b"/empty")
    os.mkdir(t + b"/.hiddendir")
    os.symlink(b"sub", t + b"/ln_dir")
    os.symlink(b"...", t + b"/ln_file")
    os.symlink(b"nowhere/at/all", t + b"/ln_dangling")
    os.symlink(b"ln_loop", t + b"/ln_loop")
    os.link(t + b"/...", t + b"/hard")
    os.mkfifo(t + b"/pipe")
    s = socket.socket(socket.AF_UNIX)
    s.bind(t + b"/sock")
    s.close()
    for name, kind in ((b"null", stat.S_IFCHR), (b"loop", stat.S_IFBLK)):
        try:
            os.mknod(t + b"/" + name, 0o600 | kind, os.makedev(1, 3))
        except OSError:
            pass
    os.mkdir(t + b"/locked")
    with open(t + b"/locked/in", "wb") as f:
        f.write(b"1")
    os.chmod(t + b"/locked", 0)


def build_big(t, n):
    os.mkdir(t)
    names = set()
    while len(names) < n:
        k = rng.randrange(1, 40)
        names.add(bytes(rng.choice(b"abcXYZ019._-\xe9\xff ") for _ in range(k)))
    for name in sorted(names):
        if name in (b".", b".."):
            continue
        r = rng.random()
        p = t + b"/" + name
        if r < 0.1:
            os.mkdir(p)
        elif r < 0.15:
            os.symlink(rng.choice([b".", b"zz", name]), p)
        else:
            with open(p, "wb") as f:
                f.write(b"z" * rng.randrange(0, 3000))


def build_deep(t, depth):
    p = t
    for i in range(depth):
        p += b"/d%d" % i
    os.makedirs(p)
    with open(p + b"/leaf", "wb") as f:
        f.write(b"leaf")
    return p


def model_enum(path):
    code, entries = dm.enumerate_dir(path)
    return " ".join([str(code)] + [f"{hx(n)}:{t}:{s}" for n, t, s in entries])


def check_enumeration(top):
    t = top + b"/e"
    os.mkdir(t)
    build_mix(t + b"/mix")
    build_big(t + b"/big", 2500)
    deep = build_deep(t + b"/deep", 120)
    rel_deep = deep[len(t) + 1:]
    os.mkdir(t + b"/void")
    with open(t + b"/plain", "wb") as f:
        f.write(b"p")
    os.symlink(b"mix", t + b"/ln_mix")
    os.symlink(b"gone", t + b"/ln_gone")
    cases = [b"mix", b"mix/sub", b"mix/sub/inner", b"mix/empty", b"mix/ln_dir", b"mix/locked",
             b"big", b"deep", rel_deep, b"void", b"plain", b"nope", b"ln_mix", b"ln_gone",
             b"mix/ln_loop", b"plain/under", b"deep/" + b"d/" * 2100 + b"x", b"mix/" + b"N" * 256]
    tokens = ["R", "E"] + [hx(c) for c in cases]
    got = run_program(t, ["enum " + k for k in tokens])
    common.check(got is not None and len(got) == len(tokens), "enumeration program ran")
    if not got:
        return
    for k, line in zip(tokens, got):
        path = t if k == "R" else b"" if k == "E" else t + b"/" + bytes.fromhex(k)
        want = model_enum(path)
        common.check(line == want, f"enum {path[len(t):][:60]!r}: ours {line[:300]!r}, "
                                   f"model {want[:300]!r}")
    # A listing is one level: nothing below the first folder shows.
    common.check(" " + hx(b"x") + ":" not in got[tokens.index(hx(b"mix"))], "no recursion")
    # The same folder changed between two listings is listed afresh.
    os.unlink(t + b"/mix/...")
    os.mkdir(t + b"/mix/fresh")
    again = run_program(t, ["enum " + hx(b"mix")])
    common.check(again == [model_enum(t + b"/mix")], f"enum after changes: {again}")
    os.chmod(t + b"/mix/locked", 0o700)


def as_nobody(args, data):
    """Runs args as an unprivileged user when we are root, so that
    permissions hold; as ourselves otherwise."""
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            return None
        args = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + args
    p = subprocess.run(args, input=data, capture_output=True, timeout=60)
    return p.stdout.decode().split("\n")[:-1] if p.returncode == 0 else None


MODEL_AS_NOBODY = """
import sys
sys.path.insert(0, sys.argv[1])
import dirs_model as dm
for line in sys.stdin.read().split("\\n"):
    if line:
        code, entries = dm.enumerate_dir(bytes.fromhex(line))
        print(" ".join([str(code)] + [f"{n.hex() or '-'}:{t}:{s}" for n, t, s in entries]))
"""


def reachable_as_nobody():
    """Whether an unprivileged user can run the tool and read the model
    (a checkout under a private home folder is out of its reach)."""
    here = os.path.dirname(os.path.abspath(__file__))
    probe = as_nobody(["sh", "-c", 'test -x "$0" && test -r "$1"', common.TOOL,
                       os.path.join(here, "dirs_model.py")], b"")
    return probe is not None


def check_permissions(top):
    """Folders that may not be listed, or whose entries may not be
    examined, seen by a user the permissions apply to."""
    if not reachable_as_nobody():
        print("skipped: listings as another user (the build is out of its reach)")
        return
    t = top + b"/perm"
    for d in (b"open", b"noread", b"nosearch", b"locked", b"open/inner"):
        os.makedirs(t + b"/" + d)
        with open(t + b"/" + d + b"/file", "wb") as f:
            f.write(b"12345")
        os.symlink(b"file", t + b"/" + d + b"/ln")
    with open(t + b"/open/secret", "wb") as f:
        f.write(b"s")
    os.chmod(t + b"/open/secret", 0)
    for d, mode in [(b"open/inner", 0), (b"open", 0o755), (b"noread", 0o311),
                    (b"nosearch", 0o644), (b"locked", 0)]:
        os.chmod(t + b"/" + d, mode)
    os.chmod(top, 0o755)
    os.chmod(t, 0o755)
    cases = [b"open", b"noread", b"nosearch", b"locked", b"open/inner", b"nosearch/file"]
    got = as_nobody([common.TOOL, "dirs", os.fsdecode(t)],
                    "".join(f"enum {hx(c)}\n" for c in cases).encode())
    want = as_nobody([sys.executable, "-c", MODEL_AS_NOBODY, os.path.dirname(os.path.abspath(__file__))],
                     "\n".join((t + b"/" + c).hex() for c in cases).encode())
    common.check(want is not None and len(want) == len(cases), f"model as another user: {want}")
    common.check(got == want, f"listing as another user: ours {got}, model {want}")
    # Seen from there, the locked folders refuse and unexamined entries have
    # no size.
    if want:
        common.check(want[1] == "-501" and want[3] == "-501", f"refused listings: {want}")
        common.check(":-1" in want[2], f"entries that cannot be examined: {want[2]}")


def check_random_trees(top):
    lines, wants = [], []
    for n in range(12):
        t = top + b"/r%d" % n
        os.mkdir(t)
        for _ in range(rng.randrange(0, 60)):
            name = bytes(rng.choice(b"ab.\xff\n ") for _ in range(rng.randrange(1, 5)))
            if name in (b".", b".."):
                continue
            p = t + b"/" + name
            if os.path.lexists(p):
                continue
            k = rng.random()
            if k < 0.2:
                os.mkdir(p)
            elif k < 0.3:
                os.symlink(name, p)
            elif k < 0.35:
                os.mkfifo(p)
            else:
                with open(p, "wb") as f:
                    f.write(rng.randbytes(rng.randrange(0, 100)))
        lines += ["root " + hx(t), "enum R"]
        wants += ["root", model_enum(t)]
    got = run_program(top, lines)
    common.check(got is not None and len(got) == len(lines), "random trees ran")
    for n, (g, w) in enumerate(zip(got or [], wants)):
        common.check(g == w, f"random tree {n // 2}: ours {g[:200]}, model {w[:200]}")


# ---------------------------------------------------------------- watcher

class Twin:
    """The model's side of a watcher program: the same changes in a twin
    tree, and the watchers by the identity of the item they watch."""

    def __init__(self, root):
        self.root = root
        self.w = {}  # key -> dict(path, ident, fd, reported, maybe)

    def p(self, tok):
        if tok == "R":
            return self.root
        if tok == "E":
            return b""
        return self.root + b"/" + bytes.fromhex(tok)

    def ident(self, path):
        st = os.stat(path)
        return (st.st_dev, st.st_ino)

    def parent_ident(self, path):
        try:
            return self.ident(os.path.dirname(path))
        except OSError:
            return None

    def sys(self, f):
        try:
            f()
            return "ok"
        except OSError as e:
            return f"errno{e.errno}"

    def touch_dirs(self, idents):
        for w in self.w.values():
            if w["ident"] and w["dir"] and w["ident"] in idents:
                w["reported"] += 1

    def touch_file(self, ident, maybe=False):
        for w in self.w.values():
            if w["ident"] and not w["dir"] and w["ident"] == ident:
                w["maybe" if maybe else "reported"] += 1

    def write(self, path, flags, maybe=False):
        try:
            fd = os.open(path, flags | os.O_NONBLOCK, 0o644)
        except OSError as e:
            return f"errno{e.errno}"
        ident = os.fstat(fd)
        ident = (ident.st_dev, ident.st_ino)
        if flags & os.O_WRONLY and not flags & os.O_TRUNC:
            os.write(fd, b"x")
            self.touch_file(ident)
        elif flags & os.O_TRUNC:
            self.touch_file(ident, maybe=True)
        os.close(fd)
        return "ok"

    def op(self, line):
        """The expected answer (a string, or a checking function)."""
        words = line.split(" ")
        op, a = words[0], words[1] if len(words) > 1 else ""
        b = words[2] if len(words) > 2 else ""
        p = self.p(a) if op not in ("watch", "setpath", "start", "stop", "drop", "pump", "fds",
                                          "selfstop") else None
        if op == "watch":
            if a in self.w:
                self.release(self.w[a])
            self.w[a] = dict(path=self.p(b), ident=None, fd=None, dir=False, reported=0, maybe=0,
                             selfstop=False)
            return "ok"
        if op == "selfstop":
            self.w[a]["selfstop"] = True
            return "ok"
        if op == "setpath":
            self.w[a]["path"] = self.p(b)
            return "ok"
        if op == "start":
            w = self.w[a]
            if w["ident"]:
                return "0"
            code = self.start_code(w["path"])
            if code == 0:
                w["fd"] = os.open(w["path"], os.O_PATH)
                st = os.fstat(w["fd"])
                w["ident"], w["dir"] = (st.st_dev, st.st_ino), stat.S_ISDIR(st.st_mode)
                w["reported"] = w["maybe"] = 0
            return str(code)
        if op == "fds":
            return str(sum(1 for w in self.w.values() if w["ident"]))
        if op in ("stop", "drop"):
            w = self.w[a]
            self.release(w)
            if op == "drop":
                del self.w[a]
            return "ok"
        if op == "create":
            r = self.sys(lambda: os.close(os.open(p, os.O_RDONLY | os.O_CREAT | os.O_EXCL)))
            if r == "ok":
                self.touch_dirs({self.parent_ident(p)})
            return r
        if op == "write":
            return self.write(p, os.O_WRONLY)
        if op == "append":
            return self.write(p, os.O_WRONLY | os.O_APPEND)
        if op == "trunc":
            return self.write(p, os.O_WRONLY | os.O_TRUNC)
        if op == "read":
            return self.write(p, os.O_RDONLY)
        simple = {"mkdir": lambda: os.mkdir(p, 0o755), "rmdir": lambda: os.rmdir(p),
                  "unlink": lambda: os.unlink(p), "mkfifo": lambda: os.mkfifo(p, 0o644)}
        if op in simple:
            parent = self.parent_ident(p)
            r = self.sys(simple[op])
            if r == "ok":
                self.touch_dirs({parent})
            return r
        if op == "symlink":
            r = self.sys(lambda: os.symlink(bytes.fromhex(b), p))
            if r == "ok":
                self.touch_dirs({self.parent_ident(p)})
            return r
        if op in ("rename", "hardlink"):
            q = self.p(b)
            parents = {self.parent_ident(p), self.parent_ident(q)}
            try:
                a_st, q_st = os.lstat(p), os.lstat(q)
                same = (a_st.st_dev, a_st.st_ino) == (q_st.st_dev, q_st.st_ino)
            except OSError:
                same = False
            r = self.sys(lambda: os.rename(p, q) if op == "rename"
                         else os.link(p, q, follow_symlinks=False))
            # Renaming an item onto itself (or onto another of its links)
            # changes nothing.
            if r == "ok" and not (op == "rename" and same):
                self.touch_dirs(parents if op == "rename" else {self.parent_ident(q)})
            return r
        if op == "chmod":
            return self.sys(lambda: os.chmod(p, int(b, 8)))
        if op == "utime":
            return self.sys(lambda: os.utime(p))
        if op in ("many", "rmmany"):
            parent = self.parent_ident(p)
            r = "ok"
            for i in range(int(b)):
                item = p + str(i).encode()
                rr = self.sys(lambda: os.close(os.open(item, os.O_RDONLY | os.O_CREAT | os.O_EXCL))
                              if op == "many" else os.unlink(item))
                if rr != "ok":
                    r = rr
                else:
                    self.touch_dirs({parent})
            return r
        raise ValueError(line)

    def start_code(self, path):
        if path is None:
            return None
        return dm.start_code(path)

    def release(self, w):
        if w["fd"] is not None:
            os.close(w["fd"])
        w["fd"], w["ident"], w["reported"], w["maybe"] = None, None, 0, 0

    def expect_pump(self):
        """What the next pump must answer: per watcher the range of calls
        and the path they carry, for the reports since the last pump."""
        want = {}
        for key, w in self.w.items():
            if w["selfstop"] and w["reported"]:
                # The first call stops the watch: nothing after it.
                want[key] = (1, 1, w["path"][len(self.root):])
                self.release(w)
                continue
            want[key] = (1 if w["reported"] else 0, w["reported"] + w["maybe"],
                         w["path"][len(self.root):])
            w["reported"] = w["maybe"] = 0
        return want


def pump_matches(want, answer, tool_root):
    got = {}
    if answer != "none":
        for item in answer.split(" "):
            key, rest = item.split("=")
            calls, path = rest.split("/")
            got[key] = (int(calls), path)
    ok = sorted(got) == sorted(want)
    why = []
    for key, (lo, hi, rel) in want.items():
        calls, path = got.get(key, (-1, "-"))
        if not (lo <= calls <= hi) or (calls and path != hx(tool_root + rel)):
            ok = False
            why.append(f"{key}: {calls} calls, expected {lo}..{hi}")
    return ok, "; ".join(why)


DIR_NAMES = [b"w", b"w/a", b"w/b", b"w/sub", b"w/sub/c", b"w/sub/deep", b"f", b"g", b"w2",
             b"w2/z", b"ln_f", b"ln_w", b"x", b"w/.h", b"w/..."]


def tree_setup():
    return ["mkdir " + hx(b"w"), "mkdir " + hx(b"w/sub"), "create " + hx(b"w/a"),
            "create " + hx(b"f"), "create " + hx(b"g"), "mkdir " + hx(b"w2"),
            "symlink " + hx(b"ln_f") + " " + hx(b"f"), "symlink " + hx(b"ln_w") + " " + hx(b"w")]


def gen_change():
    n = lambda: hx(rng.choice(DIR_NAMES))  # noqa: E731
    k = rng.choice(["create", "write", "append", "trunc", "read", "mkdir", "rmdir", "unlink",
                    "rename", "symlink", "hardlink", "mkfifo", "chmod", "utime", "create",
                    "write", "rename"])
    if k in ("rename", "hardlink"):
        return f"{k} {n()} {n()}"
    if k == "symlink":
        return f"symlink {n()} {hx(rng.choice([b'f', b'w', b'nowhere']))}"
    if k == "chmod":
        return f"chmod {n()} {rng.choice(['644', '755', '600'])}"
    return f"{k} {n()}"


# Programs written out for the cases that matter; the generated ones mix
# the same steps at random.
FIXED = [
    # A file: writes report, reads, attributes and times do not.
    ["watch A " + hx(b"f"), "start A", "start A", "write " + hx(b"f"), "append " + hx(b"f"),
     "read " + hx(b"f"), "chmod " + hx(b"f") + " 600", "utime " + hx(b"f"),
     "create " + hx(b"w/new"), "trunc " + hx(b"f")],
    # A folder: entries added, removed, moved in, out and within report;
    # writes to a child, a child's attributes and deeper changes do not.
    ["watch D " + hx(b"w"), "start D", "create " + hx(b"w/n1"), "write " + hx(b"w/a"),
     "chmod " + hx(b"w/a") + " 600", "chmod " + hx(b"w") + " 700", "utime " + hx(b"w"),
     "create " + hx(b"w/sub/c"), "mkdir " + hx(b"w/sub/deep"), "rename " + hx(b"w/a") + " " + hx(b"w/b"),
     "rename " + hx(b"w/b") + " " + hx(b"w2/b"), "rename " + hx(b"w2/b") + " " + hx(b"w/b"),
     "unlink " + hx(b"w/b"), "mkdir " + hx(b"w/m"), "rmdir " + hx(b"w/m"),
     "symlink " + hx(b"w/l") + " " + hx(b"f"), "hardlink " + hx(b"f") + " " + hx(b"w/hl"),
     "mkfifo " + hx(b"w/p"), "read " + hx(b"w/hl"), "rename " + hx(b"w/sub/c") + " " + hx(b"w/sub/c2")],
    # Many changes at once coalesce; stop drops what was pending; nothing
    # after stop; start after stop is a fresh watch.
    ["watch D " + hx(b"w"), "start D", "many " + hx(b"w/m") + " 300", "rmmany " + hx(b"w/m") + " 300",
     "create " + hx(b"w/q"), "stop D", "create " + hx(b"w/r"), "stop D", "start D",
     "unlink " + hx(b"w/q"), "start D", "unlink " + hx(b"w/r"), "drop D", "create " + hx(b"w/s")],
    # The watched folder renamed keeps being watched; removed, it reports no
    # more, not even for a new folder of the same name.
    ["watch D " + hx(b"w2"), "start D", "rename " + hx(b"w2") + " " + hx(b"w3"),
     "create " + hx(b"w3/in"), "unlink " + hx(b"w3/in"), "rmdir " + hx(b"w3"),
     "mkdir " + hx(b"w2"), "create " + hx(b"w2/again"), "mkdir " + hx(b"w3"), "create " + hx(b"w3/x")],
    # A watched file replaced by a rename over it, unlinked, or reached
    # through a hard link.
    ["watch F " + hx(b"f"), "watch G " + hx(b"g"), "start F", "start G",
     "hardlink " + hx(b"g") + " " + hx(b"x"), "unlink " + hx(b"g"), "append " + hx(b"x"),
     "create " + hx(b"new"), "rename " + hx(b"new") + " " + hx(b"f"), "write " + hx(b"f"),
     "unlink " + hx(b"x"), "create " + hx(b"g"), "write " + hx(b"g")],
    # Links are followed to the item; a dangling one, a missing item and an
    # empty path fail with the mapped code and leave the watcher idle; a
    # new path does not move a running watch, but the calls carry it.
    ["watch L " + hx(b"ln_f"), "watch M " + hx(b"ln_w"), "watch N " + hx(b"nowhere"), "watch E E",
     "start L", "start M", "start N", "start E", "write " + hx(b"f"), "create " + hx(b"w/t"),
     "symlink " + hx(b"dang") + " " + hx(b"gone"), "watch K " + hx(b"dang"), "start K",
     "setpath L " + hx(b"g"), "write " + hx(b"g"), "append " + hx(b"f"), "stop L", "start L",
     "write " + hx(b"g"), "write " + hx(b"f"), "create " + hx(b"nowhere"), "start N",
     "write " + hx(b"nowhere")],
    # More changes than the kernel queues at once still make a report; odd
    # bytes in the watched path.
    ["watch D " + hx(b"w"), "start D", "many " + hx(b"w/o") + " 17000",
     "rmmany " + hx(b"w/o") + " 17000", "mkdir " + hx(b"odd\xff\n "),
     "watch O " + hx(b"odd\xff\n "), "start O", "create " + hx(b"odd\xff\n /in")],
    # A callback that stops its own watch gets no more calls, even for
    # changes queued with the one it was called for; a new start watches.
    ["watch S " + hx(b"w"), "selfstop S", "start S", "many " + hx(b"w/s") + " 40", "fds",
     "create " + hx(b"w/t"), "start S", "fds", "create " + hx(b"w/u"), "fds", "start S",
     "stop S", "create " + hx(b"w/v")],
    # Two watchers of one item both report; the root itself as a folder.
    ["watch A " + hx(b"w"), "watch B " + hx(b"w"), "watch C R", "start A", "start B", "start C",
     "create " + hx(b"w/both"), "create " + hx(b"top"), "stop A", "unlink " + hx(b"w/both"),
     "rename " + hx(b"w") + " " + hx(b"w9"), "create " + hx(b"w9/after")],
]


def watcher_program(body, tool_root, twin_root):
    """The program's lines and what each must answer."""
    os.mkdir(tool_root)
    os.mkdir(twin_root)
    # Nothing left open by the watchers of the previous program.
    lines, expect = ["root " + hx(tool_root), "fds"], ["root", "0"]
    twin = Twin(twin_root)
    for line in tree_setup() + body:
        lines.append(line)
        expect.append(twin.op(line))
        if line.split(" ")[0] in ("start", "stop", "drop"):
            # Each running watch holds one descriptor, released once.
            lines.append("fds")
            expect.append(twin.op("fds"))
        if line.split(" ")[0] not in ("watch", "setpath", "pump", "fds"):
            lines.append("pump 10")
            expect.append(twin.expect_pump())
    for w in twin.w.values():
        twin.release(w)
    return lines, expect


def check_watcher(top):
    programs = list(FIXED)
    for _ in range(10):
        body = []
        keys = ["A", "B"]
        for k in keys:
            body.append(f"watch {k} {hx(rng.choice(DIR_NAMES + [b'']))}")
            body.append(f"start {k}")
        for _ in range(rng.randrange(10, 30)):
            r = rng.random()
            if r < 0.06:
                body.append(f"stop {rng.choice(keys)}")
            elif r < 0.12:
                body.append(f"start {rng.choice(keys)}")
            elif r < 0.15:
                body.append(f"setpath {rng.choice(keys)} {hx(rng.choice(DIR_NAMES))}")
            else:
                body.append(gen_change())
        programs.append(body)
    lines, expect, roots = [], [], []
    for n, body in enumerate(programs):
        ls, ex = watcher_program(body, top + b"/t%d" % n, top + b"/m%d" % n)
        lines += ls
        expect += ex
        roots += [(n, top + b"/t%d" % n)] * len(ls)
    got = run_program(top, lines)
    common.check(got is not None and len(got) == len(lines), "watcher programs ran")
    prev = ""
    for line, want, answer, (n, tool_root) in zip(lines, expect, got or [], roots):
        if isinstance(want, dict):
            ok, why = pump_matches(want, answer, tool_root)
            common.check(ok, f"program {n}, pump after {prev!r}: ours {answer!r} ({why})")
        else:
            common.check(answer == want, f"program {n}: {line!r}: ours {answer!r}, model {want!r}")
        prev = line


def main():
    top = tempfile.mkdtemp(prefix="dirs_xc").encode()
    try:
        check_enumeration(top)
        check_random_trees(top)
        check_permissions(top)
        check_watcher(top)
    finally:
        for base, dirs, _ in os.walk(top):
            for d in dirs:
                if not os.path.islink(os.path.join(base, d)):
                    os.chmod(os.path.join(base, d), 0o755)
        shutil.rmtree(top, ignore_errors=True)
    common.finish()


main()
