"""Cross-checks the text sinks and sources, the debug prints and the UI text
lookup against textadapt_model.py: texts written into recording streams
(each write apart, failing streams), into strings, read back from strings
and from streams that hand out bytes in odd-sized pieces, stall and fail,
hexadecimal dumps, and look-ups through a real gettext catalogue."""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import textadapt_model as M  # noqa: E402

rng = random.Random(0x7E47)
check = common.check

SAMPLE_UNITS = [0x41, 0x7A, 0x20, 0x0A, 0x0D, 0x00, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x4E2D, 0xFFFD,
                0xFFFF, 0xD7FF, 0xE000]
PAIRS = [[0xD83D, 0xDE00], [0xD800, 0xDC00], [0xDBFF, 0xDFFF]]


def units_hex(units):
    return "".join("%04x" % u for u in units) or "-"


def bytes_hex(b):
    return b.hex() or "-"


def random_units(n, lone=0.05):
    out = []
    while len(out) < n:
        x = rng.random()
        if x < lone:
            out.append(rng.choice([0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D]))
        elif x < 0.25:
            out += rng.choice(PAIRS)
        elif x < 0.6:
            out.append(rng.randrange(0x20, 0x7F))
        else:
            out.append(rng.choice(SAMPLE_UNITS + [rng.randrange(0x80, 0xD800)]))
    return out


def run_prints(data):
    """The debug prints of a textadapt-print program: the tool moves its own
    standard output, where they go, to standard error."""
    p = subprocess.run([common.TOOL, "textadapt-print"], input=data, capture_output=True, timeout=60)
    return p.returncode, p.stderr


def run_program(lines):
    rc, out = common.run("textadapt", data=("\n".join(lines) + "\n").encode())
    return rc, out.decode(errors="replace").split("\n")


# ---- text into streams and strings -----------------------------------------

def sink_ops(units_only_valid):
    """(tool line, model op) pairs of random writes."""
    ops = []
    for _ in range(rng.randrange(1, 6)):
        kind = rng.choice(["wstr", "wsub", "wchs", "wchs", "wch", "wrep", "wcs", "wby", "wu8", "wutf8"])
        n = rng.choice([0, 1, 2, 5, 20, 169, 170, 171, 339, 341, 400])
        us = random_units(n, 0 if units_only_valid else 0.03)
        if kind == "wchs" and n >= 169 and rng.random() < 0.5:
            # A pair across a chunk's end.
            cut = rng.choice([169, 168, 339])
            us = [0x41] * cut + [0xD83D, 0xDE00] + us
        if kind == "wstr":
            ops.append((f"wstr {units_hex(us)}", ("str", us)))
        elif kind == "wsub":
            loc = rng.randrange(len(us) + 1)
            length = rng.randrange(len(us) - loc + 1)
            ops.append((f"wsub {units_hex(us)} {loc} {length}", ("sub", us, loc, length)))
        elif kind == "wchs":
            ops.append((f"wchs {units_hex(us)}", ("chs", us)))
        elif kind == "wch":
            u = rng.choice(SAMPLE_UNITS + [0xD800, 0xDC00] * (not units_only_valid))
            ops.append((f"wch {u:x}", ("chs", [u])))
        elif kind == "wrep":
            u = rng.choice(SAMPLE_UNITS + [0xDBFF] * (not units_only_valid))
            c = rng.choice([0, 1, 3, 7])
            ops.append((f"wrep {u:x} {c}", ("rep", u, c)))
        else:
            text = "".join(chr(c) for c in us if not 0xD800 <= c <= 0xDFFF and c).encode()
            if kind in ("wu8",) and not units_only_valid and rng.random() < 0.3:
                text += bytes(rng.randrange(256) for _ in range(3))
            enc = 4 if kind in ("wu8", "wutf8") else rng.choice([4, 4, 4, 1, 10, 0x90000100])
            if units_only_valid and kind in ("wcs", "wby"):
                enc = 4
            ops.append((f"{kind} {enc} {bytes_hex(text)}" if kind in ("wcs", "wby")
                        else f"{kind} {bytes_hex(text)}", (kind, enc, text)))
    return ops


def model_stream_op(t, op):
    kind = op[0]
    if kind == "str":
        return t.write_string(op[1])
    if kind == "sub":
        return t.write_substring(op[1], op[2], op[3])
    if kind == "chs":
        return t.write_characters(op[1])
    if kind == "rep":
        return t.write_character_repeated(op[1], op[2])
    if kind == "wcs":
        return t.write_cstring(op[2], op[1])
    if kind == "wby":
        return t.write_bytes(op[2], op[1])
    if kind == "wu8":
        return t.write_utf8_bytes(op[2])
    if kind == "wutf8":
        z = op[2].find(b"\0")
        return t.write_cstring(op[2] if z < 0 else op[2][:z], 4)


