"""What a settings editor and the record factory see of a settings record,
against settingsed_model.py: the field descriptions of every key a record
names (and of keys none names) for each connection type, whether the
descriptions keep their format and are new immutable dictionaries, that a
record gives no editor item list, the findings of validation (names,
addresses and agent kinds, tunnel user names, key files and ports at and
past their limits, values of the wrong kind) with their model and class,
the class and casts of the records the factory makes for each connection
type name, cloud records, records from scan results, and the kinds of the
numbers the typed writes store.

Two readings are taken as they are in our code:
- a scanned HVP computer reached through the cloud may or may not get the
  connection's port (the port step may belong to the direct branch only);
- a scan result without a name may give an empty name or none.
"""
import os
import plistlib
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import batch, check, finish, run as tool_run  # noqa: E402
import settingsrec_model as rm  # noqa: E402
import settingsed_model as m  # noqa: E402
from settingsrec_model import AMBIG, PK, PW  # noqa: E402

rng = random.Random(20261217)
NEWUID = "<NEWUID>"
APP = {"scroll": "kHVAppSettingScrollInverted", "cursor": "kHVAppSettingCursorScale",
       "mouse": "kHVAppSettingMouseSensitivity", "wheel": "kHVAppSettingMouseScrollSensitivity"}
COMMON_DESCRIBED = sorted(m.descriptions(APP))
UNDESCRIBED = ["", "nonexistent", "Address", "address ", "kiosk.", "ssh.", "notes", "macAddress",
               "connectionType", "serverUid", "agent.machineUID", "ssh.tunnelUID", "cloudGSURL",
               "kHVAppSettingMouseSensitivityX", "hostos", "\u00fcml"]
TYPES = [m.VNC, m.RDP, m.HVP, m.SSH, m.UNKNOWN, "connectionTypeX", "", None]
ATTACHMENTS = ("RDPSettings", "RFBSettings", "HVPSettings")
# Kinds of field the attachments add for their own keys.
ATTACHMENT_TYPES = ("multiselect", "folderpath", "sandboxFolderBookmark")
TMP = tempfile.mkdtemp(prefix="settingsed")
KEY_FILE = os.path.join(TMP, "id_key")
with open(KEY_FILE, "wb") as f:
    f.write(b"-----BEGIN KEY-----\nabc\n-----END KEY-----\n")
MISSING_FILE = os.path.join(TMP, "missing")


def new_uid():
    return NEWUID


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def dumps(obj):
    return plistlib.dumps(obj, fmt=plistlib.FMT_BINARY, sort_keys=False)


def run(reqs):
    outs = batch("setedit-record", payloads=[dumps(r) for r in reqs])
    check(len(outs) == len(reqs), f"the tool answered {len(outs)} of {len(reqs)}")
    res = [plistlib.loads(o) if o is not None else None for o in outs]
    return res + [None] * (len(reqs) - len(res))


def same(ours, model):
    """Equality with value kinds (bool, int and real kept apart)."""
    if model is AMBIG:
        return True
    if isinstance(model, bool) or isinstance(ours, bool):
        return type(model) is type(ours) and model == ours
    if isinstance(model, float) or isinstance(ours, float):
        return isinstance(ours, float) and isinstance(model, float) and model == ours
    if isinstance(model, dict):
        return isinstance(ours, dict) and set(ours) == set(model) and all(same(ours[k], model[k]) for k in model)
    if isinstance(model, (list, tuple)):
        return isinstance(ours, (list, tuple)) and len(ours) == len(model) and all(
            same(a, b) for a, b in zip(ours, model))
    return type(ours) is type(model) and ours == model


def errors_match(ours, model, prefix=False):
    """Findings in order; an AMBIG finding may be there or not; with prefix
    the attachment may add findings after the common ones."""
    def go(i, j):
        if j == len(model):
            return prefix or i == len(ours)
        if model[j] is AMBIG:
            return go(i, j + 1) or (i < len(ours) and go(i + 1, j + 1))
        return i < len(ours) and ours[i] == tuple(model[j]) and go(i + 1, j + 1)
    return go(0, 0)


def short(v):
    s = repr(v)
    return s if len(s) < 500 else s[:500] + "..."


# ---------------------------------------------------------------- the model's record

def model_record(req):
    c = req.get("create")
    if c == "dict":
        D = req["dict"]
        # Ours drops a stored value whose kind does not fit its key (logged).
        kept = {k: v for k, v in D.items() if k != "connectionType" or isinstance(v, str)}
        r = rm.create_with_dict(kept, None, False, new_uid)
        r.cls = m.record_class(D.get("connectionType"))
        return r, None
    if c == "cloud":
        return m.cloud(req.get("type"), req.get("name"), req.get("address"), new_uid), None
    if c == "scan":
        return m.from_scan(req["info"], req.get("conn"), req.get("append", False), new_uid) or (None, None)
    return m.for_type(req.get("type"), req.get("name"), req.get("address"), new_uid), None


