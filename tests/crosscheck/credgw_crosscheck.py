"""Cross-checks shared credentials, RD Gateway settings, SSH tunnel settings
and server information records against credgw_model.py: many generated
records, stored dictionaries (hostile ones too), keychain items and
operation sequences, compared field by field with codec_tool credgw.

Where two readings are both sound the model answers each (see VARIANTS) and
a case passes when one of them matches in every field:
- a model without a uid keeps no keychain item (no service name) rather than
  sharing one under the bare prefix;
- an empty secret in the keychain leaves the value alone, as stores give an
  item saved without a secret an empty one.
Content ids are the plain digest of the fields present, run together.
"""
import base64
import itertools
import os
import plistlib
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import credgw_model as M  # noqa: E402

GUID_RE = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")

VARIANTS = [dict(nouid=a, empty=b, noauth=d)
            for a, b, d in itertools.product(("none", "prefix"), ("keep", "store"),
                                             ("none", "password"))]

TEXTS = ["", "a", "u", "host.example.com", "10.0.0.1", "Ünïcødé", "日本語", "emoji 😀",
         "with space", "dom\\user", "x" * 3000, "a@b:c", "%s%n%d", "a\x00b", "a\x00c"]
WRONG = [42, 3.5, True, False, b"\x00\xff", [1, "a"], {"x": 1}]
SECRETS = ["hunter22", "pässwörd", "p@ss w0rd!", "秘密secret", "Tr0ub4dor&3"]


def rtext(r):
    return r.choice(TEXTS)


def rval(r, p_wrong=0.15):
    if r.random() < p_wrong:
        return r.choice(WRONG)
    return rtext(r)


def rguid(r):
    return M.guid_text(bytes(r.randrange(256) for _ in range(16)))


def rport(r):
    return r.choice([22, 443, 3389, 1, 65535, 0, -1, 65536, 2 ** 32 + 443, 2 ** 63 - 1,
                     -(2 ** 63), 443.0, 8443.75, r.randrange(1, 65536), "443", True])


def rbool(r):
    return r.choice([True, False, 0, 1, 2, 0.0, "yes", None])


# ------------------------------------------------------------ digests

def gw_content(g, v):
    return g.fingerprint()


def ssh_content(t, v):
    return t.content_uid(v["noauth"])


# ------------------------------------------------------------ the model side

class VKeychain(M.Keychain):
    """The model's keychain under a variant: an empty secret may read as no
    secret; a service of None is no item."""

    def __init__(self, items, v):
        super().__init__(items)
        self.v = v

    def attributes(self, service):
        return None if service is None else super().attributes(service)

    def data(self, service):
        d = super().data(service)
        if d == b"" and self.v["empty"] == "keep":
            return None
        return d

    def set(self, service, account, data_):
        if service is not None:
            super().set(service, account, data_)

    def remove(self, service):
        if service is not None:
            super().remove(service)


CLASSES = {"cred": (M.Credential, M.CRED_PREFIX), "gw": (M.Gateway, M.RDG_PREFIX),
           "ssh": (M.Tunnel, M.SSH_PREFIX)}


def make(kind, d, kc, v):
    cls, prefix = CLASSES[kind]

    class P(cls):
        def service(self):
            uid = self.uid()
            if not uid and v["nouid"] == "none":
                return None
            return prefix + (uid or "")
    P.__name__ = cls.__name__
    return P(d, kc)


def new_dict(kind, uid):
    if kind == "cred":
        return {"uid": uid}
    if kind == "gw":
        return {"rdpTsg.UID": uid, "rdp.tsgUseSameCredentials": True, "rdp.tsgBypassLocal": True}
    return {"ssh.tunnelUID": uid, "ssh.tunnelAuthType": M.PW}


