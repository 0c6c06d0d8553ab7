"""A plain model of the .rdp connection-file import: file bytes in, the new
RDP record's dictionary out (or the failure code). Written from the format's
description alone; see rdpfile_crosscheck.py for how it is used.

The record is shown as sorted "key=T:value" lines (T: s text, b boolean,
n integer, d floating point), after a first line "rc=N". The record's random
"serverUid" is shown without its value."""
import plistlib
import re

# White space and line breaks of the foundation's trim.
WHITE = set("\t\n\v\f\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000")
WHITE |= {chr(c) for c in range(0x2000, 0x200B)}

INT32 = (-(1 << 31), (1 << 31) - 1)
INT64 = (-(1 << 63), (1 << 63) - 1)

# Fixed desktop-size profiles that a width and height select.
FIXED_SIZES = {(2048, 1536), (1920, 1080), (1440, 900), (1280, 1024), (1280, 800), (1136, 640),
               (1024, 768), (1024, 640), (960, 640), (800, 600)}


class Bool:
    """A stored boolean (the shared true and false numbers)."""

    def __init__(self, value):
        self.value = bool(value)


def trim(s):
    a, b = 0, len(s)
    while a < b and s[a] in WHITE:
        a += 1
    while b > a and s[b - 1] in WHITE:
        b -= 1
    return s[a:b]


def parse_int(text, limits):
    """The text as a decimal integer within limits, else None; the
    foundation's parse allows spaces, tabs and line breaks around it."""
    if not re.fullmatch(r"[ \t\r\n]*[+-]?[0-9]+[ \t\r\n]*", text):
        return None
    v = int(text)
    return v if limits[0] <= v <= limits[1] else None


def parse_lines(text):
    """Lines end at CR LF, LF or a lone CR."""
    out = {}
    for line in re.split(r"\r\n|\r|\n", text):
        first = line.find(":")
        if first < 0:
            continue
        second = line.find(":", first + 1)
        if second < 0:
            continue
        name = trim(line[:first])
        kind = trim(line[first + 1:second])
        value = trim(line[second + 1:])
        if not name or not kind or not value:
            continue
        if kind == "i":
            n = parse_int(value, INT32)
            if n is None:
                continue
            value = n
        elif kind != "s":
            continue
        out[name.lower()] = value
    return out


def is_text(v):
    return isinstance(v, str)


def is_number(v):
    """Property-list booleans are numbers too (the shared true and false)."""
    return isinstance(v, (int, float))


def host_name_char(c):
    return c.isascii() and (c.isalnum() or c in ".-_") or ord(c) > 0x7F


def plausible_host(host):
    """A link's host rule: a host name or IPv4 address (letters, digits,
    . - _ and anything beyond ASCII), or an IPv6 address in brackets (hex
    digits, ':' and '.', a zone after '%'); 1 to 255 UTF-16 units."""
    units = len(host.encode("utf-16-le")) // 2
    if units == 0 or units > 255:
        return False
    if host[0] != "[":
        return all(host_name_char(c) for c in host)
    if units < 3 or host[-1] != "]":
        return False
    zone = False
    for c in host[1:-1]:
        if c == "%" and not zone:
            zone = True
        elif not (host_name_char(c) if zone else c in "0123456789abcdefABCDEF:."):
            return False
    return True


def importable_host(host):
    """An empty host is left to the record's own check."""
    return host == "" or plausible_host(host)


def split_host_port(text, port):
    """(host, port): cut at the first colon; the port is replaced only by a
    decimal number."""
    i = text.find(":")
    if i < 0:
        return text, port
    n = parse_int(text[i + 1:], INT64)
    return text[:i], (n if n is not None else port)


def new_record(name, address):
    return {"connectionType": "connectionTypeRDP", "name": name, "address": address,
            "serverUid": "<uid>", "privacy.storeThumbnail": Bool(True),
            "hideLocalCursor": Bool(False), "alwaysShowCursor": Bool(False),
            "droid.keyboardType": "droid.keyboardType.auto", "serverKeyboardLayout": "en-US",
            "hostOS": "other", "agent.useAgentKind": "agent.useAgentNone"}


def set_desktop_size(rec, w, h):
    profile = "rdp.desktopSizeProfile%dx%d" % (w, h) if (w, h) in FIXED_SIZES \
        else "rdp.desktopSizeProfileCustom"
    rec["rdp.desktopSizeProfile"] = profile
    rec["rdp.desktopWidth"] = int32(w)
    rec["rdp.desktopHeight"] = int32(h)


def int32(v):
    """A number's signed 32-bit value (floats truncated)."""
    v = int(v) & 0xFFFFFFFF
    return v - (1 << 32) if v >> 31 else v


SOUND = {0: "rdp.redirectSoundQualityDynamic", 1: "rdp.redirectSoundPlayOnComputer",
         2: "rdp.redirectSoundNone"}
DISKS = {1: "rdp.redirectDisksMode.allDisks", 2: "rdp.redirectDisksMode.home",
         3: "rdp.redirectDisksMode.documents"}
