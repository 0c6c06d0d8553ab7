"""Cross-check of our VNC connection's life cycle (start, the questions and
waits of the set-up, the first picture, automatic reconnects, drops, cancel
and pause at every stage) against rfbconn_model.py, written from the
connection's documented behaviour alone.

rfb_conn_tool (built beside codec_tool) runs one connection per line; the
scripted servers here on 127.0.0.1 play, per connection attempt, a full
session, a session that drops after its first picture, a half picture, a
stream cut after N bytes, a silent peer, a question, a refused log-in, a
listener that never accepts and a closed port. The events the caller sees,
their order and the reconnect delays must match the model; nothing may
follow a cancel, and the session thread must end promptly after it."""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # the models are imported from the source tree

import common  # noqa: E402
from common import check  # noqa: E402
import rfbconn_model as model  # noqa: E402
from rfbconn_model import Cut, Mismatch, Session  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "rfb_conn_tool")
RECONNECT = model.OPT_RECONNECT
# A cancelled session ends at once: its thread is gone within this.
PROMPT_MS = 1000


class Server:
    """A listener on 127.0.0.1 that plays one behaviour per accepted
    connection (the last repeats) and records what each client sent."""

    def __init__(self, behaviours, backlog=8, accept=True):
        self.behaviours = list(behaviours)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]
        self.sessions = []     # Session per accepted connection
        self.accepted = []     # time.monotonic() of each accept
        self.errors = []
        self.closing = False
        self.threads = []
        if accept:
            t = threading.Thread(target=self._accept, daemon=True)
            t.start()
            self.threads.append(t)

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self.closing:
                conn.close()
                return
            i = len(self.sessions)
            kind = self.behaviours[min(i, len(self.behaviours) - 1)]
            session = Session(conn)
            self.sessions.append(session)
            self.accepted.append(time.monotonic())
            t = threading.Thread(target=self._play, args=(session, kind), daemon=True)
            t.start()
            self.threads.append(t)
            if kind == "okdrop-last":
                return

    def _play(self, s, kind):
        s.sock.settimeout(15)
        try:
            if kind.startswith("cut:"):
                s.budget = int(kind[4:])
                s.log_in()
                s.until_request()
                s.send(model.update(s.bpp))
                raise Mismatch("cut beyond the script")
            if kind == "silent":
                pass
            elif kind == "ask":
                s.log_in(offer=b"\x01\x02")
                s.until_request()
                s.send(model.update(s.bpp))
            elif kind == "authfail":
                s.log_in(result=b"\0\0\0\1", reason=b"no")
            else:
                s.log_in()
                s.until_request()
                s.send(model.update(s.bpp, full=kind != "partial"))
                if kind == "okdrop":
                    s.until_request()
                    raise Cut()
                if kind == "okdrop-pointer":
                    while s.message()[0] != 5:
                        pass
                    raise Cut()
            # Stays until the client goes.
            while True:
                s.message()
        except Cut:
            pass
        except Mismatch as e:
            if "client closed" not in str(e) and "reset" not in str(e):
                self.errors.append("%s: %s" % (kind, e))
        self._close(s.sock)

    @staticmethod
    def _close(sock):
        # End cleanly: the client must see the end of the stream, not a reset.
        try:
            sock.shutdown(socket.SHUT_WR)
            sock.settimeout(3)
            while sock.recv(4096):
                pass
        except OSError:
            pass
        sock.close()

    def stop(self):
        self.closing = True
        try:
            self.sock.close()
        except OSError:
            pass
        for t in self.threads[1:]:
            t.join(5)


class Tool:
    def __init__(self):
        self.proc = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def run(self, **items):
        line = "\t".join("%s=%s" % kv for kv in items.items())
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        out = self.proc.stdout.readline().rstrip("\n")
        fields = dict(f.split("=", 1) for f in out.split("\t") if "=" in f)
        return Report(fields, out)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


