""".rdp connection-file import against rdpfile_reference.py: generated text
files (every recognised name, right and wrong type letters, numbers at and
beyond the 32-bit limits, padded and malformed lines, duplicates, upper-case
names, LF, CR LF and lone CR endings) in UTF-8 and in UTF-16 with a
byte-order mark of either order, and generated XML property lists (names in
their own case, nested desktop sizes, values of the wrong type). The new
record's whole dictionary is compared, value kinds included."""
import plistlib
import random
import sys

from common import batch, check, finish
import rdpfile_reference as ref

rng = random.Random(20261216)

TEXT_NUMBER_NAMES = ["server port", "redirectprinters", "desktopwidth", "desktopheight",
                     "compression", "session bpp", "audiomode", "audiocapturemode",
                     "disable wallpaper", "allow font smoothing", "allow desktop composition",
                     "disable full window drag", "disable menu anims", "disable themes",
                     "disable cursor setting", "connect to console", "remoteapplicationmode",
                     "redirectdrives", "audioqualitymode"]
TEXT_TEXT_NAMES = ["full address", "domain", "username", "alternate shell",
                   "shell working directory", "remoteapplicationprogram",
                   "remoteapplicationcmdline", "gatewayhostname"]
# Names that only a property list can match.
PLIST_NUMBER_NAMES = ["PrinterRedirection", "DriveRedirectionMode", "ColorDepth",
                      "AudioRedirectionMode", "Wallpaper", "FontSmoothing", "FullWindowDrag",
                      "MenuAnimations", "Themes", "RemoteApplication"]
PLIST_TEXT_NAMES = ["ConnectionString", "Domain", "UserName", "ApplicationPath"]
UNKNOWN_NAMES = ["prompt for credentials", "screen mode id", "smart sizing", "kdcproxyname",
                 "x", "DesktopWidth"]
# Names that set the same key; a property list holds at most one of each group,
# because the order in which its entries are visited is not fixed.
GROUPS = [{"redirectprinters", "PrinterRedirection"}, {"disable wallpaper", "Wallpaper"},
          {"allow font smoothing", "FontSmoothing"}, {"disable full window drag", "FullWindowDrag"},
          {"disable menu anims", "MenuAnimations"}, {"disable themes", "Themes"},
          {"session bpp", "ColorDepth"}, {"audiomode", "AudioRedirectionMode"},
          {"remoteapplicationmode", "RemoteApplication"},
          {"remoteapplicationprogram", "ApplicationPath"}]

NUMBERS = [0, 1, 2, 3, 4, -1, 16, 24, 32, 443, 3389, 1280, 800, 1366, 768, 1334, 750, 2048, 1536,
           1920, 1080, 960, 640, 65535, 65536, 2147483647, -2147483648]
NUMBER_TEXTS = ["2147483648", "-2147483649", "+5", "007", "-0", "1e3", "0x10", "12a", "1 2",
                "99999999999"]
# A port beyond 32 bits in an address is left out: whether it is kept, cut to
# 32 bits or made invalid is not settled; any of them fails validation.
HOSTS = ["host", "host.example", "10.0.0.1", "h:3390", "h:", ":3390", "h:abc", "h:-5",
         "h:+22", "h:3389:1", "fe80::1", "[::1]:3389", "h: 22", "x:y:z",
         "naïve:1", "€uro", "h x", "h/x:22", "ann@h", "h\tx", "h%41", "[::1]", "[fe80::1%eth0]",
         "[::1"]
USERS = ["bob", "bob@dom", "dom\\bob", "a@b\\c", "a\\b@c", "@dom", "dom\\", "bob@", "\\bob"]
TEXTS = ["c:\\windows\\notepad.exe", "with  inner  space", "a:b", "ümlaut", "x", "\U0001F600 face"]
PADS = ["", " ", "  ", "\t", " \t ", "\u00a0", "\u3000 "]


def text_value(name):
    if name == "gatewayhostname":
        return rng.choice(HOSTS + ["gw:99999999999"])
    if name in ("full address", "ConnectionString"):
        return rng.choice(HOSTS)
    if name in ("username", "UserName"):
        return rng.choice(USERS)
    if name in ("domain", "Domain"):
        return rng.choice(["DOM", "corp.example", "d"])
    return rng.choice(TEXTS)


