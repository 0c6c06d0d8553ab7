"""A model of the settings editor descriptions, the validation of the common
settings and the record factory, kept apart from our code for
settingsed_crosscheck.py. The record itself (defaults, writes, tunnel) is
settingsrec_model.Record; this adds what an editor and the factory see.

Values are Python objects as a binary property list gives them; AMBIG
(shared with settingsrec_model) marks an answer the rules leave open.
"""
import settingsrec_model as rm
from settingsrec_model import AMBIG, PK, PW, is_num, is_str

VNC, RDP, HVP, SSH = "connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP", "connectionTypeSSH"
UNKNOWN = "connectionTypeUnknown"

# ---------------------------------------------------------------- field descriptions

_BOOL = {"type": "bool"}


def _sel(values, friendly=None):
    d = {"type": "select", "values": list(values)}
    if friendly is not None:
        d["friendlyValues"] = list(friendly)
    return d


def _prompt(t, p):
    return {"type": t, "promptValue": p}


KEYBOARD_LAYOUTS = ("ar-AR cs-CZ da-DK en-US en-GB en-IE fi-FI fr-FR fr-CH fr-CA fr-BE de-DE de-CH gr-EL "
                    "he-IL hu-HU it-IT ko-KO nb-NO ru-RU es-ES sv-SE tr-TR").split()
KIOSK_FLAGS = ("fitAndLockScreen lockScreen fitScreen longTapForDrag threeFingerTapExit dontDimScreen keepWIFI "
               "visualizeClicks clickSounds hideMouseCursor lowBatteryNotifier droidImmersiveMode "
               "droidShowToolbar iOSShowToolbar askMasterPasswordForToolbar lineaPassthroughSync "
               "lineaKioskMode autoReconnect").split()


def descriptions(app):
    """Every key the record describes with its description (English texts).
    app names the four per-computer input preference keys: scroll, cursor,
    mouse, wheel."""
    t = {
        "address": _prompt("string", "promptAddress"),
        "ssh.tunnelHost": _prompt("string", "Leave blank if the same"),
        "ssh.tunnelPort": _prompt("int", "22"),
        "agent.port": _prompt("int", "promptAgentPort"),
        "hostOS": _sel(["other", "macosx", "windows", "linux"], ["Auto", "macOS", "Windows", "Linux"]),
        "ssh.tunnelUsername": _prompt("string", "Enter username"),
        "ssh.tunnelPassword": _prompt("password", "Leave blank to ask for a password"),
        "ssh.tunnelPrivateKeyPathContent": _prompt("privatekey", "Select private key file"),
        "ssh.tunnelPublicKeyPassphrase": _prompt("password", "Leave blank to ask for key passphrase"),
        "serverKeyboardLayout": _sel(KEYBOARD_LAYOUTS),
        "droid.keyboardType": _sel(["droid.keyboardType." + s for s in ("auto", "software", "hardware")]),
        "ssh.tunnelAuthType": _sel([PW, PK]),
        "kiosk.masterPassword": _prompt("password", "promptKioskMasterPassword"),
        "kiosk.magtekMode": _sel(["kiosk.magtekModeRaw", "kiosk.magtekModeDiag"], ["Normal", "Diagnostic"]),
        "kiosk.lineaBarcodeScanMode": _sel(
            ["kiosk.lineaBarcodeScan" + s for s in ("SingleScan", "MultiScan", "MotionDetect",
                                                     "SingleScanRelease", "ModeNoDuplicates")],
            ["Single scan", "Multi scan", "Motion detect", "Single scan release", "Multi scan, no duplicates"]),
        "kiosk.lineaUSBChargeCurrent": _sel(
            ["kiosk.lineaUSBChargeCurrent" + s for s in ("0_5A", "1_0A", "2_1A", "2_4A")],
            ["0.5 A", "1 A", "2.1 A", "2.4 A"]),
        "kiosk.magtekProtocolString": {"type": "string"},
        "agent.useAgentKind": _sel(["agent.useAgentNone", "agent.useCloud"], ["No", "Yes"]),
        # the common part below the record's own rows
        "categoryUID": {"type": "serverListCategory"},
        "categories": {"type": "serverListCategories"},
        "name": _prompt("string", "promptName"),
        "privacy.storeThumbnail": _BOOL,
    }
    for k in ("hideLocalCursor", "alwaysShowCursor", "ssh.useTunnel", "clipboard.isAutoSyncEnabled",
              "displayOnInViewer"):
        t[k] = _BOOL
    for k in KIOSK_FLAGS:
        t["kiosk." + k] = _BOOL
    if app:
        t[app["scroll"]] = _BOOL
        t[app["cursor"]] = _sel([1, 2, 3], ["1x", "2x", "3x"])
        t[app["mouse"]] = {"type": "range", "minValue": 1.0, "maxValue": 3.0}
        t[app["wheel"]] = {"type": "range", "minValue": 1.0, "maxValue": 5.0}
    return t


