"""A model of the per-computer settings record and its companions (shared
credentials, RD Gateway and SSH tunnel settings, server information), kept
apart from our code for settingsrec_crosscheck.py.

Values are Python objects as a binary property list gives them: str, bool,
int, float, bytes, list, dict. A bool is a number (the shared true and false
numbers). AMBIG marks an answer the rules leave open; the script then takes
either reading.
"""
import base64
import binascii
import hashlib
import re
import struct

AMBIG = object()

GUID_RE = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")

PW = "ssh.tunnelAuthType.passwordOrInteractive"
PK = "ssh.tunnelAuthType.publickey"


def is_str(v):
    return isinstance(v, str)


def is_num(v):
    return isinstance(v, (bool, int, float))


def as_str(v):
    return v if isinstance(v, str) else None


def as_num(v):
    return v if is_num(v) else None


def as_data(v):
    return v if isinstance(v, bytes) else None


def num_bool(v):
    """ZNumber::boolValue: a floating number reads as false."""
    if isinstance(v, float):
        return False
    return bool(v)


def num_int64(v):
    """The 64-bit integer value of a number (reals truncate)."""
    if isinstance(v, float):
        return int(v)
    return int(v)


def num_int32(v):
    """ZNumber::intValue: AMBIG past 32 bits (wrap or saturate)."""
    n = num_int64(v)
    if -(1 << 31) <= n < (1 << 31):
        return n
    return AMBIG


def guid_text(b):
    d1, d2, d3 = struct.unpack("<IHH", b[:8])
    return "%08X-%04X-%04X-%s-%s" % (d1, d2, d3, b[8:10].hex().upper(), b[10:16].hex().upper())


# ---------------------------------------------------------------- record

CLOUD_SUFFIX = None  # a deployment setting; the script takes ours

SECRET_KEYS = ["ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase"]

COMMON_PRIMARY = ["connectionType", "categories", "serverUid", "name", "address"]
COMMON_PRIMARY_TAIL = ["ssh.tunnelNeedStoreAuth", "ssh.useTunnel", "ssh.tunnelHost", "ssh.tunnelPort",
                       "ssh.tunnelUsername", "ssh.tunnelUID", "agent.useAgentKind", "agent.port",
                       "commonCredentialUID", "privacy.storeThumbnail", "notes"]
COMMON_SECONDARY = ["generic.appSpecificSettings", "macAddress", "hideLocalCursor", "alwaysShowCursor"]

ATTACHMENT_OF = {"connectionTypeRDP": "RDPSettings", "connectionTypeVNC": "RFBSettings",
                 "connectionTypeHVP": "HVPSettings"}


def class_for_type(t):
    return ATTACHMENT_OF.get(t, "RFBServerSettings") if is_str(t) else "RFBServerSettings"


