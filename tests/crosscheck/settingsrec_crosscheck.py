"""The per-computer settings record, shared credentials, RD Gateway and SSH
tunnel settings and server information records against settingsrec_model.py.

Records are built from generated dictionaries, property dictionaries and
writes (every common key, values of every kind, ports at and past the
limits, empty and huge texts, unknown keys); the tool answers the record's
dictionary, flags, key lists, stored data (read back here with plistlib and
loaded again by our code), copy and equality, keychain dictionary, tunnel,
findings, typed reads and field descriptions, which are compared with the
model, value kinds included. Records over an in-memory keychain load and
save their secrets (service item, older account item, unreadable data);
shared credentials, gateway and tunnel settings, server information and
the editor item builders are checked the same way.

Two readings are taken as they are in our code:
- a record made from a dictionary drops values whose kind does not fit a
  key of the record's table (logged), so a stored mistyped value is neither
  kept nor blocks the key's default; the model drops them by each key's
  documented type;
- writing a secret key loads the stored secrets first, so the record
  counts as loaded after it;
- an empty uid gives no keychain service name (checked only for a uid);
- a tunnel port text with digits and other characters may read as 0.
Known deliberate one: endpoints of equal rank keep their order of arrival.
"""
import os
import plistlib
import random
import tempfile

from common import batch, check, finish
import settingsrec_model as m
from settingsrec_model import AMBIG, GUID_RE, PK, PW

rng = random.Random(20261216)
NEWUID = "<NEWUID>"


def new_uid():
    return NEWUID


def dumps(obj):
    return plistlib.dumps(obj, fmt=plistlib.FMT_BINARY, sort_keys=False)


def run(mode, reqs):
    outs = batch(mode, payloads=[dumps(r) for r in reqs])
    check(len(outs) == len(reqs), f"{mode}: the tool answered {len(outs)} of {len(reqs)}")
    res = []
    for o in outs:
        res.append(plistlib.loads(o) if o is not None else None)
    return res + [None] * (len(reqs) - len(res))


def same(ours, model):
    """Strict equality with value kinds; AMBIG in the model matches
    anything."""
    if model is AMBIG:
        return True
    if isinstance(model, bool) or isinstance(ours, bool):
        return type(model) is type(ours) and model == ours
    if isinstance(model, float) or isinstance(ours, float):
        return isinstance(ours, float) and isinstance(model, float) and model == ours
    if isinstance(model, dict):
        return isinstance(ours, dict) and set(ours) == set(model) and all(
            same(ours[k], model[k]) for k in model)
    if isinstance(model, (list, tuple)):
        return isinstance(ours, (list, tuple)) and len(ours) == len(model) and all(
            same(a, b) for a, b in zip(ours, model))
    return type(ours) is type(model) and ours == model


def errors_match(ours, model):
    """Findings; an AMBIG finding may be there or not."""
    ours = [tuple(e) for e in ours]
    def go(i, j):
        if j == len(model):
            return i == len(ours)
        if model[j] is AMBIG:
            return go(i, j + 1) or (i < len(ours) and go(i + 1, j + 1))
        return i < len(ours) and ours[i] == tuple(model[j]) and go(i + 1, j + 1)
    return go(0, 0)


def with_uid(model_dict, ours_dict, key="serverUid"):
    """The model's placeholder uid replaced by ours when ours is a GUID text."""
    d = dict(model_dict)
    if d.get(key) == NEWUID and isinstance(ours_dict, dict) and GUID_RE.match(str(ours_dict.get(key, ""))):
        d[key] = ours_dict[key]
    return d


# ---------------------------------------------------------------- values

HUGE = "h" * 70000
TEXTS = ["", "a", "host.example", "10.0.0.1", "ümlaut €", "\U0001F600", "with space", "1", "0",
         "true", HUGE[:300]]
NUMBERS = [0, 1, -1, 2, 22, 443, 65535, 65536, 70000, -65536, 2 ** 31 - 1, 2 ** 31, -2 ** 31,
           2 ** 32 + 22, 2 ** 40, -2 ** 40, 2 ** 63 - 1, -2 ** 63]
REALS = [0.0, 1.0, 22.0, 22.9, -3.5, 65535.0, 65536.5, 1e10, -0.0, 2.5]


def any_value(depth=0):
    k = rng.randrange(10)
    if k == 0:
        return rng.choice(TEXTS)
    if k == 1:
        return rng.choice([True, False])
    if k == 2:
        return rng.choice(NUMBERS)
    if k == 3:
        return rng.choice(REALS)
    if k == 4:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 9)))
    if k == 5 and depth < 2:
        return [any_value(depth + 1) for _ in range(rng.randrange(0, 4))]
    if k == 6 and depth < 2:
        return {rng.choice(["a", "b", "c", "x.y"]): any_value(depth + 1) for _ in range(rng.randrange(0, 3))}
    if k == 7:
        return HUGE if rng.random() < 0.05 else "t%d" % rng.randrange(100)
    return rng.choice(TEXTS + [True, 0, 5])


