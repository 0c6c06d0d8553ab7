"""Apple file-transfer manager: session numbering, routing of server
messages, the go-ahead, stop and cancel requests, state notifications and
what stays on disk, against aftmgr_model.py. Each scenario is a script of
steps run by codec_tool aftmgr; the notifications and client messages of
every step are compared per session."""
import os
import random
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import aft_reference as ref  # noqa: E402
import aftmgr_model as model  # noqa: E402
from common import batch, check, finish  # noqa: E402

rng = random.Random(1131)


def s16(text):
    b = text.encode("utf-8")
    return struct.pack(">H", len(b)) + b


class Scenario:
    """Builds the tool's script and replays the same steps on the model."""

    def __init__(self, root, server="Mac mini"):
        self.root = root
        self.server = server
        self.script = s16(server)
        self.steps = []  # (kind, args) for the model

    def send(self, paths, folder):
        self.script += b"S" + struct.pack(">H", len(paths)) + b"".join(map(s16, paths)) + s16(folder)
        self.steps.append(("S", paths, folder))

    def retrieve(self, paths, folder):
        self.script += b"R" + struct.pack(">H", len(paths)) + b"".join(map(s16, paths)) + s16(folder)
        self.steps.append(("R", paths, folder))

    def msg(self, sid, cmd, payload=b""):
        self.script += b"M" + struct.pack(">IHI", sid, cmd, len(payload)) + payload
        self.steps.append(("M", sid, cmd, payload))

    def allow(self):
        self.script += b"A"
        self.steps.append(("A",))

    def stop(self, mine, sid):
        self.script += b"P" + struct.pack(">BQ", 1 if mine else 0, sid)
        self.steps.append(("P", mine, sid))

    def cancel_all(self):
        self.script += b"C"
        self.steps.append(("C",))

    def expected(self):
        """Per step (and the release): failed flag, notes, frames."""
        m = model.Manager(manager_id=1)
        out = []
        for step in self.steps:
            n0, f0 = len(m.notes), len(m.frames)
            failed = False
            if step[0] == "S":
                m.send_files(step[1], step[2])
            elif step[0] == "R":
                m.retrieve_files(step[1], step[2])
            elif step[0] == "M":
                s = m.find(step[1])
                if s is not None:
                    failed = bool(s.handle(step[2], step[3]))
                m.settle()
            elif step[0] == "A":
                m.allow_sending()
            elif step[0] == "P":
                m.stop(1 if step[1] else 2, step[2])
            elif step[0] == "C":
                m.cancel_all()
            out.append((failed, m.notes[n0:], m.frames[f0:]))
        n0, f0 = len(m.notes), len(m.frames)
        m.cancel_all()
        out.append((False, m.notes[n0:], m.frames[f0:]))
        for note in (n for step in out for n in step[1]):
            if note[1] == model.STARTED:
                note[2]["serverName"] = self.server
                note[2]["isTransmitter"] = 1 if note[2]["isTransmitter"] else 0
        return out


def parse_answer(answer):
    steps, pos = [], 0
    while pos < len(answer):
        failed = answer[pos] != 0
        (count,) = struct.unpack(">H", answer[pos + 1:pos + 3])
        pos += 3
        notes = []
        for _ in range(count):
            sid, state, nkeys = struct.unpack(">IIH", answer[pos:pos + 10])
            pos += 10
            keys = {}
            for _ in range(nkeys):
                (n,) = struct.unpack(">H", answer[pos:pos + 2])
                name = answer[pos + 2:pos + 2 + n].decode()
                pos += 2 + n
                kind = answer[pos:pos + 1]
                pos += 1
                if kind == b"n":
                    (keys[name],) = struct.unpack(">q", answer[pos:pos + 8])
                    pos += 8
                else:
                    (n,) = struct.unpack(">H", answer[pos:pos + 2])
                    keys[name] = answer[pos + 2:pos + 2 + n].decode()
                    pos += 2 + n
            notes.append((sid, state, keys))
        (n,) = struct.unpack(">I", answer[pos:pos + 4])
        frames = [(sid, cmd, p) for cmd, sid, p in ref.parse_frames(answer[pos + 4:pos + 4 + n])]
        pos += 4 + n
        steps.append((failed, notes, frames))
    return steps


def masked(frame):
    sid, cmd, p = frame
    if cmd == ref.NEW_ITEM and not isinstance(p, tuple):
        item = ref.parse_new_item(p)
        return (sid, cmd, ("item", item["kind"], item["level"], item["name"], item["size"]))
    return frame


def per_session(items):
    out = {}
    for it in items:
        out.setdefault(it[0], []).append(it[1:])
    return out