class Report:
    def __init__(self, fields, raw):
        self.raw = raw
        self.timed = []
        self.before = []   # events before the caller's cancel
        self.after = []    # events after it
        seen_mark = False
        for e in filter(None, fields.get("events", "").split(",")):
            if e == "|":
                seen_mark = True
                continue
            name, ms = e.rsplit("@", 1)
            self.timed.append((name, int(ms)))
            (self.after if seen_mark else self.before).append(name)
        self.actions = list(filter(None, fields.get("actions", "").split(",")))
        self.state = int(fields.get("state", "-9"))
        self.cancelled = fields.get("cancelled") == "1"
        self.ended = int(fields.get("ended", "-1"))
        self.lists = int(fields.get("lists", "-1"))
        self.waits = [float(w) for w in filter(None, fields.get("waits", "").split(","))]

    def at(self, name):
        return [ms for n, ms in self.timed if n == name]


def prompt(r, what):
    check(r.lists == 0, "%s: %d callbacks kept after cancel" % (what, r.lists))
    check(0 <= r.ended <= PROMPT_MS, "%s: thread ended in %d ms: %s" % (what, r.ended, r.raw))
    check(not r.after, "%s: events after cancel %s" % (what, r.after))


def play(tool, behaviours, options=0, steps="start,wait:finished,join:3000", **extra):
    server = Server(behaviours)
    try:
        r = tool.run(port=server.port, options=options, steps=steps, **extra)
    finally:
        server.stop()
    for e in server.errors:
        check(False, "server for %s: %s" % (behaviours, e))
    return r, server


# ---------------------------------------------------------------- scenarios

def cuts(tool):
    """A server that drops at every point of the set-up and of the first
    picture: one failure report with the end-of-stream code, reconnect or
    not (the session never had its picture), and a finished thread."""
    # The picture's size follows the pixel format the client asks for.
    r, server = play(tool, ["ok"], 0, "start,wait:fetched")
    bpp = server.sessions[0].bpp if server.sessions else 32
    picture = len(model.update(bpp))
    points = list(range(model.handshake_length() + 1)) + [
        model.handshake_length() + n for n in (4, 16, 17, 30, picture - 1)]
    for n in points:
        for options in (0, RECONNECT):
            r, server = play(tool, ["cut:%d" % n], options)
            want, _ = model.expected(options, ["cut:%d" % n])
            check(r.before == want, "cut %d options %d: %s, want %s" % (n, options, r.before, want))
            check(r.state == 7 and r.cancelled, "cut %d: final state %d" % (n, r.state))
            check(len(server.sessions) == 1, "cut %d: %d attempts" % (n, len(server.sessions)))
            check(not any(a.startswith("timeout") for a in r.actions), "cut %d: %s" % (n, r.actions))


def refused(tool):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nothing listens there now
    for options in (0, RECONNECT):
        r = tool.run(port=port, options=options, steps="start,wait:finished,join:3000")
        want, _ = model.expected(options, ["refuse"])
        check(r.before == want, "refused port: %s, want %s" % (r.before, want))
        check(r.state == 7, "refused port: state %d" % r.state)