CATS = ["c1", "c2", "c3", "C1", ""]
KINDS = {
    "connectionType": ("s", ["connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP",
                             "connectionTypeSSH", "connectionTypeUnknown", "connectionTypeX", ""]),
    "serverUid": ("s", ["0F0E0D0C-0B0A-0908-0706-050403020100", "uid-1", ""]),
    "name": ("s", TEXTS),
    "address": ("s", TEXTS + ["m1.cloud.halvane.com", ".cloud.halvane.com", "x.cloud.halvane.com.cloud.halvane.com",
                              "a.cloud.halvane.comx", "cloud.halvane.com"]),
    "categories": ("as", None),
    "categoryUID": ("s", CATS),
    "notes": ("s", TEXTS),
    "privacy.storeThumbnail": ("b", None),
    "macAddress": ("x", None),
    "hostOS": ("s", ["other", "macosx", "windows", "linux", "beos"]),
    "serverKeyboardLayout": ("s", ["en-US", "de-DE", "xx"]),
    "droid.keyboardType": ("s", ["droid.keyboardType.auto", "droid.keyboardType.software",
                                 "droid.keyboardType.hardware", "droid.keyboardType.softwareAutoCompletion",
                                 "droid.keyboardType.softwareNoAutoCompletion"]),
    "hideLocalCursor": ("b", None),
    "alwaysShowCursor": ("b", None),
    "clipboard.isAutoSyncAvailable": ("b", None),
    "clipboard.canUserRequest": ("b", None),
    "clipboard.canUserSend": ("b", None),
    "clipboard.canSendPromises": ("b", None),
    "agent.useAgentKind": ("s", ["agent.useAgentNone", "agent.useLocal", "agent.useCloud", "agent.x"]),
    "agent.port": ("i", None),
    "cloudGSURL": ("s", TEXTS),
    "cloudConnectToken": ("s", TEXTS),
    "cloudConnectTicket": ("s", TEXTS),
    "commonCredentialUID": ("s", TEXTS),
    "generic.appSpecificSettings": ("d", None),
    "ssh.useTunnel": ("b", None),
    "ssh.tunnelUID": ("s", ["T1", ""]),
    "ssh.tunnelHost": ("s", TEXTS),
    "ssh.tunnelPort": ("i", None),
    "ssh.tunnelUsername": ("s", TEXTS),
    "ssh.tunnelAuthType": ("s", [PW, PK, "ssh.tunnelAuthType.other"]),
    "ssh.tunnelPassword": ("s", TEXTS),
    "ssh.tunnelPublicKeyPassphrase": ("s", TEXTS),
    "ssh.tunnelPrivateKeyPath": ("path", None),
    "ssh.tunnelPrivateKeyPathSandbox": ("path", None),
    "ssh.tunnelPrivateKeyPathContent": ("x", None),
    "ssh.tunnelNeedStoreAuth": ("b", None),
}
# Keys the record keeps with no type of ours to check.
FREE_KEYS = ["kiosk.masterPassword", "kiosk.fitAndLockScreen", "kiosk.iOSShowToolbar", "displayOnInViewer",
             "unknown.key", "", "x"]
PART_CLASS = {"s": str, "as": list, "b": (bool, int, float), "i": (bool, int, float), "x": bytes,
              "d": dict, "path": str}

TMP = tempfile.mkdtemp(prefix="settingsrec")
KEY_FILE = os.path.join(TMP, "id_key")
with open(KEY_FILE, "wb") as f:
    f.write(b"-----BEGIN KEY-----\x00\x01binary\xff")
MISSING_FILE = os.path.join(TMP, "missing")


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def value_for(key, right=None):
    """A value of the key's kind (usually) or of any kind."""
    if key not in KINDS or rng.random() < (0.15 if right is None else (0 if right else 1)):
        return any_value()
    kind, choices = KINDS[key]
    if kind == "s":
        return rng.choice(choices)
    if kind == "as":
        return [rng.choice(CATS) for _ in range(rng.randrange(0, 4))]
    if kind == "b":
        return rng.choice([True, False, True, 0, 1, 2, 0.0, -1])
    if kind == "i":
        return rng.choice(NUMBERS + [22, 22, 2222, 0.0, 22.7, True])
    if kind == "x":
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
    if kind == "d":
        return {"app": any_value()}
    if kind == "path":
        return rng.choice([KEY_FILE, MISSING_FILE])
    return any_value()


def fits(key, v):
    """Whether our record keeps a stored value: the key's documented type."""
    if key not in KINDS:
        return True
    kind = KINDS[key][0]
    if kind == "as":
        return isinstance(v, list) and all(isinstance(x, str) for x in v)
    return isinstance(v, PART_CLASS[kind])


def random_dict(n):
    d = {}
    keys = list(KINDS) + FREE_KEYS
    for _ in range(n):
        k = rng.choice(keys)
        d[k] = value_for(k)
    if rng.random() < 0.5:
        d["connectionType"] = rng.choice(["connectionTypeSSH", "connectionTypeUnknown", "connectionTypeX", 5])
    if rng.random() < 0.4:
        d["ssh.useTunnel"] = True
        for k, p, v in (("ssh.tunnelAuthType", 0.5, PK), ("ssh.tunnelNeedStoreAuth", 0.5, True),
                        ("ssh.tunnelUsername", 0.6, "u"), ("ssh.tunnelPublicKeyPassphrase", 0.4, "pp"),
                        ("ssh.tunnelPassword", 0.3, "pw"),
                        ("ssh.tunnelPrivateKeyPath", 0.3, rng.choice([KEY_FILE, MISSING_FILE])),
                        ("ssh.tunnelPrivateKeyPathSandbox", 0.2, KEY_FILE),
                        ("ssh.tunnelPrivateKeyPathContent", 0.2, b"KEY")):
            if rng.random() < p:
                d[k] = v
    return d


def random_props():
    p = {}
    for k in ["sshTunnelPassword", "sshTunnelHost", "sshTunnelPort", "sshTunnelUsername", "masterPassword"]:
        if rng.random() < 0.4:
            if k == "sshTunnelPort" and rng.random() < 0.7:
                p[k] = rng.choice(["22", "2222", "0", "65536", "abc", "", "99999"])
            else:
                p[k] = rng.choice(TEXTS) if rng.random() < 0.8 else any_value()
    for old, _ in m.KIOSK:
        if rng.random() < 0.2:
            p[old] = rng.choice(["1", "0", "true", "", 1, 0, True, 2, 2.5, b"1", ["1"]])
    if rng.random() < 0.3:
        p["unknownProperty"] = any_value()
    return p


OPS = ["set", "set", "set", "setInt", "setInt64", "setBool", "setAddress", "setTunnelHost", "addCategories"]


