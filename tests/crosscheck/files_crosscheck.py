"""Cross-checks the file manager, the file handles, the directory enumerator
and the well-known folders with a plain model (files_model.py): generated
programs of operations run inside fresh temporary folders, by our code
(codec_tool files) and by the model, and the answers and the resulting trees
on disk are compared exactly.

Where our code deliberately departs from the descriptions, the model has a
second reading (files_model.Program with ours=True), and a program passes
when it matches either; the departures met are counted and printed:
- whole-file writes replace the file atomically (a temporary file renamed
  over it): a dangling or looping link is replaced rather than followed;
- removal decides on the item itself, so a dangling link is removed rather
  than "not found", and FIFOs or sockets inside a removed tree go with it;
- folders made with intermediates all get the asked permissions;
- a link's content is read whole (up to the path limit), never cut at
  1024 bytes.
Path texts themselves are cross-checked by strings_crosscheck.py.
"""
import os
import random
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

import common
import files_model as fm

rng = random.Random(1152)
START = time.time()
LONG = b"L" * 255

NAMES = [b"a.txt", b"b", b".hidden", b"dir", b"dir/x", b"dir/sub", b"dir/sub/y",
         b"dir/sub/deeper/z", b"new\nline", b"bad\xff\xfe", LONG, b"...", b"ln_file",
         b"ln_dir", b"ln_out", b"ln_dangling", b"ln_loop", b"ln_loop2", b"dir/sub/up",
         b"pipe", b"sock", b"empty", b"c", b"d/e/f", b"dir/new", b"ln_dir/through",
         b"caf\xc3\xa9 \xe2\x82\xac.txt", b"nope/x", b"a.txt/under", b"dir/sub/deeper",
         b"ln_out/escape", b"c/d", b"\x01ctl", b"sp ace"]


def hx(b):
    return b.hex() if b else "-"


def build_fixture(top):
    """The same starting tree in every copy: top/t (the tree) and top/o (a
    folder outside it that links point into)."""
    t, o = top + b"/t", top + b"/o"
    os.makedirs(t + b"/dir/sub/deeper")
    os.makedirs(o)
    for rel, data in [(b"a.txt", b"alpha\n"), (b"b", b""), (b".hidden", b"h"),
                      (b"dir/x", b"x" * 300), (b"dir/sub/y", b"y"),
                      (b"dir/sub/deeper/z", bytes(range(256))), (b"new\nline", b"nl"),
                      (b"bad\xff\xfe", b"latin"), (LONG, b"long"), (b"...", b"dots"),
                      (b"caf\xc3\xa9 \xe2\x82\xac.txt", b"utf8")]:
        with open(t + b"/" + rel, "wb") as f:
            f.write(data)
    with open(o + b"/outside.txt", "wb") as f:
        f.write(b"outside")
    os.mkdir(t + b"/empty")
    for rel, target in [(b"ln_file", b"a.txt"), (b"ln_dir", b"dir"),
                        (b"ln_out", b"../o"), (b"ln_dangling", b"nowhere"),
                        (b"ln_loop", b"ln_loop"), (b"ln_loop2", b"ln_loop3"),
                        (b"ln_loop3", b"ln_loop2"), (b"dir/sub/up", b"..")]:
        os.symlink(target, t + b"/" + rel)
    os.mkfifo(t + b"/pipe")
    s = socket.socket(socket.AF_UNIX)
    s.bind(t + b"/sock")
    s.close()
    # Fixed times, so that the trees compare.
    for root, dirs, files in os.walk(t, topdown=False):
        for n in dirs + files:
            os.utime(os.path.join(root, n), (1.5e9, 1.5e9), follow_symlinks=False)
    os.utime(t, (1.5e9, 1.5e9))


def rel_path():
    r = rng.random()
    if r < 0.04:
        return rng.choice(["N", "E", "R"])
    if r < 0.08:
        # Longer than a name may be, or than a path may be.
        return hx(rng.choice([b"N" * 256, b"d/" * 2100 + b"x"]))
    return hx(rng.choice(NAMES))