def model_answer(req, v, new_uid):
    kind = req["kind"]
    items = {}
    for s, it in req.get("items", {}).items():
        items[s] = dict(it)
    kc = VKeychain(items, v)
    d = req["dict"] if "dict" in req else new_dict(kind, new_uid)
    m = make(kind, d, kc, v)
    logs = list(getattr(m, "logs", []))
    for op in req.get("ops", []):
        name, val = op["op"], op.get("v")
        if name == "set":
            if val is None:
                m.d.pop(op["k"], None)
            else:
                m.d[op["k"]] = val
        elif name == "save":
            m.save_secrets()
        elif name == "delete":
            if kind == "ssh":
                m.remove_secrets()
            else:
                m.delete_secrets()
        elif name == "reload":
            m.reload_secrets()
            logs += getattr(m, "logs", [])[len(logs):] if kind == "ssh" else []
        elif name == "values" and kind == "cred":
            m.set_values(val if isinstance(val, dict) else None)
        elif name == "import" and kind != "cred" and isinstance(val, dict):
            if kind == "gw":
                m.import_(val)
            else:
                m.take_exchange(val)
        elif name == "setUid":
            key = {"cred": "uid", "gw": "rdpTsg.UID", "ssh": "ssh.tunnelUID"}[kind]
            if isinstance(val, str):
                m.d[key] = val
            else:
                m.d.pop(key, None)
        elif name == "copy":
            m = make(kind, m.d, kc, v)
            logs += getattr(m, "logs", [])
    out = {"dict": {k: m.d[k] for k in req["keys"] if k in m.d},
           "errors": m.validate(), "items": m.items()}
    out["service"] = m.service()
    out["uid"] = m.uid()
    if kind == "cred":
        out["public"], out["full"] = m.public(), m.full()
    else:
        out["public"] = m.settings_dictionary() if kind == "gw" else m.public()
        out["exchange"] = m.export() if kind == "gw" else m.exchange()
        out["display"] = m.display()
        out["content"] = gw_content(m, v) if kind == "gw" else ssh_content(m, v)
        if kind == "ssh":
            out["port"] = m.port()
            # The exchange form may also copy the stored values as they are.
            raw = dict(out["exchange"])
            for n, k in (("uid", "ssh.tunnelUID"), ("host", "ssh.tunnelHost"),
                         ("port", "ssh.tunnelPort"), ("username", "ssh.tunnelUsername"),
                         ("password", "ssh.tunnelPassword"),
                         ("passphrase", "ssh.tunnelPublicKeyPassphrase")):
                if (n in ("password", "passphrase")) != (n in raw or k in m.d) and n in ("password", "passphrase"):
                    pass
                if n == "password" and raw.get("auth_type") != "password":
                    continue
                if n == "passphrase" and raw.get("auth_type") != "public_key":
                    continue
                if k in m.d:
                    raw[n] = m.d[k]
            out["exchange|alt"] = [raw]
    out["keychain"] = {s: kc.items[s] for s in req["services"] if s in kc.items}
    copy = make(kind, m.d, kc, v)
    out["copyDict"] = {k: copy.d[k] for k in req["keys"] if k in copy.d}
    out["equalCopy"] = copy.d == m.d
    out["logs"] = logs + getattr(copy, "logs", [])
    return out


def norm_item(item):
    """A keychain item for comparison: a property-list secret as its
    dictionary."""
    out = dict(item)
    if isinstance(out.get("data"), dict):
        out["data"] = ("plist", out["data"])
    return out


def compare(ours, want):
    """Names of the fields that differ."""
    bad = []
    for f in ("dict", "errors", "items", "service", "uid", "public", "full", "exchange",
              "display", "content", "port", "copyDict", "equalCopy"):
        if f in want and ours.get(f) != want[f] and ours.get(f) not in want.get(f + "|alt", []):
            bad.append(f)
    kc = {}
    for s, it in ours.get("keychain", {}).items():
        it = dict(it)
        if it.get("data") == b"":
            del it["data"]  # stores give an item without a secret an empty one
        w = want["keychain"].get(s, {})
        if isinstance(w.get("data"), dict) and isinstance(it.get("data"), bytes):
            try:
                it["data"] = plistlib.loads(it["data"])
            except Exception:
                pass
        kc[s] = it
    wkc = {s: {k: v for k, v in it.items() if not (k == "data" and v == b"")}
           for s, it in want["keychain"].items()}
    if kc != wkc:
        bad.append("keychain")
    return bad