def describe(key, app):
    """fieldDescriptionForKey of a record: None for a key without a row."""
    return descriptions(app).get(key)


def description_ok(desc, more_types=()):
    """The format rules every description keeps, whoever answers it;
    more_types are kinds of field an attachment adds."""
    if not isinstance(desc, dict) or not is_str(desc.get("type")):
        return False
    t = desc["type"]
    if t not in ("string", "int", "bool", "password", "privatekey", "select", "range",
                 "serverListCategory", "serverListCategories") + tuple(more_types):
        return False
    if t == "select":
        v = desc.get("values")
        if not isinstance(v, list) or not all(is_str(x) or is_num(x) for x in v):
            return False
        f = desc.get("friendlyValues")
        if f is not None and (not isinstance(f, list) or len(f) != len(v) or not all(is_str(x) for x in f)):
            return False
    if t == "range":
        lo, hi = desc.get("minValue"), desc.get("maxValue")
        if not isinstance(lo, float) or not isinstance(hi, float) or lo > hi:
            return False
    p = desc.get("promptValue")
    return p is None or is_str(p)


# ---------------------------------------------------------------- validation

def validate(r, read_file):
    """RFBServerSettings::validate of a settingsrec_model.Record: a list of
    (key, message), AMBIG where the rules leave a finding open."""
    d = r.d
    out = []
    name = d.get("name")
    if name is None or name == "":
        out.append(("name", "errorServerName"))
    elif not is_str(name):
        out.append(AMBIG)
    kind = r.get("agent.useAgentKind")
    if kind == "agent.useCloud":
        mid = r.machine_uid()
        if mid is None or mid == "":
            out.append(("agent.machineUID", "errorAgentMachineUID"))
    addr = d.get("address")
    if kind in ("agent.useAgentNone", "agent.useLocal"):
        if addr is None or addr == "":
            out.append(("address", "errorServerHost"))
        elif not is_str(addr):
            out.append(AMBIG)
    # boolForKey: a value of another class reads false; whether a real
    # number other than zero reads true is the number's own rule
    use = d.get("ssh.useTunnel")
    if not is_num(use) or not use:
        return out
    if isinstance(use, float):
        return out + [AMBIG, AMBIG, AMBIG]
    # the tunnel: user name, key, port
    user = r.string_for("ssh.tunnelUsername")
    if user is None or user == "":
        out.append(("ssh.tunnelUsername", "Enter SSH username."))
    at = r.string_for("ssh.tunnelAuthType")
    if at == PK:
        key = rm.as_data(d.get("ssh.tunnelPrivateKeyPathContent"))
        if key is None:
            path = d.get("ssh.tunnelPrivateKeyPath")
            if path is None:
                path = d.get("ssh.tunnelPrivateKeyPathSandbox")
            if is_str(path):
                key = read_file(path)
        if key is None:
            out.append(("ssh.tunnelPrivateKeyPathContent", "Import SSH private key."))
    port = d.get("ssh.tunnelPort")
    if port is None or not is_num(port):
        p = 22
    elif isinstance(port, float):
        p = int(port) if abs(port) < 2 ** 62 else AMBIG
    else:
        p = int(port)
    if p is AMBIG:
        out.append(AMBIG)
    elif not 1 <= p <= 65535:
        out.append(("ssh.tunnelPort", "Invalid SSH port specified"))
    return out


# ---------------------------------------------------------------- factory