def check_text_to_stream():
    cases = []
    for i in range(600):
        fail_at = rng.choice([-1, -1, -1, 0, 1, 2, 3])
        code = rng.choice([-5, -109, -500])
        cases.append((fail_at, code, rng.random() < 0.5, sink_ops(False)))
    # Fixed cases: three chunks for 400 ASCII units, U+1F600, lone high at the end.
    cases.append((-1, 0, False, [("wchs " + units_hex([0x41] * 400), ("chs", [0x41] * 400))]))
    cases.append((-1, 0, False, [("wstr d83dde00", ("str", [0xD83D, 0xDE00]))]))
    cases.append((-1, 0, False, [("wstr 00410042d83d", ("str", [0x41, 0x42, 0xD83D]))]))
    lines, expect = [], []
    for fail_at, code, once, ops in cases:
        lines.append(f"sink stream {fail_at} {code}" + " once" * once)
        sink = M.Sink(None if fail_at < 0 else fail_at, code, once)
        t = M.TextToStream(sink)
        for line, op in ops:
            lines.append(line)
            before = len(sink.writes)
            r = model_stream_op(t, op)
            got_writes = sink.writes[before:]
            expect.append((line, "%d %s" % (r, ",".join(w.hex() for w in got_writes) or "-")))
    rc, out = run_program(lines)
    check(rc == 0, "textadapt stream program ran")
    for (line, want), got in zip(expect, out):
        check(got == want, f"text to stream {line[:120]}: got {got[:200]}, want {want[:200]}")
    check(len(out) >= len(expect), "text to stream: every write answered")
    check(expect[-3][1] == "0 " + ",".join(["41" * 170, "41" * 170, "41" * 60]), "model: three chunks")

    # writeCFormat goes through the formatter into the stream.
    rc, out = run_program(["sink stream -1 0", "wfmt -42"])
    got = out[0].split(" ", 1) if rc == 0 else ["?", ""]
    text = b"".join(bytes.fromhex(w) for w in got[1].split(",")) if got[1] != "-" else b""
    check(got[0] == "0" and text == "<-42|\u00e9>".encode(), f"writeCFormat: {out[:1]}")

    # No stream: -120 from writeCString and writeBytes before the encoding is
    # looked at; the other writes are refused too, never a crash.
    rc, out = run_program(["sink nostream", "wcs 4 6869", "wcs 1 6869", "wby 4 6869", "wby 7 -",
                           "wstr 0041", "wchs 0041", "wu8 41", "wch 41", "wrep 41 2", "wsub 0041 0 0"])
    want = ["-120 -", "-120 -", "-120 -", "-120 -"]
    check(rc == 0 and out[:4] == want, f"no stream: {out[:4]}")
    for line in out[4:10]:
        check(line.startswith("-") or line == "0 -", f"no stream write refused or empty: {line}")


def check_text_to_string():
    lines, expect = [], []
    for i in range(300):
        lines.append("sink string")
        acc = []
        for line, op in sink_ops(True):
            kind = op[0]
            if kind == "str":
                acc += op[1]
            elif kind == "sub":
                acc += op[1][op[2]:op[2] + op[3]]
            elif kind == "chs":
                acc += op[1]
            elif kind == "rep":
                acc += [op[1]] * op[2]
            else:
                text = op[2]
                if kind in ("wcs", "wutf8"):
                    text = text.split(b"\0")[0]
                if kind == "wby":
                    continue  # only the stream sink has writeBytes
                acc += M.utf8_to_utf16(text)
            lines.append(line)
            expect.append((line, "0 " + units_hex(acc)))
    # Lone surrogates are kept as they are in a string.
    lines += ["sink string", "wchs d800", "wch dc00", "wrep d83d 2", "wstr 0041d800"]
    acc = [0xD800, 0xDC00, 0xD83D, 0xD83D, 0x41, 0xD800]
    expect += [(l, "0 " + units_hex(acc[:k])) for l, k in
               (("wchs d800", 1), ("wch dc00", 2), ("wrep d83d 2", 4), ("wstr 0041d800", 6))]
    rc, out = run_program(lines)
    check(rc == 0, "textadapt string program ran")
    for (line, want), got in zip(expect, out):
        check(got == want, f"text to string {line[:100]}: got {got[:160]}, want {want[:160]}")
    check(len(out) >= len(expect), "text to string: every write answered")


