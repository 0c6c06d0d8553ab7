"""Cross-checks the display values of a settings record (the address as
shown, the tag line, the effective and the friendly OS name) and the display
modes (name, title, order) against a reference written apart from our code,
on records (some with a scan result) and modes made with a fixed seed."""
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


def tag_line(r, port, scan):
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
        return "TEVO FT" if scan and scan["ft"] else "TEVO"
    return ""


def host_os(r):
    if r["connectionType"] == "connectionTypeRDP":
        return "windows"
    return r.get("hostOS", "other")


SCAN_OS = {"windows": "windows", "macOS": "macosx", "linux": "linux"}


def effective_os(r, scan, order):
    """order: the scan result's endpoints as (type, major, minor), in its order."""
    host = scan["host"] if scan else None
    if (scan and host and host.endswith(CLOUD) and scan["os"] is not None and
            scan["os"] in SCAN_OS):
        return SCAN_OS[scan["os"]]
    os_word = host_os(r)
    if os_word != "other":
        return os_word
    if not scan:
        return "other"
    if scan["os"] in SCAN_OS:
        return SCAN_OS[scan["os"]]
    if scan["mac"]:
        return "macosx"
    for ctype, major, minor in order:
        if ctype == "connectionTypeRDP":
            return "windows"
        if ctype == "connectionTypeVNC" and (major, minor) == (3, 889):
            return "macosx"
    return "other"


def friendly(os_word, scan):
    if os_word == "windows":
        if scan and scan["os"] == "windows" and scan["win"] is not None:
            return "Windows " + scan["win"]
        return "Windows"
    if os_word == "macosx":
        if scan and scan["os"] == "macOS" and scan["mac_version"] is not None:
            v = scan["mac_version"]
            return "macOS " + (v[:-2] if len(v) > 2 and v.endswith(".0") else v)
        return "macOS"
    return "Linux" if os_word == "linux" else ""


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

SCAN_HOSTS = [None, "m1" + CLOUD, "10.0.0.3", CLOUD + "x"]
SCAN_OSES = [None, "windows", "macOS", "linux", "macosx", "Windows", "beos"]
VERSIONS = [None, "10.0", "11", ".0", "14.2.0", "10", "Server 2022"]
CONNS = [("connectionTypeVNC", 5900, 3, 889), ("connectionTypeVNC", 5901, 3, 8),
         ("connectionTypeRDP", 3389, 0, 0), ("connectionTypeSSH", 22, 0, 0),
         ("connectionTypeHVP", 5800, 0, 0), ("connectionTypeRDP", 3390, 0, 0),
         ("connectionTypeVNC", 5902, 3, 890), ("connectionTypeVNC", 5903, 4, 889)]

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
    scan = None
    if rng.random() < 0.6:
        scan = {"host": rng.choice(SCAN_HOSTS), "os": rng.choice(SCAN_OSES),
                "win": rng.choice(VERSIONS), "mac_version": rng.choice(VERSIONS),
                "mac": rng.random() < 0.2, "ft": rng.random() < 0.5,
                "conns": [rng.choice(CONNS) for _ in range(rng.randint(0, 3))]}
    records.append((r, scan))


def record_text(r, scan):
    lines = []
    for key, value in r.items():
        kind = "i" if isinstance(value, int) else "s"
        lines.append(f"{key}\t{kind}\t{value}")
    if scan:
        fields = [scan[k] for k in ("host", "os", "win", "mac_version")]
        fields = ["-" if f is None else f for f in fields]
        lines.append("\t".join(["scan", *fields, str(int(scan["mac"])), str(int(scan["ft"]))]))
        for conn in scan["conns"]:
            lines.append("\t".join(["conn", *map(str, conn)]))
    return "\n".join(lines).encode()


answers = common.batch("settings-record", payloads=[record_text(*r) for r in records])
common.check(len(answers) == len(records), "settings-record answered every record")
for (r, scan), answer in zip(records, answers):
    key, default = PORT_KEYS.get(r["connectionType"], (None, 0))
    port = r.get(key, default)
    shown = display_address(r)
    got = answer.decode().split("\n")[:-1] if answer is not None else None
    # The scan result keeps its endpoints in its own order (the scanner's
    # ranking); the walk over them follows that order.
    order = []
    for item in (got[4].split(",") if got and len(got) == 5 and got[4] else []):
        ctype, version = item.split(":")
        major, minor = version.split(".")
        order.append((ctype, int(major), int(minor)))
    common.check(sorted(order) == sorted((c, a, b) for c, _, a, b in
                                         (scan["conns"] if scan else [])),
                 f"{r} {scan}: endpoints {order}")
    os_word = effective_os(r, scan, order)
    want = [shown if shown is not None else "(null)", tag_line(r, port, scan), os_word,
            friendly(os_word, scan)]
    common.check(got is not None and got[:4] == want, f"{r} {scan}: {got}, want {want}")


# -- The active display among an HVP record's displays.
rc, out = common.run("settings-display-index", data=b"-\nnone\n0")
DEFAULT_ID = int(out.decode().split("\n")[1])


def index_of(display_id, displays):
    for i, entry in enumerate(displays or []):
        if (entry if entry is not None else 0) & 0xFFFFFFFF == display_id:
            return i
    return 0


IDS = [0, 1, 2, 7, 0xFFFFFFFF, -1, 2**32 + 1, None]
cases, wants = [], []
for _ in range(800):
    active = rng.choice(IDS)
    displays = None if rng.random() < 0.15 else [rng.choice(IDS)
                                                  for _ in range(rng.randint(0, 4))]
    index = rng.randint(0, 5)
    display_id = DEFAULT_ID if active is None else active & 0xFFFFFFFF
    before = index_of(display_id, displays)
    if displays is not None and index < len(displays):
        chosen = displays[index]
        display_id = (chosen if chosen is not None else 0) & 0xFFFFFFFF
    text = "none" if displays is None else ",".join("x" if d is None else str(d)
                                                     for d in displays)
    cases.append(f"{'-' if active is None else active}\n{text}\n{index}")
    wants.append(f"{before}\n{display_id}\n{index_of(display_id, displays)}\n")
answers = common.batch("settings-display-index", payloads=[c.encode() for c in cases])
common.check(len(answers) == len(cases), "settings-display-index answered every case")
for case, want, answer in zip(cases, wants, answers):
    common.check(answer == want.encode(), f"{case!r}: {answer}, want {want!r}")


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
