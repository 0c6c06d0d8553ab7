"""The command line, its log options and their effect on the logger, the
device information's forms and its Linux answers, the audio session and the
processor and machine services, against a plain model (cmdline_model.py)
and against what Linux itself reports."""
import ctypes
import os
import platform
import pwd
import random
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time

import cmdline_model as M
from common import TOOL, batch_answers, check, finish

SEED = 0x2101


# Settings and home of the tool's runs: the software identifier is stored
# there, never in the user's own settings.
PRIVATE_ENV = {}


def tool(*args, data=b"", env=None):
    e = dict(os.environ, LANG="C", LC_ALL="C")
    e.update(PRIVATE_ENV)
    e.update(env or {})
    p = subprocess.run([TOOL, *args], input=data, capture_output=True, timeout=120, env=e)
    return p.returncode, p.stdout


def batch(mode, payloads, env=None):
    data = b"".join(struct.pack(">I", len(p)) + p for p in payloads)
    rc, out = tool("batch", mode, data=data, env=env)
    return batch_answers(out) if rc == 0 else []


def answers(text):
    """NAME VALUE lines as a dict."""
    out = {}
    for line in text.decode().splitlines():
        name, _, value = line.partition(" ")
        out.setdefault(name, value)
        if name == "prop":
            out.setdefault("props", []).append(value)
    return out


def unhex(value):
    return None if value == "-" else bytes.fromhex(value).decode("utf-8", "surrogateescape")


# ---------------------------------------------------------------------------
# Command line and log options

LEVELS = ["none", "debug", "warn", "info"]
BAD_LEVELS = ["", "DEBUG", "Warn", "inf", "infos", " debug", "debug ", "3", "1", "verbose",
              "warning", "d\u00e9bug", "none\u0000".rstrip("\u0000") + "x", "\u00fcber"]
NAMES = ["--zloglevel", "--zlogfile", "--zlog:stderr", "--zlog:stdout", "--zlog:mutemodule"]
NEAR_NAMES = ["--ZLOGLEVEL", "-zloglevel", "--zloglevel ", "--zlog:Stderr", "--zlog:mutemodules",
              "--zlog", "zloglevel", "--zlogfile:", "--zlog:stdout:", "---zloglevel", "--zlog:",
              "--zlog:mutemodul", "\u2014zloglevel", "--zlogfil"]
TAGS = ["ClassFactory", "ThreadPosix", "net", "a", "tag with space", "T\u00e4g", "\u65e5\u672c",
        "x,y", "UPPER", "upper", "\U0001F600emoji", "t" * 300]


def level_word(rng):
    return rng.choice(LEVELS) if rng.random() < 0.7 else rng.choice(BAD_LEVELS)


def file_path(rng, case_dir, missing_dir, counter):
    r = rng.random()
    name = f"f{counter}" + rng.choice(["", ".log", " sp", "\u00e9", "\u65e5"])
    if r < 0.55:
        return os.path.join(case_dir, name)
    if r < 0.7:
        return os.path.join(case_dir, name + "=cut" + rng.choice(["", "=more", ".log"]))
    if r < 0.8:
        return os.path.join(missing_dir, name)
    if r < 0.85:
        return case_dir  # a folder: cannot be opened for writing
    if r < 0.9:
        return ""
    return os.path.join(case_dir, name)


def log_argument(rng, case_dir, missing_dir, counter):
    name = rng.choice(NAMES) if rng.random() < 0.85 else rng.choice(NEAR_NAMES)
    form = rng.random()
    if form < 0.1:
        return name  # no value at all
    if name.startswith("--zlogfile"):
        f = rng.random()
        path = file_path(rng, case_dir, missing_dir, counter)
        if f < 0.7:
            value = level_word(rng) + "," + path
        elif f < 0.8:
            value = level_word(rng)  # no comma
        elif f < 0.88:
            value = level_word(rng) + "," + path + "," + "x"  # two commas
        elif f < 0.94:
            value = "," + path
        else:
            value = ""
    elif name.startswith("--zlog:mutemodule"):
        value = rng.choice(TAGS + ["", ""])
    else:
        value = level_word(rng)
    arg = name + "=" + value
    if rng.random() < 0.1:
        arg += "=" + rng.choice(["", "debug", "x=y", "=="])
    return arg


