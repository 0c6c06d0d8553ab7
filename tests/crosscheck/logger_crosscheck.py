"""The logger's text and JSON line forms, level filtering and muting, the
memory ring, lines from several threads, the hex dumps, the class registry's
chains and singletons, the error object's texts and the UI text lookup,
against a plain model (logger_model.py)."""
import math
import os
import random
import re
import subprocess
import time

import logger_model as M
from common import TOOL, check, finish

SECONDS_1970_TO_2001 = 978307200


def tool(mode, program, tz="UTC"):
    env = dict(os.environ, TZ=tz, LANG="C", LC_ALL="C")
    env.pop("LANGUAGE", None)
    p = subprocess.run([TOOL, mode], input=program.encode(), capture_output=True, timeout=60,
                       env=env)
    # The tool sends its own standard output (the debug prints) to standard
    # error, apart from its answers.
    shown = p.stderr if mode == "logger-print" else p.stdout
    return p.returncode, shown.decode("utf-8", "surrogateescape")


def hx(b):
    return b.hex() if b else "-"


def tag_word(tag):
    return "-" if tag is None else "=" if tag == "" else tag.encode().hex()


def unhx(s):
    return bytes.fromhex(s).decode("utf-8", "surrogateescape")


def parts_of(t, utc, tz):
    whole = math.floor(t)
    ms = min(int((t - whole) * 1000), 999)
    os.environ["TZ"] = tz
    time.tzset()
    tm = (time.gmtime if utc else time.localtime)(whole + SECONDS_1970_TO_2001)
    return (tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms)


def json_both_readings(expected, got):
    """Other control characters: written raw, or escaped as \\u00XX so the
    line stays valid JSON (ours)."""
    if expected == got:
        return True
    escaped = re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f]", lambda m: "\\u%04X" % ord(m.group()), expected)
    return escaped == got


ALPHABET = ["a", "Z", "0", " ", "\t", "\r", "\n", '"', "\\", "%", "é", "€", "\x01", "\x1f", "\x7f",
            "\U0001F600", "/", "{"]


def random_message(rng):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 12)))


def check_lines(rng):
    cases = []
    times = [0.0, 1.5, 0.999, -0.25, 7e8 + 0.5125, 734000000.0009765625, 2e9 + 0.75, -1e8 + 0.5]
    tags = [None, "", "A", "ClassFactory", "x" * 15, "y" * 16, "z" * 17, "ThreadPosix-long-tag-name"]
    for flags in range(32):
        for json in (0, 1):
            for _ in range(5):
                t = rng.choice(times + [rng.uniform(-3e8, 3e9)])
                level = rng.choice([0, 1, 2, 3, 3, 2, 5, -1])
                thread = rng.choice([0, 0x12345678, 0xFFFFFFFFFFFFFFFF, rng.getrandbits(64)])
                obj = rng.choice([0, 0x1000, 0x7F00ABCD, 0x7FFF12345678])
                tag = rng.choice(tags)
                msg = random_message(rng)
                tz = rng.choice(["UTC", "Asia/Kolkata", "America/St_Johns"])
                cases.append((flags, json, level, t, thread, tag, obj, msg, tz))
    by_tz = {}
    for c in cases:
        by_tz.setdefault(c[8], []).append(c)
    for tz, group in by_tz.items():
        prog = "".join("fmt %d %d %d %r %d %s %x %s\n" % (
            f, j, lv, t, th, tag_word(tag), ob, hx(msg.encode()))
            for f, j, lv, t, th, tag, ob, msg, _ in group)
        rc, out = tool("logger", prog, tz)
        answers = out.split("\n")
        check(rc == 0 and len(answers) >= len(group), "fmt program ran (%s)" % tz)
        for c, ans in zip(group, answers):
            f, j, lv, t, th, tag, ob, msg, _ = c
            got = unhx(ans) if ans else ""
            if j:
                want = M.json_line(f, parts_of(t, True, tz), th, lv, tag, ob or None, msg)
                check(json_both_readings(want, got), "json %r: want %r got %r" % (c, want, got))
            else:
                want = M.text_line(f, parts_of(t, False, tz), th, tag, "%x" % ob if ob else None, msg)
                # An empty tag: padded to 16 like any short one, or an empty
                # pair of brackets (ours); both are read.
                alt = want.replace("[" + " " * 16 + "] ", "[] ", 1) if tag == "" else want
                check(got in (want, alt), "text %r: want %r got %r" % (c, want, got))