# ---- string and stream sources ---------------------------------------------

def check_string_input():
    lines, expect = [], []
    fixed = [[], [0xD83D, 0xDE00], [0xD83D, 0x41], [0xD83D], [0xDC00, 0x41], [0x41, 0, 0x42]]
    for k in range(400):
        us = fixed[k] if k < len(fixed) else random_units(rng.randrange(0, 12), 0.15)
        lines.append(f"sin {units_hex(us)}")
        t = M.StringTextInput(us)
        for _ in range(len(us) + 2):
            op = rng.choice(["rc", "rp"])
            r, v = t.read_character() if op == "rc" else t.read_code_point()
            lines.append(op)
            expect.append((f"{op} over {units_hex(us)}", f"v{v}" if r == 0 else f"r{r}"))
    rc, out = run_program(lines)
    check(rc == 0, "textadapt string input ran")
    for (what, want), got in zip(expect, out):
        check(got == want, f"string input {what}: got {got}, want {want}")
    check(len(out) >= len(expect), "string input: every read answered")


UTF8_PIECES = [b"a", b"\n", b"\r\n", b"\xc3\xa9", b"\xe4\xb8\xad", b"\xf0\x9f\x98\x80", b"\xef\xbf\xbd",
               b"\xf4\x8f\xbf\xbf", b"\x00"]
ODD_PIECES = [b"\x80", b"\xbf", b"\xc3", b"\xe4\xb8", b"\xf0\x9f", b"\xf0\x9f\x98", b"\xc0\xaf",
              b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf7\xbf\xbf\xbf",
              b"\xf8\x88\x80\x80\x80", b"\xfc\x84\x80\x80\x80\x80", b"\xfe", b"\xff", b"\xc3A"]


def model_reads(cls, data, enc, chunks, fail_pos, fail_code, ops, **kw):
    s = cls(M.Source(data, chunks, fail_pos, fail_code), enc, **kw)
    out = []
    for op in ops:
        r, v = s.read_character() if op == "rc" else s.read_code_point()
        out.append(f"v{v}" if r == 0 else f"r{r}")
    return out


def check_stream_input():
    cases = []
    fixed = [(b"\xf0\x9f\x98\x80", 4, ["rc", "rc", "rc"]), (b"\xf0\x9f\x98\x80", 4, ["rp", "rp"]),
             (b"\xe9", 1, ["rc", "rc"]), (b"\xe9", 30, ["rc"]), (b"", 4, ["rc", "rp"])]
    for data, enc, ops in fixed:
        cases.append((data, enc, [1], -1, 0, ops))
    for _ in range(900):
        odd = rng.random() < 0.5
        pieces = UTF8_PIECES + (ODD_PIECES if odd else [])
        data = b"".join(rng.choice(pieces) for _ in range(rng.randrange(0, 8)))
        enc = rng.choice([4, 4, 4, 1, 30, 10, 0x90000100])
        chunks = rng.choice([[1], [2], [3], [1 << 20], [0, 1], [1, 0, 2], [5, 0]])
        fail_pos, fail_code = -1, 0
        if rng.random() < 0.3:
            fail_pos, fail_code = rng.randrange(len(data) + 1), rng.choice([-2, -3, -5])
        mix = rng.random()
        ops = [("rc" if mix < 0.4 else "rp" if mix < 0.7 else rng.choice(["rc", "rp"]))
               for _ in range(len(data) + 3)]
        cases.append((data, enc, chunks, fail_pos, fail_code, ops))
    lines, spans = [], []
    for data, enc, chunks, fail_pos, fail_code, ops in cases:
        lines.append(f"stm {enc} {','.join(map(str, chunks))} {fail_pos} {fail_code} {bytes_hex(data)}")
        lines += ops
        spans.append(len(ops))
    rc, out = run_program(lines)
    check(rc == 0, "textadapt stream input ran")
    pos = 0
    consistent = None
    for (data, enc, chunks, fail_pos, fail_code, ops), n in zip(cases, spans):
        got = out[pos:pos + n]
        pos += n
        what = f"stream input enc {enc} chunks {chunks} fail {fail_pos}/{fail_code} {data!r} {' '.join(ops)}"
        # As written: bad input stays pending and every later read gives -1.
        # Ours on purpose: bad input is consumed so that a reader moves past
        # it, a sequence ends at its first bad byte and 5- and 6-byte leads
        # are refused at once. Overlong forms may be refused; a
        # non-UTF-8 source's code points may be its bytes.
        readings = {"as written": model_reads(M.StreamToString, data, enc, chunks, fail_pos, fail_code, ops)}
        for overlong in (True, False):
            for strict in (False, True):
                readings[f"resync overlong={overlong} strict32={strict}"] = model_reads(
                    M.ResyncStreamToString, data, enc, chunks, fail_pos, fail_code, ops,
                    allow_overlong=overlong, strict32=strict)
        hit = [k for k, v in readings.items() if v == got]
        consistent = set(hit) if consistent is None else consistent & set(hit)
        check(bool(hit), f"{what}: got {got}, want {readings['resync overlong=True strict32=False']}"
                         f" or {readings['as written']}")
    # One reading must hold for every input, not a different one each time.
    check(bool(consistent), "stream input: no single reading explains every case")
    print("stream input reading:", sorted(consistent or []))