def waits_and_cancel(tool):
    """Cancel at every stage where the session waits or runs: no event after
    it, no failure report, and the thread ends promptly."""
    table = [
        # (name, behaviours, extra items, steps, events before cancel)
        ("at once", ["ok"], {}, "start,cancel", []),
        ("connected", ["ok"], {}, "start,wait:fetched,sleep:100,cancel",
         ["auth:0", "progress:100", "fetched"]),
        # The first picture is fetched while the login's answer is still owed.
        ("authentication wait", ["ok"], {"hold": 1}, "start,wait:auth,wait:fetched,sleep:50,cancel",
         ["auth:0", "progress:100", "fetched"]),
        ("picture wait", ["ok"], {"hold": 1}, "start,wait:auth,continue,wait:fetched,sleep:50,cancel",
         ["auth:0", "progress:100", "fetched"]),
        ("question", ["ask"], {}, "start,wait:asked,sleep:50,cancel", ["asked"]),
        ("silent server", ["silent"], {}, "start,sleep:300,cancel", []),
        ("half picture", ["partial"], {}, "start,wait:progress,sleep:100,cancel",
         ["auth:0", "progress:50"]),
        ("paused", ["ok"], {}, "start,wait:fetched,pause,sleep:150,cancel",
         ["auth:0", "progress:100", "fetched"]),
        ("reconnect wait", ["okdrop", "ok"], {"options": RECONNECT},
         "start,wait:reconnecting,sleep:200,cancel", ["auth:0", "progress:100", "fetched", "reconnecting"]),
        ("cancelled twice", ["ok"], {}, "start,wait:fetched,cancel,cancel",
         ["auth:0", "progress:100", "fetched"]),
    ]
    for name, behaviours, extra, steps, want in table:
        options = extra.pop("options", 0)
        r, server = play(tool, behaviours, options, steps + ",join:%d" % PROMPT_MS, **extra)
        check(r.before == want, "%s: %s, want %s" % (name, r.before, want))
        check(r.cancelled and r.state in (6, 7), "%s: state %d" % (name, r.state))
        check(not any(a.startswith("timeout") for a in r.actions), "%s: %s" % (name, r.actions))
        prompt(r, name)
        if name in ("reconnect wait", "at once"):
            check(len(server.sessions) <= 1, "%s: %d attempts" % (name, len(server.sessions)))

    # A listener that never accepts: the connect itself hangs until cancel.
    server = Server([], backlog=0, accept=False)
    filler = socket.create_connection(("127.0.0.1", server.port))  # fills the queue
    r = tool.run(port=server.port, steps="start,sleep:300,cancel,join:%d" % PROMPT_MS)
    check(r.before == [], "never accepted: %s" % r.before)
    prompt(r, "never accepted")
    filler.close()
    server.stop()

    # A silent server with a short read time-out fails the set-up on its own.
    r, _ = play(tool, ["silent"], RECONNECT, readTimeout=0.3)
    check(r.before == ["finished:-2"], "silent, read time-out: %s" % r.before)


def log_in_outcomes(tool):
    r, server = play(tool, ["ask"], 0, "start,wait:fetched", answer="2,secret")
    check(r.before[:4] == ["asked", "auth:0", "progress:100", "fetched"], "answered question: %s" % r.before)
    for options in (0, RECONNECT):
        r, server = play(tool, ["authfail"], options, "start,wait:auth,join:2000")
        want, _ = model.expected(options, ["authfail"])
        check(r.before == want, "refused log-in: %s, want %s" % (r.before, want))
        check("timeout:join" not in r.actions, "refused log-in: thread still runs")
        check(len(server.sessions) == 1, "refused log-in retried: %d" % len(server.sessions))