def plain_argument(rng):
    r = rng.random()
    if r < 0.15:
        return "--"
    if r < 0.3:
        return rng.choice(["--zloglevel", "--zlog:stderr", "--zlog:mutemodule"])  # "--name value" form
    if r < 0.45:
        return rng.choice(LEVELS + TAGS)
    if r < 0.55:
        return "vnc://host:5900/?a=b"
    if r < 0.62:
        return "x" * rng.choice([1000, 5000, 20000])
    if r < 0.7:
        return "--" + "".join(rng.choice("abc:=-") for _ in range(rng.randint(0, 12)))
    if r < 0.8:
        return "".join(chr(rng.choice([0xE9, 0x65E5, 0x1F600, 0x41, 0x3D, 0x2C, 0x20])) for _ in range(rng.randint(0, 8)))
    if r < 0.85:
        return ""
    return "--update-feed=https://example.test/feed"


INVALID_UTF8 = [b"\xff", b"\xc3", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"abc\x80",
                b"--zloglevel=debug\xfe", b"\xe6\x97", b"\xf8\x88\x80\x80\x80", b"--zlog:mutemodule=\xc3\x28"]


def make_vector(rng, case_dir, missing_dir):
    """argv as bytes, and the stop argument or None."""
    argv = [b"/usr/bin/wendrow-client"]
    for i in range(rng.randint(0, 9)):
        r = rng.random()
        if r < 0.6:
            a = log_argument(rng, case_dir, missing_dir, i).encode()
        elif r < 0.9:
            a = plain_argument(rng).encode()
        else:
            a = rng.choice(INVALID_UTF8)
        argv.append(a)
    if rng.random() < 0.03:
        argv = []  # argc 0
    stop = None
    r = rng.random()
    if r < 0.15 and len(argv) > 1:
        stop = rng.choice(argv[1:])
    elif r < 0.2:
        stop = b"--"
    elif r < 0.23:
        stop = b""
    return argv, stop


def probe_tags(arguments):
    tags = set(TAGS) | {"zz-unmuted", "Ta\u0308g"}
    for a in arguments:
        for piece in a.split("="):
            if piece:
                tags.add(piece)
    return sorted(t for t in tags if t != "zz-mark-tag")


def payload(argv, stop, tags):
    head = b"N\0" if stop is None else b"S" + stop + b"\0"
    fields = [str(len(tags)).encode()] + [t.encode() for t in tags] + argv
    return head + b"".join(f + b"\0" for f in fields)


def can_open(path):
    if not path:
        return False
    parent = os.path.dirname(path)
    return os.path.isdir(parent) and not os.path.isdir(path)


OUTPUT_FLAGS = 1 | 16  # time and object shown


def expected_output_lines(logger):
    lines = []
    for o in logger.outputs:
        flags = OUTPUT_FLAGS | (4 | 8 if o.thread else 0)
        lines.append(f"o {o.kind} {o.level} {flags}")
    return lines