# ---- debug prints ----------------------------------------------------------

def check_debug_prints():
    prog, want = [], []
    for k in range(150):
        n = rng.choice([0, 1, 3, 4, 5, 8, 12, 15, 16, 17, 20, 31, 32, 33, 64, rng.randrange(1, 300)])
        data = bytes(rng.choice([rng.randrange(256), rng.randrange(0x20, 0x7F)]) for _ in range(n))
        level = rng.choice([1, 2, 2, 3, 4, -1])
        null = rng.random() < 0.05
        prog.append(f"hex {level} {'-' if null else bytes_hex(data)}")
        want.append(M.debug_hex_dump(b"" if null else data, level))
    big = bytes(rng.randrange(256) for _ in range(0x10000 + 20))
    prog.append("hex 2 " + big.hex())
    want.append(M.debug_hex_dump(big, 2))
    prog.append("hex 2 41420043 7f".replace(" 7f", "7f"))
    want.append("0000  41420043 7F AB.C.\n")
    prog.append("hex 2 " + bytes(range(0x30, 0x44)).hex())
    want.append("0000  30313233 34353637 38393A3B 3C3D3E3F  0123456789:;<=>? \n0010  40414243  @ABC \n")
    prog += ["obj -", "obj 00680069", "obj -"]
    want += ["NULL", "hi", "NULL"]
    rc, out = run_prints(("\n".join(prog) + "\n").encode())
    text = out.decode(errors="replace")
    check(rc == 0 and text == "".join(want), "debug hex dumps and objects differ: " +
          next((f"{p}: got {text[len(''.join(want[:i])):][:120]!r} want {w!r}"
                for i, (p, w) in enumerate(zip(prog, want))
                if not text[len("".join(want[:i])):].startswith(w)), "lengths"))

    # Time-stamped prints: local time of day, the text, a newline.
    before = time.time()
    rc, out = run_prints(b"pf 3c25643e 42\npfs 00250064002d00e9 -7\n")
    after = time.time()
    lines = out.decode(errors="replace").split("\n")
    ok = rc == 0 and len(lines) == 3 and lines[2] == ""
    stamp = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d\d) (.*)$")
    texts = []
    for line in lines[:2]:
        m = stamp.match(line)
        ok = ok and m is not None
        if m:
            secs = int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) + int(m[4]) / 1000
            lo, hi = (time.localtime(t) for t in (before, after))
            lo_s = lo.tm_hour * 3600 + lo.tm_min * 60 + lo.tm_sec + (before % 1) - 0.01
            hi_s = hi.tm_hour * 3600 + hi.tm_min * 60 + hi.tm_sec + (after % 1) + 0.01
            ok = ok and (lo_s <= secs <= hi_s or hi_s < lo_s)
            texts.append(m[5])
    check(ok and texts == ["<42>", "-7-\u00e9"], f"debugPrintf lines: {lines}")


# ---- UI texts --------------------------------------------------------------

def mo_file(entries):
    """A gettext catalogue (little-endian .mo) with the entries, sorted."""
    items = sorted(entries.items())
    n = len(items)
    orig_at, trans_at = 28, 28 + 8 * n
    data_at = trans_at + 8 * n
    blob, otab, ttab = b"", b"", b""
    for k, _ in items:
        otab += struct.pack("<II", len(k), data_at + len(blob))
        blob += k + b"\0"
    for _, v in items:
        ttab += struct.pack("<II", len(v), data_at + len(blob))
        blob += v + b"\0"
    return struct.pack("<7I", 0x950412DE, 0, n, orig_at, trans_at, 0, 0) + otab + ttab + blob