def random_ops(n, plain=True):
    ops = []
    keys = list(KINDS) + FREE_KEYS + ["agent.machineUID", "categories"]
    for _ in range(n):
        op = rng.choice(OPS)
        k = rng.choice(keys)
        o = {"op": op, "k": k}
        if op in ("setInt", "setInt64", "setBool") and k == "agent.machineUID":
            o["op"] = "set"
        if o["op"] == "setInt":
            o["v"] = rng.choice([n for n in NUMBERS if -2 ** 31 <= n < 2 ** 31] + [22])
        elif o["op"] == "setInt64":
            o["v"] = rng.choice(NUMBERS + [22])
        elif o["op"] == "setBool":
            o["v"] = rng.choice([True, False])
        elif op in ("setAddress", "setTunnelHost"):
            if rng.random() < 0.85:
                o["v"] = rng.choice(["h1", "h2", "", "m.cloud.halvane.com"])
        elif op == "addCategories":
            if rng.random() < 0.9:
                o["v"] = [rng.choice(CATS) for _ in range(rng.randrange(0, 4))]
        elif k == "agent.machineUID":
            if rng.random() < 0.8:
                o["v"] = rng.choice(["m1", "", "M-2"])
        elif rng.random() < 0.85:
            o["v"] = value_for(k)
        ops.append(o)
    return ops


# ---------------------------------------------------------------- record model run

def model_record(req):
    c = req.get("create")
    if c == "dict":
        D = {k: v for k, v in req["dict"].items()}
        ov = req.get("overrides")
        merged = dict(D)
        if ov:
            merged.update(ov)
        merged = {k: v for k, v in merged.items() if fits(k, v)}
        r = m.create_with_dict(merged, None, req.get("loaded", False), new_uid)
        # The class follows the given dictionary's type, before the overrides.
        r.cls = m.class_for_type(D.get("connectionType"))
    elif c == "cloud":
        r = m.create_cloud(req.get("type"), req.get("name"), req.get("address"), new_uid)
    else:
        r = m.create_for_type(req.get("type"), req.get("name"), req.get("address"), new_uid)
    if "props" in req:
        m.apply_properties(r, req["props"], new_uid)
        if "sshTunnelPassword" in req["props"] and isinstance(req["props"]["sshTunnelPassword"], str):
            r.loaded = True
    for o in req.get("ops", []):
        op, k, v = o["op"], o["k"], o.get("v")
        if op == "set":
            if k in m.SECRET_KEYS:
                r.loaded = True  # ours loads the stored secrets before a secret write
            r.set(v, k, new_uid)
        elif op == "setInt":
            if k in m.SECRET_KEYS:
                r.loaded = True
            r.set(v, k, new_uid)
        elif op == "setInt64":
            if k in m.SECRET_KEYS:
                r.loaded = True
            r.set(int(v), k, new_uid)
        elif op == "setBool":
            if k in m.SECRET_KEYS:
                r.loaded = True
            r.set(bool(v), k, new_uid)
        elif op == "setAddress":
            r.set_address(v, new_uid)
        elif op == "setTunnelHost":
            r.set_tunnel_host(v)
        elif op == "addCategories":
            r.add_categories(v, new_uid)
    return r


def copy_of(r):
    c = m.create_with_dict({k: v for k, v in r.d.items() if fits(k, v)}, None, r.loaded, new_uid)
    return c


def records_equal(a, b):
    # An attachment's own keys are not modelled (a plain record reporting
    # VNC copies as the VNC attachment, which adds its defaults).
    if not (a.plain and b.plain):
        return AMBIG
    res = True
    for x, y in ((a.primary(), b.primary()), (a.secondary(), b.secondary()),
                 (a.keychain_dict(), b.keychain_dict())):
        if any(v is AMBIG for v in list(x.values()) + list(y.values())):
            res = AMBIG
            continue
        e = m.values_equal(x, y)
        if e is False:
            return False
        if e is AMBIG:
            res = AMBIG
    return res


def typed(r, key):
    o = r.get(key)
    n = m.as_num(o)
    out = {"b": False if n is None else m.num_bool(n), "i": 0, "d": 0.0}
    if n is not None:
        i = m.num_int32(n)
        out["i"] = i
        out["d"] = float(n)
    if m.is_str(o):
        out["s"] = o
    if n is not None:
        out["n"] = n
    if isinstance(o, bytes):
        out["x"] = o
    if isinstance(o, dict):
        out["m"] = o
    if o is not None:
        out["o"] = o
    return out


ALL_DESCRIBED = (["address", "ssh.tunnelHost", "ssh.tunnelPort", "agent.port", "hostOS", "ssh.tunnelUsername",
                  "ssh.tunnelPassword", "ssh.tunnelPrivateKeyPathContent", "ssh.tunnelPublicKeyPassphrase",
                  "hideLocalCursor", "alwaysShowCursor", "ssh.useTunnel", "clipboard.isAutoSyncEnabled",
                  "serverKeyboardLayout", "droid.keyboardType", "ssh.tunnelAuthType", "kiosk.masterPassword",
                  "kiosk.magtekMode", "kiosk.lineaBarcodeScanMode", "kiosk.lineaUSBChargeCurrent",
                  "kiosk.magtekProtocolString", "displayOnInViewer", "kHVAppSettingScrollInverted",
                  "kHVAppSettingCursorScale", "kHVAppSettingMouseSensitivity",
                  "kHVAppSettingMouseScrollSensitivity", "agent.useAgentKind", "categoryUID", "categories",
                  "name", "privacy.storeThumbnail", "notes", "macAddress", "unknown", "", "Address",
                  "agent.machineUID", "ssh.tunnelUID"] + m.KIOSK_BOOLS)
APP_KEYS = {"scrollInverted": "kHVAppSettingScrollInverted", "cursorScale": "kHVAppSettingCursorScale",
            "mouseSensitivity": "kHVAppSettingMouseSensitivity",
            "mouseScrollSensitivity": "kHVAppSettingMouseScrollSensitivity"}


