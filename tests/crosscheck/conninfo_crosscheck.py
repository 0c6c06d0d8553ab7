"""Connection-information texts (formatters, statistics lines, title,
subtitle, body) and the remote application window record, driven through
codec_tool conninfo / appwindow with fixed seeds and compared with
conninfo_model.py."""
import math
import os
import random
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conninfo_model as M  # noqa: E402
from common import check, finish, run  # noqa: E402

INT_LINE = r"-?\d+"


def fbits(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", x))[0]


def dbits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def hx(s):
    if s is None:
        return "-"
    return s.encode("utf-8", errors="surrogatepass").hex() or "="


def unhx(h):
    if h == "-":
        return None
    if h == "=":
        return ""
    return bytes.fromhex(h).decode("utf-8", errors="replace")


def program(mode, lines):
    rc, out = run(mode, data=("\n".join(lines) + "\n").encode())
    check(rc == 0, f"{mode} program ran (rc {rc})")
    return out.decode().split("\n")[:-1] if rc == 0 else []


# ------------------------------------------------------------ formatters

def nan_ok(got, expected, suffix):
    return expected is None and got in ("nan" + suffix, "-nan" + suffix)


def check_formatters(rnd):
    sizes = [0, 1, -1, 999, 1000, 1023, 1024, 1025, 1048575, 1048576, 1073741823, 1073741824,
             1099511627776, 2**53 + 1, 2**63 - 1, -(2**63), -1048577, 51, 52, 1075, 1126]
    sizes += [rnd.randrange(-2**63, 2**63) for _ in range(60)]
    sizes += [rnd.randrange(0, 1 << rnd.randrange(1, 45)) for _ in range(200)]
    specials = [0.0, -0.0, 0.5, 1.5, 2.5, 1023.0, 1023.4, 1023.5, 1023.99, 1024.0, 1024.05,
                999.0, 1000.0, 1048575.0, 1048575.9, 1048576.0, 3.0e38, math.inf, -math.inf,
                math.nan, -math.nan, 1e-45, -5.0, -1e20, 16777217.0, 5242.88]
    rates = [M.f32(x) for x in specials]
    rates += [M.f32(rnd.uniform(0, 1 << rnd.randrange(1, 40))) for _ in range(200)]
    rates += [struct.unpack("<f", struct.pack("<I", rnd.getrandbits(32)))[0] for _ in range(60)]
    durs = [0, 1, 59, 60, 61, 599, 3599, 3600, 3601, 86399, 86400, 90061, 359999, 360000,
            2**31 - 1, 2**31 * 3600 - 1]
    durs += [rnd.randrange(0, 10**7) for _ in range(80)]
    negs = [-1, -59, -3600, -(2**40)]
    lines = ([f"size {n}" for n in sizes] + [f"rate {fbits(r)}" for r in rates] +
             [f"dur {s}" for s in durs + negs])
    ans = program("conninfo", lines)
    if len(ans) != len(lines):
        check(False, "formatter answer count")
        return
    i = 0
    for n in sizes:
        got = unhx(ans[i]); i += 1
        check(got == M.size_string(n), f"size {n}: {got!r} vs {M.size_string(n)!r}")
    for r in rates:
        got, exp = unhx(ans[i]), M.rate_string(r); i += 1
        suffix = " B/s" if r < 1024 else (" KB/s" if r < 1048576 else " MB/s")
        check(got == exp or nan_ok(got, exp, " MB/s"), f"rate {r!r}: {got!r} vs {exp!r}")
        del suffix
    for s in durs:
        got = unhx(ans[i]); i += 1
        check(got == M.duration_line(s), f"duration {s}: {got!r} vs {M.duration_line(s)!r}")
    for s in negs:
        got = unhx(ans[i]); i += 1
        # A negative duration (a clock that stepped) has no sound text in the
        # C reading ("00:-5"); zero is the sound one.
        check(got in (M.duration_line(s), "Duration: 00:00"), f"negative duration {s}: {got!r}")


# ------------------------------------------------------------ statistics

TEXTS = ["", "TCP", "UDP", "Relay", "AES-256", "h264 (hw)", "100%s %d %n", "Ünïcødé ✓",
         "tab\tinside", "x" * 300, "y" * 700, " ZVS H264 HEVC", "emoji 😀"]


def rand_text(rnd):
    return rnd.choice(TEXTS)


def rand_int(rnd, extreme):
    if extreme and rnd.random() < 0.5:
        return rnd.choice([2**31 - 1, -(2**31), 2**31, 2**32 + 7, 2**62, -(2**62), 2**63 - 1,
                           -(2**63)])
    return rnd.choice([0, 1, -1, 16, 999, 1000, 1023, 1024, 1920, 1080, rnd.randrange(-5000, 5000),
                       rnd.randrange(0, 1 << 20)])


def rand_value(rnd, want, extreme):
    """(line type, line value, model value) for a key wanting `want`."""
    r = rnd.random()
    if r < 0.08:  # another kind than wanted
        kind = rnd.choice(["s", "x", "e", "a", "b", "i"] if want != "i" else ["s", "x", "e", "a"])
    else:
        kind = want
        if want == "i" and rnd.random() < 0.2:
            kind = rnd.choice(["d", "f", "u", "b"])
    if kind == "i":
        v = rand_int(rnd, extreme)
        return "i", str(v), ("int", v)
    if kind == "u":
        v = rnd.choice([0, 5, 2**32, 2**63 - 1] + ([2**64 - 1, 2**63] if extreme else []))
        return "u", str(v), ("int", v if v < 2**63 else None)
    if kind == "b":
        v = rnd.randrange(2)
        return "b", str(v), ("int", v)
    if kind in ("d", "f"):
        if extreme and rnd.random() < 0.4:
            v = rnd.choice([math.nan, math.inf, -math.inf, 1e300, -1e300, 3e9, 1.5e6, 2.2e6])
        else:
            v = rnd.choice([0.0, 0.5, -0.5, 1.25, 29.97, 59.999, 0.004999, 1023.9, 0.001234,
                            rnd.uniform(-100, 100), rnd.uniform(0, 5000)])
        if kind == "f":
            v = M.f32(v) if math.isfinite(v) and abs(v) < 3e38 else (
                v if math.isnan(v) else math.copysign(math.inf, v))
            return "f", fbits(v), ("dbl", v)
        return "d", dbits(v), ("dbl", v)
    if kind == "s":
        t = rand_text(rnd)
        return "s", t.encode().hex() or "", ("str", t)
    if kind == "x":
        return "x", "00ff", ("data", b"\x00\xff")
    if kind == "e":
        return "e", "0", ("dict", {})
    return "a", "0", ("array", None)


TOP_KEYS = [("kRemoteConnectionTotalBytesIn", "i"), ("kRemoteConnectionTotalBytesOut", "i"),
            ("kRemoteConnectionPhysWidth", "i"), ("kRemoteConnectionPhysHeight", "i"),
            ("kRemoteConnectionHVPRTT", "i"), ("kRemoteConnectionVNCEncoding", "s"),
            ("kRemoteConnectionEncryption", "s"), ("kRemoteConnectionRDPTransportLayer", "s"),
            ("kRemoteConnectionRDPEGFXCodec", "s"), ("kRemoteConnectionTransport", "s"),
            ("kRemoteConnectionHVPVideoServerFormats", "s"),
            ("kRemoteConnectionHVPAudioEncodingDelay", "i"),
            ("kRemoteConnectionHVPAudioEncoderName", "s"),
            ("kRemoteConnectionHVPAudioDecoderName", "s"),
            ("kRemoteConnectionHVPAudioBufferedTime", "i"), ("kRemoteConnectionHVPAudioJitter", "d")]
DISPLAY_KEYS = [("kRemoteConnectionPhysWidth", "i"), ("kRemoteConnectionPhysHeight", "i"),
                ("kRemoteConnectionHVPVideoCaptureDelay", "i"),
                ("kRemoteConnectionHVPVideoEncodingDelay", "i"),
                ("kRemoteConnectionHVPVideoBufferDelay", "i"),
                ("kRemoteConnectionHVPVideoDecodingDelay", "i"),
                ("kRemoteConnectionHVPVideoQuality", "d"), ("kRemoteConnectionHVPVideoFPS", "d"),
                ("kRemoteConnectionHVPVideoRate", "i"),
                ("kRemoteConnectionHVPVideoEncoderName", "s"),
                ("kRemoteConnectionHVPVideoDecoderName", "s"),
                ("kRemoteConnectionHVPVideoInName", "s"),
                ("kRemoteConnectionHVPVideoEncoderDebugInfo", "s"),
                ("kRemoteConnectionHVPVideoEncoderFrameDelay", "i")]


def rand_stats(rnd):
    """(put lines, model dictionary, extreme flag)."""
    extreme = rnd.random() < 0.25
    puts, d = [], {}
    p_key = rnd.choice([0.2, 0.6, 0.95])
    for key, want in TOP_KEYS:
        if rnd.random() < p_key:
            t, v, mv = rand_value(rnd, want, extreme)
            puts.append(f"put {key} {t} {v}")
            d[key] = mv
    ndisp = rnd.choice([0, 1, 1, 2, 3, 10])
    shown = rnd.sample(range(10), ndisp) if rnd.random() < 0.3 else list(range(ndisp))
    for i in shown:
        dk = "kRemoteConnectionHVPVideoDisplay%d" % i
        if rnd.random() < 0.05:
            puts.append(f"put {dk} i 3")
            d[dk] = ("int", 3)
            continue
        dd = {}
        p = rnd.choice([0.3, 0.8, 1.0])
        for key, want in DISPLAY_KEYS:
            if rnd.random() < p:
                t, v, mv = rand_value(rnd, want, extreme)
                puts.append(f"put D{i}/{key} {t} {v}")
                dd[key] = mv
        if not dd:
            puts.append(f"put {dk} e 0")
        d[dk] = ("dict", dd)
    return puts, d


def finite_int(mv):
    """Whether a number converts to a 32-bit int the same in every reading."""
    kind, v = mv
    if v is None:
        return False
    if kind == "dbl":
        return math.isfinite(v) and -2**31 < v < 2**31
    return -2**31 <= v < 2**31


def line_matchers(d, rate_in, rate_out, variant):
    """The lines expected from dictionary d, each (text or regex, whether it
    may be left out), and the keys whose numbers have no defined text."""
    lines = M.stats_lines(d, rate_in, rate_out, *variant)
    out = []
    # Numbers that leave the 32-bit range have no defined %d text: such
    # lines match any integer.
    loose_keys = {k for k, v in d.items() if v[0] in ("int", "dbl") and not finite_int(v)}
    loose_display = set()
    for k, v in d.items():
        if v[0] == "dict":
            for kk, vv in v[1].items():
                if vv[0] in ("int", "dbl") and not finite_int(vv):
                    loose_display.add(kk)
    for ln in lines:
        if isinstance(ln, tuple):
            if ln[0] == "AJ?":
                out.append((re.compile(r"AJ: " + INT_LINE + " ms"), True))
            else:
                ri, ro = M.rate_string(ln[1]), M.rate_string(ln[2])
                out.append(("Rate in/out: " + ri + " / " + ro, False))
            continue
        out.append((ln, False))
    return out, loose_keys, loose_display


def loosen(text):
    """A regex of a line with every number (and size unit) allowed to
    differ."""
    pieces = re.split(r"(-?\d+(?:\.\d+)?| [KMG]B)", text)
    out = []
    for i, piece in enumerate(pieces):
        if i % 2:
            out.append(r" [KMG]B" if piece.endswith("B") else r"-?\d+(?:\.\d+)?")
        else:
            out.append(re.escape(piece))
    return re.compile("".join(out) + r"\Z")


# Readings of two unclear points: whether "has display 1" means any value
# or a dictionary there, and whether the latency adds the delays as whole
# milliseconds or as given (they differ only for fractional delays).
VARIANTS = [(False, False), (True, False), (False, True), (True, True)]


def compare_lines(got, d, rate_in, rate_out, what):
    first = None
    for variant in VARIANTS:
        problem = match_lines(got, d, rate_in, rate_out, variant)
        if problem is None:
            check(True, what)
            return True
        first = first or problem
    check(False, f"{what}: {first}")
    return False


def match_lines(got, d, rate_in, rate_out, variant):
    exp, loose_keys, loose_display = line_matchers(d, rate_in, rate_out, variant)
    any_loose = bool(loose_keys or loose_display)
    gi = 0
    for text, optional in exp:
        if gi < len(got):
            g = got[gi]
            if isinstance(text, re.Pattern):
                ok = bool(text.fullmatch(g))
            else:
                ok = g == text or (any_loose and bool(loosen(text).match(g)))
            if ok:
                gi += 1
                continue
        if optional or (any_loose and not isinstance(text, re.Pattern) and is_number_line(text)):
            continue
        return (f"line {gi}: got {got[gi] if gi < len(got) else None!r}, "
                f"expected {text!r}\n  all: {got!r}")
    return None if gi == len(got) else f"extra lines {got[gi:]!r}"


def is_number_line(text):
    return bool(re.search(r"Latency|AJ:", text))


def check_stats(rnd, count):
    blocks, models = [], []
    for _ in range(count):
        puts, d = rand_stats(rnd)
        ri = M.f32(rnd.choice([0.0, 512.0, 1023.0, 1024.0, 3.5e6, rnd.uniform(0, 1e7)]))
        ro = M.f32(rnd.choice([0.0, 1.0, 2048.0, rnd.uniform(0, 1e5)]))
        blocks += puts + [f"stats {fbits(ri)} {fbits(ro)}"]
        models.append((d, ri, ro))
    blocks.append("nostats 0 0")
    ans = program("conninfo", blocks)
    if len(ans) != len(models) + 1:
        check(False, f"stats answer count {len(ans)}")
        return
    for i, (d, ri, ro) in enumerate(models):
        got = unhx(ans[i])
        got_lines = got.split("\n") if got else []
        compare_lines(got_lines, d, ri, ro, f"stats case {i}")
    check(ans[-1] == "=", f"no dictionary gives no lines: {ans[-1]!r}")


# ------------------------------------------------------------ info object

NAMES = [None, "", "a", "x" * 39, "y" * 40, "z" * 41, "Office PC " * 4 + "12345",
         "é" * 45, "w" * 39 + "😀tail", "q" * 38 + "😀", "名前" * 30]


def check_info(rnd):
    cases, lines = [], []
    for i in range(40):
        name = NAMES[i % len(NAMES)] if i < len(NAMES) else rnd.choice(NAMES)
        user = rnd.choice([None, None, "", "alice", "Bob Ü"])
        machine = rnd.choice([None, None, "", "M-1234-ABCD"])
        addr = rnd.choice([None, "", "10.0.0.5", "host.example:5901"])
        w, h = rnd.choice([(0, 0), (1920, 1080), (5120, 2880), (1, 1)])
        with_stats = rnd.random() < 0.6
        puts, d = rand_stats(rnd) if with_stats else ([], None)
        lines += puts + [f"info {hx(name)} {hx(user)} {hx(machine)} {hx(addr)} {w} {h} "
                         f"{1 if with_stats else 0}"]
        cases.append((name, user, machine, addr, w, h, d))
    ans = program("conninfo", lines)
    if len(ans) != len(cases):
        check(False, "info answer count")
        return
    for (name, user, machine, addr, w, h, d), a in zip(cases, ans):
        parts = a.split(" ")
        if len(parts) != 5:
            check(False, f"info answer {a!r}")
            continue
        title, sub, uid, shown, body = map(unhx, parts)
        exp_title = M.title(name) if name is not None else ""
        # A cut that would split a surrogate pair keeps the pair out (the
        # other half alone is no text).
        alt_title = None
        if name is not None and len(name.encode("utf-16-le")) // 2 > 40:
            units = name.encode("utf-16-le")
            alt_title = units[:78].decode("utf-16-le", errors="surrogatepass") + "..."
        check(title in (exp_title, alt_title) and "\ufffd" not in title,
              f"title of {name!r}: {title!r} vs {exp_title!r}")
        # The subtitle rule over what the record itself answers for its
        # machine id and display address; an empty machine id may count as
        # unset.
        exp_sub = {M.subtitle(user, uid, shown)}
        if user is None and uid == "":
            exp_sub.add(shown)
        check(sub in exp_sub or (sub == "" and None in exp_sub),
              f"subtitle {user!r}/{uid!r}/{shown!r}: {sub!r} vs {exp_sub!r}")
        got_lines = body.split("\n")
        check(got_lines[:2] == ["Duration: 00:00", "Resolution: %dx%d" % (w, h)],
              f"info head {got_lines[:2]!r}")
        if d is None:
            check(len(got_lines) == 2, f"info without statistics {got_lines!r}")
        else:
            compare_lines(got_lines[2:], d, 0.0, 0.0, f"info body of {name!r}")


# ------------------------------------------------------------ window record

def rect(rnd):
    return (rnd.choice([0, 10, -20, rnd.randrange(-100, 2000)]),
            rnd.choice([0, 5, -3, rnd.randrange(-100, 1500)]),
            rnd.choice([0, -1, 64, rnd.randrange(0, 1600)]),
            rnd.choice([0, -1, 48, rnd.randrange(0, 1200)]))


def rtext(r):
    return " ".join(map(str, r))


class WinModel:
    def __init__(self, own, video, scale):
        self.w = M.Window()
        self.own, self.kind = own, ("video" if video else ("fb" if own else "shared"))
        self.presented = 0
        self.layer_frame = (0, 0, 0, 0)
        self.bounds = (0, 0, 0, 0)
        self.bounds_alt = None
        self.host_geometry = (0, 0, 0, 0)
        self.log = []
        s = M.f32(scale)
        self.scale = s if s >= 1 else 1.0

    def present_now(self, n):
        if self.kind != "video":
            self.log += [f"remove {self.kind}", "add video"]
            self.kind, self.presented = "video", 0
            self.bounds_alt = (0, 0, 0, 0)  # a new layer may start without bounds
        if self.w.frame[2] > 0 and self.w.frame[3] > 0:
            self.presented += n

    def op(self, line):
        w, p = self.w, line.split()
        o = p[0]
        nums = list(map(int, p[1:])) if o not in ("new",) else []
        if o == "frame":
            w.set_frame(tuple(nums)); return "-"
        if o == "show":
            return str(int(w.set_show_state(nums[0])))
        if o == "moving":
            return str(int(w.set_moving(bool(nums[0]))))
        if o == "zdirty":
            return str(int(w.take_zdirty()))
        if o == "margins":
            w.margins = tuple(nums); return str(int(w.has_margins()))
        if o == "movehost":
            return str(int(w.move_host(tuple(nums))))
        if o == "begin":
            ok, first = w.begin_draw(); return f"{int(ok)} {int(first)}"
        if o == "finish":
            return str(int(w.finish_host_change()))
        if o == "ready":
            w.ready = w.accepts = bool(nums[0]); return "-"
        if o == "attach":
            w.host = True
            g = self.host_geometry
            self.log += [f"screen {rtext(g)}", f"add {self.kind}"]
            if w.surface:
                self.log.append("alpha 1")
            if self.own:
                self.log.append("windowed")
            if w.pending is not None:
                n, w.pending = w.pending, None
                self.present_now(n)
            return "-"
        if o == "mapped":
            m = bool(nums[0])
            if m != w.surface:
                w.surface = m
                if w.host:
                    self.log.append(f"alpha {int(m)}")
            return "-"
        if o == "present":
            if not w.host:
                w.pending = nums[0]
            else:
                self.present_now(nums[0])
            return "-"
        if o == "geom":
            r = tuple(nums)
            b = (0, 0, r[2], r[3])
            if w.host:
                self.log.append(f"screen {rtext(b)}")
            else:
                self.host_geometry = b
            self.layer_frame, self.bounds, self.bounds_alt = r, b, None
            return "-"
        if o == "state":
            log = ",".join(self.log) if self.log else "none"
            self.log = []
            head = (f"{rtext(w.frame)} | {w.show} | {rtext(w.host_frame)} | {self.kind} "
                    f"{self.presented} | {rtext(self.layer_frame)} | ")
            outs = {head + f"{rtext(self.bounds)} | {log}"}
            if self.bounds_alt is not None:
                outs.add(head + f"{rtext(self.bounds_alt)} | {log}")
            return outs
        raise ValueError(o)


def window_script(rnd):
    own, video = rnd.randrange(2), int(rnd.random() < 0.3)
    scale = rnd.choice([1.0, 0.5, 2.0, 1.5, 0.0, -3.0, math.nan, 4.0])
    lines = [f"new {own} {video} {fbits(scale)}"]
    model = WinModel(own, video, scale)
    for _ in range(rnd.randrange(5, 60)):
        c = rnd.random()
        if c < 0.15:
            line = f"frame {rtext(rect(rnd))}"
        elif c < 0.32:
            line = f"show {rnd.choice([0, 2, 3, 5, 5, 3, 1, 7])}"
        elif c < 0.45:
            line = f"moving {rnd.randrange(2)}"
        elif c < 0.5:
            line = "zdirty"
        elif c < 0.54:
            line = "margins " + " ".join(str(rnd.choice([0, 0, 0, -4, 3, -(2**31)]))
                                         for _ in range(4))
        elif c < 0.62:
            line = f"movehost {rtext(rect(rnd) if rnd.random() < 0.7 else model.w.host_frame)}"
        elif c < 0.7:
            line = "begin"
        elif c < 0.76:
            line = "finish"
        elif c < 0.8:
            line = f"ready {int(rnd.random() < 0.7)}"
        elif c < 0.83:
            if model.w.host:
                continue
            line = "attach"
        elif c < 0.87:
            line = f"mapped {rnd.randrange(2)}"
        elif c < 0.91:
            line = f"present {rnd.randrange(0, 4)}"
        elif c < 0.95:
            line = f"geom {rtext(rect(rnd))}"
        else:
            line = "state"
        lines.append(line)
    lines.append("state")
    return lines, model


def check_windows(rnd, count):
    scripts = [window_script(rnd) for _ in range(count)]
    # A fixed story: maximised, then normal while dragging, moved, released.
    story = ["new 0 0 " + fbits(1.0), "show 5", "frame 10 20 300 200", "moving 1", "moving 0",
             "show 3", "frame 0 0 1920 1080", "moving 1", "show 5", "frame 50 60 1920 1080",
             "moving 0", "state", "zdirty", "zdirty", "show 0", "zdirty", "zdirty"]
    m = WinModel(0, 0, 1.0)
    scripts.append((story, m))
    # One run for every script: each starts with "new".
    ans = program("appwindow", [ln for lines, _ in scripts for ln in lines])
    if len(ans) != sum(len(lines) for lines, _ in scripts):
        check(False, f"window scripts: answer count {len(ans)}")
        return
    pos = 0
    for si, (lines, model) in enumerate(scripts):
        got_all, pos = ans[pos:pos + len(lines)], pos + len(lines)
        exp_scale = "%g" % model.scale
        check(got_all[0] == exp_scale, f"window {si}: scale {got_all[0]!r} vs {exp_scale!r}")
        for ln, got in zip(lines[1:], got_all[1:]):
            exp = model.op(ln)
            ok = got in exp if isinstance(exp, set) else got == exp
            check(ok, f"window {si}: {ln!r}: {got!r} vs {exp!r}")
            if not ok:
                break


def main():
    rnd = random.Random(0xC0FFEE)
    check_formatters(rnd)
    check_stats(random.Random(61), 400)
    check_info(random.Random(62))
    check_windows(random.Random(63), 250)
    finish()


if __name__ == "__main__":
    main()