def check_command_lines(rng, work):
    missing_dir = os.path.join(work, "missing")
    cases = []
    for n in range(2600):
        case_dir = os.path.join(work, f"c{n}")
        os.mkdir(case_dir)
        argv, stop = make_vector(rng, case_dir, missing_dir)
        cases.append((case_dir, argv, stop))
    # The edge cases named for these options.
    edge = [
        [b"p", b"--zloglevel=warn"], [b"p", b"--zloglevel=WARN"], [b"p", b"--zloglevel"],
        [b"p", b"--zloglevel=debug=more"], [b"p", b"--zlogfile=debug"],
        [b"p", b"--zlogfile=debug,a,b"], [b"p", b"--zlog:stderr=info", b"--zlog:stderr=warn"],
        [b"p", b"--zlog:mutemodule="], [b"p", b"\xff", b"b", b"c"], [b"p"], [],
        [b"p", b"--zlog:stdout=none", b"--zlog:stdout=debug", b"--zlog:stderr=bad"],
        [b"p", b"--zlog:stdout", b"--zlog:stderr="], [b"p", b"--", b"--zloglevel=none"],
    ]
    for k, argv in enumerate(edge):
        case_dir = os.path.join(work, f"e{k}")
        os.mkdir(case_dir)
        cases.append((case_dir, argv, b"--" if b"--" in argv else None))
    case_dir = os.path.join(work, "e-file")
    os.mkdir(case_dir)
    cases.append((case_dir, [b"p", f"--zlogfile=debug,{case_dir}/a=b".encode(),
                             f"--zlogfile=warn,{missing_dir}/x".encode(),
                             f"--zlogfile=info,{case_dir}/a".encode()], None))

    payloads, models = [], []
    for case_dir, argv, stop in cases:
        arguments = M.parse_arguments(argv)
        tags = probe_tags(arguments)
        logger = M.Logger()
        found = M.apply_options(arguments, logger, can_open,
                                None if stop is None else stop.decode("utf-8", "surrogateescape"))
        payloads.append(payload(argv, stop, tags))
        models.append((arguments, tags, logger, found))

    started = time.time()
    results = batch("cmdline", payloads)
    check(len(results) == len(payloads), f"cmdline batch answered {len(results)} of {len(payloads)}")
    kinds = {"usage": 0, "files": 0, "muted": 0, "stop": 0, "invalid": 0}
    for (case_dir, argv, stop), (arguments, tags, logger, found), got in zip(cases, models, results):
        what = f"argv={argv!r} stop={stop!r}"
        if got is None:
            check(False, f"cmdline refused {what}")
            continue
        lines = got.decode().splitlines()
        a_line = next((l for l in lines if l.startswith("a")), "")
        want_a = "a" + "".join(" " + a.encode().hex() for a in arguments)
        check(a_line == want_a, f"arguments {what}: {a_line[:200]} != {want_a[:200]}")
        check(f"r {int(found)}" in lines, f"answer {what}: {lines}")
        o_lines = [l for l in lines if l.startswith("o ")]
        want_o = expected_output_lines(logger)
        check(o_lines == want_o, f"outputs {what}: {o_lines} != {want_o}")
        p_line = next((l for l in lines if l.startswith("p")), "")
        want_p = "p" + "".join(f" {i}" for i, t in enumerate(tags) if t in logger.muted)
        check(p_line == want_p, f"muted {what}: {p_line} != {want_p}")
        t_lines = [l for l in lines if l.startswith("t")]
        want_t = ["t " + m.encode().hex() for m in logger.messages]
        check(t_lines == want_t, f"messages {what}: {[unhex(l[2:]) if l != 't?' else l for l in t_lines]} != {logger.messages}")
        # Each file output opened its own path: its mark is in that file.
        marks = {}
        for i, o in enumerate(logger.outputs):
            if o.kind == "file":
                marks.setdefault(o.path, []).append(i)
        for path, wanted in marks.items():
            try:
                with open(path, "rb") as f:
                    body = f.read().decode("utf-8", "replace")
            except OSError:
                body = None
            got_marks = sorted(int(m) for m in re.findall(r"mark (\d+)$", body or "", re.M))
            check(got_marks == wanted, f"file {path!r} marks {got_marks} != {wanted} ({what})")
            if logger.outputs[wanted[-1]].level == 3 and body:
                check("[zz-mark-tag     ]" in body, f"file {path!r} lacks the tag: {body!r}")
        made = {os.path.join(case_dir, n) for n in os.listdir(case_dir)}
        check(made == set(marks), f"files made {sorted(made)} != {sorted(marks)} ({what})")
        kinds["usage"] += any(m.startswith("Usage") for m in logger.messages)
        kinds["files"] += bool(marks)
        kinds["muted"] += bool(logger.muted)
        kinds["stop"] += stop is not None
        kinds["invalid"] += len(arguments) < max(0, len(argv) - 1)
    check(not os.path.exists(missing_dir), "a missing folder was made")
    for k, v in kinds.items():
        check(v > 20, f"too few generated cases of kind {k}: {v}")
    print(f"cmdline: {len(cases)} vectors in {time.time() - started:.1f}s, {kinds}")

    rc, out = tool("cmdline-shared")
    check(rc == 0 and out == b"same", f"shared command line: {rc} {out!r}")


# ---------------------------------------------------------------------------
# Device information: the base class's forms over our own answers