def compare_record(req, ours, i):
    tag = f"record {i}"
    if ours is None:
        check(False, f"{tag}: refused")
        return
    r = model_record(req)
    if r.d.get("serverUid") == NEWUID and GUID_RE.match(str(ours["dict"].get("serverUid", ""))):
        r.d["serverUid"] = ours["dict"]["serverUid"]
    plain = r.plain
    check(ours["class"] == r.cls, f"{tag}: class {ours['class']} != {r.cls}")
    if ours["class"] != r.cls:
        return
    common = set(KINDS) | set(FREE_KEYS) | {"kiosk.masterPassword"} | {n for _, n in m.KIOSK}
    if plain:
        md = with_uid(r.d, ours["dict"])
        check(same(ours["dict"], md), f"{tag}: dictionary\n ours  {short(ours['dict'])}\n model {short(md)}")
        check(ours["loaded"] == r.loaded and ours["changed"] == r.changed,
              f"{tag}: flags ours {ours['loaded']},{ours['changed']} model {r.loaded},{r.changed}")
        check(ours["containsSecret"] == r.contains_secret_values(), f"{tag}: containsSecretValues")
        check(ours["primaryKeys"] == r.primary_keys(), f"{tag}: primary keys {ours['primaryKeys']}")
        check(ours["secondaryKeys"] == r.secondary_keys(), f"{tag}: secondary keys {ours['secondaryKeys']}")
    else:
        od = {k: v for k, v in ours["dict"].items() if k in common}
        md = with_uid({k: v for k, v in r.d.items() if k in common}, ours["dict"])
        check(same(od, md), f"{tag}: common keys\n ours  {short(od)}\n model {short(md)}")
        mp, sp = r.primary_keys(), r.secondary_keys()
        check([k for k in ours["primaryKeys"] if k in mp] == mp, f"{tag}: primary keys {ours['primaryKeys']}")
        check([k for k in ours["secondaryKeys"] if k in sp] == sp, f"{tag}: secondary keys")
    # stored form, read with plistlib
    prim = plistlib.loads(ours["primaryData"])
    sec = plistlib.loads(ours["secondaryData"])
    mprim = with_uid(r.primary(), prim)
    msec = r.secondary()
    if plain:
        check(same(prim, mprim), f"{tag}: primary data\n ours  {short(prim)}\n model {short(mprim)}")
        check(same(sec, msec), f"{tag}: secondary data\n ours  {short(sec)}\n model {short(msec)}")
        mper = dict(mprim)
        mper.update(msec)
        check(same(ours["persistent"], mper), f"{tag}: persistent dictionary")
    else:
        check(same({k: v for k, v in prim.items() if k in mprim}, mprim), f"{tag}: primary data (common)")
        check(same({k: v for k, v in sec.items() if k in msec}, msec), f"{tag}: secondary data (common)")
    # reload of the stored form
    if "reload" in ours:
        stored = dict(prim)
        stored.update(sec)
        back = m.create_with_dict({k: v for k, v in stored.items() if fits(k, v)}, None, False, new_uid)
        ob = ours["reload"]
        check(ob["class"] == back.cls, f"{tag}: reload class {ob['class']} != {back.cls}")
        if back.plain and ob["class"] == back.cls:
            check(same(ob["dict"], with_uid(back.d, ob["dict"])),
                  f"{tag}: reloaded\n ours  {short(ob['dict'])}\n model {short(back.d)}")
    else:
        check(False, f"{tag}: stored data did not read back")
    # copy and equality
    c = copy_of(r)
    oc = ours.get("copy")
    check(oc is not None and oc["class"] == c.cls, f"{tag}: copy class")
    if oc is not None and plain and c.plain:
        check(same(oc["dict"], with_uid(c.d, oc["dict"])),
              f"{tag}: copy dictionary\n ours  {short(oc['dict'])}\n model {short(c.d)}")
        check(oc["loaded"] == c.loaded and oc["changed"] == c.changed, f"{tag}: copy flags")
    if oc is not None and plain:
        e = records_equal(r, c)
        check(e is AMBIG or oc["equal"] == e, f"{tag}: copy equality ours {oc['equal']} model {e}")
    # tunnel
    t = r.tunnel(read_file)
    if t is not AMBIG:
        check(("tunnel" in ours) == (t is not None), f"{tag}: tunnel presence ours {'tunnel' in ours}")
        if t is not None and "tunnel" in ours:
            ot = ours["tunnel"]
            uid = ot["dict"].pop("ssh.tunnelUID", None)
            check(uid is not None and GUID_RE.match(uid) is not None, f"{tag}: tunnel uid {uid}")
            check(same(ot["dict"], t), f"{tag}: tunnel\n ours  {short(ot['dict'])}\n model {short(t)}")
            if all(v is not AMBIG for v in t.values()):
                check(ot["contentUID"] == m.ssh_content_uid(t), f"{tag}: tunnel content uid")
            check(errors_match(ot["errors"], m.ssh_validate(t)), f"{tag}: tunnel findings {ot['errors']}")
    # keychain dictionary
    kd = r.keychain_dict()
    ok = ours["keychain"]
    if not plain:
        ok = {k: v for k, v in ok.items() if k in ("sshPassword", "sshPassphrase")}
    check(all(v is AMBIG for v in kd.values()) and set(ok) <= set(kd) or same(ok, kd),
          f"{tag}: keychain dictionary ours {short(ok)} model {short(kd)}")
    # findings
    errs = r.validate(read_file)
    oe = ours["errors"]
    if not plain:
        oe = oe[:len([e for e in errs if e is not AMBIG])] if not any(e is AMBIG for e in errs) else oe
    check(errors_match(oe, errs), f"{tag}: findings ours {oe} model {errs}")
    # typed reads
    for key in req.get("probe", []):
        if not plain and key not in common:
            continue
        mt = typed(r, key)
        ot = ours["probe"].get(key)
        check(ot is not None and same(ot, mt), f"{tag}: typed reads of {key!r}: ours {short(ot)} model {short(mt)}")
    hos = r.host_os()
    check(same(ours.get("hostOS"), hos if m.is_str(hos) else None), f"{tag}: hostOS {ours.get('hostOS')}")
    if plain:
        check(ours["loadedAfter"] == r.loaded, f"{tag}: loaded after reads ours {ours['loadedAfter']} model {r.loaded}")
    # field descriptions
    for key in req.get("describe", []):
        md = m.field_description(key, APP_KEYS)
        od = ours["described"].get(key)
        check(same(od, md) if md is not None else od is None, f"{tag}: description of {key!r}: {od}")
    if "other" in req:
        o = model_record(req["other"])
        e = records_equal(r, o)
        check(ours["equalOther"] == ours["equalOtherBack"], f"{tag}: isEqual not symmetric")
        check(e is AMBIG or ours["equalOther"] == e, f"{tag}: isEqual ours {ours['equalOther']} model {e}")


