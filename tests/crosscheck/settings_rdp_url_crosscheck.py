"""Cross-checks what an RDP record takes from the parameters of a connection
URL: for URLs with random sets of the RDP parameters (valid words, other
words, numbers, texts that are no number, empty values), the rdp.* keys of the
imported record against a reference written apart from our code, starting from
the keys of a record imported without parameters. Fixed seed.

Where our code deliberately differs from the plain reading, the checks follow
our choice and say so (LOCAL):
- a URL never switches certificate checks off: "ignoreCert" changes nothing;
- a port text past 32 bits is kept whole rather than read as 0 (cut to 32
  bits, some would become valid ports)."""
import random
import urllib.parse

import common

KEYS = ["rdp.username", "rdp.password", "rdp.domain", "rdp.tsgUseSameCredentials",
        "rdp.tsgUsername", "rdp.tsgPassword", "rdp.tsgDomain", "rdp.port", "rdp.enableNLA",
        "rdp.desktopSizeProfile", "rdp.desktopWidth", "rdp.desktopHeight", "rdp.colorDepth",
        "rdp.enableFontSmoothing", "rdp.enableDesktopComposition", "rdp.enableWallpaper",
        "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations", "rdp.enableTheming",
        "rdp.enableCursorShadow", "rdp.enableCursorSettings", "rdp.performanceProfile",
        "rdp.desktopScaleProfile", "rdp.ignoreCert", "rdp.tsgEnabled", "rdp.tsgHost",
        "rdp.tsgPort", "rdp.redirectSound", "rdp.redirectPrinters", "rdp.enableNSCodec",
        "rdp.enableRemoteFX", "rdp.RemoteFXMode", "rdp.enableEGFX", "rdp.disableEGFXH264",
        "rdp.optimizeForRetina", "rdp.remoteAppMode", "rdp.remoteAppProgram",
        "rdp.remoteAppCmdLine", "rdp.remoteAppWorkDir", "rdp.alternateShell",
        "rdp.shellWorkingDirectory", "rdp.redirectFilesMode"]

EXPERIENCE = [("fontSmoothing", "rdp.enableFontSmoothing"),
              ("desktopComposition", "rdp.enableDesktopComposition"),
              ("wallpaper", "rdp.enableWallpaper"), ("fullWindowDrag", "rdp.enableFullWindowDrag"),
              ("menuAnimations", "rdp.enableMenuAnimations"), ("theming", "rdp.enableTheming"),
              ("cursorShadow", "rdp.enableCursorShadow"),
              ("cursorBlinking", "rdp.enableCursorSettings")]
SCALES = {"auto": "Auto", "100": "100", "125": "125", "150": "150", "175": "175", "200": "200"}
SOUNDS = {"none": "rdp.redirectSoundNone", "remote": "rdp.redirectSoundPlayOnComputer",
          "dynamic": "rdp.redirectSoundQualityDynamic", "high": "rdp.redirectSoundQualityHigh",
          "medium": "rdp.redirectSoundQualityMedium"}
FILES = {"all": "rdp.redirectDisksMode.allDisks", "home": "rdp.redirectDisksMode.home",
         "documents": "rdp.redirectDisksMode.documents"}


def parse_int(text, bits=32):
    """A decimal integer with white space around and an optional sign, or None
    when it is none or does not fit in the bits."""
    ws = "\t\n\r "
    body = text.strip(ws)
    digits = body[1:] if body[:1] in "+-" else body
    if not digits or not all(c in "0123456789" for c in digits):
        return None
    value = int(body)
    return value if -2**(bits - 1) <= value < 2**(bits - 1) else None


