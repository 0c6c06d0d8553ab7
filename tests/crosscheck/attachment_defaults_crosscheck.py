"""The RDP and VNC settings attachments of a new record against their key
tables, written out independently below: what a new record stores, every
key's value through the record and its default (stored form, value kinds
included), the connection, preference and secret key lists in order (the
RDP connection keys under each combination of the gateway and RemoteApp
switches) and the default port. Then random sequences of stores into a VNC
record (encoding lists by name, colour depths, server types and plain keys)
against a model of the stored dictionary, and what the RDP and VNC records
put into and take from their keychain dictionaries under each choice of
keeping credentials, gateway switch and security type, and the desktop size
an RDP record answers for each size profile; what forgetting credentials and
applying the keep-credentials choice leave, and the keychain account name."""
import itertools
import random

from common import batch, check, finish

COMMON = {"connectionType": None, "name": "s:N", "address": "s:a.example", "serverUid": "s:<uid>",
          "privacy.storeThumbnail": "b:1", "hideLocalCursor": "b:0", "alwaysShowCursor": "b:0",
          "droid.keyboardType": "s:droid.keyboardType.auto", "serverKeyboardLayout": "s:en-US",
          "hostOS": "s:other", "agent.useAgentKind": "s:agent.useAgentNone"}

T, F = "b:1", "b:0"

# key -> default (None: no default, the key reads as absent).
RDP_DEFAULTS = {
    "rdp.port": None, "rdp.username": None, "rdp.password": None, "rdp.domain": None,
    "rdp.needStoreAuth": T, "rdp.enableNLA": T, "rdp.ignoreCert": None, "rdp.certStore": None,
    "rdp.consoleSession": F, "rdp.alternateShell": None, "rdp.shellWorkingDirectory": None,
    "rdp.keyboardMode": "s:vnc.keyboardModeUnicode",
    "rdp.desktopSizeProfile": "s:rdp.desktopSizeProfileAutofit",
    "rdp.desktopWidth": "n:1024", "rdp.desktopHeight": "n:768",
    "rdp.desktopScaleProfile": "s:rdp.desktopScaleProfileAuto",
    "rdp.optimizeForRetina": F, "rdp.useMultimon": F, "rdp.colorDepth": "n:32",
    "rdp.performanceProfile": "s:rdp.performanceProfileAuto",
    "rdp.enableWallpaper": T, "rdp.enableFullWindowDrag": T, "rdp.enableMenuAnimations": T,
    "rdp.enableTheming": T, "rdp.enableCursorShadow": T, "rdp.enableCursorSettings": T,
    "rdp.enableFontSmoothing": T, "rdp.enableDesktopComposition": F, "rdp.compression": F,
    "rdp.enableNSCodec": F, "rdp.enableRemoteFX": F, "rdp.RemoteFXMode": "s:rdp.RemoteFXMode.video",
    "rdp.enableEGFX": F, "rdp.disableEGFXH264": None, "rdp.enableUSBDR": F,
    "rdp.redirectSound": "s:rdp.redirectSoundQualityDynamic", "rdp.redirectSoundRecording": F,
    "rdp.redirectPrinters": F, "rdp.redirectFilesMode": "s:rdp.redirectDisksMode.none",
    "rdp.redirectDisksCustomFolder": None, "rdp.redirectDisksCustomFolderBookmark": None,
    "rdp.tsmfEnabled": F, "rdp.remoteAppMode": F, "rdp.remoteAppProgram": None,
    "rdp.remoteAppCmdLine": None, "rdp.remoteAppWorkDir": None, "rdp.disableExtRAIL": None,
    "rdp.disableRAILMultiwindow": None, "rdp.tsgEnabled": None, "rdp.tsgHost": None,
    "rdp.tsgPort": None, "rdp.tsgBypassLocal": None, "rdp.tsgUseSameCredentials": None,
    "rdp.tsgUsername": None, "rdp.tsgPassword": None, "rdp.tsgDomain": None,
    "rdp.tsgNeedStoreAuth": T, "rdpTsg.UID": None, "clipboard.isAutoSyncEnabled": T,
}