def fake_values(rng):
    v = {"family": rng.choice(list(range(-2, 12)) + [0, 0, 3, 3, 6]),
         "count": rng.choice([0, 1, 2, 8, 64, -1])}
    major = rng.choice([0, 5, 6, 6, 10, 10, 10, 11, 12, 13, 14, 15, -1, 2147483647])
    minor = rng.choice([0, 0, 1, 2, 3, 5, 6, 7, 8, 11, 12, 15, 16, -3])
    build = rng.choice([0, 1, 17762, 17763, 17764, 21999, 22000, 22631, -1])
    v["version"] = f"{major}.{minor}.{build}"
    for key, choices in (("model", ["Macmini9,1", "Standard PC (Q35)", "", "\u00e9mod\u00e8le"]),
                         ("serial", ["C02XYZ", "", "s/n"]),
                         ("brand", ["AMD EPYC", "Intel(R) Core(TM) i7", ""]),
                         ("uid", ["9F1990C2-8609-42D5-A729-55419D0BA72E", "__no_device_uid__"]),
                         ("swuid", ["3E03188F-9B00-4668-ABB5-2ECFB233EA47", "SAME"]),
                         ("hwuid", ["HW-1", "SAME"]),
                         ("extra", ["extra text", ""]),
                         ("edition", ["Workstation"]),
                         ("sp", ["SP1"])):
        if rng.random() < 0.5:
            v[key] = rng.choice(choices)
    for key in ("swuid", "hwuid"):
        if v.get(key) == "SAME":
            if "uid" in v:
                v[key] = v["uid"]
            else:
                del v[key]
    if rng.random() < 0.5:
        v["mhz"] = rng.choice([0, -5, 1, 2096, 3200])
    if rng.random() < 0.6:
        v["arch"] = rng.choice([-1, 0, 1, 2, 3, 4, 5, 6])
    return v


def model_device(v, locale, real_arch):
    major, minor, build = (int(x) for x in v["version"].split("."))
    arch = v.get("arch", real_arch)
    count = v.get("count", 0)
    info = {
        "family": v["family"], "familyName": M.family_name(v["family"]),
        "version": (major, minor, build), "model": v.get("model"), "cpuBrand": v.get("brand"),
        "arch": arch, "logical": count, "physical": count, "mhz": v.get("mhz", 0),
        "serial": v.get("serial"), "locale": locale or None, "extra": v.get("extra"),
        "deviceUID": v.get("uid"), "softwareUID": v.get("swuid"),
        "hardwareUID": v.get("hwuid", v.get("uid")), "releaseName": None,
        "edition": v.get("edition"), "servicePack": v.get("sp"),
    }
    return info


def prop_text(key, value):
    if isinstance(value, int):
        return f"{key.encode().hex()} n1 {value}"
    return f"{key.encode().hex()} s {value.encode().hex()}"


def check_properties(got_props, info, what):
    want = [prop_text(k, val) for k, val in M.properties(info) if val is not None]
    # A missing model: the key is set without a value in the description,
    # which a dictionary of ours cannot hold; its absence is the same answer.
    check(sorted(got_props) == sorted(want), f"properties {what}: {sorted(got_props)} != {sorted(want)}")