def same_notes(ours, theirs):
    """Per session, in order; an empty result name may be left out."""
    if set(ours) != set(theirs):
        return False
    for sid in ours:
        a, b = ours[sid], theirs[sid]
        if len(a) != len(b):
            return False
        for (sa, ka), (sb, kb) in zip(a, b):
            ka, kb = dict(ka), dict(kb)
            if sa == model.FINISHED and ka.get("name") == "" and "name" not in kb:
                del ka["name"]
            if sa == model.FINISHED and kb.get("name") == "" and "name" not in ka:
                del kb["name"]
            if (sa, ka) != (sb, kb):
                return False
    return True


def disk(path):
    out = {}
    for base, dirs, files in os.walk(path):
        rel = os.path.relpath(base, path)
        for d in dirs:
            out[os.path.join(rel, d)] = None
        for f in files:
            with open(os.path.join(base, f), "rb") as h:
                out[os.path.join(rel, f)] = h.read()
    return out


# ---------------------------------------------------------------- scenarios

def make_local(root):
    """Local items to send: name -> path."""
    items = {}
    for name, size in [("empty.bin", 0), ("one.txt", 1), ("chunk.bin", 65536),
                       ("over.bin", 65537), ("big.dat", 140000)]:
        p = os.path.join(root, "local", name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(rng.randbytes(size))
        items[name] = p
    tree = os.path.join(root, "local", "Tree")
    os.makedirs(os.path.join(tree, "sub"))
    with open(os.path.join(tree, "a.txt"), "wb") as f:
        f.write(b"alpha")
    with open(os.path.join(tree, "sub", "b.bin"), "wb") as f:
        f.write(rng.randbytes(70000))
    os.makedirs(os.path.join(root, "local", "Empty"))
    items["Tree"] = tree
    items["Empty"] = os.path.join(root, "local", "Empty")
    items["missing"] = os.path.join(root, "local", "missing")
    return items


def rx_messages(name, data, wrong_name=None):
    """The server's messages for one received file, in order."""
    msgs = [(ref.SESSION_INFO, ref.session_info(len(data), 1, 1, 0))]
    msgs.append((ref.NEW_ITEM, ref.new_item(ref.ITEM_FILE, wrong_name or name, size=len(data))))
    for off in range(0, len(data), 50000):
        msgs.append((ref.FILE_DATA, ref.file_data(data[off:off + 50000])))
    msgs.append((ref.SESSION_END, b""))
    return msgs


def random_scenario(root, index):
    sc = Scenario(root, server=rng.choice(["Mac mini", "caf\u00e9 server", ""]))
    items = make_local(root)
    recv = os.path.join(root, "recv")
    os.makedirs(recv)
    if rng.random() < 0.5:
        with open(os.path.join(recv, "Report.pdf"), "wb") as f:
            f.write(b"old")
    next_sid = 0
    tx, rx = [], {}  # rx: sid -> pending messages
    for _ in range(rng.randrange(4, 10)):
        r = rng.random()
        if r < 0.2 and next_sid < 8:
            paths = [items[rng.choice(list(items))] for _ in range(rng.randrange(1, 4))]
            if rng.random() < 0.2:
                paths.insert(rng.randrange(len(paths) + 1), "")
            sc.send(paths, rng.choice(["/Users/me/Desktop", "", "/Volumes/\u00e9"]))
            for p in paths:
                if p:
                    tx.append(next_sid)
                    next_sid += 1
        elif r < 0.35 and next_sid < 8:
            paths = [rng.choice(["/srv/Report.pdf", "/srv/notes", "/x/y/Report.pdf", "/srv/a.tar.gz"])
                     for _ in range(rng.randrange(1, 3))]
            sc.retrieve(paths, recv)
            for p in paths:
                data = rng.randbytes(rng.choice([0, 5, 50000, 120000]))
                rx[next_sid] = rx_messages(p.split("/")[-1], data,
                                           "other" if rng.random() < 0.1 else None)
                next_sid += 1
        elif r < 0.6 and rx:
            sid = rng.choice(list(rx))
            for _ in range(rng.randrange(1, 4)):
                if rx[sid]:
                    sc.msg(sid, *rx[sid].pop(0))
        elif r < 0.7:
            sc.allow()
        elif r < 0.8 and next_sid:
            sid = rng.randrange(next_sid + 1)
            choice = rng.random()
            if choice < 0.4 and sid in tx:
                sc.msg(sid, ref.END_STATUS, ref.end_status(rng.choice([0, 0, 17]),
                                                           rng.choice(["", "Renamed 1.txt"])))
            elif choice < 0.5:
                sc.msg(sid, ref.RECEIVER_STATUS, ref.receiver_status(0.5))
            elif choice < 0.6:
                sc.msg(sid, rng.choice([999, ref.CANCEL, ref.START_FILE_SEND]), b"\x00" * 11)
            elif choice < 0.8:
                sc.msg(sid, ref.SESSION_INFO, ref.session_info(10, 1, 1, 0))
            else:
                sc.msg(next_sid + rng.randrange(1, 1000), ref.SESSION_END)
        elif r < 0.9 and next_sid:
            sc.stop(rng.random() < 0.7, rng.randrange(next_sid + 1))
        else:
            sc.cancel_all()
    return sc


def fixed_scenarios(root):
    """Named scenarios for the main paths."""
    out = []

    def new(name):
        d = os.path.join(root, name)
        os.makedirs(d)
        sc = Scenario(d)
        items = make_local(d)
        recv = os.path.join(d, "recv")
        os.makedirs(recv)
        return sc, items, recv

    # Three files, queued: only the first session gets the go-ahead.
    sc, items, _ = new("queue")
    sc.send([items["over.bin"], items["chunk.bin"], items["one.txt"]], "/dst")
    sc.allow()
    sc.allow()
    sc.msg(0, ref.END_STATUS, ref.end_status(0, ""))
    sc.allow()
    sc.msg(1, ref.END_STATUS, ref.end_status(0, "chunk 1.bin"))
    sc.allow()
    sc.msg(2, ref.END_STATUS, ref.end_status(0, ""))
    sc.msg(2, ref.END_STATUS, ref.end_status(0, ""))
    out.append(("queue", sc, None))

    # A receive whose name is taken, then an id already gone.
    sc, items, recv = new("conflict")
    with open(os.path.join(recv, "Report.pdf"), "wb") as f:
        f.write(b"old")
    sc.retrieve(["/srv/Report.pdf"], recv)
    for cmd, p in rx_messages("Report.pdf", b"new data"):
        sc.msg(0, cmd, p)
    sc.msg(0, ref.FILE_DATA, ref.file_data(b"late"))
    out.append(("conflict", sc, recv))

    # Stop requests: another manager's, an unknown id, then the real one.
    sc, items, recv = new("stop")
    sc.retrieve(["/srv/notes", "/srv/notes"], recv)
    sc.msg(0, *rx_messages("notes", b"abc")[0])
    sc.msg(1, *rx_messages("notes", b"abc")[0])
    sc.stop(False, 0)
    sc.stop(True, 7)
    sc.stop(True, 0)
    sc.msg(0, ref.SESSION_END)
    for cmd, p in rx_messages("notes", b"abc")[1:]:
        sc.msg(1, cmd, p)
    out.append(("stop", sc, recv))

    # Cancel all with sessions in every state; ids go on after it.
    sc, items, recv = new("cancel")
    sc.send([items["big.dat"], items["Empty"]], "/dst")
    sc.retrieve(["/srv/Report.pdf"], recv)
    sc.msg(2, *rx_messages("Report.pdf", b"x")[0])
    sc.allow()
    sc.cancel_all()
    sc.send([items["one.txt"]], "/dst")
    sc.msg(0, ref.END_STATUS, ref.end_status(0, ""))
    out.append(("cancel", sc, recv))

    # Commands of the wrong role fail the session and nothing else.
    sc, items, recv = new("roles")
    sc.send([items["one.txt"]], "/dst")
    sc.retrieve(["/srv/a.tar.gz"], recv)
    sc.msg(1, *rx_messages("a.tar.gz", b"x")[0])
    sc.msg(1, ref.END_STATUS, ref.end_status(0, ""))
    sc.msg(0, ref.SESSION_INFO, ref.session_info(1, 1, 1, 0))
    sc.msg(0, ref.END_STATUS, ref.end_status(0, ""))
    out.append(("roles", sc, recv))

    # A sending session whose thread has already ended is stopped.
    sc, items, recv = new("stop-after-end")
    sc.send([items["Empty"], items["empty.bin"]], "/dst")
    sc.stop(True, 0)
    sc.cancel_all()
    out.append(("stop-after-end", sc, None))

    # EndStatus while the data waits for the go-ahead.
    sc, items, recv = new("endstatus-early")
    sc.send([items["big.dat"]], "/dst")
    sc.msg(0, ref.END_STATUS, ref.end_status(28, "big.dat"))
    out.append(("endstatus-early", sc, None))
    return out


def check_hostile(root):
    """Server messages that would write outside the receive folder, and
    server paths without a usable name: each fails its own session alone
    (Cancel sent, reported failed with error 5) and leaves nothing behind,
    while a sound session beside them finishes."""
    recv = os.path.join(root, "recv")
    os.makedirs(recv)
    os.makedirs(os.path.join(root, "outside"))
    sc = Scenario(root)
    sc.retrieve(["", "/srv/..", "/", "/srv/good"], recv)
    cases = [(0, []), (1, []), (2, []),
             (4, [(ref.NEW_ITEM, ref.new_item(ref.ITEM_FILE, "../outside/evil", size=3))]),
             (5, [(ref.NEW_ITEM, ref.new_item(ref.ITEM_FOLDER, ".."))]),
             (6, [(ref.NEW_ITEM, ref.new_item(ref.ITEM_FILE, "a/b", size=3))]),
             (7, [(ref.NEW_ITEM, ref.new_item(ref.ITEM_SYMLINK, "link",
                                              target="../../outside")),
                  (ref.SESSION_END, b"")]),
             (8, [(ref.NEW_ITEM, ref.new_item(ref.ITEM_FILE, "evil", size=3)),
                  (ref.NEW_ITEM, ref.new_item(ref.ITEM_FILE, "x", size=3, level=5)),
                  (ref.FILE_DATA, ref.file_data(b"abc")),
                  (ref.SESSION_END, b"")]),
             (9, [(ref.SESSION_INFO, ref.session_info(3, 1, 1, 0))])]
    sc.retrieve(["/srv/evil"] * 6, recv)
    hostile_steps = set()
    for sid, msgs in cases:
        sc.msg(sid, ref.SESSION_INFO, ref.session_info(3, 1, 1, 0))
        for cmd, p in msgs:
            sc.msg(sid, cmd, p)
        hostile_steps.add(len(sc.steps) - 1)
    for cmd, p in rx_messages("good", b"good data"):
        sc.msg(3, cmd, p)
    answers = batch("aftmgr", payloads=[sc.script])
    if not answers or answers[0] is None:
        check(False, "hostile: tool refused the script")
        return
    steps = parse_answer(answers[0])
    failed = {}
    for k, (flag, notes, frames) in enumerate(steps):
        for sid, state, keys in notes:
            if state == model.FAILED and k < len(sc.steps):
                failed[sid] = keys["errorCode"]
                check(flag, f"hostile step {k}: the message failed")
                check((sid, ref.CANCEL, b"") in frames, f"hostile step {k}: Cancel sent")
            check(state != model.FINISHED or sid in (3, 8), f"hostile: session {sid} finished")
    # A level jump is only logged: session 8 ends with its empty file.
    expected = {sid: 5 for sid, _ in cases if sid != 8}
    check(failed == expected, f"hostile: failures {failed}")
    check(disk(root) == {"./recv": None, "./outside": None, "recv/good": b"good data",
                         "recv/evil": b""},
          f"hostile: disk {disk(root)}")


def main():
    root = tempfile.mkdtemp(prefix="aftmgr-")
    try:
        os.makedirs(os.path.join(root, "hostile"))
        check_hostile(os.path.join(root, "hostile"))
        cases = fixed_scenarios(root)
        for i in range(14):
            d = os.path.join(root, f"r{i}")
            os.makedirs(d)
            cases.append((f"random {i}", random_scenario(d, i), os.path.join(d, "recv")))
        # The model runs first on the receive folders, which are then put
        # back as they were for the tool.
        for name, sc, recv in cases:
            if recv:
                shutil.copytree(recv, recv + ".orig", symlinks=True)
            sc.expected_cached = sc.expected()
            if recv:
                sc.model_disk = disk(recv)
                shutil.rmtree(recv)
                os.rename(recv + ".orig", recv)
        answers = batch("aftmgr", payloads=[sc.script for _, sc, _ in cases])
        check(len(answers) == len(cases), "tool ran every scenario")
        for (name, sc, recv), answer in zip(cases, answers):
            if answer is None:
                check(False, f"{name}: tool refused the script")
                continue
            ours = parse_answer(answer)
            theirs = sc.expected_cached
            check(len(ours) == len(theirs), f"{name}: step count {len(ours)} vs {len(theirs)}")
            for k, (a, b) in enumerate(zip(ours, theirs)):
                check(a[0] == b[0], f"{name} step {k}: failed flag {a[0]} vs {b[0]}")
                na, nb = per_session(a[1]), per_session(b[1])
                check(same_notes(na, nb), f"{name} step {k}: notes\n ours  {na}\n model {nb}")
                fa = per_session([masked(f) for f in a[2]])
                fb = per_session([masked(f) for f in b[2]])
                check(fa == fb, f"{name} step {k}: frames\n ours  {short(fa)}\n model {short(fb)}")
            if recv:
                got = disk(recv)
                check(got == sc.model_disk,
                      f"{name}: disk\n ours  {short(got)}\n model {short(sc.model_disk)}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    finish()


def short(x):
    text = repr(x)
    return text if len(text) < 600 else text[:600] + "..."


if __name__ == "__main__":
    main()