def check_worked_examples():
    # The JSON example: tag only, level 2, no object.
    rc, out = tool("logger", "fmt 8 1 2 0 0 %s 0 %s\nfmt 8 1 5 0 0 %s 0 %s\n" % (
        hx(b"ClassFactory"), hx(b"hi"), hx(b"ClassFactory"), hx(b"hi")))
    lines = out.split("\n")
    check(unhx(lines[0]) == '{"module":"ClassFactory","level":"info","msg":"hi"}', "json example")
    check(unhx(lines[1]) == '{"module":"ClassFactory","msg":"hi"}', "json level 5")
    # The hex dump example at offset 16.
    data = b"x" * 16 + b"Hello, world!\n\x0b\x0c"
    rc, out = tool("logger", "dump 2 %s\n" % data.hex())
    got = [unhx(w) for w in out.split()[1:]]
    check(len(got) == 2 and got[1] == "0010  48656C6C 6F2C2077 6F726C64 210A0B0C  Hello, world!...",
          "hex dump example: %r" % got)


def check_dumps(rng):
    datas = [b"", b"A", b"ABCD", b"AB\x00C\x7f", bytes(range(0x30, 0x44)), bytes(range(256)),
             b" ", b"\x00" * 16, b"abc~", b"\xff" * 33]
    datas += [bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 70))) for _ in range(30)]
    prog = "".join("dump %d %s\n" % (rng.choice([1, 2, 3]), d.hex() or "-") for d in datas)
    prog += "dump 2 -\n"
    rc, out = tool("logger", prog)
    answers = out.split("\n")
    check(rc == 0, "dump program ran")
    for d, ans in zip(datas + [b""], answers):
        got = [unhx(w) for w in ans.split()[1:]]
        check(got == M.hex_dump_lines(d), "logHexDump %r: %r" % (d, got))
    # The debug console's dump goes to standard output, steered by the
    # process-wide level 2.
    prog, want = "", ""
    for d in datas:
        lvl = rng.choice([1, 2, 3])
        prog += "hex %d %s\n" % (lvl, d.hex() or "-")
        if lvl <= 2:
            want += "".join(l + "\n" for l in M.hex_dump_lines(d))
    prog += "object -\nhex 2 -\nobject %s\n" % b"plain".hex()
    want += "NULLplain"
    rc, out = tool("logger-print", prog)
    check(rc == 0 and out == want, "debugHexDump/debugPrintObject: %r" % out[-200:])


def check_levels(rng):
    rounds = []
    for round_ in range(40):
        levels = [rng.choice([0, 1, 2, 3, -1, 7]) for _ in range(rng.randrange(1, 4))]
        mem = rng.choice([0, -1, 1, 3, 100])
        prog = "new\n" + "".join("out %d\n" % l for l in levels)
        if mem:
            prog += "mem %d\n" % mem
        muted, log = set(), []
        tags = [None, "A", "B", "Cc", "a"]
        for _ in range(rng.randrange(0, 30)):
            if rng.random() < 0.1:
                t = rng.choice(tags[1:])
                muted.add(t)
                prog += "mute %s\n" % hx(t.encode())
                continue
            lv, tag, msg = rng.choice([1, 2, 3]), rng.choice(tags), "m%d" % len(log)
            if rng.random() < 0.1:
                msg += "\nsecond line"
            prog += "log %d %s %s\n" % (lv, "-" if tag is None else hx(tag.encode()), hx(msg.encode()))
            if tag is None or tag not in muted:
                log.append((lv, tag, msg))
        prog += "show\n"
        rounds.append((prog, levels, mem, log))
    rc, out = tool("logger", "".join(r[0] for r in rounds))
    check(rc == 0, "levels program ran")
    all_answers = out.split("\n")
    for prog, levels, mem, log in rounds:
        ans, all_answers = all_answers[:len(levels) + 1], all_answers[len(levels) + 1:]
        if len(ans) < len(levels) + 1:
            check(False, "levels answers missing")
            break
        for i, l in enumerate(levels):
            want = "".join(m + "\n" for lv, _, m in log if M.writes(lv, l))
            got = unhx(ans[i][2:]) if len(ans[i]) > 2 else ""
            check(got == want, "output level %d: want %r got %r" % (l, want, got))
        mline = ans[len(levels)]
        if mem <= 0:
            check(mline == "m-", "no memory output: %r" % mline)
        else:
            kept = M.memory_ring(log, mem)
            got = [unhx(w) for w in mline.split()[1:]]
            check(len(got) == len(kept), "memory ring length %d want %d" % (len(got), len(kept)))
            stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [0-9a-f]{8} "
            for (lv, tag, msg), g in zip(kept, got):
                want = re.escape(("[" + tag[:16].ljust(16) + "] " if tag is not None else "") + msg)
                check(re.fullmatch(stamp + want, g, re.S) is not None, "memory line %r" % g)


