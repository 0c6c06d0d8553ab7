"""Cross-checks the key tables (Mac key codes, Unicode characters, US shifted
keys, key names, Windows virtual keys, Android keys), the named keys and
shortcuts of the key map, and the size and rate texts of the connection
information, against tables kept apart from our code (keys_table.py): every
row, and the values between and around the rows."""
import plistlib
import random
import struct

import common
from keys_table import (DROID_KEYS, DROID_SCAN, KEY_NAMES, MAC_KEYCODES, MAC_SHORTCUTS,
                        NAMED_KEYS, PC_SHORTCUTS, UNICODE_PAIRS, US_PAIRS, VK_KEYPAD, VK_TABLE)

rng = random.Random(2811)


def ask(queries):
    answers = common.batch("keys", payloads=[q.encode() for q in queries])
    common.check(len(answers) == len(queries), f"keys answered {len(answers)} of {len(queries)}")
    return [None if a is None else a.decode() for a in answers]


def compare(queries, reference):
    for q, got in zip(queries, ask(queries)):
        want = reference(q)
        common.check(got == want, f"{q!r}: {got!r}, want {want!r}")


def found(v):
    return "-1" if v is None else f"0 {v}"


# -- Reference lookups, written from the tables' rules.
KP_NAV = {0xFF95: 0x73, 0xFF50: 0x73, 0xFF96: 0x7B, 0xFF97: 0x7E, 0xFF98: 0x7C, 0xFF99: 0x7D,
          0xFF9A: 0x74, 0xFF9B: 0x79, 0xFF9C: 0x77, 0xFF9E: 0x72, 0xFF9F: 0x33,
          0x1001: 0x91, 0x1002: 0x90, 0x1003: 0xA0, 0x1004: 0x82}


def mac_to_keysym(code):
    return MAC_KEYCODES[code] if code < 128 else None


def keysym_to_mac(sym):
    if sym in KP_NAV:
        return KP_NAV[sym]
    return next((code for code, entry in enumerate(MAC_KEYCODES) if entry == sym), None)


def unicode_to_keysym(ch):
    if 0x20 <= ch <= 0x7E or 0xA0 <= ch <= 0xFF:
        return ch
    return next((sym for sym, u in UNICODE_PAIRS if u == ch), None)


def us_shifted(ch):
    return next((ord(s) for u, s in US_PAIRS if ord(u) == ch), None)


def key_name(sym):
    return KEY_NAMES.get(sym, f"Unknown ({sym})")


def windows_vk(sym):
    hit = next((vk for s, vk in VK_KEYPAD if s == sym), None)
    if hit is None:
        hit = next((vk for vk, s in VK_TABLE if s == sym), None)
    return hit


def droid(code, scan):
    if code == 0:
        code = next((c for c, s in DROID_SCAN if s == scan), None)
        if code is None:
            return None
    return next((sym for c, sym in DROID_KEYS if c == code), None)


# The named entries of the US layout, searched after the named keys.
US_NAMED = {"XK_space": [0x20], "space": [0x20], "tab": [0xFF09], "BACK": [0xFFE9, 0x5B]}
US_NAMED.update({"F%d" % i: [0xFFBD + i] for i in range(1, 20)})


def keymap(mode, name):
    """Answer for a name that no national layout holds (those are left out)."""
    tables = {1: [PC_SHORTCUTS], 0: [MAC_SHORTCUTS]}.get(mode, []) + [NAMED_KEYS, US_NAMED]
    for t in tables:
        if name in t:
            return t[name]
    if len(name) == 1 and unicode_to_keysym(ord(name)) is not None:
        return [unicode_to_keysym(ord(name))]
    return None


def text_of(value):
    return "none" if value is None else repr(value).replace(" ", "")


def size_text(n):
    if n <= 1048575:
        return "%.1f KB" % (n / 1024)
    if n <= 1073741823:
        return "%.1f MB" % (n / 1048576)
    return "%.2f GB" % (n / 1073741824)