COMMENTS = [None, b"", b"[Common] Init Dialog - text", b"[Mac] Init Dialog - label; %@ - username",
            b"Init Dialog - button"]


def text_word(b):
    return "-" if b is None else "=" if b == b"" else b.hex()


def check_ui_texts():
    keys = ["Screenshot", "Cancel", "Screen locked by %N", "Share the display with %@ and see all actions.",
            "%N recording", "Untranslated %d of %s", "\u00c9t\u00e9 \U0001F600", "", "Broken"]
    translated = {"Cancel": "Abbrechen", "Screen locked by %N": "Bildschirm gesperrt von %N",
                  "%N recording": "%N nimmt auf \u00e9", "Screenshot": "Bildschirmfoto"}

    def program(lang):
        lines = [] if lang is None else [f"locale {lang}"]
        want = [] if lang is None else [None]
        for key in keys + [None]:
            for comment in rng.sample(COMMENTS, 2):
                lines.append(f"loc {text_word(key.encode() if key is not None else None)} "
                             f"{text_word(comment)}")
                want.append(key)
        return lines, want

    def answer(text):
        if text is None:
            return "- -"
        h = text.encode().hex() or "="
        return f"{h} {h}"

    # No catalogue installed: every text comes back unchanged, null for null.
    lines, want = program(None)
    rc, out = run_program(lines)
    check(rc == 0, "loc program ran")
    for line, key, got in zip(lines, want, out):
        check(got == answer(key), f"untranslated {line}: got {got}, want {answer(key)}")

    # A catalogue beside the program (share/locale next to its folder).
    tmp = tempfile.mkdtemp(prefix="wz-textadapt-")
    try:
        os.makedirs(os.path.join(tmp, "bin"))
        tool = os.path.join(tmp, "bin", "codec_tool")
        try:
            os.link(common.TOOL, tool)
        except OSError:
            shutil.copy2(common.TOOL, tool)
        entries = {k.encode(): v.encode() for k, v in translated.items()}
        # A translation that is no UTF-8 cannot be shown: the English text
        # stands in for it.
        entries[b"Broken"] = b"\xc3(\xff"
        entries[b""] = b"Content-Type: text/plain; charset=UTF-8\n"
        for lang in ("C.UTF-8", "xx"):
            d = os.path.join(tmp, "share", "locale", lang, "LC_MESSAGES")
            os.makedirs(d)
            with open(os.path.join(d, "wendrow-client.mo"), "wb") as f:
                f.write(mo_file(entries))
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
        for lang_env, locale, has in ((None, "C.UTF-8", True), ("xx", "C.UTF-8", True),
                                      ("yy", "C.UTF-8", False), (None, "C", False)):
            e = dict(env)
            if lang_env:
                e["LANGUAGE"] = lang_env
            lines, want = program(locale)
            p = subprocess.run([tool, "textadapt"], input=("\n".join(lines) + "\n").encode(),
                               capture_output=True, env=e, timeout=60)
            out = p.stdout.decode(errors="replace").split("\n")
            check(p.returncode == 0 and out[0] == "ok", f"catalogue {lang_env}/{locale}: {out[:1]}")
            for line, key, got in list(zip(lines, want, out))[1:]:
                text = translated.get(key, key) if has and key is not None else key
                check(got == answer(text), f"catalogue {lang_env}/{locale} {line}: got {got}, want {answer(text)}")
        # A catalogue that is no catalogue at all: texts come back unchanged.
        with open(os.path.join(tmp, "share", "locale", "xx", "LC_MESSAGES", "wendrow-client.mo"), "wb") as f:
            f.write(b"\xde\x12\x04\x95" + bytes(40))
        e = dict(env, LANGUAGE="xx")
        lines, want = program("C.UTF-8")
        p = subprocess.run([tool, "textadapt"], input=("\n".join(lines) + "\n").encode(),
                           capture_output=True, env=e, timeout=60)
        out = p.stdout.decode(errors="replace").split("\n")
        check(p.returncode == 0, "broken catalogue: the program ran")
        for line, key, got in list(zip(lines, want, out))[1:]:
            check(got == answer(key), f"broken catalogue {line}: got {got}, want {answer(key)}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


check_text_to_stream()
check_text_to_string()
check_string_input()
check_stream_input()
check_debug_prints()
check_ui_texts()
common.finish()