def check_threads(n, m, length):
    rc, out = tool("logger", "threads %d %d %d\n" % (n, m, length))
    ans = out.split("\n")
    check(rc == 0 and len(ans) >= 3, "threads program ran")
    if rc != 0:
        return
    stream, text = unhx(ans[0]), unhx(ans[1])
    memory = [unhx(w) for w in ans[2].split()[1:]]
    pattern = re.compile(r"([0-9a-f]{8}) \[T               \] (\d+) (\d+) ([a-z]+)")
    orders = []
    for name, lines in (("stream", stream.split("\n")[:-1]), ("text", text.split("\n")[:-1]),
                        ("memory", memory)):
        seen, nxt, order = set(), [0] * n, []
        for ln in lines:
            mt = pattern.fullmatch(ln) if name == "stream" else re.search(r"(\d+) (\d+) ([a-z]+)$", ln)
            if not mt:
                check(False, "%s: torn line %r" % (name, ln[:80]))
                continue
            t, i = int(mt.group(mt.re.groups - 2)), int(mt.group(mt.re.groups - 1))
            pad = mt.group(mt.re.groups)
            check(pad == chr(ord("a") + t % 26) * length and i == nxt[t], "%s: line %d %d" % (name, t, i))
            nxt[t] = i + 1
            order.append((t, i))
        check(nxt == [m] * n, "%s: every line once: %r" % (name, nxt))
        orders.append(order)
    check(orders[0] == orders[1] == orders[2], "every output sees one order")


def check_registry(rng):
    rounds = []
    for round_ in range(30):
        prio_mode = round_ % 3 == 0
        reg = M.Registry()
        prog = "reg\n"
        services = ["S", "T", "U"]
        classes = ["A%d" % k for k in range(11)]
        for _ in range(rng.randrange(1, 14)):
            if rng.random() < 0.15:
                c = rng.choice(classes + services)
                prog += "module %s\n" % c
                reg.register_module(c)
            else:
                c, s = rng.choice(classes), rng.choice(services)
                p = rng.choice([0, 1, 2, 3]) if prio_mode else 1
                prog += "impl %s %s %d\n" % (c, s, p)
                reg.register_impl(c, s, p)
        queries = []
        for name in services + classes[:4] + ["Nothing"]:
            prog += "count %s\ncount0 %s\n" % (name, name)
            queries += [str(reg.count(name))] * 2
            for n in range(reg.count(name) + 1):
                prog += "create %s %d\ncreate0 %s %d\n" % (name, n, name, n)
                made = reg.create(name, n)
                queries += [(made[1:] or "0") if made else "-"] * 2
        prog += "reglog\n"
        rounds.append((prog, reg, queries))
    rc, out = tool("logger", "".join(r[0] for r in rounds))
    check(rc == 0, "registry program ran")
    all_answers = out.split("\n")
    for prog, reg, queries in rounds:
        ans, all_answers = all_answers[:len(queries) + 1], all_answers[len(queries) + 1:]
        got = [a.split(":")[0] if ":" in a else a for a in ans[:len(queries)]]
        check(got == queries, "registry answers %s\nwant %r\ngot  %r" % (prog, queries, got))
        logged = [unhx(w) for w in ans[len(queries)].split()[1:]]
        check(logged == reg.log, "registry log want %r got %r" % (reg.log, logged))
    # Singletons: one object per name, made once; none for an unknown name;
    # none after shutdown, while creation by name still serves.
    rc, out = tool("logger", "reg\nimpl A1 S 1\nimpl A2 S 1\nsingle S\nsingle S\nsingle A2\n"
                             "single Nothing\ncreate S 0\nterminate\nsingle S\ncreate S 1\n")
    a = out.split("\n")
    check(a[0] == a[1] and a[0].startswith("1:") and a[2].startswith("2:") and a[2] != a[0]
          and a[3] == "-" and a[4].startswith("1:") and a[4] != a[0] and a[5] == "-"
          and a[6].startswith("2:"), "singletons: %r" % a)
    # A creator that yields nothing gives null.
    rc, out = tool("logger", "reg\nimpl A11 S 1\ncreate S 0\nsingle S\n")
    check(out.split("\n")[:2] == ["-", "-"], "null creator: %r" % out)
    # The dump: one line per chain node, A, C, B for A, B, C registered.
    rc, out = tool("logger-print", "impl A1 S 1\nimpl A2 S 1\nimpl A3 S 1\nregdump\n")
    rows = re.findall(r"^\d\d:\d\d:\d\d\.\d{3} mod\[(\d+)\] (\S+) \([0-9a-f]+\) (\S+) \([0-9a-f]+\) (-?\d+)$",
                      out, re.M)
    check(rows == [("0", "A1", "A1", "1"), ("0", "S", "A1", "1"), ("1", "S", "A3", "1"),
                   ("2", "S", "A2", "1"), ("0", "A2", "A2", "1"), ("0", "A3", "A3", "1")],
          "registry dump: %r" % out)