# ------------------------------------------------------------ generators

CRED_KEYS = ["uid", "name", "username", "password", "notes"]
GW_KEYS = ["rdpTsg.UID", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgDomain", "rdp.tsgUsername",
           "rdp.tsgPassword", "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"]
SSH_KEYS = ["ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername",
            "ssh.tunnelAuthType", "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase",
            "ssh.tunnelPrivateKeyPathContent"]
KEYS = {"cred": CRED_KEYS, "gw": GW_KEYS, "ssh": SSH_KEYS}
UIDKEY = {"cred": "uid", "gw": "rdpTsg.UID", "ssh": "ssh.tunnelUID"}


def rvalue_for(kind, key, r):
    if key == UIDKEY[kind]:
        return r.choice([rguid(r)] * 6 + ["", "not-a-guid", "Ü", 7])
    if key in ("rdp.tsgPort", "ssh.tunnelPort"):
        return rport(r)
    if key in ("rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"):
        return rbool(r)
    if key == "ssh.tunnelAuthType":
        return r.choice([M.PW, M.PK, M.PK, "", "other", 5])
    if key == "ssh.tunnelPrivateKeyPathContent":
        return r.choice([os.urandom(0) or b"", bytes(r.randrange(256) for _ in range(r.choice([1, 40, 900]))),
                         "not data"])
    if "assword" in key or "assphrase" in key:
        return r.choice(SECRETS + ["", 12])
    return rval(r)


def rdict(kind, r):
    d = {}
    for k in KEYS[kind]:
        if r.random() < 0.75:
            v = rvalue_for(kind, k, r)
            if v is not None:
                d[k] = v
    if r.random() < 0.2:
        d["extra.key"] = rval(r)
    return d


def rsecret_blob(kind, r):
    c = r.randrange(8)
    if c == 0:
        return b""
    if c == 1:
        return b"\xff\xfe\x80bad"
    if kind == "ssh" and c in (2, 3):
        p = {}
        if r.random() < 0.7:
            p["privateKeyPassphrase"] = r.choice(SECRETS)
        if r.random() < 0.7:
            p["privateKey"] = bytes(r.randrange(256) for _ in range(r.randrange(1, 64)))
        if r.random() < 0.1:
            p["privateKey"] = "text"
        return plistlib.dumps(p, fmt=plistlib.FMT_BINARY)
    if kind == "ssh" and c == 4:
        return plistlib.dumps(["a", 1], fmt=plistlib.FMT_BINARY)
    return M.utf8(r.choice(SECRETS))


def ritems(kind, d, r):
    prefix = CLASSES[kind][1]
    uid = d.get(UIDKEY[kind])
    items = {}
    if r.random() < 0.7:
        service = prefix + (uid if isinstance(uid, str) else "")
        it = {}
        if r.random() < 0.8:
            it["account"] = r.choice(["keyuser", "Ünï", "dom\\kc", ""])
        if r.random() < 0.85:
            it["data"] = rsecret_blob(kind, r)
        items[service] = it
    if r.random() < 0.3:
        items[prefix] = {"account": "bare", "data": b"bare-secret"}
    if r.random() < 0.2:
        items[prefix + rguid(r)] = {"account": "other", "data": b"other"}
    return items


def rexchange(kind, r):
    if kind == "gw":
        ex = {}
        for n, k in M.RDG_EXPORT:
            v = rvalue_for("gw", k, r)
            if r.random() < 0.7 and v is not None:
                ex[n] = v
        return ex
    ex = {}
    for n, k in (("uid", "ssh.tunnelUID"), ("host", "ssh.tunnelHost"), ("port", "ssh.tunnelPort"),
                 ("username", "ssh.tunnelUsername")):
        if r.random() < 0.75:
            ex[n] = rvalue_for("ssh", k, r)
    at = r.choice([None, "password", "password", "public_key", "public_key", "other", 5])
    if at is not None:
        ex["auth_type"] = at
    if r.random() < 0.6:
        ex["password"] = r.choice(SECRETS)
    if r.random() < 0.6:
        ex["passphrase"] = r.choice(SECRETS)
    c = r.randrange(6)
    key = bytes(r.randrange(256) for _ in range(r.randrange(1, 80)))
    if c in (0, 1):
        ex["private_key"] = base64.b64encode(key).decode()
    elif c == 2:
        ex["private_key"] = "!!not*base64!!"
    elif c == 3:
        ex["private_key"] = b"raw"
    return ex