def text_line(name):
    """One setting line: (name, type letter, value text)."""
    number = name in TEXT_NUMBER_NAMES or name in PLIST_NUMBER_NAMES
    roll = rng.random()
    if roll < 0.1:
        kind = rng.choice(["b", "I", "S", "x", "is", ""])
    elif roll < 0.2:
        kind = "s" if number else "i"
    else:
        kind = "i" if number else "s"
    if kind.lower() == "i" or (number and rng.random() < 0.5):
        value = str(rng.choice(NUMBERS)) if rng.random() < 0.85 else rng.choice(NUMBER_TEXTS)
    else:
        value = text_value(name)
    if rng.random() < 0.05:
        value = ""
    return name, kind, value


def text_file():
    names = []
    if rng.random() < 0.85:
        names.append("full address")
    for _ in range(rng.randrange(0, 14)):
        names.append(rng.choice(TEXT_NUMBER_NAMES + TEXT_TEXT_NAMES + PLIST_NUMBER_NAMES
                                + PLIST_TEXT_NAMES + UNKNOWN_NAMES))
    if rng.random() < 0.3:
        names += ["desktopwidth", "desktopheight"]
    rng.shuffle(names)
    lines = []
    for name in names:
        name, kind, value = text_line(name)
        if rng.random() < 0.1:
            name = rng.choice([name.upper(), name.title()])
        pad = lambda: rng.choice(PADS) if rng.random() < 0.3 else ""
        lines.append(pad() + name + pad() + ":" + pad() + kind + pad() + ":" + pad() + value
                     + pad())
        roll = rng.random()
        if roll < 0.05:
            lines.append("")
        elif roll < 0.1:
            lines.append(rng.choice(["no colon here", "one:colon", ":s:value", "name::value",
                                     "name:s:", "   ", "#comment:s:x"]))
    ending = rng.choice(["\n", "\r\n", "\r\n", "mixed"] + (["\r"] if rng.random() < 0.2 else []))
    if ending == "mixed":
        text = "".join(line + rng.choice(["\n", "\r\n"]) for line in lines)
    else:
        text = ending.join(lines) + (ending if rng.random() < 0.7 else "")
    return text


def encode(text):
    how = rng.choice(["utf-8", "utf-8", "utf-16-le-bom", "utf-16-le-bom", "utf-16-be-bom",
                      "utf-16-be"])
    if how == "utf-8":
        return text.encode("utf-8")
    if how == "utf-16-be":
        return text.encode("utf-16-be")
    if how == "utf-16-le-bom":
        return b"\xff\xfe" + text.encode("utf-16-le")
    return b"\xfe\xff" + text.encode("utf-16-be")


def plist_value(name):
    roll = rng.random()
    number = name in TEXT_NUMBER_NAMES or name in PLIST_NUMBER_NAMES
    if roll < 0.1:
        return rng.choice([[1, 2], {"a": 1}, "7" if number else 7])
    if name == "DesktopSize":
        d = {}
        if rng.random() < 0.9:
            d["DesktopWidth"] = rng.choice(NUMBERS)
        if rng.random() < 0.9:
            d["DesktopHeight"] = rng.choice(NUMBERS)
        if rng.random() < 0.1:
            d["DesktopWidth"] = "1280"
        return d
    if number and rng.random() < 0.1:
        return rng.choice([True, False])
    return rng.choice(NUMBERS) if number else text_value(name)


def plist_file():
    names = set()
    if rng.random() < 0.6:
        names.add("full address")
    if rng.random() < 0.6:
        names.add("ConnectionString")
    pool = TEXT_NUMBER_NAMES + TEXT_TEXT_NAMES + PLIST_NUMBER_NAMES + PLIST_TEXT_NAMES \
        + UNKNOWN_NAMES + ["DesktopSize", "DesktopSize", "Full Address", "COMPRESSION"]
    for _ in range(rng.randrange(0, 14)):
        name = rng.choice(pool)
        if any(name in g and names & (g - {name}) for g in GROUPS):
            continue
        names.add(name)
    top = {name: plist_value(name) for name in names}
    return plistlib.dumps(top, fmt=plistlib.FMT_XML, sort_keys=rng.random() < 0.5)