def check_errors(rng):
    texts = [None, "", "hi", "Connection failed: %d", "é€😀", "a\nb", "<x>"]
    prog = ""
    cases = []
    for _ in range(30):
        code = rng.choice([0, -1, -3, 2147483647, -2147483648, rng.randrange(-1000, 1000)])
        text = rng.choice(texts)
        cases.append((code, text))
        prog += "error %d %s\n" % (code, "-" if text is None else hx(text.encode()) if text else "-")
    rc, out = tool("logger", prog)
    check(rc == 0, "error program ran")
    for (code, text), ans in zip(cases, out.split("\n")):
        w = ans.split(" ")
        if not text:
            want = M.error_description(code, None)
            check(w[0] != "-" and unhx(w[0]) == want and unhx(w[1]) == want, "error %d: %r" % (code, w))
            continue
        info = unhx(w[2])
        want = M.error_description(code, info)
        check(unhx(w[0]) == want and unhx(w[1]) == want, "error %d with info: %r" % (code, w))
        named_info = unhx(w[6])
        check(w[3] == "-1" and unhx(w[4]) == M.error_description(-1, named_info)
              and unhx(w[5]) == text and "kZErrorHumanReadableTag" in named_info,
              "error with human text %r: %r" % (text, w))


def check_texts(rng):
    keys = ["Screenshot", "Cancel", "Screen locked by %N", "Share the display with %@ and see all actions.",
            "%N recording", "", "é€ %d", "x" * 3000]
    prog = "loc -\n" + "".join("loc %s\n" % (k.encode().hex() or "") for k in keys)
    rc, out = tool("logger", prog)
    ans = out.split("\n")
    check(rc == 0 and ans[0] == "- -", "null key gives null: %r" % ans[:1])
    for k, a in zip(keys, ans[1:]):
        w = a.split(" ")
        got = [unhx(x) if x != "-" else None for x in w] if a else [None]
        if k == "":
            # An empty key comes back empty, either as an empty text or none.
            check(all(g in ("", None) for g in got), "empty key: %r" % a)
        else:
            check(got == [k, k], "untranslated key %r comes back: %r" % (k[:40], got))


def check_logger_setup():
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        old = os.path.join(folder, "old.log")
        with open(old, "w") as f:
            f.write("kept\n")
        new = os.path.join(folder, "new.log")
        bad = os.path.join(folder, "missing", "x.log")
        prog = "shared\naction %s\n" % b"go \"x\"".hex()
        prog += "".join("file %s\n" % p.encode().hex() for p in (old, new, bad, folder))
        rc, out = tool("logger", prog)
        a = out.split("\n")
        check(rc == 0 and a[0] == "s ZLoggerOutputDebug:2:17 ZLoggerOutputOSLog:1:17",
              "shared logger made anew: %r" % a[:1])
        check(len(a) > 1 and unhx(a[1]) == 'action: go "x"\ngo "x"\n', "logAction: %r" % a[1:2])
        check(a[2:6] == ["ok", "ok", "null", "null"], "file outputs: %r" % a[2:6])
        check(open(old).read() == "kept\nline\n", "file output appends")
        check(os.path.exists(new) and open(new).read() == "line\n", "file output creates")
        # 0644 is the usual mode; ours is 0600, like other files that may hold
        # secrets.
        check(os.path.exists(new) and os.stat(new).st_mode & 0o777 in (0o644, 0o600),
              "file output mode")


def main():
    rng = random.Random(1108)
    check_worked_examples()
    check_lines(rng)
    check_dumps(rng)
    check_levels(rng)
    check_threads(6, 150, 300)
    check_threads(2, 3, 200000)  # huge lines stay whole
    check_registry(rng)
    check_errors(rng)
    check_texts(rng)
    check_logger_setup()
    finish()


main()