def rops(kind, r, allow_uid=True):
    ops = []
    for _ in range(r.randrange(0, 6)):
        c = r.randrange(10)
        if c < 3:
            k = r.choice(KEYS[kind] + ["extra.key"])
            if k == UIDKEY[kind] and not allow_uid:
                continue
            v = None if r.random() < 0.2 else rvalue_for(kind, k, r)
            op = {"op": "set", "k": k}
            if v is not None:
                op["v"] = v
            ops.append(op)
        elif c == 3:
            ops.append({"op": "save"})
        elif c == 4:
            ops.append({"op": "delete"})
        elif c == 5:
            ops.append({"op": "reload"})
        elif c == 6:
            ops.append({"op": "copy"})
        elif c == 7 and allow_uid:
            ops.append({"op": "setUid", "v": rguid(r)})
        elif c == 8 and kind == "cred":
            ops.append({"op": "values", "v": {k: rvalue_for(kind, k, r) for k in r.sample(CRED_KEYS, 2)
                                              if allow_uid or k != "uid"}})
        elif c == 8 and allow_uid:
            ops.append({"op": "import", "v": rexchange(kind, r)})
        elif c == 9:
            ops.append({"op": "save"})
            ops.append({"op": "reload"})
    return ops


def services_for(kind, req):
    prefix = CLASSES[kind][1]
    s = {prefix}
    s.update(req.get("items", {}).keys())
    return s


def finish_services(kind, req, extra_uids):
    prefix = CLASSES[kind][1]
    s = services_for(kind, req)
    for u in extra_uids:
        if isinstance(u, str):
            s.add(prefix + u)
    req["services"] = sorted(s)
    req["keys"] = KEYS[kind] + ["extra.key"]


def uids_in(kind, req):
    out = [req.get("dict", {}).get(UIDKEY[kind])]
    for op in req.get("ops", []):
        if op["op"] in ("setUid",):
            out.append(op.get("v"))
        if op["op"] == "set" and op["k"] == UIDKEY[kind]:
            out.append(op.get("v"))
        if op["op"] in ("import", "values") and isinstance(op.get("v"), dict):
            out.append(op["v"].get("uid"))
    return out


def gen_cases(kind, r, n):
    reqs = []
    for i in range(n):
        req = {"kind": kind}
        if i % 5 == 0:
            # A new model: the uid is the one it made.
            req["ops"] = rops(kind, r, allow_uid=False)
        else:
            req["dict"] = rdict(kind, r)
            req["items"] = ritems(kind, req["dict"], r)
            req["ops"] = rops(kind, r)
        finish_services(kind, req, uids_in(kind, req))
        reqs.append(req)
    return reqs


def secrets_in(req):
    found = set()

    def walk(o):
        if isinstance(o, str):
            if o in SECRETS:
                found.add(o)
        elif isinstance(o, dict):
            for v in o.values():
                walk(v)
        elif isinstance(o, list):
            for v in o:
                walk(v)
        elif isinstance(o, bytes):
            for s in SECRETS:
                if M.utf8(s) in o:
                    found.add(s)
    walk(req)
    return found


def check_new(kind):
    """A new model before any operation holds its defaults and a fresh GUID."""
    a = plistlib.loads(common.batch("credgw", payloads=[plistlib.dumps(
        {"kind": kind, "keys": KEYS[kind], "services": []}, fmt=plistlib.FMT_BINARY)])[0])
    common.check(isinstance(a.get("uid"), str) and GUID_RE.match(a["uid"]) is not None,
                 f"{kind}: new uid {a.get('uid')!r}")
    common.check(a["dict"] == new_dict(kind, a.get("uid")), f"{kind}: new dict {a['dict']!r}")