def gen_op():
    kinds = ["write", "read", "contents", "mkdir", "exists", "existsat", "islink", "attrs",
             "setattr", "remove", "copy", "move", "link", "readlink", "list", "enum",
             "enumvanish", "handle"]
    k = rng.choice(kinds)
    p = rel_path()
    if k == "write":
        return [f"write {p} {rng.choice(['N', hx(rng.randbytes(rng.randrange(0, 40)))])}"]
    if k == "mkdir":
        return [f"mkdir {p} {rng.choice('01')} {rng.choice(['N', '448', '493', '511', '320'])}"]
    if k == "exists":
        return [f"exists {p} {rng.choice('01')}"]
    if k == "setattr":
        pieces = []
        for _ in range(rng.randrange(1, 3)):
            pieces.append(rng.choice([
                f"perm={rng.choice([0o600, 0o755, 0o100644, 0o4711, 0o1777])}",
                f"owner={rng.choice([0, 1000])}", f"group={rng.choice([0, 100])}",
                f"mtime={rng.choice(['1000000000.25', '-86400.5', '1234567890.125', '0', 'nan'])}",
                "ctime=1000000000", "amtime=1000000000",
                f"xattr={hx(rng.choice([b'note', b'user.tag', b'k']))}:"
                f"{hx(rng.choice([b'v', b'caf' + bytes([0xc3, 0xa9]), b''])) or '-'}",
                f"hidden={rng.choice('01')}", "unknown"]))
        if rng.random() < 0.1:
            pieces = [rng.choice(["badperm", "badmtime"])]
        # One of each key: the dictionary keeps one value per key.
        seen, kept = set(), []
        for pc in pieces:
            if pc.split("=")[0] not in seen:
                seen.add(pc.split("=")[0])
                kept.append(pc)
        return [f"setattr {p} " + " ".join(kept)]
    if k in ("copy", "move"):
        q = rel_path()
        if rng.random() < 0.15:
            # Into itself.
            src = rng.choice([b"dir", b"dir/sub"])
            return [f"{k} {hx(src)} {hx(src + b'/inner')}"]
        return [f"{k} {p} {q}"]
    if k == "link":
        target = rng.choice(["N", "E", hx(b"a.txt"), hx(b"../o/outside.txt"), hx(b"dir"),
                             hx(b"T" * 2000), hx(b"/" + b"x" * 1200), hx(b"bad\xff")])
        return [f"link {p} {target}"]
    if k == "handle":
        # Not the FIFO: its open waits for the other end, as it should.
        while p == hx(b"pipe"):
            p = rel_path()
        out = [f"hopen 1 {rng.choice('rwa')} {p}"]
        for _ in range(rng.randrange(1, 8)):
            h = rng.choice(["hread 1 " + str(rng.choice([0, 1, 5, 100])),
                            "hwrite 1 " + hx(rng.randbytes(rng.randrange(1, 9))),
                            f"hseek 1 {rng.choice([0, 3, 1000, -1])}", "hend 1", "hpos 1",
                            "hsync 1", "hclose 1", "hall 1", "hwait 1"])
            out.append(h)
        return out
    return [f"{k} {p}"]