def check_device_forms(rng):
    cases = [fake_values(rng) for _ in range(500)]
    # The edge cases named for the version tests.
    for version, family in (("10.7.0", 0), ("10.8.0", 0), ("10.11.0", 0), ("10.12.0", 0), ("11.0.0", 0),
                            ("10.14.6", 0), ("10.15.0", 1), ("10.0.17762", 3), ("10.0.17763", 3),
                            ("10.1.0", 3), ("6.0.0", 3), ("6.1.0", 3), ("6.2.9200", 3), ("10.0.22000", 3),
                            ("5.9.0", 3), ("11.0.0", 3)):
        cases.append({"family": family, "version": version, "count": 4})
    payloads = ["\n".join(f"{k}={val}" for k, val in c.items()).encode() for c in cases]
    results = batch("devinfo-fake", payloads)
    check(len(results) == len(cases), "devinfo-fake batch")
    for v, got in zip(cases, results):
        what = repr(v)
        if got is None:
            check(False, f"devinfo-fake refused {what}")
            continue
        a = answers(got)
        locale = unhex(a["locale"]) if a["locale"] else ""
        real_arch = int(a["arch"]) if "arch" not in v else 2
        info = model_device(v, locale, real_arch if "arch" not in v else v["arch"])
        major, minor, build = info["version"]
        fam = v["family"]
        check(unhex(a["summary"]) == M.summary(info), f"summary {what}: {unhex(a['summary'])!r} != {M.summary(info)!r}")
        check(unhex(a["familyName"]) == M.family_name(fam), f"family name {what}")
        check(unhex(a["tag"]) == M.family_tag(fam), f"tag {what}")
        check(unhex(a["versionString"]) == M.version_string(major, minor, build), f"version string {what}")
        check(unhex(a["productName"]) == M.family_name(fam), f"product name {what}")
        check(unhex(a["releaseName"]) is None, f"release name {what}")
        check(unhex(a["archName"]) == M.arch_name(info["arch"]), f"arch name {what}: {unhex(a['archName'])}")
        check(a["mac"] == "".join("1" if b else "0" for b in M.mac_tests(fam, major, minor)),
              f"mac tests {what}: {a['mac']}")
        check(a["windows"] == "".join("1" if b else "0" for b in M.windows_tests(fam, major, minor, build)),
              f"windows tests {what}: {a['windows']}")
        check(a["logical"] == str(info["logical"]) and a["physical"] == str(info["physical"]), f"cores {what}")
        check(unhex(a["hardwareUID"]) == info["hardwareUID"], f"hardware uid {what}")
        check(unhex(a["uniqueID"]) == info["softwareUID"], f"unique id {what}")
        check(a["flags"] == "00" and a["usage"] == "0.000000", f"flags/usage {what}")
        check(a["power"].split()[0] == "-7" and a["powerNull"] == "-7", f"power {what}: {a['power']}")
        check(unhex(a["userName"]) is None and unhex(a["localHostName"]) is None
              and unhex(a["computerName"]) is None and unhex(a["applicationVersion"]) is None,
              f"base absent answers {what}")
        check_properties(a.get("props", []), info, what)


# ---------------------------------------------------------------------------
# Device information: the Linux answers against Linux itself

UUID_FORM = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def os_release():
    text = read("/etc/os-release") or read("/usr/lib/os-release") or ""
    out = {}
    for line in text.splitlines():
        m = re.match(r'^([A-Z0-9_]+)=(.*)$', line.strip())
        if m:
            value = m.group(2)
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
                value = value[1:-1]
            out[m.group(1)] = value
    return out