def short(v):
    s = repr(v)
    return s if len(s) < 600 else s[:600] + "..."


def record_requests():
    reqs = []
    types = ["connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP", "connectionTypeSSH",
             "connectionTypeUnknown", "connectionTypeX", None]
    for i in range(540):
        k = i % 3
        req = {}
        if k == 0:
            req["create"] = "type"
            t = rng.choice(types)
            if t is not None:
                req["type"] = t
            for f in ("name", "address"):
                if rng.random() < 0.7:
                    req[f] = rng.choice(TEXTS + ["m.cloud.halvane.com", HUGE])
        elif k == 1:
            req["create"] = "dict"
            req["dict"] = random_dict(rng.randrange(0, 14))
            if rng.random() < 0.3:
                req["overrides"] = random_dict(rng.randrange(0, 4))
            req["loaded"] = rng.random() < 0.3
        else:
            req["create"] = "cloud"
            req["type"] = rng.choice(types[:-1])
            req["name"] = rng.choice(TEXTS)
            req["address"] = rng.choice(["m1", "", "m.cloud.halvane.com", "abc-def"])
        plain = req.get("type", req.get("dict", {}).get("connectionType")) not in types[:3]
        if rng.random() < 0.4:
            req["props"] = random_props()
        req["ops"] = random_ops(rng.randrange(0, 7 if plain else 3))
        req["probe"] = rng.sample(list(KINDS) + FREE_KEYS + ["agent.machineUID", "categories"], 4)
        req["describe"] = rng.sample(ALL_DESCRIBED, 5)
        if rng.random() < 0.3:
            other = {kk: vv for kk, vv in req.items() if kk not in ("probe", "describe")}
            other = plistlib.loads(dumps(other))
            other.setdefault("ops", [])
            if rng.random() < 0.7:
                other["ops"] = other["ops"] + random_ops(1)
            if other.get("create") == "dict":
                other["dict"].setdefault("serverUid", "FIXED")
                req["dict"].setdefault("serverUid", "FIXED")
                req["other"] = other
        reqs.append(req)
    # edge cases that matter
    reqs.append({"create": "type", "type": "connectionTypeVNC", "probe": ["hostOS"], "describe": ["hostOS"]})
    reqs.append({"create": "type", "type": "connectionTypeSSH",
                 "ops": [{"op": "set", "k": "ssh.useTunnel", "v": True},
                         {"op": "setInt", "k": "ssh.tunnelPort", "v": 0}]})
    for port in (65535, 65536, 1, 0, -1, 2 ** 32 + 22):
        reqs.append({"create": "type", "type": "connectionTypeSSH", "name": "n", "address": "a",
                     "ops": [{"op": "set", "k": "ssh.useTunnel", "v": True},
                             {"op": "set", "k": "ssh.tunnelUsername", "v": "u"},
                             {"op": "setInt64", "k": "ssh.tunnelPort", "v": port}]})
    reqs.append({"create": "type", "type": "connectionTypeSSH", "name": "n", "address": "a",
                 "ops": [{"op": "set", "k": "ssh.useTunnel", "v": True},
                         {"op": "set", "k": "ssh.tunnelAuthType", "v": PK},
                         {"op": "set", "k": "ssh.tunnelPrivateKeyPath", "v": MISSING_FILE}]})
    reqs.append({"create": "type", "type": "connectionTypeSSH", "name": "n", "address": "a",
                 "ops": [{"op": "set", "k": "ssh.useTunnel", "v": True},
                         {"op": "set", "k": "ssh.tunnelUsername", "v": "u"},
                         {"op": "set", "k": "ssh.tunnelAuthType", "v": PK},
                         {"op": "set", "k": "ssh.tunnelPrivateKeyPathSandbox", "v": KEY_FILE}]})
    # The Wake-on-LAN address goes with a change of the host it belongs to.
    for tunnel_uid in (None, "T"):
        for op, old, new in (("setAddress", "h1", "h1"), ("setAddress", "h1", "h2"), ("setAddress", None, "h2"),
                             ("setAddress", "h1", None), ("setTunnelHost", "t1", "t1"),
                             ("setTunnelHost", "t1", "t2"), ("setTunnelHost", None, "t2")):
            d = {"macAddress": b"\x00\x11\x22\x33\x44\x55", "connectionType": "connectionTypeSSH"}
            if tunnel_uid:
                d["ssh.tunnelUID"] = tunnel_uid
            if old is not None:
                d["address" if op == "setAddress" else "ssh.tunnelHost"] = old
            o = {"op": op, "k": ""}
            if new is not None:
                o["v"] = new
            reqs.append({"create": "dict", "dict": d, "ops": [o]})
    # Records differing only in the tunnel password: equal unless the secret is stored.
    for store in (True, False):
        base = {"connectionType": "connectionTypeSSH", "serverUid": "S", "ssh.useTunnel": True,
                "ssh.tunnelNeedStoreAuth": store, "ssh.tunnelAuthType": PW, "ssh.tunnelPassword": "a"}
        other = dict(base, **{"ssh.tunnelPassword": "b"})
        reqs.append({"create": "dict", "dict": base, "other": {"create": "dict", "dict": other}})
    reqs.append({"create": "dict", "dict": {"categoryUID": "C"}, "probe": ["categories"]})
    reqs.append({"create": "dict", "dict": {"categories": ["B"]},
                 "ops": [{"op": "addCategories", "k": "", "v": ["A", "B", "A"]}]})
    reqs.append({"create": "type", "type": "connectionTypeSSH",
                 "props": {"sshTunnelUsername": "u"}})
    reqs.append({"create": "type", "type": "connectionTypeSSH",
                 "props": {"sshTunnelHost": "h", "sshTunnelPort": "2"}})
    reqs.append({"create": "cloud", "type": "connectionTypeHVP", "name": "M", "address": "M"})
    reqs.append({"create": "type", "type": "connectionTypeSSH", "name": "n",
                 "ops": [{"op": "set", "k": "agent.useAgentKind", "v": "agent.useCloud"},
                         {"op": "set", "k": "address", "v": ""}]})
    return reqs