def check_kind(kind, reqs):
    payloads = [plistlib.dumps(q, fmt=plistlib.FMT_BINARY) for q in reqs]
    answers = common.batch("credgw", payloads=payloads)
    common.check(len(answers) == len(reqs), f"{kind}: {len(answers)} answers for {len(reqs)}")
    for i, (req, raw) in enumerate(zip(reqs, answers)):
        if raw is None:
            common.check(False, f"{kind} case {i}: refused")
            continue
        ours = plistlib.loads(raw)
        new_uid = ours.get("uid") if "dict" not in req else None
        if "dict" not in req:
            new_uid = ours["dict"].get(UIDKEY[kind]) or ours.get("uid")
        best = None
        for v in VARIANTS:
            want = model_answer(req, v, new_uid)
            bad = compare(ours, want)
            if not bad:
                best = None
                break
            if best is None or len(bad) < len(best[0]):
                best = (bad, want, v)
        if best is not None:
            bad, want, v = best
            detail = "; ".join(f"{f}: ours {ours.get(f)!r:.300} model {want.get(f)!r:.300}" for f in bad)
            common.check(False, f"{kind} case {i} {req!r:.600}: {detail}")
            continue
        common.check(True, "")
        # No secret in a log line or a description.
        for s in secrets_in(req):
            common.check(not any(s in line for line in ours.get("log", [])),
                         f"{kind} case {i}: secret {s!r} logged: {ours.get('log')!r:.400}")
        # Nor in a dictionary meant for clear storage.
        pub = ours.get("public", {})
        for k in ("password", "rdp.tsgPassword", "ssh.tunnelPassword",
                  "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPathContent", "rdp.tsgUsername"):
            common.check(k not in pub, f"{kind} case {i}: {k} in public dictionary")


# ------------------------------------------------------------ fixed cases

def fixed_cases():
    """Cases from the description's own examples."""
    out = []
    # A credential whose item has an account but no data keeps its password.
    u = "0A1B2C3D-0000-1111-2222-333344445555"
    out.append({"kind": "cred", "dict": {"uid": u, "name": "n", "password": "keep"},
                "items": {M.CRED_PREFIX + u: {"account": "acct"}}})
    # Reload after delete leaves neither user name nor password.
    out.append({"kind": "cred", "dict": {"uid": u, "name": "n"},
                "items": {M.CRED_PREFIX + u: {"account": "acct", "data": b"pw"}},
                "ops": [{"op": "delete"}, {"op": "reload"}]})
    # Empty name with a password: one error, for "name".
    out.append({"kind": "cred", "dict": {"uid": u, "name": "", "password": "p"}})
    # Gateway ports at the edges; same-credentials off gives eight items.
    for port in (0, 1, 65535, 65536):
        out.append({"kind": "gw", "dict": {"rdpTsg.UID": u, "rdp.tsgHost": "h", "rdp.tsgPort": port,
                                           "rdp.tsgUsername": "u", "rdp.tsgUseSameCredentials": False}})
    # An SSH record of a host and a port; one with nothing.
    out.append({"kind": "ssh", "dict": {"ssh.tunnelUID": u, "ssh.tunnelHost": "h", "ssh.tunnelPort": 2222}})
    out.append({"kind": "ssh", "dict": {"ssh.tunnelUID": u, "ssh.tunnelPort": 0}})
    # An older key item: not a property list, the passphrase as text.
    out.append({"kind": "ssh", "dict": {"ssh.tunnelUID": u, "ssh.tunnelAuthType": M.PK},
                "items": {M.SSH_PREFIX + u: {"account": "a", "data": b"old passphrase"}}})
    # Save without a password writes the account and no data.
    out.append({"kind": "ssh", "dict": {"ssh.tunnelUID": u, "ssh.tunnelUsername": "me"},
                "items": {M.SSH_PREFIX + u: {"account": "x", "data": b"stale"}},
                "ops": [{"op": "set", "k": "ssh.tunnelPassword"}, {"op": "save"}]})
    # The copy re-reads the item: a password held only in memory is replaced.
    out.append({"kind": "ssh", "dict": {"ssh.tunnelUID": u, "ssh.tunnelPassword": "mem"},
                "items": {M.SSH_PREFIX + u: {"data": b"stored"}},
                "ops": [{"op": "set", "k": "ssh.tunnelPassword", "v": "mem2"}, {"op": "copy"}]})
    for q in out:
        finish_services(q["kind"], q, uids_in(q["kind"], q))
    return out