def check_real_device(work):
    rc, out = tool("devinfo")
    check(rc == 0, "devinfo answered")
    if rc != 0:
        return
    a = answers(out)
    check(a["sameShared"] == "1" and a["class"] == "ZDeviceInfoLinux", "shared device information")
    check(a["family"] == "6" and unhex(a["familyName"]) == "Linux" and unhex(a["tag"]) == "linux",
          "family Linux")
    release = os.uname().release
    nums = [int(x) for x in re.match(r"^(\d+)(?:\.(\d+))?(?:\.(\d+))?", release).groups(default="0")]
    check(a["version"] == "%d.%d.%d" % tuple(nums), f"kernel version {a['version']} vs {release}")
    cpuinfo = read("/proc/cpuinfo") or ""
    processors = len(re.findall(r"^processor\s*:", cpuinfo, re.M))
    check(int(a["count"]) == (processors or os.cpu_count()), f"processor count {a['count']} vs {processors}")
    brand = re.search(r"^model name\s*:\s*(.*)$", cpuinfo, re.M)
    check(unhex(a["cpuBrand"]) == (brand.group(1).strip() if brand else None), f"cpu brand {a['cpuBrand']}")
    arch = {"x86_64": "x86_64", "i686": "x86", "aarch64": "ARM64", "armv7l": "ARM"}.get(platform.machine(), "Unknown")
    check(unhex(a["archName"]) == arch, f"arch name {unhex(a['archName'])} vs {platform.machine()}")
    host = socket.gethostname()
    check(unhex(a["localHostName"]) == (host.split(".")[0] or "<unknown>"), "local host name")
    info = read("/etc/machine-info") or ""
    pretty = re.search(r'^PRETTY_HOSTNAME="?([^"\n]*)"?$', info, re.M)
    check(unhex(a["computerName"]) == (pretty.group(1) if pretty and pretty.group(1) else host or "<unknown>"),
          "computer name")
    user = pwd.getpwuid(os.getuid())
    check(unhex(a["userName"]) == user.pw_name, "user name")
    gecos = user.pw_gecos.split(",")[0].strip()
    check(unhex(a["fullUserName"]) == (gecos or None), f"full user name {unhex(a['fullUserName'])!r} vs {gecos!r}")
    model = (read("/sys/class/dmi/id/product_name") or "").strip()
    check(unhex(a["model"]) == (model or unhex(a["model"]) if not model else model), f"model {unhex(a['model'])!r} vs {model!r}")
    serial = read("/sys/class/dmi/id/product_serial")
    check(unhex(a["serial"]) == ((serial or "").strip() or None), "serial number")
    rel = os_release()
    check(unhex(a["releaseName"]) == (rel.get("VERSION_CODENAME") or None), "release name")
    check(unhex(a["productName"]) == (rel.get("PRETTY_NAME") or rel.get("NAME") or "Linux"), "product name")
    machine_id = (read("/etc/machine-id") or "").strip()
    uid = unhex(a["deviceUID"])
    if re.fullmatch(r"[0-9a-f]{32}", machine_id) and set(machine_id) != {"0"}:
        check(UUID_FORM.match(uid or "") is not None, f"device uid form {uid}")
        check(machine_id.lower() not in (uid or "").replace("-", "").lower(), "the machine id stays private")
    check(unhex(a["hardwareUID"]) == uid, "hardware uid is the device uid")
    props = {p.split(" ")[0]: p for p in a.get("props", [])}
    sw = props.get("deviceuidsw".encode().hex())
    check(sw is not None, "software uid in properties")
    sw_value = unhex(sw.split(" ")[2]) if sw else ""
    check(UUID_FORM.match(sw_value or "") is not None and sw_value != uid, f"software uid form {sw_value}")
    rc2, out2 = tool("devinfo")
    a2 = answers(out2)
    check(a2.get("props") and sw in a2["props"], "software uid survives a restart")
    check(a2["deviceUID"] == a["deviceUID"], "device uid is stable")
    power = a["power"].split()
    if os.path.isdir("/sys/class/power_supply"):
        check(power[0] == "0", f"power status {a['power']}")
    check(a["usage"] == "0.000000 0.000000", f"cpu usage sampling {a['usage']}")
    summary_info = {
        "familyName": "Linux", "version": tuple(nums), "model": unhex(a["model"]),
        "cpuBrand": unhex(a["cpuBrand"]), "arch": int(a["arch"]), "logical": int(a["logical"]),
        "physical": int(a["physical"]), "mhz": int(a["mhz"]), "serial": unhex(a["serial"]),
        "locale": unhex(a["locale"]) or None, "extra": None,
    }
    check(unhex(a["summary"]) == M.summary(summary_info), f"real summary {unhex(a['summary'])!r}")
    # CPU-usage sampling: a first sample answers 0 and a second within a
    # second keeps the first.
    state = (-1, -1)
    r1, state = M.cpu_usage_step(state, 1.0, 100.0)
    r2, state2 = M.cpu_usage_step(state, 1.5, 100.5)
    check(r1 == 0 and r2 == 0 and state2 == state, "model sampling")


def fake_root(work, name, files, dirs=()):
    root = os.path.join(work, "roots", name)
    os.makedirs(root)
    for d in dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for rel, body in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(body)
    return root