# ---------------------------------------------------------------- companions

def cred_requests():
    reqs = []
    for _ in range(250):
        d = {}
        for k in ("uid", "name", "username", "password", "notes", "other"):
            if rng.random() < 0.6:
                d[k] = rng.choice(TEXTS) if rng.random() < 0.8 else any_value()
        reqs.append({"dict": d})
    return reqs


def compare_cred(req, ours, i):
    tag = f"credential {i}"
    if ours is None:
        check(False, f"{tag}: refused")
        return
    c = m.credential(req["dict"])
    check(errors_match(ours["errors"], c["errors"]), f"{tag}: findings {ours['errors']}")
    check(same(ours["public"], c["public"]), f"{tag}: public dictionary")
    check(same(ours["full"], c["full"]), f"{tag}: full dictionary")
    check(same(ours["items"], c["items"]), f"{tag}: editor items\n ours  {short(ours['items'])}")
    uid = req["dict"].get("uid")
    if isinstance(uid, str) and uid:
        check(ours.get("service") == "Halvane Credentials: " + uid, f"{tag}: service {ours['service']!r}")
    check(ours["equalCopy"] is True, f"{tag}: copy not equal")


RDG_KEYS = ["rdpTsg.UID", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgDomain", "rdp.tsgUsername", "rdp.tsgPassword",
            "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"]


def rdg_value(k):
    if rng.random() < 0.12:
        return any_value()
    if k == "rdp.tsgPort":
        return rng.choice([0, 1, 443, 65535, 65536, -1, 2 ** 32 + 443, 2 ** 40, -2 ** 63])
    if k in ("rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"):
        return rng.choice([True, False, 0, 1, 5])
    return rng.choice(TEXTS)


def rdg_requests():
    reqs = []
    for i in range(300):
        d = {k: rdg_value(k) for k in RDG_KEYS if rng.random() < 0.6}
        if i % 3 == 0:
            names = {k: n for n, k in m.RDG_NEUTRAL}
            reqs.append({"exchange": {names[k]: v for k, v in d.items()}})
        else:
            reqs.append({"dict": d})
    return reqs


def compare_rdg(req, ours, i):
    tag = f"gateway {i}"
    if ours is None:
        check(False, f"{tag}: refused")
        return
    if "exchange" in req:
        d = {}
        for n, k in m.RDG_NEUTRAL:
            if n in req["exchange"]:
                d[k] = req["exchange"][n]
    else:
        d = req["dict"]
    check(same(ours["dict"], d), f"{tag}: dictionary ours {short(ours['dict'])} model {short(d)}")
    g = m.rdg(d)
    check(errors_match(ours["errors"], g["errors"]), f"{tag}: findings {ours['errors']}")
    check(same(ours["items"], g["items"]), f"{tag}: items {short(ours['items'])}")
    check(same(ours["display"], g["display"]), f"{tag}: display {ours['display']!r} model {g['display']!r}")
    check(same(ours["fingerprint"], g["fingerprint"]), f"{tag}: fingerprint")
    check(same(ours["settings"], g["settings"]), f"{tag}: settings dictionary")
    check(same(ours["export"], g["export"]), f"{tag}: export dictionary")
    check(ours["equalImport"] is True, f"{tag}: export then import not equal")
    uid = d.get("rdpTsg.UID")
    if isinstance(uid, str) and uid:
        check(ours.get("service") == "Halvane RD Gateway: " + uid, f"{tag}: service")


SSH_KEYS = ["ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername", "ssh.tunnelAuthType",
            "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPathContent"]


def ssh_value(k):
    if rng.random() < 0.1 and k not in ("ssh.tunnelAuthType",):
        return any_value()
    if k == "ssh.tunnelPort":
        return rng.choice([0, 1, 22, 65535, 65536, -1, 2 ** 32 + 22, 22.0])
    if k == "ssh.tunnelAuthType":
        return rng.choice([PW, PK, PK, "other"])
    if k == "ssh.tunnelPrivateKeyPathContent":
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
    return rng.choice(TEXTS)


def ssh_requests():
    reqs = []
    for i in range(300):
        if i % 3 == 0:
            x = {}
            for n in ("uid", "host", "port", "username", "password", "passphrase"):
                if rng.random() < 0.6:
                    x[n] = rng.choice([0, 22, 65536, 2222]) if n == "port" else rng.choice(TEXTS)
            if rng.random() < 0.7:
                x["auth_type"] = rng.choice(["password", "public_key", "other", "Password"])
            if rng.random() < 0.5:
                x["private_key"] = rng.choice(["QUJD", "", "AAEC/w==", "!!not base64!!", "QUJDRA=="])
            reqs.append({"exchange": x})
        else:
            reqs.append({"dict": {k: ssh_value(k) for k in SSH_KEYS if rng.random() < 0.6}})
    # run together, "ab" + "c" and "a" + "bc" would share an identifier
    reqs.append({"dict": {"ssh.tunnelHost": "ab", "ssh.tunnelUsername": "c"}})
    reqs.append({"dict": {"ssh.tunnelHost": "a", "ssh.tunnelUsername": "bc"}})
    return reqs


