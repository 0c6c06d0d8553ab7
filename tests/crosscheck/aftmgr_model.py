"""A plain model of the Apple file-transfer manager: session numbering,
routing of server messages, the go-ahead for sending sessions, stop and
cancel requests, and the state reports, written from the manager's
description alone. Sessions are modelled just far enough to drive it:
a sending session writes its messages (file data waits for the
go-ahead), a receiving session rebuilds plain files and folders."""
import os
import struct

import aft_reference as ref

STARTED, PREPARING, TRANSFERRING, FAILED, FINISHED = 0, 1, 2, 3, 4
OK, DENIED, OTHER = 0, 1000, 5


def last_component(path):
    return path.rstrip("/").split("/")[-1] if path.strip("/") else path


def unique(path):
    folder, name = os.path.split(path)
    for cand in ref.unique_candidates(name):
        p = os.path.join(folder, cand)
        if not os.path.lexists(p):
            return p


class TxSession:
    """A sending session. Its messages are listed in order; file data
    waits for the ready flag, which the run() step honours."""

    def __init__(self, mgr, sid, path, folder):
        self.mgr, self.sid, self.path, self.folder = mgr, sid, path, folder
        self.tx = True
        self.ready = False
        self.cancelled = False
        self.error = OK
        self.result_name = None
        self.reveal = None
        self.total = 0
        self.done = 0
        self.steps = self._steps()
        self.ended = False

    def _count(self, path, c):
        if not os.path.lexists(path) or os.path.islink(path):
            return
        if os.path.isdir(path):
            for e in os.listdir(path):
                self._count(path + "/" + e, c)
            c[3] += 1
        else:
            c[0] += os.path.getsize(path)
            c[1] += 1
            c[2] += 1

    def _item(self, path, level):
        if self.cancelled or not os.path.lexists(path):
            return
        name = os.path.basename(path)
        if os.path.isdir(path):
            yield ("write", ref.NEW_ITEM, ("item", ref.ITEM_FOLDER, level, name, 0))
            for e in os.listdir(path):
                yield from self._item(path + "/" + e, level + 1)
        else:
            data = open(path, "rb").read()
            yield ("write", ref.NEW_ITEM, ("item", ref.ITEM_FILE, level, name, len(data)))
            for off in range(0, len(data), ref.CHUNK):
                if self.cancelled:
                    return
                yield ("wait",)
                if self.cancelled:
                    return
                chunk = data[off:off + ref.CHUNK]
                yield ("write", ref.FILE_DATA, ref.file_data(chunk))
                self.done += len(chunk)
                self.mgr.report(self.sid, TRANSFERRING, bytesSent=self.done)

    def _steps(self):
        self.mgr.report(self.sid, PREPARING)
        c = [0, 0, 0, 0]
        self._count(self.path, c)
        self.total, self.done = c[0], 0
        self.mgr.report(self.sid, TRANSFERRING, transmissionSize=self.total, bytesSent=0)
        yield ("write", ref.START_FILE_RECEIVE, ref.start_file_receive(self.folder))
        yield ("write", ref.SESSION_INFO, ref.session_info(*c))
        yield from self._item(self.path, 0)
        yield ("write", ref.SESSION_END, b"")

    def run(self):
        """Advance until the thread blocks on the ready flag or ends."""
        while not self.ended:
            if self.cancelled and not self.ready:
                pass
            try:
                step = next(self.steps) if not getattr(self, "_pending", None) else self._pending
            except StopIteration:
                self.ended = True
                return
            self._pending = None
            if step[0] == "wait":
                if not self.ready and not self.cancelled:
                    self._pending = step
                    return
                continue
            self.mgr.write(self.sid, step[1], step[2])

    def handle(self, cmd, payload):
        """True when the command failed the session."""
        if cmd == ref.END_STATUS:
            if len(payload) < 4:
                self.fail()
                return True
            code, m = struct.unpack(">HH", payload[:4])
            self.error = code
            self.result_name = payload[4:4 + m].decode("utf-8", "replace")
            self.reveal = None
            self.cancelled = True
            self.mgr.finished(self.sid)
            return False
        if cmd in (ref.RECEIVER_STATUS, ref.START_FILE_SEND, ref.START_FILE_RECEIVE, ref.CANCEL):
            return False
        # Receiver commands and unknown ones fail a sending session.
        self.fail()
        return True

    def fail(self):
        self.error = OTHER
        self.abort()

    def abort(self):
        self.mgr.write(self.sid, ref.CANCEL, b"")
        self.mgr.failed(self.sid)
        self.cancelled = True