def check_fake_roots(work):
    mid_a, mid_b = "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"
    roots = {
        "a": fake_root(work, "a", {"etc/machine-id": mid_a + "\n"}, ["sys/class/power_supply"]),
        "a2": fake_root(work, "a2", {"etc/machine-id": mid_a}),
        "b": fake_root(work, "b", {"etc/machine-id": mid_b}),
        "zero": fake_root(work, "zero", {"etc/machine-id": "0" * 32}),
        "short": fake_root(work, "short", {"etc/machine-id": "abc"}),
        "none": fake_root(work, "none", {}),
        "bat": fake_root(work, "bat", {"etc/machine-id": mid_a,
                                       "sys/class/power_supply/BAT0/type": "Battery\n",
                                       "sys/class/power_supply/BAT0/status": "Discharging\n",
                                       "sys/class/power_supply/BAT0/capacity": "42\n"}),
        "named": fake_root(work, "named", {
            "etc/machine-id": mid_b,
            "proc/sys/kernel/hostname": "box.example.test\n",
            "etc/machine-info": 'PRETTY_HOSTNAME="Anna\'s Laptop"\n',
            "proc/sys/kernel/osrelease": "6.1.0-18-amd64\n",
            "etc/os-release": 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\n'
                              "VERSION_CODENAME=bookworm\n",
            "proc/cpuinfo": "processor\t: 0\nmodel name\t: Test CPU @ 2.00GHz\ncpu MHz\t\t: 1999.6\n\n"
                            "processor\t: 1\nmodel name\t: Test CPU @ 2.00GHz\ncpu MHz\t\t: 1800.0\n\n",
            "sys/class/dmi/id/product_name": "ThinkPad X1\n",
            "sys/class/dmi/id/product_serial": "PF123\n"}),
        "plainhost": fake_root(work, "plainhost", {"proc/sys/kernel/hostname": "plain\n"}),
    }
    got = {}
    for name, root in roots.items():
        rc, out = tool("devinfo", root)
        check(rc == 0, f"devinfo over {name}")
        got[name] = answers(out) if rc == 0 else {}
    uid = lambda n: unhex(got[n].get("deviceUID", "-"))
    check(UUID_FORM.match(uid("a") or "") is not None, f"uid form {uid('a')}")
    check(uid("a") == uid("a2") == uid("bat"), "one machine id, one device uid")
    check(uid("b") != uid("a") and UUID_FORM.match(uid("b") or ""), "another machine id, another device uid")
    for n in ("zero", "short", "none"):
        check(uid(n) == "__no_device_uid__", f"no usable machine id ({n}): {uid(n)}")
        check(f"{'deviceuid'.encode().hex()} s {'__no_device_uid__'.encode().hex()}" in got[n].get("props", []),
              f"no device uid in properties ({n})")
    # Power: no folder is a failure; an empty one is "no source, on power".
    check(got["none"]["power"].split()[:3] == ["-1", "9", "9"], f"power without folder {got['none']['power']}")
    check(got["a"]["power"].split()[:3] == ["0", "0", "1"], f"power without source {got['a']['power']}")
    p = got["bat"]["power"].split()
    check(p[:3] == ["0", "1", "0"] and abs(float(p[3]) - 0.42) < 1e-9, f"battery power {got['bat']['power']}")
    n = got["named"]
    check(unhex(n["localHostName"]) == "box" and unhex(n["computerName"]) == "Anna's Laptop",
          f"host names {unhex(n['localHostName'])!r} {unhex(n['computerName'])!r}")
    check(unhex(got["plainhost"]["localHostName"]) == "plain" and unhex(got["plainhost"]["computerName"]) == "plain",
          "host name without a domain")
    check(unhex(got["none"]["localHostName"]) == "<unknown>" and unhex(got["none"]["computerName"]) == "<unknown>",
          "no host name")
    check(n["version"] == "6.1.0" and unhex(n["versionString"]) == "6.1.0", f"kernel version {n['version']}")
    check(unhex(n["releaseName"]) == "bookworm" and unhex(n["productName"]) == "Debian GNU/Linux 12 (bookworm)",
          "distribution names")
    check(n["count"] == "2" and unhex(n["cpuBrand"]) == "Test CPU @ 2.00GHz" and n["mhz"] == "2000",
          f"processors {n['count']} {n['mhz']}")
    check(unhex(n["model"]) == "ThinkPad X1" and unhex(n["serial"]) == "PF123", "model and serial")
    info = {"familyName": "Linux", "family": 6, "version": (6, 1, 0), "model": "ThinkPad X1",
            "cpuBrand": "Test CPU @ 2.00GHz", "arch": int(n["arch"]), "logical": 2, "physical": 2,
            "mhz": 2000, "serial": "PF123", "locale": unhex(n["locale"]) or None, "extra": None,
            "deviceUID": unhex(n["deviceUID"]), "softwareUID": None, "releaseName": "bookworm"}
    check(unhex(n["summary"]) == M.summary(info), f"summary over a root {unhex(n['summary'])!r}")
    # The software identifier comes from the shared settings, not the root.
    props = [p for p in n.get("props", []) if not p.startswith("deviceuidsw".encode().hex() + " ")]
    check_properties(props, info, "named root")
    check(unhex(got["none"]["productName"]) == "Linux" and got["none"]["version"] == "0.0.0",
          "an empty machine")