def compare_ssh(req, ours, i):
    tag = f"tunnel {i}"
    if ours is None:
        check(False, f"{tag}: refused")
        return
    if "exchange" in req:
        t = {"ssh.tunnelUID": NEWUID, "ssh.tunnelAuthType": PW}
        m.ssh_take_exchange(t, req["exchange"])
        t = with_uid(t, ours["dict"], "ssh.tunnelUID")
    else:
        t = req["dict"]
    check(same(ours["dict"], t), f"{tag}: dictionary ours {short(ours['dict'])} model {short(t)}")
    if any(v is AMBIG for v in t.values()):
        return
    check(errors_match(ours["errors"], m.ssh_validate(t)), f"{tag}: findings {ours['errors']}")
    check(same(ours["items"], m.ssh_items(t)), f"{tag}: items")
    check(same(ours["display"], m.ssh_display(t)), f"{tag}: display {ours['display']!r}")
    check(ours["contentUID"] == m.ssh_content_uid(t), f"{tag}: content uid")
    check(same(ours["public"], m.ssh_public(t)), f"{tag}: public dictionary")
    check(same(ours["exchange"], m.ssh_exchange(t)), f"{tag}: exchange dictionary {short(ours['exchange'])}")
    check(ours["equalCopy"] is True, f"{tag}: copy not equal")
    uid = t.get("ssh.tunnelUID")
    if isinstance(uid, str) and uid:
        check(ours.get("service") == "Halvane SSH Tunnel: " + uid, f"{tag}: service")


CONN_TYPES = ["connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP", "connectionTypeSSH", "connectionTypeX"]


def info_requests():
    reqs = []
    for _ in range(250):
        conns = []
        for _ in range(rng.randrange(0, 7)):
            t = rng.choice(CONN_TYPES)
            port = rng.choice([5900, 5901, 3389, 3390, 22, 2222, 5850, 0])
            conns.append([t, port, rng.choice([True, False])] if t == "connectionTypeHVP" else [t, port])
        req = {"conns": conns, "flags": {k: rng.random() < 0.3 for k in ("available", "cloud", "local")},
               "probe": CONN_TYPES}
        for k, choices in (("name", ["srv", ""]), ("host", ["h.lan", "m.cloud.halvane.com", ".cloud.halvane.com",
                                                            "x.cloud.halvane.comx"]),
                           ("os", ["windows", "macOS"]), ("uid", ["U1"])):
            if rng.random() < 0.7:
                req[k] = rng.choice(choices)
        reqs.append(req)
    return reqs


def compare_info(req, ours, i):
    tag = f"server info {i}"
    if ours is None:
        check(False, f"{tag}: refused")
        return
    s = m.server_info(req)
    oc = [tuple(c[:2]) for c in ours["conns"]]
    ranks = [m.conn_rank(c) for c in oc]
    check(ranks == s["ranks"], f"{tag}: order by rank {oc}")
    check(sorted(oc) == [c[:2] for c in s["conns"]], f"{tag}: endpoints {oc}")
    for c in ours["conns"]:
        src = [x for x in req["conns"] if x[0] == c[0] and x[1] == c[1]]
        if c[0] == "connectionTypeHVP":
            check(any(x[2] == c[2] for x in src), f"{tag}: TCP flag")
        else:
            check(c[2] is True, f"{tag}: TCP flag of a non-HVP endpoint")
    screen = [tuple(c[:2]) for c in ours["screen"]]
    check(screen == [c for c in oc if c[0] in CONN_TYPES[:3]], f"{tag}: screen endpoints {screen}")
    check(ours.get("machineID") == s["machineID"], f"{tag}: machine id {ours.get('machineID')!r}")
    check(ours["available"] == s["available"], f"{tag}: available")
    for t in CONN_TYPES:
        want = next((j for j, c in enumerate(oc) if c[0] == t), 2 ** 63 - 1)
        check(ours["indexes"].get(t) == want, f"{tag}: index of {t}")
    head = "<HVServerInfo: name " + req.get("name", "") + " "
    if "host" in req:
        head += "host " + req["host"] + " "
    if "os" in req:
        head += "os " + req["os"] + " "
    if "uid" in req:
        head += "serveruid: " + req["uid"]
    head += " "
    lines = ["%s on %d" % c for c in oc]
    d = ours["description"]
    check(d in (head + "".join("\n" + l for l in lines) + ":>>>", head + "".join(l + "\n" for l in lines) + ":>>>"),
          f"{tag}: description {d!r}")


def keychain_requests():
    reqs = []
    for i in range(200):
        rec = {"create": "dict", "dict": {"serverUid": "U%d" % i, "connectionType": "connectionTypeSSH"}}
        d = rec["dict"]
        for k in ("ssh.useTunnel", "ssh.tunnelNeedStoreAuth"):
            if rng.random() < 0.8:
                d[k] = rng.choice([True, True, False, 1, 0])
        if rng.random() < 0.8:
            d["ssh.tunnelAuthType"] = rng.choice([PW, PK, "other"])
        for k in ("ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase"):
            if rng.random() < 0.25:
                d[k] = rng.choice(TEXTS)
        if rng.random() < 0.6:
            d["address"] = rng.choice(["h", "", "m.cloud.halvane.com"])
        if rng.random() < 0.2:
            rec["ops"] = [{"op": "set", "k": rng.choice(m.SECRET_KEYS), "v": rng.choice(TEXTS)}]
        req = {"record": rec, "read": rng.random() < 0.7, "save": rng.random() < 0.8}
        item = {}
        for k in ("sshPassword", "sshPassphrase", "other"):
            if rng.random() < 0.6:
                item[k] = rng.choice(TEXTS) if rng.random() < 0.85 else 5
        blob = rng.choice([dumps(item), dumps(item), b"not a property list", dumps([1, 2])])
        where = rng.random()
        if where < 0.5:
            req["service"] = blob
        elif where < 0.8:
            req["legacy"] = blob
        reqs.append(req)
    return reqs