ENCODINGS = [(6, "Zlib"), (16, "ZRLE"), (8, "ZlibHex"), (7, "Tight"), (5, "Hextile"),
             (4, "CoRRE"), (2, "RRE")]
VNC_DEFAULTS = {
    "port": None, "ard.port": None, "securityType": "n:-1", "vncPassword": None,
    "apple.username": None, "apple.password": None, "ultra.username": None,
    "ultra.password": None, "plain.username": None, "plain.password": None,
    "needStoreAuth": T, "serverType": "s:serverType.auto",
    "vnc.keyboardMode": "s:vnc.keyboardModeUnicode", "vnc.keyboardType": "s:vnc.keyboardTypeANSI",
    "apple.keyboardModeSendClipboard": F, "apple.autoUpdateFramebuffer": T,
    "wantsCursorBitmap": T, "wantsCursorPosition": T,
    "generic.preferredEncodings": "[" + ",".join("[n:%d,b:1]" % n for n, _ in ENCODINGS) + "]",
    "generic.preferredBpp": "n:16", "apple.qualityLevel": "s:apple.qualityLevelHigh",
    "apple.serverScalingEnabled": T,
    "apple.encryptionMode": "s:apple.encryptionMode.passwordsAndKeys",
    "apple.activeDisplayID": "n:4294967295", "apple.displayType": "s:apple.hardwareDisplay",
    "apple.display.list": None, "apple.displayTypeSupported": None, "apple.appleServer10_4": None,
    "supportedSecurityTypes": None, "supportedEncodings": None,
    "fileTransfer.isFileTransferAvailable": None, "isDraggingAvailable": None,
    "clipboard.isAutoSyncEnabled": T,
}
# What the record answers where it differs from the stored default.
VNC_READ = {"generic.preferredEncodings":
            "[" + ",".join("[s:%s,b:1]" % name for _, name in ENCODINGS) + "]"}

RDP_PREFERENCE = [
    "rdp.tsgNeedStoreAuth", "rdp.desktopSizeProfile", "rdp.desktopScaleProfile",
    "rdp.desktopWidth", "rdp.desktopHeight", "rdp.consoleSession", "rdp.performanceProfile",
    "rdp.colorDepth", "rdp.enableWallpaper", "rdp.enableFullWindowDrag",
    "rdp.enableMenuAnimations", "rdp.enableTheming", "rdp.enableCursorShadow",
    "rdp.enableCursorSettings", "rdp.enableFontSmoothing", "rdp.enableDesktopComposition",
    "rdp.keyboardMode", "serverKeyboardLayout", "rdp.enableNSCodec", "rdp.enableRemoteFX",
    "rdp.RemoteFXMode", "rdp.enableEGFX", "rdp.optimizeForRetina", "rdp.redirectSound",
    "rdp.redirectSoundRecording", "rdp.redirectPrinters", "rdp.redirectFilesMode",
    "rdp.redirectDisksCustomFolder", "rdp.redirectDisksCustomFolderBookmark", "rdp.compression",
    "rdp.certStore"]
RDP_SECRET = ["ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "rdp.domain",
              "rdp.username", "rdp.password", "rdp.tsgUsername", "rdp.tsgPassword",
              "rdp.tsgDomain"]
VNC_CONNECTION = ["port", "ard.port", "securityType", "serverType", "hostOS", "vnc.keyboardMode",
                  "apple.keyboardModeSendClipboard", "apple.autoUpdateFramebuffer",
                  "droid.keyboardType", "serverKeyboardLayout", "wantsCursorBitmap",
                  "wantsCursorPosition"]
VNC_PREFERENCE = ["generic.preferredEncodings", "generic.preferredBpp", "apple.qualityLevel",
                  "apple.serverScalingEnabled", "apple.encryptionMode", "vnc.keyboardType",
                  "apple.activeDisplayID", "vnc.certStore"]
