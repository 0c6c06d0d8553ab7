"""The settings store, the keychain and the cloud keychain against
appstore_model.py: typed reads, the settings file (ours read by plistlib,
plistlib's and damaged ones read by us, two writers on one file), change
reports, generated keychain operation sequences with their result codes
(in memory and over the file store, whose files must hold no secret in the
clear), and two computers sharing a cloud: the info record and item files
we write are opened by the model, files the model writes are read by us."""
import datetime
import os
import plistlib
import random
import shutil
import subprocess
import tempfile

import appstore_model as M
from common import TOOL, check, finish

PLIST = "com.halvane.WendrowClient.plist"
rng = random.Random(102)
WORK = tempfile.mkdtemp(prefix="appstore-")


def program(mode, ops):
    p = subprocess.run([TOOL, mode], input=plistlib.dumps(ops), capture_output=True, timeout=60)
    if p.returncode != 0:
        check(False, f"{mode}: tool failed rc={p.returncode} {p.stderr[-400:]!r}")
        return None
    out = plistlib.loads(p.stdout)
    check(len(out) == len(ops), f"{mode}: one answer per operation")
    return out


class Runner:
    """Runs the scenarios of one mode as a single program (the tool starts
    once) and hands each its own slice of the answers."""

    def __init__(self, mode):
        self.mode, self.parts = mode, []

    def add(self, ops, verify):
        self.parts.append((ops, verify))

    def run(self):
        out = program(self.mode, [op for ops, _ in self.parts for op in ops])
        pos = 0
        for ops, verify in self.parts if out is not None else []:
            verify(out[pos:pos + len(ops)])
            pos += len(ops)


def folder():
    return tempfile.mkdtemp(dir=WORK)


# --- settings -----------------------------------------------------------------
KEYS = ["a", "b", "k\u00e9y", "Z", "long key with spaces", ""]


def rand_object():
    kind = rng.randrange(7)
    if kind == 0:
        return "".join(rng.choice("ab <&>\u00e9\u4e2d") for _ in range(rng.randint(0, 6)))
    if kind == 1:
        return bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 12)))
    if kind == 2:
        return rng.choice([0, 1, -1, 7, 2**31, -2**31 - 1, 2**40 + 3, 2**63 - 1, -2**63])
    if kind == 3:
        return rng.choice([0.0, -2.5, 1.75, 1e10, 3.0])
    if kind == 4:
        return rng.choice([True, False])
    if kind == 5:
        return [rng.randint(0, 9), "x", {"in": b"\x01"}]
    return {"n": rng.randint(-5, 5), "s": "t"}


def model_of_plain(v):
    """The model's (kind, value) of a property-list value read by us."""
    if isinstance(v, bool):
        return (0, v)
    if isinstance(v, int):
        return (1 if -2**31 <= v < 2**31 else 2, v)
    if isinstance(v, float):
        return (4, v)
    if isinstance(v, str):
        return ("s", v)
    return ("o", v)


def expect_get(model_value, got, what, exact_kind):
    b, i, ll, d, s = M.Settings({"k": model_value} if model_value else {}).typed("k")
    if model_value and model_value[0] in (3, 4):
        # A double beyond the integer range has no defined integer reading.
        if abs(model_value[1]) >= 2**31:
            i = got.get("int")
        if abs(model_value[1]) >= 2**63:
            ll = got.get("longLong")
    ok = (got.get("has") == (model_value is not None) and got.get("bool") == b
          and got.get("int") == i and got.get("longLong") == ll and got.get("double") == d
          and got.get("string") == s)
    if model_value is not None:
        ok = ok and got.get("object") == model_value[1]
        if isinstance(model_value[0], int):
            kind = got.get("kind")
            ok = ok and (kind == model_value[0] if exact_kind
                         else kind in ((1, 2, 5, 6) if model_value[0] in (1, 2, 5, 6) else (model_value[0],)))
        else:
            ok = ok and "kind" not in got
    check(ok, f"{what}: model {model_value} ours {got}")


def settings_sequences():
    runner = Runner("appstore-settings")
    for seed in range(6):
        d = folder()
        path = os.path.join(d, PLIST)
        model = M.Settings()
        ops, expect = [{"op": "open", "s": 1, "kind": "apple", "folder": d}], [None]
        for _ in range(60):
            key = rng.choice(KEYS)
            r = rng.random()
            if r < 0.35:
                t = rng.choice(["bool", "int", "integer", "double"])
                if t == "bool":
                    v = rng.choice([True, False])
                    mv = (0, v)
                elif t == "int":
                    v = rng.randint(-2**31, 2**31 - 1)
                    mv = (1, v)
                elif t == "integer":
                    v = rng.choice([rng.randint(-2**63, 2**63 - 1), 2**32 + 9, -7, 3])
                    mv = (1 if -2**31 <= v < 2**31 else 2, v)
                else:
                    v = rng.choice([0.0, 1.5, -2.75, 1e300, 123456.0, -0.5])
                    mv = (4, v)
                ops.append({"op": "set", "s": 1, "key": key, "type": t, "value": v})
                model.set(key, mv)
            elif r < 0.55:
                v = rand_object()
                t = rng.choice(["object", "orRemove"])
                ops.append({"op": "set", "s": 1, "key": key, "type": t, "value": v})
                model.set(key, model_of_plain(v))
            elif r < 0.65:
                ops.append({"op": "set", "s": 1, "key": key, "type": rng.choice(["object", "orRemove"])})
                model.set(key, None)
            elif r < 0.75:
                ops.append({"op": "remove", "s": 1, "key": key})
                model.set(key, None)
            else:
                ops.append({"op": "get", "s": 1, "key": key})
                expect.append(None)
                expect[-1] = (key, model.values.get(key))
                continue
            expect.append(None)
        ops.append({"op": "sync", "s": 1})
        ops.append({"op": "readFile", "path": path})
        ops.append({"op": "mode", "path": path})
        # A new store of either kind reads back what was written.
        for kind in ("apple", "local"):
            ops.append({"op": "open", "s": 2, "kind": kind, "folder": d})
            for key in KEYS:
                ops.append({"op": "get", "s": 2, "key": key})
        runner.add(ops, lambda out, seed=seed, expect=expect, model=model: seq_verify(out, seed, expect, model))
    runner.run()