FIXED = [
    # Intermediates: the first two exist, the third is made with the mode.
    ["mkdir " + hx(b"dir/m1/m2") + " 1 448", "attrs " + hx(b"dir/m1"), "attrs " + hx(b"dir/m1/m2")],
    ["mkdir " + hx(b"a.txt/m1/m2") + " 1 N", "mkdir " + hx(b"dir/sub/deeper") + " 1 N",
     "mkdir " + hx(b"dir/sub/deeper") + " 0 N", "mkdir " + hx(b"ln_dir/q/") + " 1 N",
     "mkdir " + hx(b"ln_dangling/q") + " 1 N", "mkdir E 1 N", "mkdir N 0 N"],
    # Removing trees: links inside are removed, never followed out.
    ["remove " + hx(b"dir"), "exists " + hx(b"dir") + " 0", "remove " + hx(b"ln_out"),
     "remove " + hx(b"ln_dangling"), "remove " + hx(b"nope"), "remove E", "remove R"],
    ["remove " + hx(b"ln_dir"), "exists " + hx(b"dir/x") + " 1", "remove " + hx(b"ln_loop")],
    # Moves: into itself, onto a full folder, over a file.
    ["move " + hx(b"dir") + " " + hx(b"dir/sub/in"), "move " + hx(b"empty") + " " + hx(b"dir"),
     "move " + hx(b"a.txt") + " " + hx(b"b"), "read " + hx(b"b"), "move " + hx(b"dir") + " " + hx(b"b"),
     "move " + hx(b"b") + " " + hx(b"dir"), "move N " + hx(b"x"), "move " + hx(b"x") + " E"],
    # Copies keep data and metadata; links are copied as links.
    ["setattr " + hx(b"dir/x") + " mtime=1111111111.5 perm=420 xattr=" + hx(b"note") + ":" + hx(b"v"),
     "copy " + hx(b"dir") + " " + hx(b"dir2"), "copy " + hx(b"dir") + " " + hx(b"dir/sub/inner"),
     "copy " + hx(b"a.txt") + " " + hx(b"a.txt"), "copy " + hx(b"a.txt") + " " + hx(b"ln_out/c"),
     "copy " + hx(b"ln_file") + " " + hx(b"lcopy"), "readlink " + hx(b"lcopy"),
     "copy " + hx(b"nope") + " " + hx(b"x"), "copy " + hx(b"sock") + " " + hx(b"s2"),
     "copy " + hx(b"pipe") + " " + hx(b"p2"), "attrs " + hx(b"p2")],
    # Handles.
    ["hopen 1 a " + hx(b"missing"), "hread 1 1", "hopen 2 w " + hx(b"new"), "hwrite 2 616263",
     "hseek 2 10", "hwrite 2 64", "hend 2", "hpos 2", "hread 2 4", "hclose 2", "hclose 2",
     "hwrite 2 61", "hread 2 1", "hseek 2 0", "hend 2", "hpos 2", "hsync 2", "hall 2", "hwait 2",
     "hopen 3 r " + hx(b"new"), "hseek 3 4", "hall 3", "hall 3", "hseek 3 100", "hall 3",
     "hopen 4 a " + hx(b"new"), "hseek 4 0", "hwrite 4 7a", "read " + hx(b"new"),
     "hopen 5 r " + hx(b"dir"), "hread 5 10", "hall 5", "hopen 6 w " + hx(b"dir"), "hopen 7 r " + hx(b"sock"),
     "hopen 8 r " + hx(b"ln_loop"), "hopen 9 w " + hx(b"nope/x")],
    # Reads of what is not a regular file, and of an empty file.
    ["read " + hx(b"b"), "contents " + hx(b"b"), "read " + hx(b"dir"), "read " + hx(b"ln_loop"),
     "read " + hx(b"pipe"), "read " + hx(b"sock"), "read " + hx(b"nope/x"), "read N",
     "contents " + hx(b"nope")],
    # Writes through links, over folders, into missing folders.
    ["write " + hx(b"ln_file") + " 7a", "read " + hx(b"a.txt"), "islink " + hx(b"ln_file"),
     "write " + hx(b"dir") + " 7a", "write " + hx(b"nope/x") + " 7a", "write " + hx(b"x") + " N",
     "setattr " + hx(b"a.txt") + " perm=384", "write " + hx(b"a.txt") + " 7a7a", "attrs " + hx(b"a.txt"),
     "write " + hx(b"N" * 256) + " 7a", "write " + hx(b"ln_dangling") + " 7a",
     "write " + hx(b"ln_loop") + " 7a"],
    # Links and their contents.
    ["link " + hx(b"l1") + " " + hx(b"T" * 2000), "readlink " + hx(b"l1"),
     "link " + hx(b"l2") + " " + hx(b"/" + b"x" * 1200), "readlink " + hx(b"l2"),
     "link " + hx(b"a.txt") + " " + hx(b"b"), "link " + hx(b"l3") + " E", "link E " + hx(b"b"),
     "readlink N", "readlink E", "readlink " + hx(b"a.txt"), "readlink " + hx(b"nope"),
     "islink N", "islink " + hx(b"nope"), "islink " + hx(b"ln_dangling"),
     "attrs " + hx(b"ln_dir"), "attrs " + hx(b"ln_dangling"), "attrs " + hx(b"nope"), "attrs E",
     "exists " + hx(b"ln_dangling") + " 1", "exists " + hx(b"ln_dangling") + " 0",
     "exists " + hx(b"ln_loop") + " 1", "existsat " + hx(b"ln_dir"), "exists " + hx(b"ln_dir") + " 0"],
    # Enumeration: types, sizes, vanishing entries, hostile names.
    ["enum R", "enum " + hx(b"dir"), "enum " + hx(b"empty"), "enum " + hx(b"a.txt"),
     "enum " + hx(b"nope"), "enum " + hx(b"ln_dir"), "list " + hx(b"a.txt"), "list " + hx(b"nope"),
     "list N", "enumvanish " + hx(b"dir"), "enum " + hx(b"dir")],
    # Attributes set and read back.
    ["setattr " + hx(b"b") + " mtime=1234567890.125", "attrs " + hx(b"b"),
     "setattr " + hx(b"b") + " badmtime", "setattr " + hx(b"b") + " badperm",
     "setattr " + hx(b"b") + " ctime=1000 unknown", "setattr " + hx(b"nope") + " perm=420",
     "setattr " + hx(b"nope") + " mtime=5", "setattr " + hx(b"b") + " hidden=1", "attrs " + hx(b"b"),
     "setattr " + hx(b"b") + " hidden=0", "attrs " + hx(b"b"), "attrs " + hx(b".hidden"),
     "setattr " + hx(b"b") + " xattr=" + hx(b"k") + ":" + hx("é€".encode()),
     "setattr N perm=420", "setattr " + hx(b"b") + " mtime=nan", "attrs " + hx(b"b")],
]