VNC_SECRET = ["ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "vncPassword",
              "apple.username", "apple.password", "ultra.username", "ultra.password",
              "plain.username", "plain.password"]


def rdp_connection(gateway, remote_app):
    keys = ["rdp.port", "rdp.tsgEnabled"]
    if gateway:
        keys += ["rdp.tsgHost", "rdp.tsgPort", "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"]
    keys += ["rdpTsg.UID", "rdp.remoteAppMode"]
    if remote_app:
        keys += ["rdp.remoteAppProgram", "rdp.remoteAppCmdLine", "rdp.remoteAppWorkDir"]
    return keys + ["rdp.tsmfEnabled", "rdp.alternateShell", "rdp.shellWorkingDirectory",
                   "droid.keyboardType"]


def fresh(type_name, class_name):
    stored = dict(COMMON, connectionType="s:" + type_name)
    return ["class " + class_name] + ["%s=%s" % (k, stored[k]) for k in sorted(stored)]


def key_lines(defaults, read=None):
    read = read or {}
    return ["K %s %s %s" % (k, read.get(k, v) or "-", v or "-") for k, v in defaults.items()]


def lists(connection, preference, secret, port):
    show = lambda title, keys: " ".join([title] + ["s:" + k for k in keys])
    return [show("connectionKeys", connection), show("preferenceKeys", preference),
            show("secretKeys", secret), "port %d" % port]


scripts, wants, names = [], [], []

script = ["T connectionTypeRDP"] + ["K " + k for k in RDP_DEFAULTS] + ["L"]
want = fresh("connectionTypeRDP", "RDPSettings") + key_lines(RDP_DEFAULTS) \
    + lists(rdp_connection(False, False), RDP_PREFERENCE, RDP_SECRET, 3389)
scripts.append(script), wants.append(want), names.append("new RDP record")

for gateway, remote_app in itertools.product([False, True], repeat=2):
    script = ["T connectionTypeRDP", "B rdp.tsgEnabled %d" % gateway,
              "B rdp.remoteAppMode %d" % remote_app, "L"]
    want = fresh("connectionTypeRDP", "RDPSettings") \
        + lists(rdp_connection(gateway, remote_app), RDP_PREFERENCE, RDP_SECRET, 3389)
    scripts.append(script), wants.append(want)
    names.append("RDP keys, gateway %s, RemoteApp %s" % (gateway, remote_app))

script = ["T connectionTypeVNC"] + ["K " + k for k in VNC_DEFAULTS] + ["L"]
want = fresh("connectionTypeVNC", "RFBSettings") + key_lines(VNC_DEFAULTS, VNC_READ) \
    + lists(VNC_CONNECTION, VNC_PREFERENCE, VNC_SECRET, 5900)
scripts.append(script), wants.append(want), names.append("new VNC record")

ENCODING_NUMBERS = {"RRE": 2, "CoRRE": 4, "Hextile": 5, "Zlib": 6, "Tight": 7, "ZlibHex": 8,
                    "Ultra": 9, "ZRLE": 16}
SERVER_TYPES = ["serverType.auto", "apple", "ultra", "x11vnc", "realvnc", "serverType.vine",
                "other", "Apple", ""]
HOST_OS = {"x11vnc": "linux", "apple": "macosx", "serverType.vine": "macosx"}


