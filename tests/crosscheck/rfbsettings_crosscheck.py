"""Cross-check of our VNC client's settings handling and display state
against rfbsettings_model.py, written from the settings' and messages'
descriptions alone.

rfb_settings_tool (built beside codec_tool) runs one session at a time
against the scripted server here on 127.0.0.1: the set-up must send the
model's SetEncodings and SetPixelFormat for generated settings; settings
changed during the session must send exactly the model's messages (new
encodings, pixel format, Apple display type, display choice, scaling,
auto update) and ask for a full update exactly when the model says; and
DesktopSize and Apple DisplayInfo reports must leave the framebuffer size,
visible size and scale the model computes."""
import os
import random
import socket
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # the models are imported from the source tree

import common  # noqa: E402
from common import check  # noqa: E402
import rfbsettings_model as model  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "rfb_settings_tool")
# The connection's internal formats: 565 for 16 bits, BGRA for 32.
F16_555, F32_RGBA = False, False
FORMAT_IDS = {16: "3", 32: "2", 8: "2"}
V38, VAPPLE = b"RFB 003.008\n", b"RFB 003.889\n"
SERVER_PF = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
W0, H0 = 64, 48
OPT_CLIPBOARD = 1


class Mismatch(Exception):
    pass


def bitmap(numbers, size):
    b = bytearray(size)
    for n in numbers:
        b[n // 8] |= 0x80 >> (n % 8)
    return bytes(b)


class Peer:
    """The server end of one session: the set-up checks the client's bytes;
    afterwards a thread records every client message and answers update
    requests (incremental ones are held until a non-incremental one comes,
    as a server with nothing new would)."""

    def __init__(self, sock, apple, ultra):
        self.sock = sock
        self.apple = apple
        self.ultra = ultra
        self.messages = []
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.held = 0
        self.bpp = 32
        self.buf = b""
        self.thread = None
        self.closed = False
        self.display_id = 0xFFFFFFFF
        self.answer_display = True

    def recv(self, n, what):
        while len(self.buf) < n:
            try:
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                chunk = self.sock.recv(65536)
            except OSError as e:
                raise Mismatch(f"{what}: {e}")
            if not chunk:
                raise Mismatch(f"{what}: client closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def expect(self, data, what):
        got = self.recv(len(data), what)
        if got != data:
            raise Mismatch(f"{what}: expected {data.hex()}, got {got.hex()}")

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def update(self, rects):
        """FramebufferUpdate with (x, y, w, h, encoding, payload) rects."""
        out = struct.pack(">BxH", 0, len(rects))
        for x, y, w, h, enc, payload in rects:
            out += struct.pack(">HHHHi", x, y, w, h, enc) + payload
        self.send(out)

    def rre(self, x, y, w, h):
        return (x, y, w, h, 2, struct.pack(">I", 0) + b"\x20" * (self.bpp // 8))

    def read_message(self):
        t = self.recv(1, "message")[0]
        if t == 0:
            body = self.recv(19, "SetPixelFormat")
            self.bpp = body[3]
        elif t == 2:
            head = self.recv(3, "SetEncodings")
            n = struct.unpack(">H", head[1:])[0]
            body = head + self.recv(4 * n, "SetEncodings list")
        elif t == 3:
            body = self.recv(9, "FramebufferUpdateRequest")
        elif t == 8:
            body = self.recv(3 if self.ultra else 9, "scaling")
        elif t == 9:
            body = self.recv(15, "AutoFramebufferUpdate")
        elif t == 6:
            head = self.recv(7, "cut text")
            body = head + self.recv(struct.unpack(">I", head[3:])[0], "cut text")
        elif t in (4, 11, 13, 20, 21):
            body = self.recv(7, "message")
        elif t == 5:
            body = self.recv(5, "pointer")
        elif t == 10:
            body = self.recv(3, "SetMode")
        else:
            raise Mismatch(f"unknown client message {t}")
        return bytes([t]) + body

    def serve(self):
        try:
            while True:
                msg = self.read_message()
                with self.cond:
                    self.messages.append(msg)
                    self.cond.notify_all()
                if msg[0] == 3:
                    incremental, x, y, w, h = struct.unpack(">BHHHH", msg[1:])
                    if incremental:
                        self.held += 1
                    else:
                        for _ in range(self.held):
                            self.update([self.rre(0, 0, 1, 1)])
                        self.held = 0
                        self.update([self.rre(x, y, max(w, 1), max(h, 1))])
                elif msg[0] == 13 and self.answer_display:
                    self.display_id = 0xFFFFFFFF if msg[1] else struct.unpack(">I", msg[4:8])[0]
                    self.send_display_info(W0, H0, W0, H0, [(self.display_id, W0, H0)])
                elif msg[0] == 8 and self.apple and self.answer_display:
                    scale = struct.unpack(">d", msg[2:10])[0]
                    sw, sh = max(1, round(W0 * scale)), max(1, round(H0 * scale))
                    self.send_display_info(W0, H0, sw, sh, [(self.display_id, W0, H0)])
                elif msg[0] == 2 and self.apple and not self.apple_10_4:
                    self.send_display_info(W0, H0, W0, H0, [(self.display_id, W0, H0)])
        except (Mismatch, OSError):
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def send_display_info(self, w, h, rw, rh, records):
        payload = struct.pack(">HHIH", w, h, 0, len(records))
        for did, dw, dh in records:
            payload += struct.pack(">IHHI", did, dw, dh, 0) + SERVER_PF
        self.update([(0, 0, rw, rh, 1101, payload)])

    def start(self):
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def wait_for(self, pred, seconds=5.0):
        end = time.time() + seconds
        with self.cond:
            while not pred(self.messages) and not self.closed:
                left = end - time.time()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return pred(self.messages)

    def quiet(self, seconds=0.3):
        """Waits until nothing but incremental update requests (which the
        client repeats while unanswered) came for a while; the messages."""
        def significant():
            with self.cond:
                return sum(1 for m in self.messages if not (m[0] == 3 and m[1] == 1)), \
                    list(self.messages)
        last = -1
        end = time.time() + 3
        while True:
            n, msgs = significant()
            if n == last or self.closed or time.time() > end:
                return msgs
            last = n
            time.sleep(seconds)


def setup(peer, st, clip, w, h):
    """Plays the handshake (security None) and checks the set-up's
    encodings and pixel format."""
    apple = model.is_apple(st)
    peer.sock.sendall(VAPPLE if apple else V38)
    peer.expect(VAPPLE if apple else V38, "ProtocolVersion")
    peer.sock.sendall(b"\x01\x01")
    peer.expect(b"\x01", "security type")
    peer.sock.sendall(struct.pack(">I", 0))
    peer.expect(bytes([0xC1 if apple else 1]), "ClientInit")
    if apple:
        commands = [] if peer.apple_10_4 else [11, 12, 13, 20]
        name = b"\0\0" + struct.pack(">I", 0) + bitmap(commands, 16) + b"Mac\0"
    else:
        name = b"model"
    peer.sock.sendall(struct.pack(">HH", w, h) + SERVER_PF + struct.pack(">I", len(name)) + name)
    enc = model.complete_encodings(model.encoding_list(st, clip), apple)
    peer.expect(model.set_encodings_bytes(enc), "SetEncodings")
    if apple and not peer.apple_10_4:
        peer.send_display_info(*peer.info_reply)
    pf = model.set_pixel_format_bytes(model.server_depth(st), F16_555, F32_RGBA)
    if pf is None:
        return "refused"
    peer.expect(pf, "SetPixelFormat")
    peer.bpp = pf[4]
    return "ok"


def tool_line(command, st):
    fields = [command]
    for k, v in st.items():
        if k == "generic.preferredEncodings":
            v = ",".join(f"{model.ENC_NAMES.get(n, 'Raw')}:{int(e)}" for n, e in v)
        elif isinstance(v, bool):
            v = int(v)
        fields.append(f"{k}={v}")
    return "\t".join(fields)


def parse_state(line):
    out = {}
    for field in line.split("\t"):
        k, _, v = field.partition("=")
        out[k] = v
    return out


class Runner:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(20)
        port = self.listener.getsockname()[1]
        self.proc = subprocess.Popen([TOOL, str(port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip("\n")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self):
        return self.proc.stdout.readline().rstrip("\n")

    def open(self, label, st, w=W0, h=H0, apple_10_4=True, info=None):
        """Starts a session; the peer once the first picture was asked for
        and answered, or None."""
        st = dict(st)
        self.send(tool_line("start", st))
        try:
            sock, _ = self.listener.accept()
        except socket.timeout:
            check(False, f"{label}: no connection")
            self.answer()
            return None
        sock.settimeout(10)
        apple = model.is_apple(st)
        peer = Peer(sock, apple, st.get("serverType") == "ultra")
        peer.apple_10_4 = apple_10_4
        peer.info_reply = info or (w, h, w, h, [(0xFFFFFFFF, w, h)])
        clip = bool(st.get("options", 0) & OPT_CLIPBOARD)
        try:
            result = setup(peer, stored(st), clip, w, h)
        except Mismatch as e:
            check(False, f"{label}: set-up: {e}")
            sock.close()
            self.answer()
            self.ask("end")
            return None
        if result == "refused":
            sock.close()
            ready = self.answer()
            check(ready.startswith("error"), f"{label}: depth without format logged in: {ready}")
            self.ask("end")
            return None
        peer.start()
        ready = self.answer()
        check(ready == "ready", f"{label}: {ready}")
        # The first full request and what follows it.
        ok = peer.wait_for(lambda m: any(x[0] == 3 and x[1] == 0 for x in m))
        check(ok, f"{label}: no first update request")
        auto = apple and st.get("apple.autoUpdateFramebuffer", True)
        if auto:
            ok = peer.wait_for(lambda m: any(x[0] == 9 for x in m))
            check(ok, f"{label}: no AutoFramebufferUpdate")
        else:
            ok = peer.wait_for(lambda m: any(x[0] == 3 and x[1] == 1 for x in m))
            check(ok, f"{label}: no incremental request")
        peer.quiet(0.1)
        return peer

    def close(self, peer):
        answer = self.ask("end")
        peer.sock.close()
        return answer


# ---------------------------------------------------------------- cases

QUALS = model.QUALITIES + ["apple.qualityLevelOther"]
NAMES = list(model.ENC_NUMBERS)


def random_encodings(rng):
    names = rng.sample(NAMES, rng.randint(0, len(NAMES)))
    return [[model.ENC_NUMBERS[n], rng.random() < 0.7] for n in names]


def random_settings(rng, kind):
    st = {}
    if kind == "apple":
        st["serverType"] = "apple"
        if rng.random() < 0.8:
            st["apple.qualityLevel"] = rng.choice(QUALS)
        st["apple.autoUpdateFramebuffer"] = rng.random() < 0.5
    else:
        st["serverType"] = kind
        if rng.random() < 0.7:
            st["generic.preferredEncodings"] = random_encodings(rng)
    if rng.random() < 0.7:
        st["generic.preferredBpp"] = rng.choice([8, 16, 32, 24])
    for k in ("wantsCursorBitmap", "wantsCursorPosition"):
        if rng.random() < 0.4:
            st[k] = rng.random() < 0.5
    st["options"] = rng.choice([0, OPT_CLIPBOARD])
    return st


def stored(st):
    """The settings as the record holds them after its setters ran."""
    rec = {}
    for k, v in st.items():
        if k == "generic.preferredBpp":
            continue
        if k == "generic.preferredEncodings":
            model.store_encodings_named(rec, [[model.ENC_NAMES[n], e] for n, e in v])
        else:
            rec[k] = v
    if "generic.preferredBpp" in st:
        model.store_bpp(rec, st["generic.preferredBpp"])
    model.normalize(rec)
    return rec


def live_change(rng, st):
    apple = model.is_apple(st)
    change = {}
    keys = ["generic.preferredBpp", "hideLocalCursor", "wantsCursorBitmap",
            "apple.displayType", "apple.serverScalingEnabled", "apple.activeDisplayID"]
    keys += (["apple.qualityLevel", "apple.autoUpdateFramebuffer"] if apple
             else ["generic.preferredEncodings", "generic.preferredEncodings"])
    for k in rng.sample(keys, rng.randint(1, 3)):
        if k == "generic.preferredBpp":
            change[k] = rng.choice([8, 16, 32])
        elif k == "generic.preferredEncodings":
            change[k] = random_encodings(rng)
        elif k == "apple.qualityLevel":
            change[k] = rng.choice(model.QUALITIES)
        elif k == "apple.displayType":
            change[k] = rng.choice(["apple.hardwareDisplay", "apple.virtualDisplay"])
        elif k == "apple.activeDisplayID":
            change[k] = rng.choice([0xFFFFFFFF, 5, 0x1234])
        else:
            change[k] = rng.random() < 0.5
    return change


def describe(msgs):
    return [m.hex() for m in msgs]


READINGS = {}


def readings(rec, new, clip, auto):
    """The model's answers: first the plain reading, then the readings our
    client may take instead. Reading two: the cursor wishes are connection
    keys the settings step does not copy, our client applies them live too.
    Reading three: the Apple display type and display choice are not sent
    to other servers, which would take them for garbage."""
    out = []
    for copy_cursor in (False, True):
        for gate in (False, True):
            out.append(model.apply_live(rec, new, clip, W0, H0, auto_on=auto,
                                        f16_555=F16_555, f32_rgba=F32_RGBA,
                                        copy_cursor=copy_cursor, gate_display=gate))
    return out


def run_live(r, label, st, changes, apple_10_4=True):
    """Starts with ST, applies each of CHANGES live in turn and compares
    what is sent."""
    peer = r.open(label, st, apple_10_4=apple_10_4)
    if peer is None:
        return
    rec = stored(st)
    apple = model.is_apple(rec)
    if apple and apple_10_4:
        rec["apple.appleServer10_4"] = True
    clip = bool(st.get("options", 0) & OPT_CLIPBOARD)
    state = parse_state(r.ask("state"))
    check(state.get("format") == FORMAT_IDS[model.local_depth(rec)],
          f"{label}: framebuffer format {state.get('format')} at start")
    auto_on_msg = struct.pack(">BBHIHHHH", 9, 0, 1, 0, 0, 0, W0, H0)
    for change in changes:
        new = dict(rec)
        for k, v in change.items():
            if k == "generic.preferredEncodings":
                model.store_encodings_named(new, [[model.ENC_NAMES[n], e] for n, e in v])
            elif k == "generic.preferredBpp":
                model.store_bpp(new, v)
            else:
                new[k] = v
        model.normalize(new)
        auto = apple and model.get(rec, "apple.autoUpdateFramebuffer")
        mark = len(peer.quiet(0.02))
        answer = r.ask(tool_line("live", change))
        check(answer == "applied", f"{label}: live: {answer}")
        msgs = peer.quiet(0.1)[mark:]
        # What the settings sent: not the update requests, nor the
        # re-enabled automatic updates that follow them.
        got = [m for m in msgs if m[0] != 3 and m != auto_on_msg]
        # The server answers display and scale choices with display
        # information, so a full request is never held back for good.
        got = [m for m in got if not (m[0] == 9 and m[1:] == auto_on_msg[1:])]
        candidates = readings(rec, new, clip, auto)
        res = next((c for c in candidates if c["msgs"] == got), None)
        check(res is not None, f"{label}: live {change}: sent {describe(got)}, model "
              f"{describe(candidates[0]['msgs'])}")
        if res is None:
            break
        READINGS[candidates.index(res)] = READINGS.get(candidates.index(res), 0) + 1
        # A full update request after the settings exactly when the model
        # says (the drain request of a single pixel is not one).
        fulls = [m for m in msgs if m[0] == 3 and m[1] == 0 and m[6:10] != b"\0\1\0\1"]
        check(bool(fulls) == res["full"],
              f"{label}: live {change}: full update {bool(fulls)}, model {res['full']}")
        rec = res["active"]
        state = parse_state(r.ask("state"))
        depth = model.local_depth(rec)
        check(state.get("format") == FORMAT_IDS[depth],
              f"{label}: live {change}: framebuffer format {state.get('format')} for depth {depth}")
        for k in ("hideLocalCursor",):
            if k in change:
                rec[k] = change[k]
    r.close(peer)


def check_state(r, label, want):
    state = parse_state(r.ask("state"))
    got = (state.get("fb"), state.get("visible"), state.get("scale"), state.get("resized"))
    exp = ("%dx%d" % want["fb"], "%dx%d" % want["visible"], "%.6f" % want["scale"],
           ",".join("%d:%d" % v for v in want["resized"]))
    check(got == exp, f"{label}: display {got}, model {exp}")
    return state


def settle(peer, mark, fb=None):
    """Waits until the client asked for what it needs after a change: the
    full picture of a new framebuffer size FB, or else nothing more."""
    if fb is not None:
        whole = struct.pack(">BBHHHH", 3, 0, 0, 0, *fb)
        check(peer.wait_for(lambda m: whole in m[mark:]), f"no full request for {fb}")
    return peer.quiet(0.1)


def run_resizes(r, label, kind, w, h, sizes):
    """DesktopSize reports from a plain server."""
    peer = r.open(label, {"serverType": kind}, w, h)
    if peer is None:
        return
    want = model.display_state(kind, w, h)
    check_state(r, label + " at start", want)
    for nw, nh in sizes:
        fb = want["fb"]
        model.desktop_size(want, kind, nw, nh)
        mark = len(peer.quiet(0.02))
        peer.update([(0, 0, nw, nh, -223, b"")])
        settle(peer, mark, want["fb"] if want["fb"] != fb else None)
        check_state(r, f"{label} after {nw}x{nh}", want)
    r.close(peer)


def run_display_info(r, label, reports, stored_id=None, auto=False):
    """Apple DisplayInfo reports (msg w, h, rect w, h, records) to an
    Apple server of the oldest generation (which waits for none)."""
    st = {"serverType": "apple", "apple.autoUpdateFramebuffer": auto}
    if stored_id is not None:
        st["apple.activeDisplayID"] = stored_id
    peer = r.open(label, st)
    if peer is None:
        return
    peer.answer_display = False
    want = model.display_state("apple", W0, H0)
    if stored_id is not None:
        want["id"] = stored_id
    for i, (mw, mh, rw, rh, records) in enumerate(reports):
        mark = len(peer.quiet(0.02))
        snapshot = {k: (list(v) if isinstance(v, list) else v) for k, v in want.items()}
        alt_state = {k: (list(v) if isinstance(v, list) else v) for k, v in snapshot.items()}
        alt = model.display_info(alt_state, "apple", mw, mh, rw, rh, records, wide_id=False)
        payload = struct.pack(">HHIH", mw, mh, 0, len(records))
        for did, dw, dh in records:
            payload += struct.pack(">IHHI", did, dw, dh, 0) + SERVER_PF
        peer.update([(0, 0, rw, rh, 1101, payload)])
        fb = want["fb"]
        exp = model.display_info(want, "apple", mw, mh, rw, rh, records)
        msgs = [m for m in settle(peer, mark, want["fb"] if want["fb"] != fb else None)[mark:]
                if m[0] not in (3, 9)]
        step = f"{label} report {i} {mw}x{mh} {rw}x{rh} {records}"
        # Reading two: "none" (-1) and the all-displays id 0xFFFFFFFF are
        # the same 32-bit value.
        if msgs == alt and msgs != exp:
            want = alt_state
        else:
            check(msgs == exp, f"{step}: sent {describe(msgs)}, model {describe(exp)}")
        state = check_state(r, step, want)
        check(state.get("displayId") == "%x" % want["id"],
              f"{step}: display id {state.get('displayId')}, model {want['id']:x}")
        check(state.get("changed") == str(want["changed"]),
              f"{step}: settings changed {state.get('changed')} times, model {want['changed']}")
    r.close(peer)


def run_scale(r, label, steps):
    """Server scales asked of an Apple server that scales, and live changes
    of its scaling switch; the server answers each scale with display
    information of the scaled size."""
    st = {"serverType": "apple", "apple.autoUpdateFramebuffer": False}
    peer = r.open(label, st, apple_10_4=False)
    if peer is None:
        return
    rec = stored(st)
    disp = model.display_state("apple", W0, H0)
    # The display information of the set-up.
    model.display_info(disp, "apple", W0, H0, W0, H0, [(0xFFFFFFFF, W0, H0)])
    disp["resized"] = []
    sc = {"cur": 1.0, "scheduled": None}
    for step in steps:
        mark = len(peer.quiet(0.02))
        want = []
        if step[0] == "scale":
            check(r.ask(f"scale\t{step[1]}") == "ok", f"{label}: scale {step[1]}")
            model.set_server_scale(sc, rec, step[1])
            if sc["scheduled"] is not None:
                want = model.apply_scale(rec, sc["scheduled"], disp["scale"])
                sc["scheduled"] = None
        else:
            new = dict(rec)
            new.update(step[1])
            check(r.ask(tool_line("live", step[1])) == "applied", f"{label}: live {step[1]}")
            res = model.apply_live(rec, new, False, *disp["fb"], cur_scale=sc["cur"],
                                   fb_scale=disp["scale"])
            want = res["msgs"]
            rec = res["active"]
        fb = None
        for m in want:
            if m[0] == 2:
                model.display_info(disp, "apple", W0, H0, W0, H0, [(0xFFFFFFFF, W0, H0)])
            if m[0] == 8:
                s = struct.unpack(">d", m[2:])[0]
                sw, sh = max(1, round(W0 * s)), max(1, round(H0 * s))
                model.display_info(disp, "apple", W0, H0, sw, sh, [(0xFFFFFFFF, W0, H0)])
                fb = disp["fb"]
        msgs = peer.quiet(0.1)[mark:]
        if fb is not None:
            msgs = settle(peer, mark, fb)[mark:]
        got = [m for m in msgs if m[0] in (0, 2, 8, 13, 20)]
        check(got == want, f"{label}: {step}: sent {describe(got)}, model {describe(want)}")
        check_state(r, f"{label}: {step}", disp)
    r.close(peer)


def main():
    rng = random.Random(1021)
    r = Runner()
    try:
        # Set-up encodings and pixel format for generated settings, then one
        # live change each.
        kinds = [("serverType.auto", 1), ("apple", 1), ("realvnc", 1), ("apple", 0),
                 ("x11vnc", 1), ("ultra", 1), ("apple", 1), ("serverType.vine", 1),
                 ("apple", 0), ("serverType.auto", 1)]
        for i in range(int(os.environ.get("XC_CASES", len(kinds)))):
            kind, old = kinds[i % len(kinds)]
            st = random_settings(rng, kind)
            changes = [live_change(rng, stored(st)) for _ in range(3)]
            run_live(r, f"case {i} {kind}", st, changes, apple_10_4=bool(old))
        # Automatic updates on: a new pixel size and the switch itself pause
        # them first.
        auto = {"serverType": "apple", "apple.autoUpdateFramebuffer": True}
        run_live(r, "apple automatic updates", auto, [
            {"apple.qualityLevel": "apple.qualityLevelGrayscale"},
            {"apple.autoUpdateFramebuffer": False},
            {"apple.autoUpdateFramebuffer": True, "apple.qualityLevel": "apple.qualityLevelHighest"},
            {"apple.qualityLevel": "apple.qualityLevelOther", "generic.preferredBpp": 16},
            {"apple.displayType": "apple.virtualDisplay", "apple.serverScalingEnabled": False}])
        run_live(r, "apple automatic updates, scaling server", auto, [
            {"apple.qualityLevel": "apple.qualityLevelOther", "generic.preferredBpp": 32},
            {"generic.preferredBpp": 16},
            {"apple.autoUpdateFramebuffer": False, "generic.preferredBpp": 32}],
            apple_10_4=False)
        for kind, w, h, sizes in (
                ("serverType.auto", W0, H0, [(100, 80), (100, 80), (W0, H0), (1, 1), (640, 2000)]),
                ("x11vnc", W0, H0, [(320, 700), (1024, 2304), (800, 600)]),
                ("x11vnc", 1024, 2304, [(1024, 2304), (1000, 2100), (1000, 2100)]),
                ("x11vnc", 1000, 2100, [(1000, 750)]),
                ("x11vnc", 320, 641, [(320, 640)]),
                ("realvnc", 200, 500, [(300, 200)])):
            run_resizes(r, f"resize {kind} {w}x{h}", kind, w, h, sizes)
        run_scale(r, "server scale", [
            ("scale", 0.5), ("scale", 0.5), ("scale", 0.500001), ("scale", 0.96), ("scale", 0.96),
            ("scale", 1.0), ("scale", 0.3), ("scale", 2.0), ("scale", 0.25),
            ("live", {"apple.serverScalingEnabled": False}), ("scale", 0.5),
            ("live", {"apple.serverScalingEnabled": True}), ("scale", 0.95), ("scale", 0.9501),
            ("live", {"apple.qualityLevel": "apple.qualityLevelMedium"})])
        rec = [(0x10, 100, 80), (0x20, 50, 40)]
        run_display_info(r, "display info plain", [
            (100, 80, 100, 80, rec), (100, 80, 100, 80, rec), (100, 80, 50, 40, rec),
            (50, 40, 50, 40, rec), (64, 48, 0, 48, rec), (5001, 5005, 64, 48, rec),
            (5000, 5004, 64, 48, []), (64, 48, 64, 48, [(0x10, 64, 48), (0x30, 64, 48)])])
        run_display_info(r, "display info stored id", [
            (100, 80, 100, 80, rec), (50, 40, 50, 40, rec), (64, 48, 32, 24, [(0x30, 64, 48)])],
            stored_id=0x20)
        run_display_info(r, "display info unknown stored id", [
            (100, 80, 100, 80, rec), (50, 40, 100, 80, rec)], stored_id=0x77, auto=True)
    finally:
        r.proc.stdin.close()
        r.proc.wait(timeout=30)
    print("live changes by reading (plain, gated display, cursor copied, both):",
          [READINGS.get(i, 0) for i in range(4)])
    common.finish()


if __name__ == "__main__":
    main()