class RxSession:
    """A receiving session rebuilding plain files and folders."""

    def __init__(self, mgr, sid, folder, server_path):
        self.mgr, self.sid, self.folder, self.server_path = mgr, sid, folder, server_path
        self.tx = False
        self.ready = False
        self.cancelled = False
        self.error = OK
        self.result_name = None
        self.reveal = None
        self.total = self.done = 0
        self.container = None
        self.current = None
        self.depth = 0
        self.file = None
        mgr.write(sid, ref.START_FILE_SEND, ref.start_file_send(server_path))

    def run(self):
        pass

    def handle(self, cmd, payload):
        """True when the command failed the session."""
        if cmd in (ref.START_FILE_SEND, ref.START_FILE_RECEIVE, ref.CANCEL):
            return False
        if self.cancelled and cmd not in (ref.END_STATUS, ref.RECEIVER_STATUS):
            return False
        try:
            ok = self._handle(cmd, payload)
        except OSError:
            ok = False
        if not ok:
            self.error = OTHER
            self.abort()
        return not ok

    def _handle(self, cmd, p):
        name = last_component(self.server_path)
        if cmd == ref.SESSION_INFO:
            if len(p) < 8:
                return False
            self.total = struct.unpack(">Q", p[8:16])[0] if len(p) >= 16 else 0
            self.done = 0
            self.mgr.report(self.sid, TRANSFERRING, transmissionSize=self.total, bytesSent=0)
            self.container = unique(self.folder + "/" + name + ".hvdownload")
            os.mkdir(self.container)
            self.current, self.depth = self.container, 0
            return True
        if cmd == ref.NEW_ITEM:
            item = ref.parse_new_item(p)
            if item is None or self.container is None:
                return False
            while item["level"] < self.depth:
                self.current = os.path.dirname(self.current)
                self.depth -= 1
            target = self.current + "/" + item["name"]
            if item["kind"] == ref.ITEM_FOLDER:
                self.current = target
                self.depth += 1
                os.mkdir(target)
            elif item["kind"] == ref.ITEM_FILE:
                self._close()
                self.file = open(target, "wb")
            return True
        if cmd == ref.FILE_DATA:
            chunk = ref.parse_file_data(p)
            if chunk is None:
                return False
            if self.file is None:
                return True
            self.file.write(chunk)
            self.done += len(chunk)
            self.mgr.report(self.sid, TRANSFERRING, bytesSent=self.done)
            return True
        if cmd == ref.SESSION_END:
            if self.container is None:
                return False
            dest = unique(self.folder + "/" + name)
            self._close()
            os.rename(self.container + "/" + name, dest)
            os.rmdir(self.container)
            self.container = None
            self.error = OK
            final = os.path.basename(dest)
            self.result_name = final if final != name else None
            self.reveal = dest
            self.mgr.finished(self.sid)
            return True
        # EndStatus, ReceiverStatus and unknown commands fail a receiver.
        return False

    def _close(self):
        if self.file is not None:
            self.file.close()
            self.file = None

    def abort(self):
        self.mgr.write(self.sid, ref.CANCEL, b"")
        self.mgr.failed(self.sid)
        self.cancelled = True
        self._close()
        if self.container is not None:
            _rmtree(self.container)
            self.container = None


def _rmtree(path):
    if os.path.isdir(path) and not os.path.islink(path):
        for e in os.listdir(path):
            _rmtree(path + "/" + e)
        os.rmdir(path)
    else:
        os.remove(path)


class Manager:
    """notes: list of (session id, state, dict of further keys).
    frames: list of (session id, command, payload)."""

    def __init__(self, manager_id=1):
        self.id = manager_id
        self.sessions = []
        self.next_id = 0
        self.notes = []
        self.frames = []

    # what the sessions call
    def write(self, sid, cmd, payload):
        self.frames.append((sid, cmd, payload))

    def find(self, sid):
        for s in self.sessions:
            if s.sid == sid:
                return s
        return None

    def report(self, sid, state, **keys):
        s = self.find(sid)
        if s is None or getattr(s, "detached", False):
            return
        self.notes.append((sid, state, keys))

    def failed(self, sid):
        s = self.find(sid)
        if s is None or getattr(s, "detached", False):
            return
        self.notes.append((sid, FAILED, {"errorCode": s.error}))
        self.sessions.remove(s)

    def finished(self, sid):
        s = self.find(sid)
        if s is None or getattr(s, "detached", False):
            return
        keys = {"errorCode": s.error}
        if s.result_name is not None:
            keys["name"] = s.result_name
        if s.reveal is not None:
            keys["revealPath"] = s.reveal
        self.notes.append((sid, FINISHED, keys))
        self.sessions.remove(s)

    # what the connection and the supervisor call
    def _create(self, cls, *args):
        sid = self.next_id
        self.next_id = (self.next_id + 1) & 0xFFFFFFFF
        return sid

    def send_files(self, paths, folder):
        for p in paths or []:
            if not p:
                continue
            sid = self._create(TxSession)
            s = TxSession(self, sid, p, folder)
            self.sessions.append(s)
            self.notes.append((sid, STARTED, {"revealPath": p, "name": last_component(p),
                                              "isTransmitter": True}))
        self.settle()

    def retrieve_files(self, server_paths, folder):
        for sp in server_paths or []:
            sid = self._create(RxSession)
            dest = folder + "/" + last_component(sp)
            self.notes.append((sid, STARTED, {"revealPath": dest, "name": last_component(dest),
                                              "isTransmitter": False}))
            s = RxSession.__new__(RxSession)
            self.sessions.append(s)
            RxSession.__init__(s, self, sid, folder, sp)

    def handle_message(self, sid, cmd, payload):
        s = self.find(sid)
        if s is not None:
            s.handle(cmd, payload)
        self.settle()

    def allow_sending(self):
        if self.sessions:
            self.sessions[0].ready = True
        self.settle()

    def stop(self, manager_id, sid):
        if manager_id != self.id:
            return
        s = self.find(sid)
        if s is not None:
            s.abort()
        self.settle()

    def cancel_all(self):
        for s in list(self.sessions):
            self.notes.append((s.sid, FAILED, {"errorCode": 0}))
            s.detached = True
            s.abort()
            self.sessions.remove(s)
        self.settle()

    def settle(self):
        """Let every sending thread run until it blocks or ends."""
        for s in list(self.all_tx()):
            s.run()

    def all_tx(self):
        if not hasattr(self, "_tx"):
            self._tx = []
        for s in self.sessions:
            if s.tx and s not in self._tx:
                self._tx.append(s)
        return list(self._tx)