def apply_ops(r, ops):
    for o in ops:
        v = o.get("v")
        if o["op"] == "setInt":
            v = ((int(v) + 2 ** 31) % 2 ** 32) - 2 ** 31
        elif o["op"] == "setBool":
            v = bool(v)
        r.set(v, o["k"], new_uid)


COMMON_KEYS = {"connectionType", "serverUid", "name", "address", "categories", "categoryUID", "notes",
               "privacy.storeThumbnail", "macAddress", "hostOS", "serverKeyboardLayout", "droid.keyboardType",
               "hideLocalCursor", "alwaysShowCursor", "agent.useAgentKind", "agent.port", "commonCredentialUID",
               "ssh.useTunnel", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername", "ssh.tunnelAuthType",
               "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPath",
               "ssh.tunnelPrivateKeyPathSandbox", "ssh.tunnelPrivateKeyPathContent", "hvp.protocol"}


def dict_matches(ours, model, plain):
    """The record's dictionary: all of it for a plain record; for an
    attachment the keys the model knows (its own defaults may add more)."""
    if not isinstance(ours, dict):
        return False
    d = dict(model)
    if d.get("serverUid") == NEWUID:
        if not rm.GUID_RE.match(str(ours.get("serverUid", ""))):
            return False
        d["serverUid"] = ours["serverUid"]
    if plain:
        return same(ours, d)
    extra = [k for k in ours if k not in d and k in COMMON_KEYS]
    return not extra and all(k in ours and same(ours[k], v) for k, v in d.items())


def compare(req, ours, i, tag):
    tag = f"{tag} {i}"
    r, port = model_record(req)
    if r is None:
        check(ours is not None and ours.get("null") is True, f"{tag}: no record wanted, ours {short(ours)}")
        return
    if ours is None or ours.get("null"):
        check(False, f"{tag}: no record")
        return
    apply_ops(r, req.get("ops", []))
    plain = r.cls == "RFBServerSettings"
    check(ours["class"] == r.cls, f"{tag}: class ours {ours['class']} model {r.cls}")
    casts = ours["casts"]
    want = {"RFBServerSettings": True, "HVCommonSettings": True, "HVSettingsModel": True,
            "HVSettingsModelBuilder": True}
    for a in ATTACHMENTS:
        want[a] = a == r.cls
    check(casts == want, f"{tag}: casts {casts}")
    # the dictionary (the scanned port is an attachment key, checked below)
    model_dict = dict(r.d)
    if req.get("create") == "scan" and req["info"].get("name") is None:
        if model_dict.get("name") == "" and "name" not in ours["dict"]:
            model_dict.pop("name")
    check(dict_matches(ours["dict"], model_dict, plain),
          f"{tag}: dictionary\n ours  {short(ours['dict'])}\n model {short(model_dict)}")
    if req.get("create") == "scan":
        check(ours.get("scanKept") is True, f"{tag}: the scan result is not kept")
        if port is not None and not plain:
            hvp_cloud = req["conn"]["type"] == m.HVP and r.d.get("agent.useAgentKind") == "agent.useCloud"
            if hvp_cloud:
                check(ours["port"] in (port, req.get("freshPort")), f"{tag}: port {ours['port']}")
            else:
                check(ours["port"] == port, f"{tag}: port ours {ours['port']} model {port}")
    check(ours["itemsNull"] is True, f"{tag}: a record gives editor items")
    # findings
    check(ours["errorsNull"] is False, f"{tag}: validate answered null")
    errs = ours.get("errors", [])
    check(all(e.get("class") == "HVSettingsModelValidateError" and e.get("ownModel") is True for e in errs),
          f"{tag}: findings' class or model {short(errs)}")
    pairs = [(e.get("key"), e.get("message")) for e in errs]
    want_errs = m.validate(r, read_file)
    check(errors_match(pairs, want_errs, prefix=not plain),
          f"{tag}: findings\n ours  {pairs}\n model {want_errs}")
    # descriptions
    described = ours["described"]
    for key in req.get("describe", []):
        want = m.describe(key, APP)
        od = described.get(key)
        if want is None and not plain:
            # an attachment may describe its own keys
            check(od is None or m.description_ok(od, ATTACHMENT_TYPES), f"{tag}: description of {key!r} {short(od)}")
        elif want is None:
            check(od is None, f"{tag}: a description of {key!r}: {short(od)}")
        else:
            check(same(od, want), f"{tag}: description of {key!r}\n ours  {short(od)}\n model {want}")
    for key, od in described.items():
        check(m.description_ok(od, () if plain else ATTACHMENT_TYPES), f"{tag}: description of {key!r} breaks the format: {short(od)}")
        if plain:
            check(same(od, m.describe(key, APP)), f"{tag}: description of listed key {key!r}: {short(od)}")
    check(all(v is True for v in ours["fresh"].values()),
          f"{tag}: descriptions not new immutable dictionaries: {ours['fresh']}")
    # kinds of the numbers typed writes store
    for o in req.get("ops", []):
        k = ours["kinds"].get(o["k"])
        if o["op"] == "setBool":
            check(k == {"kind": 0, "shared": True}, f"{tag}: setBool stored {k}")
        elif o["op"] == "setInt" and k is not None:
            check(k["kind"] == 1, f"{tag}: setInt stored kind {k}")
        elif o["op"] == "setInt64" and k is not None:
            fits = -2 ** 31 <= o["v"] < 2 ** 31
            check(k["kind"] in ((1, 2) if fits else (2,)), f"{tag}: setInt64 of {o['v']} stored kind {k}")