def check_fixed():
    reqs = fixed_cases()
    for kind in ("cred", "gw", "ssh"):
        check_kind(kind, [q for q in reqs if q["kind"] == kind])
    # Description examples, checked outright.
    u = "0A1B2C3D-0000-1111-2222-333344445555"
    ans = lambda q: plistlib.loads(common.batch("credgw", payloads=[plistlib.dumps(
        dict(q, keys=KEYS[q["kind"]], services=[]), fmt=plistlib.FMT_BINARY)])[0])
    a = ans({"kind": "cred", "dict": {"uid": u}})
    common.check(a["service"] == "Halvane Credentials: " + u, f"cred service {a['service']!r}")
    a = ans({"kind": "gw", "dict": {"rdpTsg.UID": u}})
    common.check(a["service"] == "Halvane RD Gateway: " + u, f"gw service {a['service']!r}")
    a = ans({"kind": "gw", "dict": {"rdp.tsgUsername": "u", "rdp.tsgHost": "h", "rdp.tsgPort": 443,
                                    "rdp.tsgUseSameCredentials": True}})
    common.check(a["display"] == "u@h:443", f"gw display {a['display']!r}")
    a = ans({"kind": "gw", "dict": {"rdp.tsgUsername": "u", "rdp.tsgUseSameCredentials": True}})
    common.check(a["display"] == "u@", f"gw display {a['display']!r}")
    a = ans({"kind": "gw"})
    common.check(len(a["items"]) == 5 and a["errors"] == [["rdp.tsgHost", "Enter RD gateway host."]],
                 f"new gateway {a['items']!r} {a['errors']!r}")
    a = ans({"kind": "ssh", "dict": {"ssh.tunnelPort": 2222}})
    common.check(a["display"] == "<empty host>:2222", f"ssh display {a['display']!r}")
    # Content ids ignore the uid and follow the secrets.
    base = {"ssh.tunnelHost": "h", "ssh.tunnelUsername": "u", "ssh.tunnelAuthType": M.PW,
            "ssh.tunnelPassword": "p"}
    c1 = ans({"kind": "ssh", "dict": dict(base, **{"ssh.tunnelUID": "A"})})["content"]
    c2 = ans({"kind": "ssh", "dict": dict(base, **{"ssh.tunnelUID": "B"})})["content"]
    c3 = ans({"kind": "ssh", "dict": dict(base, **{"ssh.tunnelPassword": "q"})})["content"]
    common.check(c1 == c2 and c1 != c3, "ssh content id and uid/password")
    # The fields are run together, so these two tunnels share an identifier.
    c4 = ans({"kind": "ssh", "dict": dict(base, **{"ssh.tunnelHost": "hu", "ssh.tunnelUsername": ""})})
    c5 = ans({"kind": "ssh", "dict": dict(base, **{"ssh.tunnelHost": "h", "ssh.tunnelUsername": "u"})})
    common.check(c4["content"] == c5["content"], "ssh content ids of run-together fields")
    # A NUL inside a text does not end it.
    for kind, key in (("ssh", "ssh.tunnelHost"), ("gw", "rdp.tsgHost")):
        a, b = (ans({"kind": kind, "dict": {key: h}})["content"] for h in ("a\x00b", "a\x00c"))
        common.check(a != b, f"{kind} content id of texts with NUL")


# ------------------------------------------------------------ server info