def reconnects(tool):
    """Drops after the first picture, with and without automatic reconnect:
    the events, the waits and what the new attempt sends."""
    # No reconnect option: the drop is reported.
    r, server = play(tool, ["okdrop"], 0)
    want, _ = model.expected(0, ["okdrop"])
    check(r.before == want, "drop, no reconnect: %s, want %s" % (r.before, want))
    check(len(server.sessions) == 1, "drop, no reconnect: %d attempts" % len(server.sessions))

    # Drop (with a button held), reconnect, drop again, reconnect: the
    # second series starts at 1 s.
    behaviours = ["okdrop-pointer", "okdrop", "ok"]
    r, server = play(tool, behaviours, RECONNECT | model.OPT_CLIPBOARD,
                     "start,wait:fetched,pointer:1,wait:reconnecting,key,pointer:1,clip:kept,"
                     "wait:reconnected,log:WAITING 1.00,sleep:1600")
    want, waits = model.expected(RECONNECT | model.OPT_CLIPBOARD, behaviours)
    check(r.before == want, "reconnect twice: %s, want %s" % (r.before, want))
    check(r.waits == waits, "reconnect twice: waits %s, want %s" % (r.waits, waits))
    check(len(server.sessions) == 3, "reconnect twice: %d attempts" % len(server.sessions))
    # Input while reconnecting is refused as such.
    check(r.actions[1] == "pointer:0", "pointer: %s" % r.actions)
    check(r.actions[2:4] == ["key:-1504/-1504", "pointer:-1504"], "input while reconnecting: %s" % r.actions)
    check(r.actions[4:5] in (["clip:-1504"], ["clip:0"]), "clipboard while reconnecting: %s" % r.actions)
    if len(server.accepted) == 3:
        reconnecting, reconnected = r.at("reconnecting"), r.at("reconnected")
        gap = (server.accepted[1] - server.accepted[0], server.accepted[2] - server.accepted[1])
        check(1.9 <= gap[0] <= 3.5 and 0.9 <= gap[1] <= 2.5, "reconnect gaps %s" % (gap,))
        check(len(reconnecting) == 2 and len(reconnected) == 2, "reconnect events %s" % r.timed)
    # A new attempt asks for the same encodings and pixel format.
    sent = [[body for t, body in s.messages if t in (0, 2)] for s in server.sessions]
    check(all(x == sent[0] for x in sent) and len(sent[0]) == 2,
          "set-up messages differ between attempts: %s" % sent)
    # The button held when the session broke is not held on the new one:
    # it is released there, or never mentioned again.
    if len(server.sessions) >= 2:
        pointers = [b for t, b in server.sessions[1].messages if t == 5]
        check(all(b[1] == 0 for b in pointers), "button after reconnect: %s" % pointers)
        # The clipboard handed over while reconnecting is refused, or kept
        # and sent by the new session.
        clip = [[b for t, b in s.messages if t == 6] for s in server.sessions]
        kept = [b"\x06\0\0\0" + struct.pack(">I", 4) + b"kept"]
        check(clip[:2] == ([[], kept] if "clip:0" in r.actions else [[], []]),
              "clipboard across the reconnect: %s %s" % (r.actions, clip))

    # A failed new attempt doubles the wait: 2 then 4 s; cancel in the wait.
    r, server = play(tool, ["okdrop", "cut:0"], RECONNECT,
                     "start,wait:reconnecting,log:WAITING 4.00,cancel,join:%d" % PROMPT_MS)
    check(r.before == ["auth:0", "progress:100", "fetched", "reconnecting"], "failed reconnect: %s" % r.before)
    check(r.waits == model.reconnect_waits(2), "failed reconnect: waits %s" % r.waits)
    prompt(r, "failed reconnect")

    # A new attempt that would have to ask, or is refused, is not retried.
    for second, name in (("ask", "question in reconnect"), ("authfail", "refused in reconnect")):
        behaviours = ["okdrop", second]
        r, server = play(tool, behaviours, RECONNECT,
                         "start,wait:reconnecting,wait:%s,join:2000" %
                         ("finished" if second == "ask" else "auth:-"))
        want, _ = model.expected(RECONNECT, behaviours)
        check(r.before == want, "%s: %s, want %s" % (name, r.before, want))
        check(len(server.sessions) == 2, "%s: %d attempts" % (name, len(server.sessions)))
        check("timeout:join" not in r.actions, "%s: thread still runs" % name)

    # A drop before the first picture is never retried.
    r, server = play(tool, ["cut:%d" % (model.handshake_length() + 3)], RECONNECT)
    check(len(server.sessions) == 1, "drop before the picture retried")


def calls_out_of_order(tool):
    server = Server(["ok"])
    r = tool.run(port=server.port, steps="start,start,wait:fetched,sleep:100")
    server.stop()
    check(r.actions[0] == "start:0" and r.actions[1].startswith("start:-"),
          "start twice: %s" % r.actions)
    check(len(server.sessions) == 1, "start twice: %d connections" % len(server.sessions))

    server = Server(["ok"])
    r = tool.run(port=server.port, steps="cancel,start,sleep:200,cancel")
    server.stop()
    check(r.actions == ["start:-3"], "start after cancel: %s" % r.actions)
    check(not server.sessions, "start after cancel connected")
    check(r.before == [] and r.after == [] and r.ended == 0, "start after cancel: %s" % r.raw)

    # resume without pause, pause before start, pause/resume in each state.
    server = Server(["ok"])
    r = tool.run(port=server.port,
                 steps="resume,pause,resume,start,wait:fetched,resume,pause,resume,"
                       "pause,sleep:200,resume,sleep:200")
    server.stop()
    check(r.actions == ["resume:-1", "resume:-1", "start:0", "resume:-1", "resume:0", "resume:0"],
          "pause and resume: %s" % r.actions)
    check(r.state == 1, "pause and resume: state %d" % r.state)
    if server.sessions:
        requests = [b[1] for t, b in server.sessions[0].messages if t == 3]
        # After the picture every request is incremental, except the full
        # one that a resume from paused asks for.
        check(0 in requests[1:], "no full update after resume: %s" % requests)