# ---------------------------------------------------------------- requests

NAMES = [None, "", "a", "Büro €", "x" * 300]
ADDRS = [None, "", "10.0.0.1", "host.example", "M1", "m.cloud.halvane.com"]
KINDS = [None, "agent.useAgentNone", "agent.useLocal", "agent.useCloud", "agent.useOther", "", 3, True]


def factory_requests():
    reqs = []
    for t in TYPES:
        for name in (None, "n"):
            for addr in (None, "", "h"):
                reqs.append({"create": "type", **({"type": t} if t is not None else {}),
                             **({"name": name} if name is not None else {}),
                             **({"address": addr} if addr is not None else {}),
                             "describe": COMMON_DESCRIBED + UNDESCRIBED})
        if t is not None:
            for mid in ("M", "", "a.b", "x" * 200):
                reqs.append({"create": "cloud", "type": t, "name": mid or "n", "address": mid})
    for ct in [m.VNC, m.RDP, m.HVP, m.SSH, m.UNKNOWN, "connectionTypeX", "", 7, True, b"\x01", None]:
        d = {"name": "n", "address": "a"}
        if ct is not None:
            d["connectionType"] = ct
        reqs.append({"create": "dict", "dict": d, "describe": rng.sample(COMMON_DESCRIBED, 6)})
    return reqs


def tunnel_ops():
    ops = [{"op": "set", "k": "ssh.useTunnel", "v": rng.choice([True, False, 1, 0, 2, 0.5, "1"])}]
    if rng.random() < 0.7:
        ops.append({"op": "set", "k": "ssh.tunnelUsername", "v": rng.choice(["u", "", 5, b"u"])})
    r = rng.random()
    if r < 0.5:
        port = rng.choice([0, 1, 2, 22, 65534, 65535, 65536, -1, 70000, 2 ** 31 - 1, -2 ** 31, 2 ** 32 + 22,
                           2 ** 40])
        op = rng.choice(["set", "setInt64"] + (["setInt"] if -2 ** 31 <= port < 2 ** 31 else []))
        ops.append({"op": op, "k": "ssh.tunnelPort", "v": port})
    elif r < 0.65:
        ops.append({"op": "set", "k": "ssh.tunnelPort", "v": rng.choice([22.0, 0.5, 65535.9, 65536.0, "22", "0"])})
    if rng.random() < 0.6:
        ops.append({"op": "set", "k": "ssh.tunnelAuthType", "v": rng.choice([PK, PK, PW, "other", 1])})
        if rng.random() < 0.5:
            ops.append({"op": "set", "k": "ssh.tunnelPrivateKeyPathContent",
                        "v": rng.choice([b"KEY", b"", "KEY"])})
        if rng.random() < 0.5:
            ops.append({"op": "set", "k": rng.choice(["ssh.tunnelPrivateKeyPath", "ssh.tunnelPrivateKeyPathSandbox"]),
                        "v": rng.choice([KEY_FILE, MISSING_FILE, ""])})
    if rng.random() < 0.3:
        ops.append({"op": "set", "k": "ssh.tunnelHost", "v": rng.choice(["t", ""])})
    return ops