def check_serverinfo(r):
    rc, out = common.run("setrec-suffix", data=plistlib.dumps({}, fmt=plistlib.FMT_BINARY))
    suffix = plistlib.loads(out)["suffix"] if rc == 0 else None
    common.check(isinstance(suffix, str) and suffix.startswith("."), f"suffix {suffix!r}")
    if not isinstance(suffix, str):
        return
    types = ["connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP", "connectionTypeSSH",
             "connectionTypeOther"]
    reqs, models = [], []
    for i in range(150):
        host = r.choice(["pc.local", "abc" + suffix, suffix, "x" + suffix + ".evil", "日本" + suffix,
                         "", None, suffix[1:]])
        m = M.ServerInfo("n", host, suffix)
        conns = []
        for _ in range(r.randrange(0, 7)):
            t = r.choice(types)
            p = r.choice([5900, 5901, 3389, 3390, 22, 2222, 0, -1, 2 ** 40])
            if t == "connectionTypeHVP":
                tcp = r.random() < 0.5
                conns.append([t, p, tcp])
                m.add(t, p, tcp)
            else:
                conns.append([t, p])
                m.add(t, p)
        flags = {k: r.random() < 0.3 for k in ("available", "cloud", "local")}
        m.available, m.cloud, m.local = flags["available"], flags["cloud"], flags["local"]
        q = {"name": "n", "conns": conns, "flags": flags, "probe": types}
        if host is not None:
            q["host"] = host
        reqs.append(q)
        models.append(m)
    answers = common.batch("setrec-serverinfo",
                           payloads=[plistlib.dumps(q, fmt=plistlib.FMT_BINARY) for q in reqs])
    common.check(len(answers) == len(reqs), "serverinfo answers")
    for i, (m, raw) in enumerate(zip(models, answers)):
        a = plistlib.loads(raw)
        got = [(c[0], c[1]) for c in a["conns"]]
        want = [(c[0], c[1]) for c in m.conns]
        # Order within one rank is the sort's own: compare ranks and contents.
        common.check([M.rank(*c) for c in got] == [M.rank(*c) for c in want]
                     and sorted(got) == sorted(want), f"serverinfo {i} order {got} {want}")
        tcp_ok = all(c[2] is True for c in a["conns"] if c[0] != "connectionTypeHVP")
        common.check(tcp_ok, f"serverinfo {i} TCP flag default {a['conns']}")
        screen = [(c[0], c[1]) for c in a["screen"]]
        common.check(screen == [c for c in got if c[0] != "connectionTypeSSH"
                                and c[0] != "connectionTypeOther"], f"serverinfo {i} screen")
        common.check(a.get("machineID") == m.cloud_id(), f"serverinfo {i} machine id "
                     f"{a.get('machineID')!r} {m.cloud_id()!r}")
        common.check(a["available"] == m.is_available(), f"serverinfo {i} available")
        for t in types:
            idx = next((j for j, c in enumerate(got) if c[0] == t), M.INT64_MAX)
            common.check(a["indexes"][t] in (idx, 2 ** 64 - 1 if idx == M.INT64_MAX else idx),
                         f"serverinfo {i} index {t} {a['indexes'][t]}")
        desc = a["description"]
        common.check(desc.startswith("<HVServerInfo: name n ") and desc.endswith(":>>>")
                     and all(f"{c[0]} on {c[1]}" in desc for c in got),
                     f"serverinfo {i} description {desc!r}")
    # The description's example order.
    m = M.ServerInfo("n", "h", suffix)
    for t, p in (("connectionTypeRDP", 3390), ("connectionTypeVNC", 5900), ("connectionTypeSSH", 22),
                 ("connectionTypeRDP", 3389)):
        m.add(t, p)
    common.check([(c[0], c[1]) for c in m.conns] == [("connectionTypeVNC", 5900), ("connectionTypeRDP", 3389),
                                                     ("connectionTypeRDP", 3390), ("connectionTypeSSH", 22)],
                 "model example order")


def main():
    r = random.Random(0xC4ED6)
    check_fixed()
    for kind in ("cred", "gw", "ssh"):
        check_new(kind)
    for kind, n in (("cred", 260), ("gw", 300), ("ssh", 340)):
        check_kind(kind, gen_cases(kind, r, n))
    check_serverinfo(r)
    common.finish()


main()