# name -> (key, true when the number is not zero (True) or when it is zero (False))
FLAGS = {
    "redirectprinters": ("rdp.redirectPrinters", True),
    "PrinterRedirection": ("rdp.redirectPrinters", True),
    "audiocapturemode": ("rdp.redirectSoundRecording", True),
    "disable wallpaper": ("rdp.enableWallpaper", False),
    "Wallpaper": ("rdp.enableWallpaper", True),
    "allow font smoothing": ("rdp.enableFontSmoothing", True),
    "FontSmoothing": ("rdp.enableFontSmoothing", True),
    "allow desktop composition": ("rdp.enableDesktopComposition", True),
    "disable full window drag": ("rdp.enableFullWindowDrag", False),
    "FullWindowDrag": ("rdp.enableFullWindowDrag", True),
    "disable menu anims": ("rdp.enableMenuAnimations", False),
    "MenuAnimations": ("rdp.enableMenuAnimations", True),
    "disable themes": ("rdp.enableTheming", False),
    "Themes": ("rdp.enableTheming", True),
    "disable cursor setting": ("rdp.enableCursorSettings", False),
    "connect to console": ("rdp.consoleSession", True),
    "remoteapplicationmode": ("rdp.remoteAppMode", True),
    "RemoteApplication": ("rdp.remoteAppMode", True),
}
TEXTS = {
    "alternate shell": "rdp.alternateShell",
    "shell working directory": "rdp.shellWorkingDirectory",
    "remoteapplicationprogram": "rdp.remoteAppProgram",
    "ApplicationPath": "rdp.remoteAppProgram",
    "remoteapplicationcmdline": "rdp.remoteAppCmdLine",
}


def import_dictionary(name, d, from_plist):
    """(result, record or None)."""
    full = d.get("full address")
    if is_text(full):
        host, port = split_host_port(full, None)
        if not importable_host(host):
            return -1, None
        if port is None:
            sp = d.get("server port")
            port = sp if is_number(sp) else 3389
        rec = new_record(name, host)
        rec["rdp.port"] = int(port)
    else:
        cs = d.get("ConnectionString")
        if not is_text(cs):
            return -1, None
        i = cs.find(":")
        if i < 0:
            if not importable_host(cs):
                return -1, None
            rec = new_record(name, cs)
        else:
            host, port_text = cs[:i], cs[i + 1:]
            if not host or not port_text or not importable_host(host):
                return -1, None
            rec = new_record(name, host)
            p = parse_int(port_text, INT32)
            rec["rdp.port"] = p if p is not None else 0
    # The first of the two names that holds a text.
    domain = next((d[k] for k in ("Domain", "domain") if is_text(d.get(k))), None)
    user = next((d[k] for k in ("UserName", "username") if is_text(d.get(k))), None)
    if user is not None and domain is None:
        if "@" in user:
            user, domain = user[:user.find("@")], user[user.find("@") + 1:]
        elif "\\" in user:
            domain, user = user[:user.find("\\")], user[user.find("\\") + 1:]
    if domain:
        rec["rdp.domain"] = domain
    if user:
        rec["rdp.username"] = user
    if from_plist:
        rec["rdp.performanceProfile"] = "rdp.performanceProfileCustom"
    width = height = 0
    for key, v in d.items():
        if key in FLAGS:
            if is_number(v):
                target, when_set = FLAGS[key]
                rec[target] = Bool((v != 0) == when_set)
        elif key in TEXTS:
            if is_text(v):
                rec[TEXTS[key]] = v
        elif key == "DriveRedirectionMode":
            if is_number(v) and v in DISKS:
                rec["rdp.redirectFilesMode"] = DISKS[v]
        elif key == "DesktopSize":
            if isinstance(v, dict) and is_number(v.get("DesktopWidth")) \
                    and is_number(v.get("DesktopHeight")):
                set_desktop_size(rec, v["DesktopWidth"], v["DesktopHeight"])
        elif key == "desktopwidth":
            if is_number(v):
                width = v
        elif key == "desktopheight":
            if is_number(v):
                height = v
        elif key == "compression":
            if is_number(v):
                rec["rdp.compression"] = 1 if v != 0 else 0
        elif key == "session bpp":
            if is_number(v):
                rec["rdp.colorDepth"] = int32(v)
        elif key == "ColorDepth":
            if is_number(v):
                rec["rdp.colorDepth"] = 16 if v == 1 else 32
        elif key in ("audiomode", "AudioRedirectionMode"):
            if is_number(v) and v in SOUND:
                rec["rdp.redirectSound"] = SOUND[v]
        elif key == "gatewayhostname":
            if is_text(v):
                host, port = split_host_port(v, None)
                rec["rdp.tsgHost"] = host
                if port is not None:
                    rec["rdp.tsgPort"] = port
                rec["rdp.tsgEnabled"] = Bool(True)
    if width > 0 and height > 0:
        set_desktop_size(rec, width, height)
    return 0, rec


def decode_utf16(data):
    if data[:2] == b"\xff\xfe":
        codec, data = "utf-16-le", data[2:]
    elif data[:2] == b"\xfe\xff":
        codec, data = "utf-16-be", data[2:]
    else:
        codec = "utf-16-be"
    try:
        return data.decode(codec)
    except UnicodeDecodeError:
        return None


def import_data(name, data):
    result = -1
    try:
        top = plistlib.loads(data, fmt=plistlib.FMT_XML)
    except Exception:
        top = None
    if isinstance(top, dict):
        result, rec = import_dictionary(name, top, True)
        if result >= 0:
            return result, rec
    for text in (decode_utf16(data), utf8(data)):
        if text is None:
            continue
        d = parse_lines(text)
        if d:
            result, rec = import_dictionary(name, d, False)
            if result >= 0:
                return result, rec
    return result, None


def utf8(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def escape(text):
    out = []
    for ch in text:
        if ch == "\\" or ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def show(value):
    if isinstance(value, Bool):
        return "b:%d" % value.value
    if isinstance(value, str):
        return "s:" + escape(value)
    if isinstance(value, int):
        return "n:%d" % value
    return "d:%r" % value


def render(result, rec):
    lines = ["rc=%d" % result]
    if rec is not None:
        lines += ["%s=%s" % (k, show(rec[k])) for k in sorted(rec)]
    return ("\n".join(lines) + "\n").encode("utf-8")
