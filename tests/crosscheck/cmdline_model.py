"""Reference model of the command line, the log options and the device
information forms, written from their description alone."""

# Level words, tried in this order.
LEVEL_WORDS = (("none", 0), ("debug", 3), ("warn", 1), ("info", 2))

USAGE_LEVEL = "Usage: --zloglevel=[debug|info|warn|none]"
USAGE_FILE = "Usage: --zlogfile=[debug|info|warn|none],filename"
LOG_OPTIONS = ("--zloglevel", "--zlogfile", "--zlog:stderr", "--zlog:stdout", "--zlog:mutemodule")


def parse_arguments(argv):
    """The argument list kept from argv (bytes): argv[0] dropped, arguments
    that are not UTF-8 skipped."""
    out = []
    for raw in argv[1:]:
        try:
            out.append(raw.decode("utf-8"))
        except UnicodeDecodeError:
            pass
    return out


def split(text, separator):
    """The string split of the foundation: every separator ends a piece
    (possibly empty), except that one ending the text adds no empty last
    piece; an empty text gives no pieces."""
    if text == "":
        return []
    pieces = text.split(separator)
    if pieces[-1] == "":
        pieces.pop()
    return pieces


def parse_level(word):
    if word is None:
        return None
    for text, level in LEVEL_WORDS:
        if word == text:
            return level
    return None


class Output:
    def __init__(self, kind, level, thread=False, tag=False, path=None):
        self.kind, self.level, self.thread, self.tag, self.path = kind, level, thread, tag, path

    def describe(self):
        text = f"{self.kind} {self.level} t{int(self.thread)} g{int(self.tag)}"
        return text + (" " + self.path if self.path is not None else "")


class Logger:
    """The shared logger as created: the debug output (standard output,
    level 2) and the system-log output (level 1)."""

    def __init__(self):
        self.debug = Output("debug", 2)
        self.stderr = None
        self.stdout = None
        self.outputs = [self.debug, Output("oslog", 1)]
        self.muted = set()
        self.messages = []

    def set_place(self, place, output):
        old = getattr(self, place)
        if old is not None and old in self.outputs:
            self.outputs.remove(old)
        setattr(self, place, output)
        if output is not None:
            self.outputs.append(output)

    def state(self):
        return {
            "outputs": [o.describe() for o in self.outputs],
            "muted": sorted(self.muted),
            "messages": list(self.messages),
        }


def parse_option(argument, logger, can_open):
    """True when the argument names a log option. can_open(path) says
    whether a file output can be made for the path."""
    parts = split(argument, "=")
    if not parts:
        return False
    name = parts[0]
    value = parts[1] if len(parts) >= 2 else None
    say = logger.messages.append
    if name == "--zloglevel":
        if value is None:
            say(USAGE_LEVEL)
            return True
        level = parse_level(value)
        if logger.debug is not None:
            logger.debug.level = 3 if level is None else level
        if level is None:
            say(USAGE_LEVEL)
        return True
    if name == "--zlogfile":
        if value is None:
            say(USAGE_FILE)
            return True
        pieces = split(value, ",")
        level = parse_level(pieces[0]) if len(pieces) == 2 else None
        if level is None:
            say(USAGE_FILE)
            return True
        path = pieces[1]
        if not can_open(path):
            say("Failed to open " + path)
            say(USAGE_FILE)
            return True
        out = Output("file", level, level == 3, level == 3, path)
        logger.outputs.append(out)
        return True
    if name in ("--zlog:stderr", "--zlog:stdout"):
        if value is None:
            say("loglevel expected")
            return True
        level = parse_level(value)
        if level is None:
            say("bad argument to " + name)
            return True
        place = name[len("--zlog:"):]
        logger.set_place(place, Output(place, level))
        return True
    if name == "--zlog:mutemodule":
        if value:
            logger.muted.add(value)
        else:
            say("bad argument to --zlog:mutemodule")
        return True
    return False


def apply_options(arguments, logger, can_open, stop=None):
    """applyCommandLineOptions: True when any argument was a log option."""
    any_option = False
    for arg in arguments:
        if stop is not None and arg == stop:
            break
        if parse_option(arg, logger, can_open):
            any_option = True
    return any_option


# Device information tables.
FAMILY_NAMES = {0: "Mac OS X", 1: "iOS", 2: "Android", 3: "Windows", 4: "Windows RT",
                5: "Windows Phone", 6: "Linux", 7: "FreeBSD", 8: "tvOS", 9: "wasm"}
FAMILY_TAGS = {0: "macOS", 1: "iOS", 2: "android", 3: "windows", 4: "windowsrt",
               5: "windowsphone", 6: "linux", 7: "freebsd", 8: "tvOS", 9: "wasm"}