def validation_requests():
    reqs = []
    for i in range(700):
        t = rng.choice(TYPES[:5])
        req = {"create": "type", "type": t}
        name, addr = rng.choice(NAMES), rng.choice(ADDRS)
        if name is not None:
            req["name"] = name
        if addr is not None:
            req["address"] = addr
        ops = []
        for _ in range(rng.randrange(0, 3)):
            k = rng.choice(["name", "address", "agent.useAgentKind", "agent.machineUID"])
            v = rng.choice({"name": NAMES + [4], "address": ADDRS + [b"x", 5],
                            "agent.useAgentKind": KINDS, "agent.machineUID": ["M", "", None]}[k])
            ops.append({"op": "set", "k": k, **({"v": v} if v is not None else {})})
        if rng.random() < 0.6:
            ops += tunnel_ops()
        for _ in range(rng.randrange(0, 2)):
            k = rng.choice(["agent.port", "kHVAppSettingCursorScale", "x.flag"])
            op = rng.choice(["setInt", "setInt64", "setBool"])
            v = rng.choice([0, 1, 7, -5, 2 ** 31 - 1, -2 ** 31] + ([2 ** 33, -2 ** 40] if op != "setInt" else []))
            ops.append({"op": op, "k": k, "v": v})
        req["ops"] = ops
        req["describe"] = rng.sample(COMMON_DESCRIBED, 3) + rng.sample(UNDESCRIBED, 2)
        reqs.append(req)
    # edge cases: findings in order, boundaries of the tunnel port
    reqs.append({"create": "type", "type": m.VNC})
    reqs.append({"create": "cloud", "type": m.HVP, "name": "n", "address": ""})
    for port in (0, 1, 65535, 65536):
        reqs.append({"create": "type", "type": m.SSH, "ops": [
            {"op": "set", "k": "ssh.useTunnel", "v": True}, {"op": "setInt", "k": "ssh.tunnelPort", "v": port}]})
    reqs.append({"create": "type", "type": m.SSH, "name": "n", "address": "a", "ops": [
        {"op": "set", "k": "ssh.useTunnel", "v": True}, {"op": "set", "k": "ssh.tunnelUsername", "v": "u"},
        {"op": "set", "k": "ssh.tunnelAuthType", "v": PK},
        {"op": "set", "k": "ssh.tunnelPrivateKeyPath", "v": MISSING_FILE},
        {"op": "set", "k": "ssh.tunnelPrivateKeyPathSandbox", "v": KEY_FILE}]})
    return reqs


def scan_requests():
    reqs = []
    suffix = rm.CLOUD_SUFFIX
    hosts = [None, "h.example", "10.0.0.2", "M7" + suffix, suffix, "x" + suffix + "y"]
    ctypes = [m.VNC, m.RDP, m.HVP, m.SSH, m.UNKNOWN, "connectionTypeX", ""]
    for host in hosts:
        for name in (None, "", "Box"):
            for append in (False, True):
                info = {}
                if host is not None:
                    info["host"] = host
                if name is not None:
                    info["name"] = name
                reqs.append({"create": "scan", "info": info, "append": append})
                for ct in ctypes:
                    for tcp in ((True, False, None) if ct == m.HVP else (None,)):
                        conn = {"type": ct, "port": rng.choice([1, 22, 443, 5900, 3389, 5500, 65535])}
                        if tcp is not None:
                            conn["tcp"] = tcp
                        reqs.append({"create": "scan", "info": info, "conn": conn, "append": append,
                                     "describe": rng.sample(COMMON_DESCRIBED, 2)})
    return reqs


def main():
    (sfx,) = [plistlib.loads(o) for o in batch("setrec-suffix", payloads=[dumps({})])] or [None]
    rm.CLOUD_SUFFIX = sfx["suffix"] if sfx else ".cloud.halvane.com"
    # the port a fresh record of each attachment answers
    fresh = run([{"create": "type", "type": t} for t in (m.VNC, m.RDP, m.HVP)])
    fresh_port = {t: (a or {}).get("port") for t, a in zip((m.VNC, m.RDP, m.HVP), fresh)}
    for tag, gen in (("factory", factory_requests), ("validation", validation_requests), ("scan", scan_requests)):
        reqs = gen()
        for req in reqs:
            if req.get("create") == "scan" and fresh_port.get(req.get("conn", {}).get("type")) is not None:
                req["freshPort"] = fresh_port[req["conn"]["type"]]
        for i, (req, ours) in enumerate(zip(reqs, run(reqs))):
            compare(req, ours, i, tag)
    # a request that is not a property list is refused
    check(batch("setedit-record", payloads=[b"not a plist"]) == [None], "a malformed request is refused")
    rc, _ = tool_run("setedit-nothing", data=dumps({}))
    check(rc != 0, "an unknown mode is refused")
    finish()


if __name__ == "__main__":
    main()