def vnc_store_script(rng):
    """A script of stores with the dictionary each should leave."""
    stored = dict(COMMON, connectionType="s:connectionTypeVNC")
    script = ["T connectionTypeVNC"]
    want = fresh("connectionTypeVNC", "RFBSettings")

    def show():
        return ["%s=%s" % (k, stored[k]) for k in sorted(stored)]

    for _ in range(rng.randrange(1, 10)):
        roll = rng.random()
        if roll < 0.3:
            names = [rng.choice(list(ENCODING_NUMBERS) + ["Raw", "zlib", "x"])
                     for _ in range(rng.randrange(0, 6))]
            flags = [rng.randrange(2) for _ in names]
            script.append("S generic.preferredEncodings [%s]" % ",".join(
                "[s:%s,b:%d]" % p for p in zip(names, flags)))
            stored["generic.preferredEncodings"] = "[%s]" % ",".join(
                "[n:%d,b:%d]" % (ENCODING_NUMBERS.get(n, -1), f) for n, f in zip(names, flags))
        elif roll < 0.35:
            script.append("S generic.preferredEncodings -")
            stored.pop("generic.preferredEncodings", None)
        elif roll < 0.6:
            bpp = rng.choice([8, 16, 32, 0, 24, 64, -16, 15])
            script.append("S generic.preferredBpp n:%d" % bpp)
            if bpp in (8, 16, 32):
                stored["generic.preferredBpp"] = "n:%d" % bpp
            else:
                stored.pop("generic.preferredBpp", None)
        elif roll < 0.85:
            kind = rng.choice(SERVER_TYPES + ["n:5", "-"])
            if kind in ("n:5", "-"):
                script.append("S serverType " + kind)
                stored.pop("serverType", None)
            else:
                script.append("S serverType s:" + kind)
                stored["serverType"] = "s:" + kind
                if kind in HOST_OS:
                    stored["hostOS"] = "s:" + HOST_OS[kind]
        else:
            key, value = rng.choice([("apple.qualityLevel", "s:apple.qualityLevelMedium"),
                                     ("vnc.keyboardType", "s:vnc.keyboardTypeISO"),
                                     ("wantsCursorBitmap", "b:0"), ("securityType", "n:2"),
                                     ("apple.qualityLevel", "-"), ("hostOS", "s:windows")])
            script.append("S %s %s" % (key, value))
            if value == "-":
                stored.pop(key, None)
            else:
                stored[key] = value
        # An Apple server is not shown 8 bits per pixel.
        if stored.get("serverType") == "s:apple" and stored.get("generic.preferredBpp") == "n:8":
            stored["generic.preferredBpp"] = "n:16"
        script.append("D")
        want += show()
    return script, want


RDP_KEYCHAIN = [("rdp.domain", "rdpDomain"), ("rdp.username", "rdpUsername"),
                ("rdp.password", "rdpPassword")]
RDP_GATEWAY_KEYCHAIN = [("rdp.tsgDomain", "rdpGatewayDomain"),
                        ("rdp.tsgUsername", "rdpGatewayUsername"),
                        ("rdp.tsgPassword", "rdpGatewayPassword")]
VNC_KEYCHAIN = {2: [("vncPassword", "vncPassword")],
                30: [("apple.username", "appleUsername"), ("apple.password", "applePassword")],
                113: [("ultra.username", "ultraUsername"), ("ultra.password", "ultraPassword")],
                259: [("plain.username", "plainUsername"), ("plain.password", "plainPassword")]}


def maybe_set(rng, script, stored, key, values):
    value = rng.choice(values + [None])
    if value is not None:
        script.append("S %s %s" % (key, value))
        stored[key] = value
    return value


def rdp_keychain_script(rng):
    stored = dict(COMMON, connectionType="s:connectionTypeRDP")
    script = ["T connectionTypeRDP"]
    want = fresh("connectionTypeRDP", "RDPSettings")
    for key, _ in RDP_KEYCHAIN + RDP_GATEWAY_KEYCHAIN:
        maybe_set(rng, script, stored, key, ["s:" + key[4:7], "s:"])
    gateway = maybe_set(rng, script, stored, "rdp.tsgEnabled", [T, F]) == T
    keep = maybe_set(rng, script, stored, "rdp.needStoreAuth", [T, F, "s:x"]) != F
    keep_gateway = maybe_set(rng, script, stored, "rdp.tsgNeedStoreAuth", [T, F]) != F
    put = {}
    for key, name in (RDP_KEYCHAIN if keep else []) + \
            (RDP_GATEWAY_KEYCHAIN if gateway and keep_gateway else []):
        if key in stored:
            put[name] = stored[key]
    script.append("P")
    want += ["put"] + ["%s=%s" % (k, put[k]) for k in sorted(put)]
    taken = [(key, name) for key, name in RDP_KEYCHAIN + RDP_GATEWAY_KEYCHAIN
             if rng.random() < 0.5]
    script.append("Q [%s]" % ",".join("[s:%s,s:%s]" % (name, name.upper()) for _, name in taken))
    for key, name in taken:
        if (key, name) in RDP_KEYCHAIN or gateway:
            stored[key] = "s:" + name.upper()
    script.append("D")
    want += ["%s=%s" % (k, stored[k]) for k in sorted(stored)]
    return script, want