ARCH_NAMES = {1: "x86", 2: "x86_64", 3: "ARM", 4: "ARM64"}
CPUINFO_ARCH_NAMES = {1: "x86", 2: "x86_64", 3: "ARM", 4: "ARM64", 5: "68k"}
MAC_RELEASES_10 = {6: "Snow Leopard", 7: "Lion", 8: "Mountain Lion", 9: "Mavericks",
                   10: "Yosemite", 11: "El Capitan", 12: "Sierra", 13: "High Sierra",
                   14: "Mojave", 15: "Catalina"}
MAC_RELEASES = {11: "Big Sur", 12: "Monterey", 13: "Ventura"}


def family_name(code):
    return FAMILY_NAMES.get(code)


def family_tag(code):
    return FAMILY_TAGS.get(code, "unknown")


def arch_name(code):
    return ARCH_NAMES.get(code, "Unknown")


def cpuinfo_arch_name(code):
    return CPUINFO_ARCH_NAMES.get(code, "Unknown")


def mac_release_name(major, minor):
    if major == 10:
        return MAC_RELEASES_10.get(minor)
    return MAC_RELEASES.get(major)


def mac_product_name(major, minor):
    if major == 10:
        if minor <= 7:
            return "Mac OS X"
        if minor <= 11:
            return "OS X"
    return "macOS"


def mac_tests(family, major, minor):
    """isMacOS10_6OrLater .. isMacOS10_15OrLater."""
    return [family == 0 and (major > 10 or (major == 10 and minor >= x)) for x in range(6, 16)]


def windows_tests(family, major, minor, build):
    if family != 3:
        return [False] * 6
    return [
        major >= 6,
        major > 6 or (major == 6 and minor >= 1),
        major > 6 or (major == 6 and minor >= 2),
        major >= 10,
        major > 10 or (major == 10 and minor > 0) or (major == 10 and minor == 0 and build >= 17763),
        major > 10 or (major == 10 and minor > 0) or (major == 10 and minor == 0 and build >= 22000),
    ]


def version_string(major, minor, patch):
    return f"{major}.{minor}.{patch}"


def summary(info):
    """The one-line summary from a dict of the answers (None for absent)."""
    s = f"{info['familyName'] or ''} {version_string(*info['version'])}"
    if info.get("model") is not None:
        s += " " + info["model"]
    s += " cpus: "
    if info.get("cpuBrand") is not None:
        s += info["cpuBrand"] + " "
    s += arch_name(info["arch"]) + " "
    s += f"l:{info['logical']} p:{info['physical']}"
    if info["mhz"] > 0:
        s += f" {info['mhz']} MHz"
    if info.get("serial") is not None:
        s += " s/n: " + info["serial"]
    if info.get("locale") is not None:
        s += " locale: " + info["locale"]
    if info.get("extra") is not None:
        s += " " + info["extra"]
    return s


def properties(info):
    """The properties dictionary as (key, value) in insertion order."""
    p = [("model", info.get("model"))]
    uid = info.get("deviceUID")
    if uid is not None:
        p.append(("deviceuid", uid))
    sw = info.get("softwareUID")
    if sw is not None and sw != uid:
        p.append(("deviceuidsw", sw))
    hw = info.get("hardwareUID", uid)
    if hw is not None and hw != uid:
        p.append(("deviceuidhw", hw))
    if info.get("serial") is not None:
        p.append(("serial", info["serial"]))
    p.append(("osTag", family_tag(info["family"])))
    p.append(("os", info["familyName"]))
    p.append(("os_version", version_string(*info["version"])))
    for key, field in (("os_name", "releaseName"), ("os_edition", "edition"),
                       ("os_servicepack", "servicePack")):
        if info.get(field) is not None:
            p.append((key, info[field]))
    p.append(("cpu_arch", arch_name(info["arch"])))
    p.append(("cpu_logical_cores", info["logical"]))
    p.append(("cpu_physical_cores", info["physical"]))
    if info.get("cpuBrand") is not None:
        p.append(("cpu_model", info["cpuBrand"]))
    if info["mhz"] > 0:
        p.append(("cpu_mhz", info["mhz"]))
    if info.get("locale") is not None:
        p.append(("locale", info["locale"]))
    return p


def cpu_usage_step(state, total, now):
    """processCPUUsage from a stored (total, time) sample: (result, new state)."""
    stored_total, stored_time = state
    if stored_total < 0 or stored_time < 0:
        return 0.0, (total, now)
    if now - stored_time < 1.0:
        return 0.0, state
    return (total - stored_total) * 100 / (now - stored_time), (total, now)
