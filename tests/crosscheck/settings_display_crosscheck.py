"""Cross-checks the display values of a settings record (the address as
shown, the tag line, the effective and the friendly OS name) and the display
modes (name, title, order) against a reference written apart from our code,
on records and modes made with a fixed seed. Records carry no scan result."""
import random

import common

rc, out = common.run("settings-host-suffixes")
CLOUD = out.decode().split("\n")[0]
BTMM = ".members.btmm.icloud.com."


def back_to_my_mac_name(address):
    if not address:
        return None
    at = address.find(BTMM)
    if at < 0 or at + len(BTMM) != len(address):
        return None
    name = address[:at]
    return name[:name.rindex(".")] if "." in name else name


def display_address(r):
    address = r.get("address")
    name = back_to_my_mac_name(address)
    if name is not None:
        return name + " (iCloud)"
    kind = r.get("agent.useAgentKind", "agent.useAgentNone")
    if kind == "agent.useAgentNone":
        # An empty address counts as none.
        return address if address else "<unknown address>"
    if kind == "agent.useLocal":
        return address
    if kind == "agent.useCloud":
        if address is None:
            return None
        at = address.find(CLOUD)
        return address[:at] if at >= 0 and at + len(CLOUD) == len(address) else None
    return ""


def tag_line(r, port):
    kind = r.get("agent.useAgentKind", "agent.useAgentNone")
    ctype = r["connectionType"]
    if ctype == "connectionTypeVNC":
        if "ssh.tunnelUID" in r:
            return "VNC+SSH"
        if kind == "agent.useLocal":
            return "VNC+A"
        return "VNC:%d" % port if port not in (0, 5900) else "VNC"
    if ctype == "connectionTypeSSH":
        return "SSH:%d" % port if port != 22 else "SSH"
    if ctype == "connectionTypeRDP":
        if "ssh.tunnelUID" in r:
            return "RDP+SSH"
        if "rdpTsg.UID" in r:
            return "RDP+RDG"
        if kind == "agent.useLocal":
            return "RDP+A"
        return "RDP:%d" % port if port not in (0, 3389) else "RDP"
    if ctype == "connectionTypeHVP":
        return "TEVO"
    return ""


def host_os(r):
    if r["connectionType"] == "connectionTypeRDP":
        return "windows"
    return r.get("hostOS", "other")


FRIENDLY = {"windows": "Windows", "macosx": "macOS", "linux": "Linux"}

rng = random.Random(5108)
TYPES = ["connectionTypeVNC", "connectionTypeRDP", "connectionTypeSSH", "connectionTypeHVP"]
PORT_KEYS = {"connectionTypeVNC": ("port", 5900), "connectionTypeRDP": ("rdp.port", 3389),
             "connectionTypeHVP": ("hvp.port", 5800)}
ADDRESSES = [None, "host", "10.0.0.2", "", "m1" + CLOUD, CLOUD, "a" + CLOUD + "x",
             "m" + CLOUD + "n" + CLOUD, "office-mac.12345678" + BTMM, "solo" + BTMM, BTMM,
             BTMM[1:], "a.b.c" + BTMM, "x" + BTMM + "y", "x" + BTMM + "y" + BTMM]
KINDS = [None, "agent.useAgentNone", "agent.useLocal", "agent.useCloud", "agent.useOther"]
PORTS = [None, 0, 1, 22, 3389, 3390, 5800, 5900, 5901, 65535]
OSES = [None, "windows", "macosx", "linux", "other"]

records = []
for _ in range(1500):
    r = {"connectionType": rng.choice(TYPES)}
    for key, choices in (("address", ADDRESSES), ("agent.useAgentKind", KINDS),
                         ("hostOS", OSES)):
        value = rng.choice(choices)
        if value is not None:
            r[key] = value
    port = rng.choice(PORTS)
    if r["connectionType"] in PORT_KEYS and port is not None:
        r[PORT_KEYS[r["connectionType"]][0]] = port
    if rng.random() < 0.2:
        r["ssh.tunnelUID"] = "T1"
    if rng.random() < 0.2:
        r["rdpTsg.UID"] = "G1"
    records.append(r)


def record_text(r):
    lines = []
    for key, value in r.items():
        kind = "i" if isinstance(value, int) else "s"
        lines.append(f"{key}\t{kind}\t{value}")
    return "\n".join(lines).encode()


answers = common.batch("settings-record", payloads=[record_text(r) for r in records])
common.check(len(answers) == len(records), "settings-record answered every record")
for r, answer in zip(records, answers):
    key, default = PORT_KEYS.get(r["connectionType"], (None, 0))
    port = r.get(key, default)
    shown = display_address(r)
    os_word = host_os(r)
    want = [shown if shown is not None else "(null)", tag_line(r, port), os_word,
            FRIENDLY.get(os_word, "")]
    got = answer.decode().split("\n")[:-1] if answer is not None else None
    common.check(got == want, f"{r}: {got}, want {want}")


def mode_name(w, h, interlaced):
    if (w, h) == (1920, 1080):
        return "1080i" if interlaced else "1080p"
    if (w, h) == (1280, 720):
        return "720i" if interlaced else "720p"
    return "%dx%d" % (w, h)


def mode_title(lw, lh, pw, ph, scale, interlaced, retina):
    if retina and scale > 1.5:
        return "%dx%d Retina (%dx%d)" % (lw, lh, pw, ph)
    return mode_name(lw, lh, interlaced)


def compare(a, b):
    """Modes as (scale, physical width, physical height, refresh rate, interlaced)."""
    for x, y in zip(a[:4], b[:4]):
        if x != y:
            return -1 if x > y else 1
    if b[4] and not a[4]:
        return -1
    if a[4] and not b[4]:
        return 1
    return 0


SIZES = [0, 1, 720, 1080, 1280, 1920, 2560, 1440, -1, 2**31 - 1]
SCALES = ["1", "1.5", "1.5000001", "2", "0", "0.5", "3"]
cases, wants = [], []
for w in SIZES:
    for h in SIZES:
        for i in (0, 1):
            cases.append(f"name {w} {h} {i}")
            wants.append(mode_name(w, h, i))
for _ in range(600):
    lw, lh, pw, ph = (rng.choice(SIZES) for _ in range(4))
    scale, i, retina = rng.choice(SCALES), rng.randint(0, 1), rng.randint(0, 1)
    cases.append(f"title {lw} {lh} {pw} {ph} {scale} {i} {retina}")
    wants.append(mode_title(lw, lh, pw, ph, float(scale), i, retina))
for _ in range(1500):
    a = (rng.choice(SCALES[:3]), rng.choice([1280, 1920]), rng.choice([720, 1080]),
         rng.choice([0, 30, 60]), rng.randint(0, 1))
    b = list(a)
    for k in rng.sample(range(5), rng.randint(0, 2)):
        b[k] = (rng.choice(SCALES[:3]), rng.choice([1280, 1920]), rng.choice([720, 1080]),
                rng.choice([0, 30, 60]), rng.randint(0, 1))[k]
    cases.append("compare " + " ".join(map(str, a)) + " " + " ".join(map(str, b)))
    wants.append(str(compare([float(a[0]), *a[1:]], [float(b[0]), *b[1:]])))
answers = common.batch("settings-display-mode", payloads=[c.encode() for c in cases])
common.check(len(answers) == len(cases), "settings-display-mode answered every case")
for case, want, answer in zip(cases, wants, answers):
    common.check(answer == want.encode(), f"{case}: {answer}, want {want!r}")

common.finish()