class Record:
    """RFBServerSettings; `plain` is False for an attachment, whose own keys,
    defaults and secrets the model leaves out."""

    def __init__(self):
        self.d = {}
        self.loaded = False
        self.changed = False
        self.cls = "RFBServerSettings"

    @property
    def plain(self):
        return self.cls == "RFBServerSettings"

    # defaults ---------------------------------------------------------
    def fill_common_defaults(self, new_uid):
        d = self.d
        if "connectionType" not in d:
            d["connectionType"] = "connectionTypeVNC"
        if "serverUid" not in d:
            d["serverUid"] = new_uid()
        if "privacy.storeThumbnail" not in d:
            d["privacy.storeThumbnail"] = True
        if "hideLocalCursor" not in d:
            d["hideLocalCursor"] = False
        if "alwaysShowCursor" not in d:
            d["alwaysShowCursor"] = False
        kt = d.get("droid.keyboardType")
        if "droid.keyboardType" not in d or kt in ("droid.keyboardType.softwareNoAutoCompletion",
                                                  "droid.keyboardType.softwareAutoCompletion"):
            d["droid.keyboardType"] = "droid.keyboardType.auto"
        if "serverKeyboardLayout" not in d:
            d["serverKeyboardLayout"] = "en-US"
        if "hostOS" not in d:
            d["hostOS"] = "other"
        if "agent.useAgentKind" not in d:
            d["agent.useAgentKind"] = "agent.useAgentNone"

    # generic access ---------------------------------------------------
    def machine_uid(self):
        a = as_str(self.d.get("address"))
        if a is None:
            return None
        i = a.find(CLOUD_SUFFIX)
        if i < 0 or i + len(CLOUD_SUFFIX) != len(a):
            return None
        return a[:i]

    def categories(self):
        # Values of another class read as absent, as through the typed reads.
        c = self.d.get("categories")
        if isinstance(c, list):
            return c
        u = self.d.get("categoryUID")
        if is_str(u):
            return [u]
        return []

    def get(self, key):
        if key in SECRET_KEYS and not self.loaded:
            self.loaded = True
        if key == "agent.machineUID":
            return self.machine_uid()
        if key == "categories":
            return self.categories()
        return self.d.get(key)

    def set(self, value, key, new_uid):
        if key in SECRET_KEYS:
            self.changed = True
        if key == "agent.machineUID":
            self.d["address"] = (value + CLOUD_SUFFIX) if value is not None else ""
        elif value is None:
            self.d.pop(key, None)
        else:
            self.d[key] = value
        self.fill_common_defaults(new_uid)

    def bool_for(self, key):
        n = as_num(self.get(key))
        return False if n is None else num_bool(n)

    def string_for(self, key):
        return as_str(self.get(key))

    # named operations ------------------------------------------------
    def set_address(self, addr, new_uid):
        if self.string_for("ssh.tunnelUID") is None:
            cur = self.d.get("address")
            if cur is not None and cur != addr:
                self.d.pop("macAddress", None)
        if addr is None:
            self.d.pop("address", None)
        else:
            self.d["address"] = addr

    def set_tunnel_host(self, host):
        if self.string_for("ssh.tunnelUID") is not None:
            cur = self.d.get("ssh.tunnelHost")
            if cur is not None and cur != host:
                self.d.pop("macAddress", None)
        if host is None:
            self.d.pop("ssh.tunnelHost", None)
        else:
            self.d["ssh.tunnelHost"] = host

    def add_categories(self, ids, new_uid):
        cur = list(self.categories())
        if ids is not None:
            for i in ids:
                if not any(values_equal(i, c) is True for c in cur):
                    cur.append(i)
        self.set(cur, "categories", new_uid)

    def use_agent_kind(self):
        return self.string_for("agent.useAgentKind")

    def is_tunnel_need_store_auth(self):
        n = as_num(self.d.get("ssh.tunnelNeedStoreAuth"))
        return False if n is None else num_bool(n)

    def host_os(self):
        if self.d.get("connectionType") == "connectionTypeRDP":
            return "windows"
        return self.d.get("hostOS")

    # key lists and stored form ---------------------------------------
    def primary_keys(self):
        return COMMON_PRIMARY + COMMON_PRIMARY_TAIL

    def secondary_keys(self):
        keys = COMMON_SECONDARY + ["ssh.tunnelAuthType"]
        if self.string_for("ssh.tunnelAuthType") == PK:
            keys += ["ssh.tunnelPrivateKeyPath", "ssh.tunnelPrivateKeyPathContent"]
        return keys

    def primary(self):
        return {k: self.d[k] for k in self.primary_keys() if k in self.d}

    def secondary(self):
        return {k: self.d[k] for k in self.secondary_keys() if k in self.d}

    def persistent(self):
        p = self.primary()
        p.update(self.secondary())
        return p

    def contains_secret_values(self):
        return any(k in self.d for k in SECRET_KEYS)

    def keychain_dict(self):
        """collectKeychainSecrets of the base record (no keychain)."""
        out = {}
        if self.bool_for("ssh.useTunnel") is True and self.is_tunnel_need_store_auth() is True:
            if self.string_for("ssh.tunnelAuthType") == PW:
                v, k = self.get("ssh.tunnelPassword"), "sshPassword"
            else:
                v, k = self.get("ssh.tunnelPublicKeyPassphrase"), "sshPassphrase"
            if v is not None:
                out[k] = v if is_str(v) else AMBIG
        return out

    # tunnel and validation -------------------------------------------
    def tunnel(self, read_file):
        """createTunnelSettings: the SSH dictionary (without its uid), or
        None when the tunnel is off."""
        b = self.bool_for("ssh.useTunnel")
        if b is AMBIG:
            return AMBIG
        if not b:
            return None
        t = {"ssh.tunnelAuthType": PW}
        host = self.string_for("ssh.tunnelHost")
        if host is None:
            host = as_str(self.d.get("address"))
        if host is not None:
            t["ssh.tunnelHost"] = host
        port = self.get("ssh.tunnelPort")
        if port is AMBIG or is_num(port):
            t["ssh.tunnelPort"] = port
        user = self.string_for("ssh.tunnelUsername")
        if user is not None:
            t["ssh.tunnelUsername"] = user
        at = self.string_for("ssh.tunnelAuthType")
        if at is not None:
            t["ssh.tunnelAuthType"] = at
            # The tunnel's setters take texts: other values read as absent.
            if at == PW:
                pw = self.string_for("ssh.tunnelPassword")
                if pw is not None:
                    t["ssh.tunnelPassword"] = pw
            elif at == PK:
                pp = self.string_for("ssh.tunnelPublicKeyPassphrase")
                if pp is not None:
                    t["ssh.tunnelPublicKeyPassphrase"] = pp
                key = as_data(self.get("ssh.tunnelPrivateKeyPathContent"))
                if key is None:
                    path = self.get("ssh.tunnelPrivateKeyPath")
                    if path is None:
                        path = self.get("ssh.tunnelPrivateKeyPathSandbox")
                    if is_str(path):
                        key = read_file(path)
                if key is not None:
                    t["ssh.tunnelPrivateKeyPathContent"] = key
        return t

    def validate(self, read_file):
        errs = []
        name = self.d.get("name")
        if name is None or name == "":
            errs.append(("name", "errorServerName"))
        elif not is_str(name):
            errs.append(AMBIG)
        kind = self.use_agent_kind()
        if kind == "agent.useCloud":
            m = self.machine_uid()
            if m is None or m == "":
                errs.append(("agent.machineUID", "errorAgentMachineUID"))
        addr = self.d.get("address")
        if (addr is None or addr == "") and kind in ("agent.useAgentNone", "agent.useLocal"):
            errs.append(("address", "errorServerHost"))
        elif addr is not None and not is_str(addr) and kind in ("agent.useAgentNone", "agent.useLocal"):
            errs.append(AMBIG)
        t = self.tunnel(read_file)
        if t is AMBIG:
            return errs + [AMBIG]
        if t is None:
            return errs
        errs += ssh_validate(t, with_host=False)
        return errs