def normalise(line, op):
    """Times of now (not set by a program) compare as "now"; listings and
    enumerations compare as sets, their order is the file system's."""
    words = line.split(" ")
    out = []
    for w in words:
        try:
            v = float(w)
            if "." in w and v > START - 86400:
                w = "now"
        except ValueError:
            pass
        out.append(w)
    line = " ".join(out)
    if op in ("enum", "enumvanish"):
        head, *entries = line.split(" ")
        line = " ".join([head] + sorted_entries(entries))
    if op == "list" and not line.startswith("null"):
        line = ",".join(sorted(line.split(",")))
    return line


def sorted_entries(tokens):
    # Entries are "name:size:type:attributes" with spaces inside the
    # attributes; an entry starts at a token holding two colons.
    entries = []
    for t in tokens:
        if t.count(":") >= 3 or not entries:
            entries.append(t)
        else:
            entries[-1] += " " + t
    return sorted(entries)


def snapshot(top):
    """The tree below top as comparable records."""
    out = {}
    for base, dirs, files in os.walk(top, followlinks=False):
        for n in dirs + files:
            p = os.path.join(base, n)
            st = os.lstat(p)
            rec = [stat.S_IFMT(st.st_mode), st.st_mode & 0o7777, st.st_uid, st.st_gid]
            if stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    rec.append(f.read())
            if stat.S_ISLNK(st.st_mode):
                rec.append(os.readlink(p))
            if not stat.S_ISDIR(st.st_mode):
                rec.append("now" if st.st_mtime > START - 86400 else st.st_mtime_ns)
            try:
                rec.append(sorted((a, os.getxattr(p, a, follow_symlinks=False))
                                  for a in os.listxattr(p, follow_symlinks=False)
                                  if a != "user.com.apple.FinderInfo"))
            except OSError:
                pass
            out[os.path.relpath(p, top)] = rec
    return out