def idle_limit(tool):
    """A session left alone past its idle limit ends with the inactivity
    code and is not retried; a paused one is never closed for idleness."""
    r, server = play(tool, ["ok"], RECONNECT, "start,wait:finished,join:2000", idle=1)
    check(r.before == ["auth:0", "progress:100", "fetched", "finished:-2072"],
          "idle limit: %s" % r.before)
    check(len(server.sessions) == 1, "idle limit: %d connections" % len(server.sessions))
    t = r.at("finished:-2072")[0] - r.at("fetched")[0] if r.at("finished:-2072") else 0
    check(900 <= t <= 2500, "idle limit after %d ms" % t)
    r, server = play(tool, ["ok"], RECONNECT, "start,wait:fetched,pause,sleep:1600,cancel", idle=1)
    check(r.before == ["auth:0", "progress:100", "fetched"], "idle while paused: %s" % r.before)


def aliases(tool):
    """A host alias table entry replaces the record's host by its first
    address before anything is resolved."""
    r, server = play(tool, ["ok"], 0, "start,wait:fetched", host="alias.invalid",
                     alias="alias.invalid:127.0.0.1")
    check(r.before == ["auth:0", "progress:100", "fetched"], "alias: %s" % r.before)
    check(len(server.sessions) == 1, "alias: %d connections" % len(server.sessions))


def wake_on_lan(tool):
    mac = bytes.fromhex("02deadbeef01")
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        udp.bind(("127.0.0.1", 9))
    except OSError:
        print("port 9 busy or not allowed: Wake-on-LAN not checked")
        return
    udp.settimeout(0.2)
    packets = []

    done = threading.Event()

    def collect():
        while not done.is_set():
            try:
                packets.append((udp.recv(200), time.monotonic()))
            except OSError:
                pass
    t = threading.Thread(target=collect, daemon=True)
    t.start()
    r, server = play(tool, ["ok"], 0, "start,wait:fetched", mac=mac.hex())
    done.set()
    t.join()
    udp.close()
    want = b"\xff" * 6 + mac * 16
    check(len(packets) == 10 and all(p == want for p, _ in packets),
          "magic packets %d %s" % (len(packets), packets[:1]))
    if packets and server.accepted:
        check(packets[0][1] <= server.accepted[0], "Wake-on-LAN after the connect")
    # Without an address nothing is sent (checked by the absence above in
    # the other runs) and the connection goes on.
    check(r.before[:3] == ["auth:0", "progress:100", "fetched"], "with Wake-on-LAN: %s" % r.before)


def connect_to_self(tool):
    """A plain VNC record for this computer's own port 5900 is refused."""
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", 5900))
    except OSError:
        print("port 5900 busy: the connection to itself is not checked")
        return
    s.listen(4)
    r = tool.run(port=5900, steps="start,wait:finished,join:2000")
    s.close()
    check(r.before in (["finished:-1503"],), "connect to self: %s" % r.before)


def main():
    if not os.path.exists(TOOL):
        print("no rfb_conn_tool beside codec_tool")
        sys.exit(1)
    tool = Tool()
    started = time.monotonic()
    for part in (cuts, refused, waits_and_cancel, log_in_outcomes, reconnects,
                 calls_out_of_order, idle_limit, aliases, wake_on_lan, connect_to_self):
        t = time.monotonic()
        part(tool)
        print("%s: %.1f s" % (part.__name__, time.monotonic() - t))
    tool.close()
    print("total %.1f s" % (time.monotonic() - started))
    common.finish()


if __name__ == "__main__":
    main()