def fixed_cases():
    """The cases the description names, spelled out."""
    files = [
        b"full address:s:host:3390\n",
        b"full address:s:host\nserver port:i:3391\n",
        b"full address:s:host\n",
        b"full address:s:fe80::1:3389\n",
        b"username:s:bob\n",
        b"full address:s:h\r\nusername:s:DOM\\bob\r\n",
        b"full address:s:h\nusername:s:bob@dom\n",
        b"full address:s:h\nusername:s:dom\\bob\ndomain:s:D\n",
        b"full address:s:h\nalternate shell:s:\n",
        b"full address:s:h\ndesktopwidth:i:1366\ndesktopheight:i:768\n",
        b"full address:s:h\ndesktopwidth:i:1280\n",
        b"full address:s:h\nsession bpp:i:24\n",
        b"full address:s:h\ncompression:i:1\n",
        b"full address:s:h\ngatewayhostname:s:gw:4443\n",
        b"full address:s:h\ngatewayhostname:s:gw\n",
        b"FULL ADDRESS:S:h\nDISABLE THEMES:i:1\n",
        b"full address:s::3389\n",
        b"full address:s:a\nfull address:s:b\n",
        b"",
        b"\n\n",
        b"\xff\xfe" + "full address:s:wide\r\n".encode("utf-16-le"),
        b"\xfe\xff" + "full address:s:wide\r\n".encode("utf-16-be"),
        b"full address:s:h\xff\n",
        b"full address:s:h.example\rusername:s:x\rserver port:i:3391",
        b"full address:s:h.example\r\nusername:s:x\rdomain:s:D\n\rcompression:i:1\r\n",
        b"full address:s:h example\n",
        b"full address:s:h\x01:3390\n",
        b"full address:s:" + b"h" * 256 + b"\n",
        b"full address:s:" + b"h" * 255 + b"\n",
    ]
    plists = [
        {"ConnectionString": "host:3390"},
        {"ConnectionString": "host"},
        {"ConnectionString": "host:"},
        {"ConnectionString": ":3390"},
        {"ConnectionString": "host:abc"},
        {"full address": "h", "ColorDepth": 1},
        {"full address": "h", "ColorDepth": 2},
        {"full address": "h", "DesktopSize": {"DesktopWidth": 1920, "DesktopHeight": 1080}},
        {"full address": "h", "DesktopSize": {"DesktopWidth": 0, "DesktopHeight": 5}},
        {"full address": "h", "DesktopSize": {"DesktopWidth": 1920}},
        {"full address": "h", "DriveRedirectionMode": 2},
        {"full address": "h", "Domain": "D", "domain": "d", "UserName": "u@x", "username": "v"},
        {"full address": "h", "Domain": "", "UserName": "x\\u"},
        {"full address": "", "compression": 0},
        {"full address": "h x"},
        {"ConnectionString": "h x"},
        {"ConnectionString": "h\tx:3390"},
        {"Full Address": "h"},
        {},
    ]
    # Every size the profiles name, and a few beside them, both ways.
    sizes = [(2732, 2048), (2208, 1242), (2048, 1536), (1920, 1080), (1440, 900), (1334, 750),
             (1280, 1024), (1280, 800), (1136, 640), (1024, 768), (1024, 640), (960, 640),
             (800, 600), (768, 1024), (1024, 769), (1, 1), (0, 600), (800, -600)]
    for w, h in sizes:
        files.append(b"full address:s:h\ndesktopwidth:i:%d\ndesktopheight:i:%d\n" % (w, h))
        plists.append({"full address": "h",
                       "DesktopSize": {"DesktopWidth": w, "DesktopHeight": h}})
    return files + [plistlib.dumps(p, fmt=plistlib.FMT_XML) for p in plists]


def compare(inputs, what):
    answers = batch("rdp-import", payloads=inputs)
    check(len(answers) == len(inputs), what + ": one answer per file")
    shown = 0
    for data, got in zip(inputs, answers):
        want = ref.render(*ref.import_data("Imported", data))
        ok = got == want
        check(ok, "%s: %r" % (what, data[:200]))
        if not ok and shown < 5:
            shown += 1
            print("ours:\n%s\nreference:\n%s" % ((got or b"(refused)").decode("utf-8", "replace"),
                                                 want.decode("utf-8", "replace")), file=sys.stderr)


compare(fixed_cases(), "fixed case")
compare([encode(text_file()) for _ in range(1500)], "text file")
compare([plist_file() for _ in range(800)], "property list")
finish()