def run_tool(programs):
    """Our answers to every program (root, lines), one tool run for all."""
    text = []
    for root, lines in programs:
        text.append("root " + hx(root))
        text += lines
    p = subprocess.run([common.TOOL, "files", "/nonexistent"], input="\n".join(text).encode() + b"\n",
                       capture_output=True, timeout=120)
    common.check(p.returncode == 0, "the tool ran the programs")
    answers = p.stdout.decode("latin-1").split("\n")
    out, pos = [], 0
    for root, lines in programs:
        common.check(pos < len(answers) and answers[pos] == "root", "the tool answered every line")
        out.append((answers[pos + 1:pos + 1 + len(lines)] + ["<none>"] * len(lines))[:len(lines)])
        pos += 1 + len(lines)
    return out


departures = {}


def check_program(n, tops, lines, got):
    os.umask(0o022)
    answers = {}
    for who in ("spec", "ours"):
        prog = fm.Program(tops[who] + b"/t", ours=(who == "ours"))
        try:
            answers[who] = prog.run(lines)
        finally:
            prog.close_all()
    got_n = [normalise(g, l.split()[0]) for g, l in zip(got, lines)]
    # The whole top: the folder outside the tree must be as the model left it.
    tree_tool = snapshot(tops["tool"])
    verdicts = {}
    for who in ("spec", "ours"):
        want_n = [normalise(w, l.split()[0]) for w, l in zip(answers[who], lines)]
        diff = [(i, lines[i], got_n[i], want_n[i]) for i in range(len(lines)) if got_n[i] != want_n[i]]
        tree_model = snapshot(tops[who])
        tree_diff = sorted(k for k in set(tree_tool) | set(tree_model)
                           if tree_tool.get(k) != tree_model.get(k))
        verdicts[who] = (diff, tree_diff, tree_model)
    spec_ok = not verdicts["spec"][0] and not verdicts["spec"][1]
    ours_ok = not verdicts["ours"][0] and not verdicts["ours"][1]
    if not spec_ok and ours_ok:
        for i, l, g, w in verdicts["spec"][0]:
            departures[l.split()[0]] = departures.get(l.split()[0], 0) + 1
    if not (spec_ok or ours_ok):
        diff, tree_diff, tree_model = verdicts["ours"]
        what = f"program {n}:"
        for i, l, g, w in diff[:4]:
            what += f"\n  #{i} {l[:120]}\n    got  {g[:300]}\n    want {w[:300]}"
        for k in tree_diff[:4]:
            what += f"\n  tree {k!r}: ours {str(tree_tool.get(k))[:150]} model {str(tree_model.get(k))[:150]}"
        common.check(False, what)
    else:
        common.check(True, "")
    # Listings come in the file system's order.
    for line, answer in zip(lines[-2:], got[-2:]):
        folder = tops["tool"] + b"/t" + (b"/dir" if line.endswith(hx(b"dir")) else b"")
        if os.path.isdir(folder) and not os.path.islink(folder):
            want = ",".join(hx(x) for x in os.listdir(folder)) or "empty"
            common.check(answer == want, f"program {n}: {line} order {answer[:200]} want {want[:200]}")


def check_programs():
    work = tempfile.mkdtemp(prefix="wzfiles")
    try:
        programs = list(FIXED)
        for _ in range(70):
            prog = []
            for _ in range(rng.randrange(5, 25)):
                prog += gen_op()
            programs.append(prog)
        runs = []
        for n, prog in enumerate(programs):
            tops = {who: os.path.join(work, f"{who}{n}").encode() for who in ("tool", "spec", "ours")}
            for top in tops.values():
                build_fixture(top)
            runs.append((tops, prog + ["list R", "list " + hx(b"dir")]))
        got = run_tool([(tops["tool"] + b"/t", lines) for tops, lines in runs])
        for n, ((tops, lines), answers) in enumerate(zip(runs, got)):
            check_program(n, tops, lines, answers)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("departures met (ours, deliberately):", departures)