def compare_keychain(req, ours, i):
    tag = f"keychain {i}"
    if ours is None:
        check(False, f"{tag}: refused")
        return
    r = model_record(req["record"])
    blob = req.get("service", req.get("legacy"))
    stored = None
    if blob is not None:
        try:
            stored = plistlib.loads(blob)
        except Exception:
            stored = None
    if req["read"] and not r.loaded:
        r.loaded = True
        if isinstance(stored, dict) and r.bool_for("ssh.useTunnel") and r.is_tunnel_need_store_auth():
            at = r.string_for("ssh.tunnelAuthType")
            for auth, name, key in ((PW, "sshPassword", "ssh.tunnelPassword"),
                                    (PK, "sshPassphrase", "ssh.tunnelPublicKeyPassphrase")):
                if at == auth and isinstance(stored.get(name), str):
                    r.d[key] = stored[name]
                    r.changed = True
    st = ours["state"]
    check(same(st["dict"], r.d), f"{tag}: loaded dictionary\n ours  {short(st['dict'])}\n model {short(r.d)}")
    check(st["loaded"] == r.loaded and st["changed"] == r.changed,
          f"{tag}: flags ours {st['loaded']},{st['changed']} model {r.loaded},{r.changed}")
    item, legacy = req.get("service"), req.get("legacy")
    label = None
    if req["save"] and r.changed:
        kd = r.keychain_dict()
        if kd:
            item = kd
            a = r.d.get("address")
            label = "Halvane Computer: " + a if isinstance(a, str) else None
        else:
            item = legacy = None
    oi = ours.get("item")
    if isinstance(item, dict):
        check(oi is not None and same(plistlib.loads(oi), item), f"{tag}: stored item {oi!r} model {item}")
        attrs = ours.get("attrs", {})
        check(attrs.get("label") == label and "account" not in attrs, f"{tag}: item attributes {attrs}")
    else:
        check(oi == item, f"{tag}: item {oi!r} model {item!r}")
    check(ours.get("legacy") == legacy, f"{tag}: older item {ours.get('legacy')!r}")


BUILDERS = ["SectionHeader", "SectionHint", "Label", "Hint", "Form", "String", "Password", "Multiline", "Bool",
            "Int", "Select", "PrivateKey", "Submodel", "Button"]


def builder_requests():
    reqs = []
    for _ in range(60):
        calls = []
        for _ in range(rng.randrange(1, 12)):
            b = rng.choice(BUILDERS)
            c = {"b": b}
            for name in ("title", "prompt", "icon"):
                if rng.random() < 0.5:
                    c[name] = rng.choice(TEXTS)
            for name in ("first", "disabled", "destructive"):
                if rng.random() < 0.5:
                    c[name] = rng.choice([True, False])
            if b in ("SectionHint", "Label", "Hint"):
                c["text"] = rng.choice(TEXTS)
            if b == "SectionHeader":
                if rng.random() < 0.8:
                    c["level"] = rng.choice([0, 1, 2, -1, 2 ** 40])
                if rng.random() < 0.3:
                    c["submodel"] = rng.choice(["s", {"a": 1}])
            if b == "Form":
                c["form"] = rng.choice(["f", {"form": [1, 2]}, 7])
            if b in ("String", "Password", "Multiline", "Bool", "Int", "Select", "PrivateKey") or rng.random() < 0.5:
                c["key"] = rng.choice(list(KINDS))
            if b == "Select":
                c["values"] = rng.choice([["a", "b"], [1, 2, 3], []])
                if rng.random() < 0.5:
                    c["friendly"] = ["A", "B"]
            if b == "Submodel" and rng.random() < 0.5:
                c["options"] = {"o": True}
            if b == "Button" and rng.random() < 0.5:
                c["dark"] = "dark-icon"
            calls.append(c)
        reqs.append({"calls": calls})
    return reqs


def compare_builders(req, ours, i):
    want = [m.builder_item(c) for c in req["calls"]]
    check(ours is not None and same(ours["items"], want),
          f"builders {i}: ours {short(ours and ours['items'])} model {short(want)}")


def main():
    (suffix,) = run("setrec-suffix", [{}])
    m.CLOUD_SUFFIX = suffix["suffix"] if suffix else ".cloud.halvane.com"
    check(m.CLOUD_SUFFIX.startswith("."), "cloud suffix starts with a dot")
    reqs = record_requests()
    for i, (req, ours) in enumerate(zip(reqs, run("setrec-record", reqs))):
        compare_record(req, ours, i)
    for name, gen, cmp in (("setrec-credential", cred_requests, compare_cred),
                           ("setrec-gateway", rdg_requests, compare_rdg),
                           ("setrec-tunnel", ssh_requests, compare_ssh),
                           ("setrec-serverinfo", info_requests, compare_info),
                           ("setrec-keychain", keychain_requests, compare_keychain),
                           ("setrec-builders", builder_requests, compare_builders)):
        reqs = gen()
        answers = run(name, reqs)
        for i, (req, ours) in enumerate(zip(reqs, answers)):
            cmp(req, ours, i)
        if name == "setrec-tunnel":
            a, b = answers[-2:]
            # The digest runs the fields together, as the identifiers are defined.
            check(a and b and a["contentUID"] == b["contentUID"], "tunnel: ab+c and a+bc differ")
    # a request that is not a property list is refused
    check(run("setrec-record", [{}])[0] is not None, "empty request answered")
    out = batch("setrec-record", payloads=[b"not a plist"])
    check(out == [None], "a malformed request is refused")
    finish()


main()