def values_equal(a, b):
    """Dictionary-value equality: True, False or AMBIG (a bool against an
    equal number)."""
    if is_num(a) and is_num(b):
        if a != b:
            return False
        if isinstance(a, bool) != isinstance(b, bool) or isinstance(a, float) != isinstance(b, float):
            return AMBIG
        return True
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        if len(a) != len(b):
            return False
        res = True
        for x, y in zip(a, b):
            r = values_equal(x, y)
            if r is False:
                return False
            if r is AMBIG:
                res = AMBIG
        return res
    if isinstance(a, dict):
        if set(a) != set(b):
            return False
        res = True
        for k in a:
            r = values_equal(a[k], b[k])
            if r is False:
                return False
            if r is AMBIG:
                res = AMBIG
        return res
    return a == b


def boolnum(v):
    if is_num(v):
        return v
    if is_str(v):
        return v == "1"
    return False


KIOSK = [("fitAndLockScreen", "kiosk.fitAndLockScreen"), ("longTapForDrag", "kiosk.longTapForDrag"),
         ("threeFingerTapExit", "kiosk.threeFingerTapExit"), ("dontDimScreen", "kiosk.dontDimScreen"),
         ("keepWIFI", "kiosk.keepWIFI"), ("visualizeClicks", "kiosk.visualizeClicks"),
         ("clickSounds", "kiosk.clickSounds"), ("hideMouseCursor", "kiosk.hideMouseCursor"),
         ("lowBatteryNotifier", "kiosk.lowBatteryNotifier"), ("showToolbar", "kiosk.iOSShowToolbar"),
         ("askMasterPasswordForToolbar", "kiosk.askMasterPasswordForToolbar"),
         ("autoReconnect", "kiosk.autoReconnect")]


def decimal_value(s):
    """The decimal value of a port text: plain digits give their value, a
    text without digits 0; the rest is left open."""
    if re.fullmatch(r"[0-9]{1,9}", s):
        return int(s)
    if not re.search(r"[0-9]", s):
        return 0
    return AMBIG