# ---------------------------------------------------------------------------
# Processes and machine


def check_machine():
    before = time.monotonic_ns()
    rc, out = tool("machine")
    after = time.monotonic_ns()
    check(rc == 0, "machine answered")
    if rc != 0:
        return
    a = answers(out)
    check(a["cpuSame"] == "1" and a["cpuClass"] == "ZCPUInfoPosix", "processor singleton")
    check(a["cpuArch"] == "2" and unhex(a["cpuArchName"]) == "x86_64", "x86-64 processor")
    for code in range(-1, 8):
        check(unhex(a[f"archName{code}"]) == M.cpuinfo_arch_name(code), f"architecture name {code}")
    flags = set((re.search(r"^flags\s*:\s*(.*)$", read("/proc/cpuinfo") or "", re.M) or [None, ""])[1].split())
    mmx, sse, sse2 = "mmx" in flags, "sse" in flags, "sse2" in flags
    ext = "mmxext" in flags
    b = a["cpuFlags"]
    check(b[0] == "1" if mmx else True, f"MMX flag {b}")
    check(b[1] == ("1" if sse else "0") and b[2] == ("1" if sse2 else "0"), f"SSE flags {b}")
    # The extended leaf either replaces or adds to the standard one: both
    # readings are allowed for MMX and its extensions.
    check(b[3] in (("1" if sse or ext else "0"), ("1" if ext else "0")), f"MMX extension flag {b}")
    check(b[4] == ("1" if "3dnow" in flags else "0") and b[5] == ("1" if "3dnowext" in flags else "0"),
          f"3DNow! flags {b}")
    micro, nano, clock = (int(x) for x in a["clock"].split())
    check(before <= nano <= after and before // 1000 <= micro <= after // 1000,
          f"monotonic clocks {micro} {nano} within {before}..{after}")
    check(micro <= nano // 1000 + 1 and nano <= clock, "micro- and nanoseconds agree")
    check(a["steady"] == "1", "monotonic microseconds never decrease")
    check(a["random0"] == "0", "zero random bytes")
    r, hexbytes = a["random64"].split()
    check(r == "0" and hexbytes != "00" * 64, "random bytes")
    lo, hi = (int(x) for x in a["randomNumber"].split())
    check(0 <= lo <= hi <= 2147483647 and hi > lo, "random numbers' range")
    libc = ctypes.CDLL(None)
    libc.srandom(12345)
    libc.random.restype = ctypes.c_long
    seq = ",".join(str(libc.random()) for _ in range(5)) + ","
    check(a["seeded"] == f"{seq} {seq}", f"seeded sequence {a['seeded']} vs {seq}")
    check(a["dllErrorBefore"] == "-", "no library error before a load")
    check(a["dllOpenEmpty"] == "0" and a["dllMalloc"] == "1" and a["dllMissing"] == "0"
          and a["dllNullName"] == "0" and a["dllOpenNull"] == "0", "the running program as a library")
    check(a["dllOpenMissing"] == "-1" and a["dllError"] == "1", "a missing library")
    check(a["pipe"] == "hello 0", f"pipe {a['pipe']}")
    check(a["audioClass"] == "ZDeviceAudioSession" and a["audio"].split() == ["0"] * 5, "audio session")


def main():
    rng = random.Random(SEED)
    work = tempfile.mkdtemp(prefix="cmdline-xc-")
    PRIVATE_ENV.update(XDG_CONFIG_HOME=os.path.join(work, "config"), HOME=os.path.join(work, "home"))
    try:
        check_command_lines(rng, work)
        check_device_forms(rng)
        check_real_device(work)
        check_fake_roots(work)
        check_machine()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    finish()


main()