def apply(p, rec):
    """The record's keys (rec, "kind:value" texts) after the parameters p."""
    def text(name):
        return p.get(name)

    def flag(name, key):
        if name not in p:
            return False
        rec[key] = "b:true" if parse_int(p[name]) else "b:false"
        return True

    if text("rdpUsername") is not None:
        rec["rdp.username"] = "s:" + p["rdpUsername"]
        if text("rdpPassword") is not None:
            rec["rdp.password"] = "s:" + p["rdpPassword"]
        if text("rdpDomain") is not None:
            rec["rdp.domain"] = "s:" + p["rdpDomain"]
    if text("rdgUsername") is not None:
        rec["rdp.tsgUseSameCredentials"] = "b:false"
        rec["rdp.tsgUsername"] = "s:" + p["rdgUsername"]
        if text("rdgPassword") is not None:
            rec["rdp.tsgPassword"] = "s:" + p["rdgPassword"]
        if text("rdgDomain") is not None:
            rec["rdp.tsgDomain"] = "s:" + p["rdgDomain"]
    else:
        rec["rdp.tsgUseSameCredentials"] = "b:true"
    port = p.get("urlPort", p.get("port"))
    if isinstance(port, int):
        rec["rdp.port"] = "n:%d" % port
    elif port is not None:
        # LOCAL: kept whole past 32 bits.
        rec["rdp.port"] = "n:%d" % (parse_int(port, 64) or 0)
    flag("enableNLA", "rdp.enableNLA")
    if "rdpDesktopWidth" in p and "rdpDesktopHeight" in p:
        # Stored as integers (64 bits), so read as such.
        w, h = parse_int(p["rdpDesktopWidth"], 64), parse_int(p["rdpDesktopHeight"], 64)
        if w is not None and h is not None:
            rec["rdp.desktopSizeProfile"] = "s:rdp.desktopSizeProfileCustom"
            rec["rdp.desktopWidth"] = "n:%d" % w
            rec["rdp.desktopHeight"] = "n:%d" % h
    if p.get("bpp") in ("16", "32"):
        rec["rdp.colorDepth"] = "n:" + p["bpp"]
    present = [flag(name, key) for name, key in EXPERIENCE]
    if any(present):
        rec["rdp.performanceProfile"] = "s:rdp.performanceProfileCustom"
    if p.get("scale") in SCALES:
        rec["rdp.desktopScaleProfile"] = "s:rdp.desktopScaleProfile" + SCALES[p["scale"]]
    # LOCAL: "ignoreCert" is dropped.
    if "rdgHost" in p:
        rec["rdp.tsgEnabled"] = "b:true"
        rec["rdp.tsgHost"] = "s:" + p["rdgHost"]
        if "rdgPort" in p and parse_int(p["rdgPort"]) is not None:
            rec["rdp.tsgPort"] = "n:%d" % parse_int(p["rdgPort"])
    if p.get("sound") in SOUNDS:
        rec["rdp.redirectSound"] = "s:" + SOUNDS[p["sound"]]
    flag("printers", "rdp.redirectPrinters")
    flag("nscodec", "rdp.enableNSCodec")
    flag("remotefx", "rdp.enableRemoteFX")
    if p.get("rfxmode") in ("video", "image"):
        rec["rdp.RemoteFXMode"] = "s:rdp.RemoteFXMode." + p["rfxmode"]
    flag("egfx", "rdp.enableEGFX")
    if "h264" in p and not parse_int(p["h264"]):
        rec["rdp.disableEGFXH264"] = "b:true"
    flag("retina", "rdp.optimizeForRetina")
    flag("remoteAppMode", "rdp.remoteAppMode")
    for name, key in (("remoteAppProgram", "rdp.remoteAppProgram"),
                      ("remoteAppCmdLine", "rdp.remoteAppCmdLine"),
                      ("remoteAppWorkDir", "rdp.remoteAppWorkDir"),
                      ("altShell", "rdp.alternateShell"),
                      ("shellWorkDir", "rdp.shellWorkingDirectory")):
        if name in p:
            rec[key] = "s:" + p[name]
    if p.get("redirectFiles") in FILES:
        rec["rdp.redirectFilesMode"] = "s:" + FILES[p["redirectFiles"]]
    return rec


FLAGS = ["0", "1", "2", "-1", " 1", "+0", "x", "", "1x", "99999999999"]
NUMBERS = ["1024", "0", "-5", "800 ", "abc", "", "70000", "12.5", "2147483648", "4294970685",
           "99999999999999999999"]
TEXTS = ["u", "", "ü x", "a&b=c", "DOMAIN\\user"]
PARAMS = {
    "rdpUsername": TEXTS, "rdpPassword": TEXTS, "rdpDomain": TEXTS, "rdgUsername": TEXTS,
    "rdgPassword": TEXTS, "rdgDomain": TEXTS, "port": NUMBERS, "urlPort": NUMBERS,
    "enableNLA": FLAGS, "rdpDesktopWidth": NUMBERS, "rdpDesktopHeight": NUMBERS,
    "bpp": ["16", "32", "24", "8", "", " 16"], "scale": list(SCALES) + ["Auto", "110", ""],
    "ignoreCert": FLAGS, "rdgHost": ["gw", "", "gw.example"], "rdgPort": NUMBERS,
    "sound": list(SOUNDS) + ["None", "low"], "printers": FLAGS, "nscodec": FLAGS,
    "remotefx": FLAGS, "rfxmode": ["video", "image", "Video", ""], "egfx": FLAGS,
    "h264": FLAGS, "retina": FLAGS, "remoteAppMode": FLAGS, "remoteAppProgram": TEXTS,
    "remoteAppCmdLine": TEXTS, "remoteAppWorkDir": TEXTS, "altShell": TEXTS,
    "shellWorkDir": TEXTS, "redirectFiles": list(FILES) + ["none", "custom", "All"]}
for name, _ in EXPERIENCE:
    PARAMS[name] = FLAGS

BASES = [("rdp://h", 3389), ("rdp://h:3390", 3390), ("vanto://h:1", 1),
         ("halvane://h?type=rdp", None)]


def request(url):
    return (url + "\n" + "\n".join(KEYS)).encode()


def answer_map(answer):
    return dict(line.split("\t", 1) for line in answer.decode().split("\n")[:-1])


baseline = {base: answer_map(a) for (base, _), a in zip(
    BASES, common.batch("settings-url-keys", payloads=[request(b) for b, _ in BASES]))}

rng = random.Random(5202)
cases = []
for _ in range(1500):
    base, url_port = rng.choice(BASES)
    names = rng.sample(sorted(PARAMS), rng.randint(0, 12))
    if base.startswith("halvane") and rng.random() < 0.5:
        names = [n for n in names if n != "urlPort"]
    elif not base.startswith("halvane"):
        names = [n for n in names if n != "urlPort"]
    p = {n: rng.choice(PARAMS[n]) for n in names}
    query = "&".join(urllib.parse.quote(n) + "=" + urllib.parse.quote(v, safe="")
                     for n, v in p.items())
    url = base + ("&" if "?" in base else "?") + query
    if url_port is not None:
        p["urlPort"] = url_port
    cases.append((url, base, p))
answers = common.batch("settings-url-keys", payloads=[request(u) for u, _, _ in cases])
common.check(len(answers) == len(cases), "settings-url-keys answered every URL")
for (url, base, p), answer in zip(cases, answers):
    want = apply(p, dict(baseline[base]))
    got = answer_map(answer)
    diff = {k: (got.get(k), want.get(k)) for k in KEYS if got.get(k) != want.get(k)}
    common.check(not diff, f"{url!r}: (ours, want) {diff}")

common.finish()