def apply_properties(r, p, new_uid):
    pw = p.get("sshTunnelPassword")
    if is_str(pw):
        r.loaded = True
        r.d["ssh.tunnelPassword"] = pw
        r.changed = True
    host = as_str(p.get("sshTunnelHost"))
    port_s = as_str(p.get("sshTunnelPort"))
    user = as_str(p.get("sshTunnelUsername"))
    if user is not None:
        port = 22 if port_s is None else decimal_value(port_s)
        r.d["ssh.useTunnel"] = True
        r.d["ssh.tunnelPort"] = port
        r.d["ssh.tunnelUsername"] = user
        r.d["ssh.tunnelAuthType"] = PW
        if host is not None:
            r.set_tunnel_host(host)
    mp = p.get("masterPassword")
    if is_str(mp):
        r.set(mp, "kiosk.masterPassword", new_uid)
    for old, new in KIOSK:
        if old in p:
            r.set(boolnum(p[old]), new, new_uid)


def create_for_type(t, name, address, new_uid):
    r = Record()
    r.cls = class_for_type(t) if t is not None else "RFBServerSettings"
    if t is not None:
        r.d["connectionType"] = t
    if name is None:
        r.d.pop("name", None)
    else:
        r.d["name"] = name
    r.set_address(address, new_uid)
    r.fill_common_defaults(new_uid)
    return r


def create_with_dict(D, overrides, loaded, new_uid):
    r = Record()
    r.cls = class_for_type(D.get("connectionType"))
    r.loaded = loaded
    r.d = dict(D)
    if overrides:
        r.d.update(overrides)
    r.changed = r.contains_secret_values()
    r.fill_common_defaults(new_uid)
    return r


def create_cloud(t, name, mid, new_uid):
    r = create_for_type(t, name, mid, new_uid)
    r.set(mid, "agent.machineUID", new_uid)
    r.set("agent.useCloud", "agent.useAgentKind", new_uid)
    return r


# ---------------------------------------------------------------- field descriptions

LAYOUTS = ["ar-AR", "cs-CZ", "da-DK", "en-US", "en-GB", "en-IE", "fi-FI", "fr-FR", "fr-CH", "fr-CA", "fr-BE",
           "de-DE", "de-CH", "gr-EL", "he-IL", "hu-HU", "it-IT", "ko-KO", "nb-NO", "ru-RU", "es-ES", "sv-SE",
           "tr-TR"]
KIOSK_BOOLS = ["kiosk.fitAndLockScreen", "kiosk.lockScreen", "kiosk.fitScreen", "kiosk.longTapForDrag",
               "kiosk.threeFingerTapExit", "kiosk.dontDimScreen", "kiosk.keepWIFI", "kiosk.visualizeClicks",
               "kiosk.clickSounds", "kiosk.hideMouseCursor", "kiosk.lowBatteryNotifier",
               "kiosk.droidImmersiveMode", "kiosk.droidShowToolbar", "kiosk.iOSShowToolbar",
               "kiosk.askMasterPasswordForToolbar", "kiosk.lineaPassthroughSync", "kiosk.lineaKioskMode",
               "kiosk.autoReconnect"]