def vnc_keychain_script(rng):
    stored = dict(COMMON, connectionType="s:connectionTypeVNC")
    script = ["T connectionTypeVNC"]
    want = fresh("connectionTypeVNC", "RFBSettings")
    kind = rng.choice([None, -1, 1, 2, 30, 31, 32, 113, 259, 34])
    if kind is not None:
        script.append("S securityType n:%d" % kind)
        stored["securityType"] = "n:%d" % kind
    else:
        kind = -1
    for pairs in VNC_KEYCHAIN.values():
        for key, _ in pairs:
            maybe_set(rng, script, stored, key, ["s:" + key[:3], "s:"])
    keep = maybe_set(rng, script, stored, "needStoreAuth", [T, F]) != F and kind not in (31, 32)
    put = {}
    pairs = VNC_KEYCHAIN.get(kind, []) if keep else []
    if all(key in stored for key, _ in pairs):
        put = {name: stored[key] for key, name in pairs}
    script.append("P")
    want += ["put"] + ["%s=%s" % (k, put[k]) for k in sorted(put)]
    names = [name for pairs in VNC_KEYCHAIN.values() for _, name in pairs if rng.random() < 0.6]
    script.append("Q [%s]" % ",".join("[s:%s,s:%s]" % (n, n.upper()) for n in names))
    pairs = VNC_KEYCHAIN.get(kind, [])
    if pairs and pairs[0][1] in names:
        for key, name in pairs:
            if name in names:
                stored[key] = "s:" + name.upper()
            else:
                stored.pop(key, None)
    script.append("D")
    want += ["%s=%s" % (k, stored[k]) for k in sorted(stored)]
    return script, want


# Profiles with a size of their own; every other profile answers no size.
SIZED_PROFILES = [(2732, 2048), (2208, 1242), (2048, 1536), (1920, 1080), (1440, 900),
                  (1334, 750), (1280, 1024), (1280, 800), (1136, 640), (1024, 768), (1024, 640),
                  (960, 640), (800, 600)]
script, want = ["T connectionTypeRDP", "Z"], fresh("connectionTypeRDP", "RDPSettings")
want.append("size -1 -7 -7")
for w, h in SIZED_PROFILES:
    script += ["S rdp.desktopSizeProfile s:rdp.desktopSizeProfile%dx%d" % (w, h), "Z"]
    want.append("size 0 %d %d" % (w, h))
for profile in ["Autofit", "AutofitRetina", "Fullscreen", "FullscreenPortrait",
                "FullscreenLandscape", "1366x768", "1280x800 ", "custom"]:
    script += ["S rdp.desktopSizeProfile s:rdp.desktopSizeProfile" + profile, "Z"]
    want.append("size -1 -7 -7")
script += ["S rdp.desktopSizeProfile s:rdp.desktopSizeProfileCustom", "Z",
           "S rdp.desktopWidth n:1366", "Z", "S rdp.desktopHeight n:-5", "Z"]
want += ["size 0 1024 768", "size 0 1366 768", "size 0 1366 -5"]
scripts.append(script), wants.append(want), names.append("RDP desktop sizes")