def seq_verify(out, seed, expect, model):
    if True:
        for i, e in enumerate(expect):
            if e is not None:
                expect_get(e[1], out[i], f"settings seq {seed} get {e[0]!r}", True)
        n = len(expect)
        check(out[n] == 0, f"settings seq {seed}: synchronize gives 0, got {out[n]}")
        try:
            written = plistlib.loads(out[n + 1])
        except Exception as ex:  # noqa: BLE001
            check(False, f"settings seq {seed}: file not a property list: {ex}")
            return
        want = {k: v[1] for k, v in model.values.items()}
        check(written == want, f"settings seq {seed}: file {written} model {want}")
        check(out[n + 1].startswith(b"<?xml"), f"settings seq {seed}: file is XML")
        check(out[n + 2] == 0o600, f"settings seq {seed}: file mode {oct(out[n + 2])}")
        pos = n + 3
        for kind in ("apple", "local"):
            pos += 1
            for key in KEYS:
                mv = model.values.get(key)
                if mv is not None and isinstance(mv[0], int) and mv[0] != 0:
                    mv = (mv[0], mv[1])
                expect_get(mv, out[pos], f"settings seq {seed} reread ({kind}) {key!r}", False)
                pos += 1


def settings_files():
    """Files written by plistlib, damaged files, and two writers."""
    good = {"s": "text", "n": 42, "big": 2**40, "neg": -3, "f": 2.5, "t": True, "f0": False,
            "d": b"\x00\xff", "arr": [1, "two"], "dict": {"x": 1},
            "when": datetime.datetime(2020, 5, 6, 7, 8, 9)}
    runner = Runner("appstore-settings")
    for fmt_name, blob, readable in [
        ("xml", plistlib.dumps(good, fmt=plistlib.FMT_XML), True),
        ("binary", plistlib.dumps(good, fmt=plistlib.FMT_BINARY), None),
    ]:
        d = folder()
        ops = [{"op": "writeFile", "path": os.path.join(d, PLIST), "data": blob},
               {"op": "open", "s": 1, "kind": "apple", "folder": d}]
        ops += [{"op": "get", "s": 1, "key": k} for k in good]

        def verify(out, fmt_name=fmt_name, readable=readable):
            got = out[2:]
            if readable is None and not any(g.get("has") for g in got):
                return  # a binary list in place of the XML one: read as damaged is fine
            for k, g in zip(good, got):
                expect_get(model_of_plain(good[k]), g, f"{fmt_name} file key {k}", False)
        runner.add(ops, verify)

    xml = plistlib.dumps({"keep": 1, "other": "x"}, fmt=plistlib.FMT_XML)
    damaged = [("truncated", xml[:len(xml) // 2]), ("garbage", b"\x00\x01not a plist at all"),
               ("empty", b""), ("root array", plistlib.dumps([1, 2])),
               ("bad integer", xml.replace(b"<integer>1</integer>", b"<integer>1x</integer>")),
               ("unclosed", xml.replace(b"</dict>", b"")),
               ("truncated binary", plistlib.dumps({"a": 1}, fmt=plistlib.FMT_BINARY)[:-5])]
    for what, blob in damaged:
        d = folder()
        path = os.path.join(d, PLIST)
        ops = [{"op": "writeFile", "path": path, "data": blob},
               {"op": "open", "s": 1, "kind": "apple", "folder": d},
               {"op": "get", "s": 1, "key": "keep"},
               {"op": "set", "s": 1, "key": "new", "type": "int", "value": 3},
               {"op": "sync", "s": 1},
               {"op": "readFile", "path": path},
               {"op": "list", "folder": d}]
        runner.add(ops, lambda out, what=what, blob=blob, d=d: damaged_verify(out, what, blob, d))
    # Two writers on one file, each with its own user defaults: every sync
    # applies only its own changes, so neither loses the other's.
    for seed in range(4):
        d = folder()
        path = os.path.join(d, PLIST)
        ops = [{"op": "open", "s": 1, "kind": "apple", "folder": d},
               {"op": "open", "s": 2, "kind": "apple", "folder": d}]
        file_model, pending = {}, {1: {}, 2: {}}
        seen = {1: {}, 2: {}}
        checks = []
        for _ in range(30):
            s = rng.choice([1, 2])
            key = rng.choice(["p", "q", "r", "u"])
            r = rng.random()
            if r < 0.45:
                v = rng.randint(0, 99)
                ops.append({"op": "set", "s": s, "key": key, "type": "int", "value": v})
                pending[s][key] = v
                seen[s][key] = v
            elif r < 0.6:
                ops.append({"op": "remove", "s": s, "key": key})
                pending[s][key] = None
                seen[s].pop(key, None)
            elif r < 0.8:
                ops.append({"op": "sync", "s": s})
                for k, v in pending[s].items():
                    if v is None:
                        file_model.pop(k, None)
                    else:
                        file_model[k] = v
                pending[s] = {}
                ops.append({"op": "readFile", "path": path})
                checks.append((len(ops) - 1, dict(file_model)))
            else:
                # A store sees its own values only: the other's saved values
                # never show through it.
                ops.append({"op": "get", "s": s, "key": key})
                checks.append((len(ops) - 1, ("get", seen[s].get(key))))
        runner.add(ops, lambda out, seed=seed, checks=checks: writers_verify(out, seed, checks))


def writers_verify(out, seed, checks):
    if True:
        for pos, want in checks:
            if isinstance(want, tuple):
                v = want[1]
                check(out[pos]["has"] == (v is not None) and (v is None or out[pos]["int"] == v),
                      f"two writers {seed}: store value {out[pos]} model {v}")
            else:
                try:
                    got = plistlib.loads(out[pos]) if out[pos] not in ("-", b"") else {}
                except Exception:  # noqa: BLE001
                    got = None
                check(got == want, f"two writers {seed}: file {got} model {want}")
    runner.run()


def damaged_verify(out, what, blob, d):
    check(not out[2]["has"] or what == "bad integer",
          f"damaged file ({what}): nothing read, got {out[2]}")
    try:
        now = plistlib.loads(out[5]) if out[5] != "-" else None
    except Exception:  # noqa: BLE001
        now = None
    if out[4] == 0:
        check(isinstance(now, dict) and now.get("new") == 3,
              f"damaged file ({what}): a written file holds the new value: {now}")
    if blob and not (what == "bad integer" and out[2]["has"]):
        # The damaged bytes are never lost: kept in place or set aside.
        kept = out[5] == blob
        for name in out[6]:
            if name != PLIST:
                with open(os.path.join(d, name), "rb") as f:
                    kept = kept or f.read() == blob
        check(kept, f"damaged file ({what}): original bytes kept ({out[6]})")


def settings_changes():
    reasons = {0: "kZAppSettingsReasonServerChange", 1: "kZAppSettingsChangeReasonInitialSyncChange",
               2: "kZAppSettingsReasonQuotaViolationChange"}
    runner = Runner("appstore-settings")
    for reason in (0, 1, 2, 3, -1, None):
        for keys in (None, [], ["a"], ["a", "gone"]):
            d = folder()
            path = os.path.join(d, PLIST)
            ops = [{"op": "writeFile", "path": path,
                    "data": plistlib.dumps({"gone": "old", "stay": 1})},
                   {"op": "open", "s": 1, "kind": "apple", "folder": d},
                   {"op": "remove", "s": 1, "key": "gone"},
                   {"op": "set", "s": 1, "key": "a", "type": "int", "value": 9}]
            op = {"op": "change", "s": 1}
            if reason is not None:
                op["reason"] = reason
            if keys is not None:
                op["keys"] = keys
            ops += [op, {"op": "readFile", "path": path}, {"op": "get", "s": 1, "key": "a"}]
            runner.add(ops, lambda out, reason=reason, keys=keys: changes_verify(out, reason, keys))
    runner.run()


def changes_verify(out, reason, keys):
    reasons = {0: "kZAppSettingsReasonServerChange", 1: "kZAppSettingsChangeReasonInitialSyncChange",
               2: "kZAppSettingsReasonQuotaViolationChange"}
    if True:
        if True:
            info = {}
            if reason in reasons:
                info["kZAppSettingsChangeReason"] = reasons[reason]
            if keys is not None:
                info["kZAppSettingsChangedKeysKey"] = keys
            notes = out[4]
            check(len(notes) == 1 and notes[0].get("sender") == 1 and notes[0].get("info", {}) == info,
                  f"change reason {reason} keys {keys}: notes {notes}, want info {info}")
            file_now = plistlib.loads(out[5])
            # The listed keys are copied into the user defaults, which are
            # written only when a key was listed.
            want = {"gone": "old", "stay": 1}
            if keys:
                want = {"stay": 1, "a": 9}
            check(file_now == want, f"change keys {keys}: file {file_now} want {want}")
            check(out[6]["int"] == 9, f"change keys {keys}: value kept {out[6]}")


# --- keychain ----------------------------------------------------------------
ACCOUNTS = ["alice", "bob", None]
SERVICES = ["Halvane one", "svc", None]


def secret():
    # Printable, so that a leak shows in log text too.
    return "".join(rng.choice("QWERTYUIOPasdfghjkl0123456789") for _ in range(rng.randint(10, 24))).encode()


def rand_attrs(for_query):
    d = {}
    r = rng.random()
    if r < 0.85:
        d["class"] = "genericPassword"
    elif r < 0.92:
        d["class"] = "internetPassword"
    for key, pool in (("account", ACCOUNTS), ("service", SERVICES)):
        v = rng.choice(pool)
        if v is not None:
            d[key] = v
    if rng.random() < 0.2:
        d["label"] = rng.choice(["L1", "Halvane label"])
    if rng.random() < 0.15:
        d["desc"] = "a description"
    if rng.random() < 0.15:
        d["server"] = rng.choice(["host.example", "10.0.0.1"])
    if rng.random() < 0.2:
        d["generic"] = rng.choice([b"\x01\x02", "generic text", b""])
    if rng.random() < 0.08:
        d["account"] = 5  # wrong type: left out
    if rng.random() < 0.08:
        d["colour"] = "blue"  # not a keychain attribute: left out
    if not for_query and rng.random() < 0.85:
        d["data"] = secret()
    return d


def keychain_answer(model, op):
    """What the model expects: a code, or (code, candidates) for copies."""
    q = op.get("query", {})
    has_class = q.get("class") == "genericPassword"
    name = op["op"]
    if name == "set":
        return model_set(model, q, op.get("attrs", {}))
    if not has_class:
        return -1 if name == "delete" else (-1, None)
    if name == "delete":
        return model.delete(q)
    if name in ("copyAttr", "copyAll"):
        return model.copy_all(q)
    return model.copy_data(q)


def key_of(item):
    return (item.get("account"), item.get("service"))


def model_set(model, query, attrs):
    a = M.clean(attrs)
    if query.get("class") == "genericPassword":
        m = model._matches(query)
        if m:
            changes = dict(a)
            changes.pop("class", None)
            if not changes:
                return (0, -1)  # an empty update: either answer
            updated = [dict(i, **changes) if any(i is x for x in m) else i for i in model.items]
            keys = [key_of(i) for i in updated]
            if len(set(keys)) != len(keys):
                return -1
            for it in m:
                it.update(changes)
            return 0
    # Not found, or a query the platform refuses: the attributes are added.
    if a.get("class") != "genericPassword":
        return -1
    if any(key_of(i) == key_of(a) for i in model.items):
        return -1
    model.items.append(a)
    return 0


def strip_dates(d, what):
    if not isinstance(d, dict):
        return d
    ok = all(isinstance(d.get(k), datetime.datetime) for k in ("cdate", "mdate"))
    check(ok, f"{what}: items carry creation and modification dates: {d}")
    return {k: v for k, v in d.items() if k not in ("cdate", "mdate")}


def norm(items):
    return sorted(repr(sorted(i.items())) for i in items)


def compare_keychain(op, want, got, what, dates=True):
    name = op["op"]
    if name in ("set", "delete"):
        ok = got in want if isinstance(want, tuple) else got == want
        check(ok, f"{what}: {name} gives {got}, model {want}")
        return
    code, cands = want
    r = got.get("r")
    value = got.get("value")
    if name == "copyData" and code == 0 and None in cands and r == -1:
        check(value is None, f"{what}: a failed copyData hands out nothing")
        return
    check(r == code, f"{what}: {name} code {r}, model {code} ({op})")
    if code != 0 or r != 0:
        check(value is None, f"{what}: a failed {name} hands out nothing: {value}")
        return
    if name == "copyAttr":
        check("data" not in value, f"{what}: attributes without the secret")
        v = strip_dates(value, what) if dates else value
        check(norm([v])[0] in norm(cands), f"{what}: copyAttr {v} not among {cands}")
    elif name == "copyAll":
        check(all("data" not in v for v in value), f"{what}: attributes without the secret")
        vs = [strip_dates(v, what) if dates else v for v in value]
        check(norm(vs) == norm(cands), f"{what}: copyAll {vs} model {cands}")
    else:
        check(value in [c if c is not None else b"" for c in cands], f"{what}: copyData {value!r} not among {cands!r}")


def keychain_sequences():
    secrets = []
    runner = Runner("appstore-keychain")
    for seed in range(8):
        store = "file" if seed % 2 else "memory"
        d = folder()
        model = M.Keychain()
        ops = [{"op": "open", "k": 1, "store": store, "folder": d}]
        wants = [None]
        for _ in range(70):
            r = rng.random()
            if r < 0.35:
                op = {"op": "set", "k": 1, "query": rand_attrs(True), "attrs": rand_attrs(False)}
                secrets.append(op["attrs"].get("data", b""))
            else:
                op = {"op": rng.choice(["copyAttr", "copyAll", "copyData", "delete"]), "k": 1,
                      "query": rand_attrs(True)}
            ops.append(op)
            wants.append(keychain_answer(model, op))
        if store == "file":
            # Reopened, the file store answers with what was kept.
            ops.append({"op": "close", "k": 1})
            ops.append({"op": "open", "k": 1, "store": store, "folder": d})
            wants += [None, None]
            op = {"op": "copyAll", "k": 1, "query": {"class": "genericPassword"}}
            ops.append(op)
            wants.append(keychain_answer(model, op))
        ops.append({"op": "logs"})
        runner.add(ops, lambda out, seed=seed, store=store, d=d, ops=ops, wants=wants:
                   keychain_verify(out, seed, store, d, ops, wants, secrets))
    runner.run()


def keychain_verify(out, seed, store, d, ops, wants, secrets):
    if True:
        for i, (op, want) in enumerate(zip(ops, wants)):
            if want is not None:
                compare_keychain(op, want, out[i], f"keychain {store} seq {seed} op {i}")
        logs = "\n".join(out[-1])
        for s in secrets:
            check(len(s) < 10 or s.decode() not in logs, f"keychain {store} seq {seed}: secret in the log")
        if store == "file":
            for root, _, names in os.walk(d):
                for n in names:
                    p = os.path.join(root, n)
                    check(os.stat(p).st_mode & 0o077 == 0, f"keychain file {n}: private mode")
                    with open(p, "rb") as f:
                        blob = f.read()
                    leaked = [s for s in secrets if len(s) >= 10 and s in blob]
                    check(not leaked, f"keychain file {n}: secret in the clear")


def keychain_convenience():
    d = folder()
    model = M.Keychain()
    ops, wants = [{"op": "open", "k": 1, "store": "memory", "folder": d}], [None]
    names = ["n1", "n2", "Halvane svc"]
    for _ in range(60):
        name = rng.choice(names)
        r = rng.randrange(7)
        if r == 0:
            data = secret()
            ops.append({"op": "setDataForAccount", "k": 1, "name": name, "data": data})
            wants.append(("code", model_set(model, {"class": "genericPassword", "account": name,
                                                    "service": name},
                                            {"class": "genericPassword", "account": name,
                                             "service": name, "data": data})))
        elif r == 1:
            ops.append({"op": "dataForAccount", "k": 1, "name": name})
            c = model.copy_data({"class": "genericPassword", "account": name})
            wants.append(("data", c[1] if c[0] == 0 else None))
        elif r == 2:
            ops.append({"op": "removeItemForAccount", "k": 1, "name": name})
            wants.append(("code", model.delete({"class": "genericPassword", "account": name})))
        elif r == 3:
            data = secret()
            extra = rng.choice([None, {"label": "lab"}, {"account": "acc-" + name}, {"generic": b"g"}])
            ops.append({"op": "setDataForService", "k": 1, "name": name, "data": data,
                        **({"attrs": extra} if extra is not None else {})})
            attrs = dict(extra or {}, **{"class": "genericPassword", "data": data, "service": name})
            wants.append(("svc", model_set(model, {"class": "genericPassword", "service": name}, attrs),
                          attrs if extra is not None else None))
        elif r == 4:
            ops.append({"op": "dataForService", "k": 1, "name": name})
            c = model.copy_data({"class": "genericPassword", "service": name})
            wants.append(("data", c[1] if c[0] == 0 else None))
        elif r == 5:
            ops.append({"op": "attributesForService", "k": 1, "name": name})
            c = model.copy_all({"class": "genericPassword", "service": name})
            wants.append(("attrs", c[1] if c[0] == 0 else None))
        else:
            ops.append({"op": "removeItemForService", "k": 1, "name": name})
            wants.append(("code", model.delete({"class": "genericPassword", "service": name})))
    out = program("appstore-keychain", ops)
    if out is None:
        return
    for i, want in enumerate(wants):
        if want is None:
            continue
        what = f"keychain convenience op {i} {ops[i]['op']}"
        got = out[i]
        if want[0] == "code":
            check(got == want[1], f"{what}: {got} model {want[1]}")
        elif want[0] == "svc":
            check(got["r"] == want[1], f"{what}: {got['r']} model {want[1]}")
            if want[2] is not None:
                check(got.get("value") == want[2], f"{what}: caller's attributes {got.get('value')} want {want[2]}")
        elif want[0] == "data":
            v = got.get("value")
            check((v is None) if want[1] is None else v in want[1], f"{what}: {v!r} model {want[1]!r}")
        else:
            v = got.get("value")
            if want[1] is None:
                check(v is None, f"{what}: {v} model none")
            else:
                check(v is not None and norm([strip_dates(v, what)])[0] in norm(want[1]),
                      f"{what}: {v} not among {want[1]}")


# --- cloud keychain --------------------------------------------------------------
GP = "genericPassword"


class Cloud:
    """Runs one cloud program, in steps, and keeps the model's view."""

    def __init__(self):
        self.ops = []

    def add(self, **op):
        self.ops.append(op)
        return len(self.ops) - 1

    def run(self):
        return program("appstore-cloud", self.ops)


def credentials(files):
    return {p: b for p, b in files.items() if p.endswith(".credentials")}


def open_items(files, master, what):
    """The decrypted items of the cloud: a sorted list of (attrs, secret)."""
    items = []
    for path, blob in credentials(files).items():
        name = path[:-len(".credentials")]
        check(len(name) == 36 and name.count("-") == 4, f"{what}: item file name {path}")
        rec = M.read_item_record(blob, master)
        if isinstance(rec, str):
            check(False, f"{what}: item {path}: {rec}")
            continue
        attrs, sec = rec
        root = plistlib.loads(blob)
        check(root.get("class") == GP, f"{what}: item class {root}")
        if "data" in root:
            check(root.get("isEncrypted") is True, f"{what}: secret marked encrypted")
            check(len(root["data"]) % 16 == 0, f"{what}: encrypted secret in whole blocks")
            check(len(root["data"]) == len(M.varint(len(sec))) + len(sec) + (-(len(M.varint(len(sec))) + len(sec))) % 16,
                  f"{what}: padding only up to the next block")
        check(set(root) <= {"class", "service", "server", "account", "label", "generic", "data",
                            "isEncrypted"}, f"{what}: item keys {sorted(root)}")
        items.append((attrs, sec))
    return sorted(items, key=item_key)


def item_key(x):
    return repr((sorted(x[0].items()), x[1]))


def kc_form(attrs):
    return {k: v for k, v in attrs.items() if k in ("class", "service", "server", "account", "label", "generic")}


def cloud_two_computers():
    pw, other = "correct horse", "wrong pony"
    c = Cloud()
    c.add(op="dev", d=0)
    c.add(op="dev", d=1)
    # Items on the second computer before it syncs: only the product's are
    # pushed to the cloud.
    c.add(op="set", d=1, local=1, query={"class": GP, "service": "Halvane pre"},
          attrs={"class": GP, "service": "Halvane pre", "account": "x-account-name", "data": b"pre-secret-1"})
    c.add(op="set", d=1, local=1, query={"class": GP, "service": "foreign"},
          attrs={"class": GP, "service": "foreign", "data": b"foreign-secret"})
    c.add(op="set", d=1, local=1, query={"class": GP, "service": "s2"},
          attrs={"class": GP, "service": "s2", "label": "Halvane label", "data": b""})
    st0 = c.add(op="status", d=0)
    st1 = c.add(op="status", d=1)
    r_create = c.add(op="setPassword", d=0, password=pw, create=1)
    st0b = c.add(op="status", d=0)
    st1b = c.add(op="status", d=1)
    files0 = c.add(op="files")
    r_wrong = c.add(op="setPassword", d=1, password=other, create=0)
    st1c = c.add(op="status", d=1)
    r_wrong2 = c.add(op="setPassword", d=1, password=other, create=1)
    st1d = c.add(op="status", d=1)
    r_right = c.add(op="setPassword", d=1, password=pw, create=0)
    st1e = c.add(op="status", d=1)
    chk = c.add(op="checkPassword", d=1, password=pw)
    chk2 = c.add(op="checkPassword", d=1, password=other)
    files1 = c.add(op="files")
    again = c.add(op="setPassword", d=1, password=pw, create=0)
    files2 = c.add(op="files")
    c.add(op="observed", d=0)
    logs_at = c.add(op="logs")
    out = c.run()
    if out is None:
        return None
    check(out[st0]["state"] == 3 and out[st1]["state"] == 3, f"cloud: no info record gives state 3: {out[st0]} {out[st1]}")
    check(out[st0]["count"] == -1, "cloud: item count -1 while not syncing")
    check(out[r_create] == 0 and out[st0b]["state"] == 6, f"cloud: create gives 0 and state 6: {out[r_create]} {out[st0b]}")
    check(out[st1b]["state"] == 4, f"cloud: the other computer sees the record, state 4: {out[st1b]}")
    info = out[files0].get("info.keychain")
    opened = M.open_info(info, pw) if info else "no info.keychain"
    check(not isinstance(opened, str), f"cloud: info record opens with the password: {opened}")
    if isinstance(opened, str):
        return None
    version, marker, master, plain_len = opened
    root = plistlib.loads(info)
    check(root.get("version") == 1 and root.get("keytype") == "aes256" and set(root) == {"version", "keytype", "secret"},
          f"cloud: info record fields {root}")
    check(len(marker) == 13 and plain_len == 48, f"cloud: key block of marker 13 and length 48: {len(marker)} {plain_len}")
    check(out[r_wrong] == -16 and out[st1c]["state"] == 5, f"cloud: wrong password -16, state 5: {out[r_wrong]} {out[st1c]}")
    check(out[r_wrong2] == -16 and out[st1d]["state"] == 4 and out[st1d]["hasPassword"] == 0,
          f"cloud: wrong password with create keeps no key, state 4: {out[r_wrong2]} {out[st1d]}")
    check(out[r_right] == 0 and out[st1e]["state"] == 6, f"cloud: right password unlocks: {out[r_right]} {out[st1e]}")
    check(out[chk] == 1 and out[chk2] == 0, "cloud: checkPassword")
    items = open_items(out[files1], master, "cloud push")
    want = sorted([({"class": GP, "service": "Halvane pre", "account": "x-account-name"}, b"pre-secret-1"),
                   ({"class": GP, "service": "s2", "label": "Halvane label"}, b"")], key=item_key)
    check(items == want, f"cloud: pushed items {items} model {want}")
    check(credentials(out[files2]) == credentials(out[files1]), "cloud: a second push writes nothing")
    logs = "\n".join(out[logs_at])
    check("DEBUG KEYCHAIN ITEMS" in logs, "cloud: the push logs the items it looks at")
    for leak in ("pre-secret-1", "foreign-secret", "x-account-name", pw, other):
        check(leak not in logs, f"cloud: {leak!r} is never logged")
    return pw, marker, master


def product_item(attrs):
    """Whether a received item may touch the local keychain under our
    stricter reading: a product item ("Halvane" label or service) that has a
    service, so that its keychain form never names every local item."""
    s, lab = attrs.get("service"), attrs.get("label")
    return bool(s) and (s.startswith("Halvane") or (lab or "").startswith("Halvane"))


def cloud_sequences(pw, marker, master):
    """Random operations on two syncing computers; after each step the
    cloud's files, both computers' answers and their local keychains agree
    with the model. Items that arrive from the cloud reach the local
    keychain as the description says (every item) or, our reading, only
    when they are product items with a service."""
    fill = lambda n: bytes(rng.getrandbits(8) for _ in range(n))  # noqa: E731
    for seed in range(3):
        c = Cloud()
        for d in (0, 1):
            c.add(op="dev", d=d)
        # The model writes the info record: its key block opens for us.
        blob, _ = M.info_record(pw, marker, master, fill)
        c.add(op="put", path="info.keychain", data=blob)
        for d in (0, 1):
            c.add(op="setPassword", d=d, password=pw, create=0)
        cloud = []  # (cloud attrs, secret)
        readings = {"all": {0: M.Keychain(), 1: M.Keychain()},
                    "product": {0: M.Keychain(), 1: M.Keychain()}}

        def received(dd, removed, added):
            for name, local in readings.items():
                for x in removed:
                    if name == "all" or product_item(x):
                        local[dd].delete(kc_form(x))
                if added is not None and (name == "all" or product_item(added[0])):
                    model_set(local[dd], kc_form(added[0]), dict(kc_form(added[0]), data=added[1]))

        steps = []
        for _ in range(25):
            d = rng.randrange(2)
            service = rng.choice(["Halvane a", "Halvane b", "plain"])
            account = rng.choice(["u1", "u2"])
            r = rng.random()
            if r < 0.4:
                sec = secret()[:rng.choice([0, 5, 14, 15, 16, 17, 31])]
                q = {"class": GP, "service": service, "account": account}
                a = dict(q, data=sec)
                if rng.random() < 0.3:
                    a["label"] = rng.choice(["lab", "Halvane lab"])
                if rng.random() < 0.2:
                    a["generic"] = b"\x07\x08"
                c.add(op="set", d=d, query=q, attrs=a)
                removed = [x[0] for x in cloud if all(x[0].get(k) == v for k, v in M.cloud_form(q).items())]
                cloud = [x for x in cloud if x[0] not in removed]
                cloud.append((M.cloud_form(a), sec))
                received(1 - d, removed, (M.cloud_form(a), sec))
                for local in readings.values():
                    model_set(local[d], q, a)
            elif r < 0.55:
                q = {"class": GP, "service": service}
                c.add(op="delete", d=d, query=q)
                removed = [x[0] for x in cloud if all(x[0].get(k) == v for k, v in M.cloud_form(q).items())]
                cloud = [x for x in cloud if x[0] not in removed]
                received(1 - d, removed, None)
                for local in readings.values():
                    local[d].delete(q)
            elif r < 0.7:
                # A model-written item arrives from a third computer.
                sec = secret()[:rng.choice([0, 16, 9])]
                a = {"class": GP, "service": service + " m", "account": account}
                path = f"{rng.getrandbits(32):08X}-0000-4000-8000-{rng.getrandbits(48):012X}.credentials"
                c.add(op="put", path=path, data=M.item_record(a, master, sec, fill))
                cloud.append((a, sec))
                for dd in (0, 1):
                    received(dd, [], (a, sec))
            else:
                q = {"class": GP, "service": service}
                m = [x for x in cloud if all(x[0].get(k) == v for k, v in q.items())]
                c.add(op="copyData", d=d, query=q)
                steps.append(("data", len(c.ops) - 1, [x[1] for x in m]))
                continue
            idx_files = c.add(op="files")
            idx_all = [c.add(op="copyAll", d=dd, local=1, query={"class": GP}) for dd in (0, 1)]
            idx_st = [c.add(op="status", d=dd) for dd in (0, 1)]
            steps.append(("check", idx_files, idx_all, idx_st, sorted(cloud, key=item_key),
                          {n: [[M.Keychain.public(x) for x in loc[dd].items] for dd in (0, 1)]
                           for n, loc in readings.items()}))
        idx_logs = c.add(op="logs")
        out = c.run()
        if out is None:
            continue
        for step in steps:
            if step[0] == "data":
                _, i, cands = step
                got = out[i]
                if cands:
                    check(got.get("r") == 0 and got.get("value") in cands,
                          f"cloud seq {seed}: copyData {got} among {cands}")
            elif step[0] == "check":
                _, i_files, i_all, i_st, want_cloud, want_local = step
                got = open_items(out[i_files], master, f"cloud seq {seed}")
                check(got == want_cloud, f"cloud seq {seed} op {i_files}: cloud {got} model {want_cloud}")
                for dd in (0, 1):
                    check(out[i_st[dd]]["state"] == 6 and out[i_st[dd]]["count"] == len(want_cloud),
                          f"cloud seq {seed} computer {dd}: status {out[i_st[dd]]}, {len(want_cloud)} items")
                    la = out[i_all[dd]]
                    have = norm([strip_dates(v, "local") for v in (la.get("value") or [])])
                    check(any(have == norm(w[dd]) for w in want_local.values()),
                          f"cloud seq {seed} op {i_files} computer {dd}: local {have} model {want_local}")
        logs = "\n".join(out[idx_logs])
        for op in c.ops:
            sec = op.get("attrs", {}).get("data", b"")
            check(len(sec) < 10 or sec.decode() not in logs, f"cloud seq {seed}: a secret in the log")


def cloud_records(pw, marker, master):
    """Records the model writes, damaged ones among them, and a new info record."""
    fill = lambda n: bytes(rng.getrandbits(8) for _ in range(n))  # noqa: E731
    c = Cloud()
    c.add(op="dev", d=0)
    blob, _ = M.info_record(pw, marker, master, fill)
    c.add(op="put", path="info.keychain", data=blob)
    c.add(op="setPassword", d=0, password=pw, create=0)
    good = {}
    for n in (0, 1, 15, 16, 17, 40):
        sec = bytes(rng.getrandbits(8) for _ in range(n))
        a = {"class": GP, "service": f"Halvane svc{n}", "account": "acct", "generic": b"g"}
        path = f"A{n:07d}-0000-4000-8000-000000000000.credentials"
        c.add(op="put", path=path, data=M.item_record(a, master, sec, fill))
        good[f"Halvane svc{n}"] = sec
    wrong_key = bytes(32)
    damaged = [
        ("garbage", b"not a plist"),
        ("root array", plistlib.dumps([1], fmt=plistlib.FMT_BINARY)),
        ("cut", M.item_record({"class": GP, "service": "cut"}, master, b"abc", fill)[:-7]),
        ("odd data", plistlib.dumps({"class": GP, "service": "odd", "data": b"12345", "isEncrypted": True},
                                    fmt=plistlib.FMT_BINARY)),
        ("long length", plistlib.dumps({"class": GP, "service": "long", "isEncrypted": True,
                                        "data": M.aes_ecb(master, M.varint(1000) + bytes(14), True)},
                                       fmt=plistlib.FMT_BINARY)),
        ("negative length", plistlib.dumps({"class": GP, "service": "neg", "isEncrypted": True,
                                            "data": M.aes_ecb(master, M.varint(-3) + bytes(15), True)},
                                           fmt=plistlib.FMT_BINARY)),
        ("other key", M.item_record({"class": GP, "service": "otherkey"}, wrong_key, b"zz", fill)),
    ]
    for i, (what, blob_d) in enumerate(damaged):
        c.add(op="put", path=f"D{i:07d}-0000-4000-8000-000000000000.credentials", data=blob_d)
    c.add(op="put", path="notes.txt", data=b"ignored")
    c.add(op="put", path="sub/info.keychain.bak", data=b"ignored")
    st = c.add(op="status", d=0)
    reads = {s: c.add(op="copyData", d=0, query={"class": GP, "service": s}) for s in good}
    bad_reads = {w: c.add(op="copyData", d=0, query={"class": GP, "service": s})
                 for w, s in [("odd data", "odd"), ("long length", "long"), ("negative length", "neg")]}
    local_reads = {s: c.add(op="copyData", d=0, local=1, query={"class": GP, "service": s}) for s in good}
    # A newer info record stops syncing; a record under a new password locks
    # until that password is given.
    newer, _ = M.info_record(pw, marker, master, fill, version=2)
    c.add(op="put", path="info.keychain", data=newer)
    st7 = c.add(op="status", d=0)
    new_master = bytes(rng.getrandbits(8) for _ in range(32))
    moved, _ = M.info_record("new pw", marker, new_master, fill)
    c.add(op="put", path="info.keychain", data=moved)
    st5 = c.add(op="status", d=0)
    c.add(op="put", path="Z0000000-0000-4000-8000-000000000000.credentials",
          data=M.item_record({"class": GP, "service": "after"}, new_master, b"after-secret", fill))
    r_new = c.add(op="setPassword", d=0, password="new pw", create=0)
    st6 = c.add(op="status", d=0)
    after = c.add(op="copyData", d=0, query={"class": GP, "service": "after"})
    # Changing the password keeps the master key.
    r_change = c.add(op="changePassword", d=0, password="third pw")
    files = c.add(op="files")
    r_bad_type = c.add(op="put", path="info.keychain",
                       data=plistlib.dumps({"version": 1, "keytype": "des", "secret": b"0" * 48},
                                           fmt=plistlib.FMT_BINARY))
    st_bad = c.add(op="status", d=0)
    c.add(op="rm", path="info.keychain")
    st_rm = c.add(op="status", d=0)
    r_del = c.add(op="deleteAll", d=0)
    files_end = c.add(op="files")
    out = c.run()
    if out is None:
        return
    # Damaged records that still parse are kept; their secrets never open.
    check(out[st]["state"] == 6 and out[st]["count"] == len(good) + 4,
          f"cloud records: readable items only, status {out[st]}")
    for s, i in reads.items():
        check(out[i].get("r") == 0 and out[i].get("value", b"") == good[s],
              f"cloud records: {s} reads {out[i]} want {good[s]!r}")
    for s, i in local_reads.items():
        check(out[i].get("r") == 0 and out[i].get("value", b"") == good[s],
              f"cloud records: {s} saved locally {out[i]}")
    for w, i in bad_reads.items():
        check(out[i].get("r") == -1 and "value" not in out[i], f"cloud records: {w} gives no secret: {out[i]}")
    check(out[st7]["state"] == 7, f"cloud records: version 2 gives state 7: {out[st7]}")
    check(out[st5]["state"] == 5, f"cloud records: unknown password key gives state 5: {out[st5]}")
    check(out[r_new] == 0 and out[st6]["state"] == 6, f"cloud records: new password unlocks {out[r_new]} {out[st6]}")
    check(out[after].get("value") == b"after-secret", f"cloud records: item under the new key {out[after]}")
    check(out[r_change] == 0, f"cloud records: changePassword {out[r_change]}")
    opened = M.open_info(out[files]["info.keychain"], "third pw")
    check(not isinstance(opened, str) and opened[2] == new_master and opened[1] == marker,
          f"cloud records: changed password keeps the master key: {opened if isinstance(opened, str) else 'other key'}")
    # With the stale key block dropped the state is 3; kept (a literal
    # reading), the old block unlocks again: 6.
    check(out[r_bad_type] == 0 and out[st_bad]["state"] in (3, 6),
          f"cloud records: unknown key type is no record: {out[st_bad]}")
    check(out[st_rm]["state"] == 3, f"cloud records: removed info gives state 3: {out[st_rm]}")
    left = [p for p in out[files_end] if p.endswith(".credentials") or p == "info.keychain"]
    check(out[r_del] == 0 and not left, f"cloud records: deleteAll leaves {left} ({out[r_del]})")
    check("notes.txt" in out[files_end], "cloud records: deleteAll leaves other files")


try:
    settings_sequences()
    settings_files()
    settings_changes()
    keychain_sequences()
    keychain_convenience()
    keys = cloud_two_computers()
    if keys:
        cloud_sequences(*keys)
        cloud_records(*keys)
finally:
    shutil.rmtree(WORK, ignore_errors=True)
finish()