def field_description(key, app_keys):
    """RFBServerSettings::fieldDescriptionForKey with the English texts.
    app_keys maps the four per-computer input preference names to our key
    texts."""
    s = lambda **kw: dict(kw)
    table = {
        "address": s(type="string", promptValue="promptAddress"),
        "ssh.tunnelHost": s(type="string", promptValue="Leave blank if the same"),
        "ssh.tunnelPort": s(type="int", promptValue="22"),
        "agent.port": s(type="int", promptValue="promptAgentPort"),
        "hostOS": s(type="select", values=["other", "macosx", "windows", "linux"],
                    friendlyValues=["Auto", "macOS", "Windows", "Linux"]),
        "ssh.tunnelUsername": s(type="string", promptValue="Enter username"),
        "ssh.tunnelPassword": s(type="password", promptValue="Leave blank to ask for a password"),
        "ssh.tunnelPrivateKeyPathContent": s(type="privatekey", promptValue="Select private key file"),
        "ssh.tunnelPublicKeyPassphrase": s(type="password", promptValue="Leave blank to ask for key passphrase"),
        "serverKeyboardLayout": s(type="select", values=LAYOUTS),
        "droid.keyboardType": s(type="select", values=["droid.keyboardType.auto", "droid.keyboardType.software",
                                                      "droid.keyboardType.hardware"]),
        "ssh.tunnelAuthType": s(type="select", values=[PW, PK]),
        "kiosk.masterPassword": s(type="password", promptValue="promptKioskMasterPassword"),
        "kiosk.magtekMode": s(type="select", values=["kiosk.magtekModeRaw", "kiosk.magtekModeDiag"],
                              friendlyValues=["Normal", "Diagnostic"]),
        "kiosk.lineaBarcodeScanMode": s(type="select", values=[
            "kiosk.lineaBarcodeScanSingleScan", "kiosk.lineaBarcodeScanMultiScan",
            "kiosk.lineaBarcodeScanMotionDetect", "kiosk.lineaBarcodeScanSingleScanRelease",
            "kiosk.lineaBarcodeScanModeNoDuplicates"], friendlyValues=[
            "Single scan", "Multi scan", "Motion detect", "Single scan release", "Multi scan, no duplicates"]),
        "kiosk.lineaUSBChargeCurrent": s(type="select", values=[
            "kiosk.lineaUSBChargeCurrent0_5A", "kiosk.lineaUSBChargeCurrent1_0A",
            "kiosk.lineaUSBChargeCurrent2_1A", "kiosk.lineaUSBChargeCurrent2_4A"],
            friendlyValues=["0.5 A", "1 A", "2.1 A", "2.4 A"]),
        "kiosk.magtekProtocolString": s(type="string"),
        "agent.useAgentKind": s(type="select", values=["agent.useAgentNone", "agent.useCloud"],
                                friendlyValues=["No", "Yes"]),
        "categoryUID": s(type="serverListCategory"),
        "categories": s(type="serverListCategories"),
        "name": s(type="string", promptValue="promptName"),
        "privacy.storeThumbnail": s(type="bool"),
    }
    for k in ["hideLocalCursor", "alwaysShowCursor", "ssh.useTunnel", "clipboard.isAutoSyncEnabled",
              "displayOnInViewer"] + KIOSK_BOOLS:
        table[k] = s(type="bool")
    if app_keys:
        table[app_keys["scrollInverted"]] = s(type="bool")
        table[app_keys["cursorScale"]] = s(type="select", values=[1, 2, 3], friendlyValues=["1x", "2x", "3x"])
        table[app_keys["mouseSensitivity"]] = s(type="range", minValue=1.0, maxValue=3.0)
        table[app_keys["mouseScrollSensitivity"]] = s(type="range", minValue=1.0, maxValue=5.0)
    return table.get(key)


# ---------------------------------------------------------------- editor items

def section_header(items, title, level, submodel=None, icon=None):
    it = {"type": "sectionHeader"}
    if title is not None:
        it["value"] = title
    it["sectionLevel"] = level
    if submodel is not None:
        it["sectionSubmodel"] = submodel
    if icon is not None:
        it["sectionIconID"] = icon
    items.append(it)


def field(items, typ, key, title=None, prompt=None, first=False, disabled=False):
    it = {"type": typ, "id": key}
    if prompt is not None and typ != "bool":
        it["promptValue"] = prompt
    if title is not None:
        it["localizedTitle"] = title
    if first:
        it["isFirstResponder"] = True
    if disabled:
        it["isDisabled"] = True
    items.append(it)


# ---------------------------------------------------------------- shared credential

def credential(d):
    """validate, publicDictionary, fullDictionary, editorItems."""
    errs = []
    for key, msg in (("name", "Enter name."), ("password", "Enter password.")):
        v = d.get(key)
        if v is None or v == "":
            errs.append((key, msg))
        elif not is_str(v):
            errs.append(AMBIG)
    pub = {k: d[k] for k in ("uid", "name", "username", "notes") if k in d}
    full = dict(pub)
    if "password" in d:
        full["password"] = d["password"]
    items = []
    section_header(items, "Credentials", 0)
    field(items, "string", "name", "Display name", "name")
    field(items, "string", "username", "Username", "optional")
    field(items, "password", "password", "Password", "Enter password.")
    hint = ("For a Windows domain, enter the username in the form domain\\username. "
            "For a TEVO access code, enter it in the password field.")
    items.append({"type": "hint", "value": hint, "id": hint})
    section_header(items, "Notes", 0)
    field(items, "multiline", "notes", "Notes", "optional")
    return {"errors": errs, "public": pub, "full": full, "items": items}