def rate_text(r):
    r = struct.unpack("<f", struct.pack("<f", r))[0]  # the rate is a float
    if r < 1024:
        return "%.0f B/s" % r
    if r < 1048576:
        return "%.1f KB/s" % (r / 1024)
    return "%.2f MB/s" % (r / 1048576)


def duration_text(s):
    if s < 3600:
        return "Duration: %02d:%02d" % (s // 60, s % 60)
    return "Duration: %02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)


def keys_of_string(mode, text):
    """keysymsForString for texts whose characters no layout holds."""
    out = []
    for ch in text:
        hit = keymap(mode, ch)
        if hit is not None:
            out.append(hit)
    return out or None


def reference(q):
    op, *args = q.split(" ", 1)
    if op in ("keymap", "keystr"):
        mode, layout, name = args[0].split(" ", 2)
        if op == "keystr":
            return text_of(keys_of_string(int(mode), name))
        return text_of(keymap(int(mode), name))
    if op == "dur":
        return duration_text(int(args[0]))
    if op == "size":
        return size_text(int(args[0]))
    if op == "rate":
        return rate_text(float(args[0]))
    nums = [int(a) for a in args[0].split()]
    return {
        "mac2ks": lambda: found(mac_to_keysym(nums[0])),
        "ks2mac": lambda: found(keysym_to_mac(nums[0])),
        "uni2ks": lambda: found(unicode_to_keysym(nums[0])),
        "usshift": lambda: found(us_shifted(nums[0])),
        "ksname": lambda: key_name(nums[0]),
        "vk": lambda: found(windows_vk(nums[0])),
        "droid": lambda: found(droid(nums[0], nums[1])),
    }[op]()


def around(values, lo, hi):
    """Every value, its neighbours and a few random ones, within [lo, hi]."""
    out = set()
    for v in values:
        out.update(x for x in (v - 1, v, v + 1) if lo <= x <= hi)
    out.update(rng.randint(lo, hi) for _ in range(200))
    out.update((lo, hi))
    return sorted(out)


# -- Mac key codes both ways.
compare([f"mac2ks {c}" for c in range(0, 300)] + ["mac2ks 65535"], reference)
syms = around(MAC_KEYCODES + list(KP_NAV) + [0xFF58, 0xFF9D, 0x41], 0, 0xFFFF)
compare([f"ks2mac {s}" for s in syms], reference)

# -- Unicode characters: every character of the table and its neighbours.
chars = around([u for _, u in UNICODE_PAIRS] + list(range(0, 0x120)) + [0x4E00], 0, 0xFFFF)
compare([f"uni2ks {c}" for c in chars], reference)

# -- US shifted characters: all of Latin-1.
compare([f"usshift {c}" for c in range(0, 0x100)] + ["usshift 65535"], reference)

# -- Key names.
compare([f"ksname {s}" for s in around(list(KEY_NAMES) + [0xFF50], 0, 0xFFFF)], reference)

# -- Windows virtual keys.
vsyms = around([s for s, _ in VK_KEYPAD] + [s for _, s in VK_TABLE] + [0xFFE7, 0xFFED, 0xFF9D],
               0, 0xFFFF)
compare([f"vk {s}" for s in vsyms], reference)

# -- Android keys: key codes 0..300 with a scan code, and scan codes alone.
dq = [f"droid {k} {rng.randint(0, 255)}" for k in range(1, 300)]
dq += [f"droid 0 {s}" for s in range(0, 300)]
compare(dq, reference)

# -- Key map: named keys and shortcuts, whatever the layout; names nobody has.
names = list(NAMED_KEYS) + list(PC_SHORTCUTS) + list(MAC_SHORTCUTS)
names += ["COPY", "copy ", "F20", "F0", "XK_KP_10", "modifier_fn_right", "nothing_here", "ctrl"]
kq = []
for name in names:
    for mode in (0, 1, 2):
        for layout in ("-", "xx_XX", "de-DE", "fr_FR"):
            kq.append(f"keymap {mode} {layout} {name}")
compare(kq, reference)
compare([f"keymap {m} {lay} {n}" for n in ("XK_space", "space", "Space", "XK_Space")
         for m in (0, 1, 2) for lay in ("-", "xx_XX")], reference)
# Characters in no layout: CJK has no key symbol, Cyrillic and Greek come from
# the Unicode table; the blank is a named key.
texts = ["\u4e00", "\u4e00\u4e8c", " \u4e00 ", "\u0436", "x\u0436\u03b1\u4e00", ""]
compare([f"keystr {m} - {t}" for t in texts for m in (0, 1)], reference)
compare([f"keymap {m} - {t}" for t in ("\u0436", "\u4e00", "\u20ac\u20ac") for m in (0, 1)],
        reference)

# -- Size and rate texts around their limits and their rounding points.
sizes = [0, 1, 51, 52, 1023, 1024, 1048575, 1048576, 1073741823, 1073741824, 2**40, 2**62]
sizes += [rng.randint(0, 2**45) for _ in range(300)]
sizes += [k * 1024 // 20 + d for k in range(0, 200) for d in (-1, 0, 1) if k * 1024 // 20 + d >= 0]
compare([f"size {n}" for n in sizes], reference)
rates = [0.0, 0.4, 0.5, 0.6, 1.5, 2.5, 1023.0, 1023.4, 1023.5, 1023.9, 1024.0, 1048575.0,
         1048575.9, 1048576.0, 1e9]
rates += [rng.uniform(0, 2**25) for _ in range(300)]
rates = [float("%.9g" % r) for r in rates]
compare([f"rate {r!r}" for r in rates], reference)

# -- Statistics lines of the connection information.
K = "kRemoteConnection"


def stats_lines(d, rate_in, rate_out):
    lines = []
    multi = K + "HVPVideoDisplay1" in d

    def phys(p, t):
        if K + "PhysWidth" in t and K + "PhysHeight" in t:
            lines.append("%sPhys resolution: %dx%d" % (p, t[K + "PhysWidth"], t[K + "PhysHeight"]))

    phys("", d)
    for i in range(9):
        v = d.get(K + "HVPVideoDisplay%d" % i)
        if v is None:
            continue
        p = "D%d " % i if multi else ""
        phys(p, v)
        delays = [K + "HVPVideo" + n for n in ("CaptureDelay", "EncodingDelay", "BufferDelay",
                                              "DecodingDelay")]
        for key, label in zip(delays, ("Capture delay", "Encoding", "Buffer delay", "Decoding")):
            if key in v:
                lines.append("%s%s: %d ms" % (p, label, v[key]))
        if all(k in v for k in delays):
            latency = d.get(K + "HVPRTT", 0) * 0.5 + sum(v[k] for k in delays)
            lines.append("%sLatency: %d ms" % (p, int(latency)))
        if K + "HVPVideoQuality" in v:
            lines.append("%sQuality: %.2f" % (p, v[K + "HVPVideoQuality"]))
        if K + "HVPVideoFPS" in v:
            lines.append("%sFPS: %.2f" % (p, v[K + "HVPVideoFPS"]))
        if K + "HVPVideoRate" in v:
            lines.append("%sRate: %d KB/s" % (p, v[K + "HVPVideoRate"] // 1024))
        for key, label in (("EncoderName", "VE: %s"), ("EncoderFrameDelay", "Frame delay: %d"),
                           ("DecoderName", "VD: %s"), ("InName", "VI: %s"),
                           ("EncoderDebugInfo", "DBG: %s")):
            if K + "HVPVideo" + key in v:
                lines.append(p + label % v[K + "HVPVideo" + key])
    if K + "TotalBytesIn" in d and K + "TotalBytesOut" in d:
        lines.append("Bytes in/out: %s / %s" % (size_text(d[K + "TotalBytesIn"]),
                                                size_text(d[K + "TotalBytesOut"])))
        lines.append("Rate in/out: %s / %s" % (rate_text(rate_in), rate_text(rate_out)))
    if K + "HVPRTT" in d:
        lines.append("RTT: %d ms" % d[K + "HVPRTT"])
    for key, label in (("VNCEncoding", "Codec"), ("Encryption", "Encryption"),
                       ("RDPTransportLayer", "RDP transport"), ("RDPEGFXCodec", "RDP EGFX"),
                       ("Transport", "Transport"), ("HVPVideoServerFormats", "TEVO formats")):
        if K + key in d:
            lines.append("%s: %s" % (label, d[K + key]))
    for key, fmt in (("HVPAudioEncodingDelay", "AET: %d ms"), ("HVPAudioEncoderName", "AEN: %s"),
                     ("HVPAudioDecoderName", "ADN: %s"), ("HVPAudioBufferedTime", "ABT: %d ms")):
        if K + key in d:
            lines.append(fmt % d[K + key])
    if K + "HVPAudioJitter" in d:
        lines.append("AJ: %d ms" % int(d[K + "HVPAudioJitter"] * 1000))
    return "\n".join(lines)


def maybe(d, key, value):
    if rng.random() < 0.6:
        d[key] = value


def random_statistics():
    d = {}
    maybe(d, K + "TotalBytesIn", rng.choice([0, 1048575, 1048576, rng.randint(0, 2**40)]))
    maybe(d, K + "TotalBytesOut", rng.randint(0, 2**34))
    maybe(d, K + "PhysWidth", rng.randint(1, 8000))
    maybe(d, K + "PhysHeight", rng.randint(1, 8000))
    maybe(d, K + "HVPRTT", rng.randint(0, 999))
    for i in range(10):
        if rng.random() < (0.8 if i == 0 else 0.3):
            v = {}
            for n in ("PhysWidth", "PhysHeight"):
                maybe(v, K + n, rng.randint(1, 8000))
            for n in ("CaptureDelay", "EncodingDelay", "BufferDelay", "DecodingDelay",
                      "EncoderFrameDelay"):
                maybe(v, K + "HVPVideo" + n, rng.randint(0, 500))
            maybe(v, K + "HVPVideoQuality", rng.choice([0.005, 0.125, rng.uniform(0, 1)]))
            maybe(v, K + "HVPVideoFPS", rng.uniform(0, 120))
            maybe(v, K + "HVPVideoRate", rng.randint(0, 10**8))
            for n in ("EncoderName", "DecoderName", "InName", "EncoderDebugInfo"):
                maybe(v, K + "HVPVideo" + n, rng.choice(["h264", "hevc / hw", "x"]))
            d[K + "HVPVideoDisplay%d" % i] = v
    for n in ("VNCEncoding", "Encryption", "RDPTransportLayer", "RDPEGFXCodec", "Transport",
              "HVPVideoServerFormats", "HVPAudioEncoderName", "HVPAudioDecoderName"):
        maybe(d, K + n, rng.choice(["Tight", "AES-128", "UDP", "AVC444", "opus"]))
    maybe(d, K + "HVPAudioEncodingDelay", rng.randint(0, 300))
    maybe(d, K + "HVPAudioBufferedTime", rng.randint(0, 300))
    maybe(d, K + "HVPAudioJitter", rng.choice([0.0, 0.0015, 0.25, rng.uniform(0, 2)]))
    return d


cases = [({}, 0.0, 0.0)]
cases += [(random_statistics(), rng.uniform(0, 2**21), rng.uniform(0, 3000)) for _ in range(300)]
answers = ask([f"stats {a!r} {b!r}\n".encode().decode() + plistlib.dumps(d).decode()
               for d, a, b in cases])
for (d, a, b), got in zip(cases, answers):
    want = stats_lines(d, a, b)
    common.check(got == want, f"statistics {d!r} {a} {b}:\n{got}\nwant\n{want}")

durations = [0, 1, 59, 60, 61, 3599, 3600, 3601, 35999, 36000, 86399, 86400, 359999, 360000]
durations += [rng.randint(0, 10**6) for _ in range(200)]
compare([f"dur {d}" for d in durations], reference)

common.finish()