def credentials_script(rng, rdp):
    kind = "connectionTypeRDP" if rdp else "connectionTypeVNC"
    stored = dict(COMMON, connectionType="s:" + kind)
    script = ["T " + kind]
    want = fresh(kind, "RDPSettings" if rdp else "RFBSettings")
    security = -1
    if rdp:
        for key in ["rdp.username", "rdp.domain", "rdp.password", "rdp.tsgUsername",
                    "rdp.tsgPassword"]:
            maybe_set(rng, script, stored, key, ["s:" + key[4:7], "s:"])
        maybe_set(rng, script, stored, "rdp.certStore", ["[n:1]"])
        keep = maybe_set(rng, script, stored, "rdp.needStoreAuth", [T, F, "s:x"]) != F
        keep_gateway = maybe_set(rng, script, stored, "rdp.tsgNeedStoreAuth", [T, F]) != F
        forget = ["rdp.password", "rdp.tsgPassword", "rdp.certStore"]
    else:
        security = rng.choice([-1, 2, 30, 31, 32, 113, 259])
        script.append("S securityType n:%d" % security)
        stored["securityType"] = "n:%d" % security
        for pairs in VNC_KEYCHAIN.values():
            for key, _ in pairs:
                maybe_set(rng, script, stored, key, ["s:" + key[:3], "s:"])
        keep = maybe_set(rng, script, stored, "needStoreAuth", [T, F]) != F \
            and security not in (31, 32)
        forget = ["securityType", "vncPassword", "apple.password", "ultra.password",
                  "plain.password"]
    keep_tunnel = maybe_set(rng, script, stored, "ssh.tunnelNeedStoreAuth", [T, F]) == T
    op = rng.choice("FA")
    script.append(op)
    if op == "F":
        for key in forget:
            stored.pop(key, None)
    else:
        if not keep_tunnel:
            stored["ssh.tunnelNeedStoreAuth"] = F
        if rdp:
            if not keep:
                stored.pop("rdp.password", None)
            if not keep_gateway:
                stored.pop("rdp.tsgPassword", None)
        elif not keep:
            for key in forget:
                stored.pop(key, None)
    script += ["D", "U"]
    want += ["%s=%s" % (k, stored[k]) for k in sorted(stored)]
    if rdp:
        user, domain = stored.get("rdp.username"), stored.get("rdp.domain")
        account = user
        if user and domain and domain != "s:":
            account = "s:%s\\x5c%s" % (domain[2:], user[2:])
    else:
        security = int(stored.get("securityType", "n:-1")[2:])
        account = stored.get({259: "plain.username", 113: "ultra.username",
                              30: "apple.username"}.get(security, ""))
    want.append("account " + (account or "-"))
    return script, want


rng = random.Random(20261216)
for i in range(200):
    for rdp in (True, False):
        script, want = credentials_script(rng, rdp)
        scripts.append(script), wants.append(want)
        names.append("%s credentials %d" % ("RDP" if rdp else "VNC", i))
for i in range(200):
    script, want = rdp_keychain_script(rng)
    scripts.append(script), wants.append(want), names.append("RDP keychain %d" % i)
    script, want = vnc_keychain_script(rng)
    scripts.append(script), wants.append(want), names.append("VNC keychain %d" % i)
for i in range(150):
    script, want = vnc_store_script(rng)
    scripts.append(script), wants.append(want), names.append("VNC stores %d" % i)

answers = batch("attachment-fresh",
                payloads=[("\n".join(s) + "\n").encode() for s in scripts])
check(len(answers) == len(scripts), "one answer per script")
for name, want, got in zip(names, wants, answers):
    got_lines = (got or b"").decode("utf-8", "replace").splitlines()
    for i, line in enumerate(want):
        seen = got_lines[i] if i < len(got_lines) else "(missing)"
        check(seen == line, "%s: want %r, got %r" % (name, line, seen))
    check(len(got_lines) == len(want), "%s: %d lines, want %d" % (name, len(got_lines), len(want)))
finish()