# ---------------------------------------------------------------- RD gateway

RDG_NEUTRAL = [("uid", "rdpTsg.UID"), ("host", "rdp.tsgHost"), ("port", "rdp.tsgPort"),
               ("domain", "rdp.tsgDomain"), ("bypass_local", "rdp.tsgBypassLocal"),
               ("use_same_credentials", "rdp.tsgUseSameCredentials"), ("username", "rdp.tsgUsername"),
               ("password", "rdp.tsgPassword")]


def rdg_fingerprint(d):
    """The digest of the fields present, run together, password in."""
    h = hashlib.sha256()
    def text(k):
        v = as_str(d.get(k))
        if v is not None:
            h.update(v.encode())
    text("rdp.tsgHost")
    port = as_num(d.get("rdp.tsgPort"))
    if port is not None:
        h.update(struct.pack("<Q", num_int64(port) & (2**64 - 1)))
    text("rdp.tsgUsername")
    text("rdp.tsgPassword")
    text("rdp.tsgDomain")
    for k in ("rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"):
        n = as_num(d.get(k))
        h.update(b"\x01" if n is not None and num_bool(n) is True else b"\x00")
    return guid_text(h.digest()[:16])


def rdg(d):
    errs = []
    host = as_str(d.get("rdp.tsgHost"))
    if not host:
        errs.append(("rdp.tsgHost", "Enter RD gateway host."))
    port = as_num(d.get("rdp.tsgPort"))
    if port is not None and not 1 <= num_int64(port) <= 65535:
        errs.append(("rdp.tsgPort", "Invalid port specified"))
    addr = ""
    user = as_str(d.get("rdp.tsgUsername"))
    if user:
        addr += user + "@"
    if host is not None:
        addr += host
    elif d.get("rdp.tsgHost") is not None:
        addr = AMBIG
    if addr is not AMBIG and port is not None:
        addr = addr + ":" + str(num_int64(port)) if not isinstance(port, (float, bool)) else AMBIG
    same = as_num(d.get("rdp.tsgUseSameCredentials"))
    items = []
    section_header(items, "RD gateway", 0)
    field(items, "string", "rdp.tsgHost", prompt="address")
    field(items, "int", "rdp.tsgPort", prompt="promptTSGPort")
    field(items, "bool", "rdp.tsgUseSameCredentials")
    sb = False if same is None else num_bool(same)
    if sb is AMBIG:
        items = AMBIG
    else:
        if not sb:
            field(items, "string", "rdp.tsgUsername", prompt="username", first=True)
            field(items, "password", "rdp.tsgPassword", prompt="password")
            field(items, "string", "rdp.tsgDomain", prompt="optional")
        field(items, "bool", "rdp.tsgBypassLocal")
    settings = {k: d[k] for k in ("rdpTsg.UID", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgDomain",
                                  "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials") if k in d}
    export = {n: d[k] for n, k in RDG_NEUTRAL if k in d}
    ok = all(num_bool(as_num(d[k])) is not AMBIG for k in ("rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials")
             if as_num(d.get(k)) is not None)
    return {"errors": errs, "display": addr, "items": items, "settings": settings, "export": export,
            "fingerprint": rdg_fingerprint(d) if ok else AMBIG}


# ---------------------------------------------------------------- SSH tunnel

def ssh_auth(t):
    return as_str(t.get("ssh.tunnelAuthType")) or PW if "ssh.tunnelAuthType" not in t else \
        (t["ssh.tunnelAuthType"] if is_str(t["ssh.tunnelAuthType"]) else AMBIG)


def ssh_port(t):
    v = t.get("ssh.tunnelPort")
    if v is None:
        return 22
    if not is_num(v):
        return AMBIG
    return num_int64(v)


def ssh_private_key(t):
    if ssh_auth(t) != PK:
        return None
    return as_data(t.get("ssh.tunnelPrivateKeyPathContent"))