# ---- folders ----------------------------------------------------------------

def check_folders():
    work = tempfile.mkdtemp(prefix="wzdirs")
    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "cfg"))
        with open(os.path.join(home, "cfg", "user-dirs.dirs"), "w") as f:
            f.write('# written by hand\nXDG_DESKTOP_DIR="$HOME/Desk top"\n'
                    'XDG_DOWNLOAD_DIR="/srv/dl"\nXDG_DOCUMENTS_DIR="relative"\n')
        os.makedirs(os.path.join(work, "run"))
        import pwd
        real = pwd.getpwuid(os.getuid()).pw_dir
        cases = [
            ({"HOME": home, "XDG_CONFIG_HOME": home + "/cfg", "XDG_DATA_HOME": work + "/data",
              "XDG_STATE_HOME": work + "/state", "XDG_CACHE_HOME": work + "/cache",
              "XDG_RUNTIME_DIR": work + "/run"},
             {"home": [home], "realhome": [real], "desktop": [home + "/Desk top"],
              "downloads": ["/srv/dl"], "documents": [home + "/Documents"],
              "documentsslash": [home + "/Documents/"],
              "logs": [work + "/state/wendrow-client", work + "/state/wendrow-client/Logs"],
              "caches": [work + "/cache/wendrow-client"], "volumes": ["/media", "/Volumes"],
              "music": [None], "pictures": [None], "videos": [None],
              "support " + "Sub".encode().hex() + " 0": [work + "/data/wendrow-client/Sub"],
              "support " + "Sub".encode().hex() + " 1": [work + "/data/wendrow-client/Sub"],
              "support " + "Sub".encode().hex() + " 1#again": [work + "/data/wendrow-client/Sub"],
              "temp": ["run"]}),
            # Unset or relative base folders fall back below the home folder.
            ({"HOME": home, "XDG_DATA_HOME": "rel/data", "XDG_CONFIG_HOME": "",
              "XDG_STATE_HOME": None, "XDG_CACHE_HOME": None, "XDG_RUNTIME_DIR": None},
             {"logs": [home + "/.local/state/wendrow-client", home + "/.local/state/wendrow-client/Logs"],
              "caches": [home + "/.cache/wendrow-client"],
              "desktop": [home + "/Desktop"], "downloads": [home + "/Downloads"],
              "support " + "x".encode().hex() + " 0": [home + "/.local/share/wendrow-client/x"],
              "temp": ["tmp"]}),
        ]
        for env_over, want in cases:
            env = dict(os.environ)
            for k, v in env_over.items():
                if v is None:
                    env.pop(k, None)
                else:
                    env[k] = v
            ops = [k.split("#")[0] for k in want]
            p = subprocess.run([common.TOOL, "folders"], input="\n".join(ops).encode() + b"\n",
                               capture_output=True, timeout=30, env=env)
            got = p.stdout.decode().split("\n")
            for (key, allowed), answer in zip(want.items(), got):
                path = None if answer == "null" else bytes.fromhex(answer).decode() if answer != "-" else ""
                if key == "temp":
                    base = env_over["XDG_RUNTIME_DIR"] if allowed == ["run"] else "/tmp"
                    ok = (path is not None and path.startswith(base + "/") and os.path.isdir(path)
                          and stat.S_IMODE(os.lstat(path).st_mode) == 0o700)
                    common.check(ok, f"temporary folder {path!r} under {base}, mode 0700")
                    if ok and base == "/tmp":
                        os.rmdir(path)
                    continue
                common.check(path in allowed, f"folder {key}: {path!r}, want one of {allowed}")
                if key.startswith("support") and key.split("#")[0].endswith(" 1"):
                    common.check(os.path.isdir(path), f"folder {key} made")
        # Made with the asked create flag only.
        common.check(not os.path.exists(home + "/.local/share/wendrow-client/x"), "support without create makes nothing")
    finally:
        shutil.rmtree(work, ignore_errors=True)


check_programs()
check_folders()
common.finish()