CLASS_OF = {RDP: "RDPSettings", VNC: "RFBSettings", HVP: "HVPSettings"}


def record_class(t):
    return CLASS_OF.get(t, "RFBServerSettings") if is_str(t) else "RFBServerSettings"


def for_type(t, name, address, new_uid):
    r = rm.Record()
    r.cls = record_class(t) if t is not None else "RFBServerSettings"
    if t is not None:
        r.d["connectionType"] = t
    if name is not None:
        r.d["name"] = name
    r.set_address(address, new_uid)
    r.fill_common_defaults(new_uid)
    return r


def cloud(t, name, mid, new_uid):
    r = for_type(t, name, mid, new_uid)
    r.set(mid, "agent.machineUID", new_uid)
    r.set("agent.useCloud", "agent.useAgentKind", new_uid)
    return r


def from_scan(info, conn, append, new_uid):
    """createFromScannedServer: info {name, host}, conn {type, port, tcp} or
    None. Answers (record, port set or None) or None. The attachment keeps
    its port, so the port is answered beside the record."""
    name = info.get("name") or ""
    host = info.get("host")
    mid = None
    if is_str(host) and host.endswith(rm.CLOUD_SUFFIX):
        mid = host[:-len(rm.CLOUD_SUFFIX)]
    port = None
    if conn is not None:
        t = conn["type"]
        if t in (VNC, RDP, SSH):
            if append and t != SSH:
                name += " (VNC)" if t == VNC else " (RDP)"
            r = for_type(t, name, host, new_uid)
            port = conn["port"]
        elif t == HVP:
            if append:
                name += " (TEVO)"
            if mid is not None:
                r = cloud(t, name, mid, new_uid)
            else:
                r = for_type(t, name, host, new_uid)
                r.set("hvp.protocol.tcp" if conn.get("tcp", True) else "hvp.protocol.udp", "hvp.protocol", new_uid)
            port = conn["port"]
        else:
            return None
    else:
        r = for_type(UNKNOWN, name, host, new_uid)
    if mid is not None:
        r.set("agent.useCloud", "agent.useAgentKind", new_uid)
    return r, port


# ---------------------------------------------------------------- typed accessors

def typed_reads(v):
    """bool, int, double, string, number, data, dictionary reads of a value
    (None when absent)."""
    num = v if is_num(v) else None
    if num is None:
        b, i, f = False, 0, 0.0
    else:
        b = rm.num_bool(num) if not isinstance(num, float) else (AMBIG if num != 0 else False)
        i = rm.num_int32(num)
        f = float(num)
    return {"bool": b, "int": i, "double": f, "string": v if is_str(v) else None,
            "number": num, "data": v if isinstance(v, bytes) else None,
            "dictionary": v if isinstance(v, dict) else None}


# ---------------------------------------------------------------- builder key order

ITEM_KEYS = {
    "sectionHeader": ["type", "value", "sectionLevel", "sectionSubmodel", "sectionIconID"],
    "sectionHint": ["type", "value", "sectionIconID"],
    "label": ["type", "value", "id"],
    "hint": ["type", "value", "id"],
    "form": ["type", "value"],
    "string": ["type", "id", "promptValue", "localizedTitle", "isFirstResponder", "isDisabled"],
    "password": ["type", "id", "promptValue", "localizedTitle", "isFirstResponder"],
    "multiline": ["type", "id", "promptValue", "localizedTitle", "isFirstResponder", "isDisabled"],
    "bool": ["type", "id", "localizedTitle", "isDisabled"],
    "int": ["type", "id", "promptValue", "localizedTitle", "isDisabled"],
    "select": ["type", "id", "values", "friendlyValues", "isDisabled"],
    "privatekey": ["type", "id", "promptValue", "localizedTitle"],
    "submodel": ["type", "id", "localizedTitle", "value", "modelOptions"],
    "button": ["type", "id", "localizedTitle", "isDestructive", "icon", "icon_dark"],
}


def item_ok(item):
    """An item holds only its type's keys, flags only as true."""
    keys = ITEM_KEYS.get(item.get("type"))
    if keys is None or not set(item) <= set(keys):
        return False
    return all(item[f] is True for f in ("isFirstResponder", "isDisabled", "isDestructive") if f in item)