def ssh_validate(t, with_host=True):
    errs = []
    if with_host:
        h = t.get("ssh.tunnelHost")
        if h is None or h == "":
            errs.append(("ssh.tunnelHost", "Enter SSH host."))
        elif not is_str(h):
            errs.append(AMBIG)
    u = t.get("ssh.tunnelUsername")
    if u is None or u == "":
        errs.append(("ssh.tunnelUsername", "Enter SSH username."))
    elif not is_str(u):
        errs.append(AMBIG)
    at = ssh_auth(t)
    if at is AMBIG:
        errs.append(AMBIG)
    elif at == PK and ssh_private_key(t) is None:
        if t.get("ssh.tunnelPrivateKeyPathContent") is AMBIG:
            errs.append(AMBIG)
        else:
            errs.append(("ssh.tunnelPrivateKeyPathContent", "Import SSH private key."))
    p = ssh_port(t)
    if p is AMBIG:
        errs.append(AMBIG)
    elif not 1 <= p <= 65535:
        errs.append(("ssh.tunnelPort", "Invalid SSH port specified"))
    return errs


def ssh_content_uid(t):
    """The digest of the fields present, run together."""
    h = hashlib.sha256()
    def put(b):
        if b is not None:
            h.update(b)
    def text(v):
        v = as_str(v)
        put(None if v is None else v.encode())
    text(t.get("ssh.tunnelHost"))
    port = as_num(t.get("ssh.tunnelPort"))
    put(None if port is None else struct.pack("<Q", num_int64(port) & (2**64 - 1)))
    text(t.get("ssh.tunnelUsername"))
    at = as_str(t.get("ssh.tunnelAuthType"))
    text(at)
    if at == PW:
        text(t.get("ssh.tunnelPassword"))
    elif at == PK:
        put(as_data(t.get("ssh.tunnelPrivateKeyPathContent")))
        text(t.get("ssh.tunnelPublicKeyPassphrase"))
    return guid_text(h.digest()[:16])


def ssh_display(t):
    s = ""
    u = as_str(t.get("ssh.tunnelUsername"))
    if u is not None:
        s += u + "@"
    h = as_str(t.get("ssh.tunnelHost"))
    s += h if h is not None else "<empty host>"
    p = as_num(t.get("ssh.tunnelPort"))
    if p is not None:
        if isinstance(p, (bool, float)):
            return AMBIG
        s += ":" + str(p)
    return s


def ssh_take_exchange(t, x):
    """takeExchangeDictionary on a dictionary t (mutated)."""
    def put(key, v):
        if v is None:
            t.pop(key, None)
        else:
            t[key] = v
    put("ssh.tunnelUID", x.get("uid"))
    put("ssh.tunnelHost", x.get("host"))
    put("ssh.tunnelPort", x.get("port"))
    put("ssh.tunnelUsername", x.get("username"))
    if x.get("auth_type") == "password":
        t["ssh.tunnelAuthType"] = PW
        put("ssh.tunnelPassword", x.get("password"))
    else:
        t["ssh.tunnelAuthType"] = PK
        put("ssh.tunnelPublicKeyPassphrase", x.get("passphrase"))
        if "private_key" in x:
            v = x["private_key"]
            if not is_str(v):
                t["ssh.tunnelPrivateKeyPathContent"] = AMBIG
            else:
                try:
                    if not re.fullmatch(r"[A-Za-z0-9+/]*={0,2}", v) or len(v) % 4:
                        raise binascii.Error()
                    t["ssh.tunnelPrivateKeyPathContent"] = base64.b64decode(v, validate=True)
                except binascii.Error:
                    t.pop("ssh.tunnelPrivateKeyPathContent", None) if re.search(r"[!*#]", v) else \
                        t.__setitem__("ssh.tunnelPrivateKeyPathContent", AMBIG)


def ssh_exchange(t):
    out = {}
    for n, k in (("uid", "ssh.tunnelUID"), ("host", "ssh.tunnelHost"), ("port", "ssh.tunnelPort"),
                 ("username", "ssh.tunnelUsername")):
        if k in t:
            out[n] = t[k]
    at = ssh_auth(t)
    if at == PW:
        out["auth_type"] = "password"
        if "ssh.tunnelPassword" in t:
            out["password"] = t["ssh.tunnelPassword"]
    elif at == PK:
        out["auth_type"] = "public_key"
        if "ssh.tunnelPublicKeyPassphrase" in t:
            out["passphrase"] = t["ssh.tunnelPublicKeyPassphrase"]
        k = ssh_private_key(t)
        if k is not None:
            out["private_key"] = base64.b64encode(k).decode()
    else:
        return AMBIG
    return out


def ssh_items(t):
    items = []
    section_header(items, "SSH server", 0)
    field(items, "string", "ssh.tunnelHost", "Host", "required")
    field(items, "int", "ssh.tunnelPort", "Port", "22")
    field(items, "string", "ssh.tunnelUsername", "Username", "required")
    section_header(items, "Authentication", 0)
    items.append({"type": "select", "id": "ssh.tunnelAuthType", "values": [PW, PK]})
    at = ssh_auth(t)
    if at == PW:
        field(items, "password", "ssh.tunnelPassword", "Password", "password", first=True)
    elif at == PK:
        field(items, "privatekey", "ssh.tunnelPrivateKeyPathContent", None, "Select a private key file.")
        field(items, "password", "ssh.tunnelPublicKeyPassphrase", "Passphrase", "passphrase", first=True)
    elif at is AMBIG:
        return AMBIG
    return items


def ssh_public(t):
    return {k: t[k] for k in ("ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername",
                              "ssh.tunnelAuthType") if k in t}


# ---------------------------------------------------------------- server information

def conn_rank(c):
    t, port = c[0], c[1]
    if t == "connectionTypeVNC":
        return 0 if port == 5900 else 1
    if t == "connectionTypeRDP":
        return 100 if port == 3389 else 101
    if t == "connectionTypeSSH":
        return 200 if port == 22 else 201
    return 0


def server_info(s):
    """s: name, host, conns [[type, port], ...], flags. Answers what our
    tool reports, with the connection order checked by rank (equal ranks
    may come in any order)."""
    conns = [tuple(c) for c in s["conns"]]
    host = s.get("host")
    mid = None
    if host is not None and host.endswith(CLOUD_SUFFIX):
        mid = host[:len(host) - len(CLOUD_SUFFIX)]
    f = s["flags"]
    if mid is not None:
        avail = bool(f["cloud"]) or bool(f["available"])
    else:
        avail = bool(f["local"]) or bool(f["available"]) or len(conns) > 0
    screen = [c for c in conns if c[0] in ("connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP")]
    return {"ranks": sorted(conn_rank(c) for c in conns), "conns": sorted(conns), "screen": screen,
            "machineID": mid, "available": avail}


# ---------------------------------------------------------------- item builders

def builder_item(c):
    """The item dictionary one builder call appends: optional keys are left
    out when null, flags when false."""
    b = c["b"]
    it = {}
    def opt(name, src):
        if c.get(src) is not None:
            it[name] = c[src]
    def flag(name, src):
        if c.get(src):
            it[name] = True
    if b == "SectionHeader":
        it["type"] = "sectionHeader"
        opt("value", "title")
        it["sectionLevel"] = c.get("level", 0)
        opt("sectionSubmodel", "submodel")
        opt("sectionIconID", "icon")
    elif b == "SectionHint":
        it["type"] = "sectionHint"
        it["value"] = c["text"]
        opt("sectionIconID", "icon")
    elif b in ("Label", "Hint"):
        it["type"] = b.lower()
        it["value"] = it["id"] = c["text"]
    elif b == "Form":
        it["type"] = "form"
        it["value"] = c["form"]
    elif b in ("String", "Password", "Multiline", "Int", "PrivateKey", "Bool"):
        it["type"] = {"PrivateKey": "privatekey"}.get(b, b.lower())
        it["id"] = c["key"]
        if b != "Bool":
            opt("promptValue", "prompt")
        opt("localizedTitle", "title")
        if b in ("String", "Password", "Multiline"):
            flag("isFirstResponder", "first")
        if b in ("String", "Multiline", "Bool", "Int"):
            flag("isDisabled", "disabled")
    elif b == "Select":
        it["type"] = "select"
        it["id"] = c["key"]
        it["values"] = c["values"]
        opt("friendlyValues", "friendly")
        flag("isDisabled", "disabled")
    elif b == "Submodel":
        it["type"] = "submodel"
        opt("id", "key")
        opt("localizedTitle", "title")
        it["value"] = "<model>"
        opt("modelOptions", "options")
    elif b == "Button":
        it["type"] = "button"
        opt("id", "key")
        opt("localizedTitle", "title")
        flag("isDestructive", "destructive")
        opt("icon", "icon")
        opt("icon_dark", "dark")
    return it
