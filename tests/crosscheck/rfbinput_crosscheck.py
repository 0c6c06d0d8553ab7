"""Cross-check of our VNC connection's input path against the model of
rfbinput_model.py, written from the input rules alone.

rfb_input_tool (built beside codec_tool) opens sessions to the scripted
server here on 127.0.0.1 (plain, x11vnc, RealVNC, Ultra, Unicode keyboard
mode, Apple, and Apple with Diffie-Hellman log-in and so encrypted input)
and runs generated sequences of key events, key symbols with their
characters, texts, Caps Lock, modifier presses and releases, pointer
events with every button mask and out-of-range positions, wheel scrolling
and Apple gestures through the connection's public operations. The server
parses every client message the session writes; the input messages (the
encrypted ones decrypted with the log-in's key) and each operation's result
must be those of the model, in order."""
import hashlib
import os
import random
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.dont_write_bytecode = True  # the models are imported from the source tree

import common  # noqa: E402
from common import check  # noqa: E402
from rfbinput_model import Model  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "rfb_input_tool")
W, H = 800, 600
V38, VAPPLE, V41 = b"RFB 003.008\n", b"RFB 003.889\n", b"RFB 004.001\n"
PF32 = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
DH_PRIME = (1 << 1024) - 1093337  # any odd modulus serves the exchange
DH_SECRET = 0x1234567890ABCDEF1234567890ABCDEF


def apple_block(commands):
    bits = bytearray(16)
    for n in commands:
        bits[n // 8] |= 0x80 >> (n % 8)
    return b"\0\0" + struct.pack(">I", 0) + bytes(bits) + b"Mac\0"


class Server:
    """One scripted session: the handshake, then every client message."""

    def __init__(self, listener, kind, gestures):
        self.listener, self.kind, self.gestures = listener, kind, gestures
        self.ready = threading.Event()
        self.messages, self.error, self.key = [], None, None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def run(self):
        try:
            self.sock, _ = self.listener.accept()
            self.sock.settimeout(20)
            self.play()
        except EOFError:
            pass
        except Exception as e:  # noqa: BLE001 - reported as a failure
            self.error = f"server: {e!r}"
        finally:
            self.ready.set()
            if hasattr(self, "sock"):
                self.sock.close()

    def play(self):
        apple = self.kind.startswith("apple")
        version = VAPPLE if apple else V41 if self.kind == "realvnc" else V38
        self.sock.sendall(version)
        self.recv(12)
        sec = 30 if self.kind == "apple-enc" else 1
        self.sock.sendall(bytes([1, sec]))
        self.recv(1)
        if sec == 30:
            n = 128
            y = pow(2, DH_SECRET, DH_PRIME)
            self.sock.sendall(struct.pack(">HH", 2, n) + DH_PRIME.to_bytes(n, "big")
                              + y.to_bytes(n, "big"))
            answer = self.recv(128 + n)
            x = int.from_bytes(answer[128:], "big")
            shared = pow(x, DH_SECRET, DH_PRIME).to_bytes(n, "big")
            self.key = hashlib.md5(shared).digest()
        self.sock.sendall(struct.pack(">I", 0))
        self.recv(1)
        name = apple_block([23] if self.gestures else []) if apple else b"input"
        self.sock.sendall(struct.pack(">HH", W, H) + PF32 + struct.pack(">I", len(name)) + name)
        while True:
            t = self.recv(1)[0]
            if t in (0, 4, 5, 10, 3, 13, 21, 16, 9, 8, 33):
                size = {0: 20, 3: 10, 4: 8, 5: 6, 10: 4, 13: 8, 21: 8, 16: 18, 9: 16,
                        8: 10, 33: 66}[t]
                body = self.recv(size - 1)
            elif t == 2:
                head = self.recv(3)
                body = head + self.recv(4 * struct.unpack(">H", head[1:])[0])
            elif t == 23:
                head = self.recv(3)
                body = head + self.recv(struct.unpack(">H", head[1:])[0])
            elif t == 31:
                head = self.recv(15)
                body = head + self.recv(struct.unpack(">I", head[11:15])[0])
            else:
                raise ValueError(f"unexpected client message type {t}")
            if t == 3:
                self.ready.set()
            elif t in (4, 5, 16, 23, 31):
                self.messages.append((t, body))


def decrypt(key, blocks):
    if not blocks:
        return []
    p = subprocess.run(["openssl", "enc", "-d", "-aes-128-ecb", "-nopad", "-K", key.hex()],
                       input=b"".join(blocks), capture_output=True, check=True)
    return [p.stdout[i:i + 16] for i in range(0, len(p.stdout), 16)]


def decode(server):
    """The input messages as the model's tuples."""
    blocks = [body[1:] for t, body in server.messages if t == 16]
    plain = iter(decrypt(server.key, blocks) if server.key else [])
    out = []
    for t, body in server.messages:
        if t == 4:
            down, k = struct.unpack(">B2xI", body)
            out.append(("key", down, k))
        elif t == 5:
            out.append(("ptr",) + struct.unpack(">BHH", body))
        elif t == 16:
            b = next(plain)
            if b[0] == 0xFF:
                down, k, _, zero, kbd, code = struct.unpack(">BIIHHH", b[1:])
                out.append(("ekey", body[0], down, k, kbd, code) if zero == 0 else ("bad", b))
            else:
                _, mask, x, y = struct.unpack(">BBHH", b[10:])
                ok = b[:6] == bytes(6) and b[10] == 0xFF
                out.append(("eptr", mask, x, y) if ok else ("bad", b))
        elif t == 23:
            length = struct.unpack(">H", body[1:3])[0]
            out.append(("gesture", body[3:3 + length]))
        elif t == 31:
            scrap = zlib.decompressobj().decompress(body[15:])
            out.append(("clip", scrap))
    return out


def same_clip(got, want):
    """The scrap carries the text (its encoding is the clipboard's own)."""
    text = want[1]
    return got[0] == "clip" and (text.encode() in got[1] or text.encode("utf-16-be") in got[1]
                                 or text.encode("utf-16-le") in got[1])


# ---------------------------------------------------------------- sequences

KEYSYMS = ([ord(c) for c in "aAzZ09`1-=[];',./ !@~"] +
           [0xFF50, 0xFF58, 0xFF63, 0xFF6A, 0xFF0D, 0xFF08, 0xFFBE, 0xFFE1, 0xFFE5, 0xFF95,
            0xFF9F, 0xFF9D, 0xFFB5, 0x1001, 0x1004, 0x01A1, 0x06D6, 0x20AC, 0xA4, 0xE9, 0])
TEXTS = ["a", "A", "1", "!", "\u00e9", "\u20ac", "\u0436", "\u4e2d", "ab", "\u0104x", "\n", "\b"]
STRINGS = ["hello", "Hello World", "a1 b2", "\u00e9", "a\u20acb", "\u4e2d", "A!?", "x\ty",
           "\u4e2d\u6587", "`~", "Zz9"]
APPLE_STRINGS = ["hello", "Hello World", "a1 b2", "Zz9", "OK"]
MODIFIERS = ["modifier_shift", "modifier_shift_right", "modifier_ctrl", "modifier_alt",
             "modifier_win", "modifier_cmd", "modifier_alt_right"]


def hexs(text):
    return "-" if text is None else text.encode().hex() or "-"


def gen_ops(rnd, kind, count):
    """(tool line, model call) pairs."""
    ops = []
    held_x = []
    apple = kind.startswith("apple")
    for _ in range(count):
        r = rnd.random()
        if r < 0.14:
            k, down = rnd.choice(KEYSYMS), rnd.random() < 0.5
            ops.append((f"key {k} {int(down)}", lambda m, k=k, d=down: m.key_event(k, d)))
        elif r < 0.18 and kind == "apple-enc":
            k, down = rnd.choice(KEYSYMS), rnd.random() < 0.5
            t, c = rnd.choice([0, 0, 44, 43, 1]), rnd.randrange(0, 0x80)
            ops.append((f"keyt {k} {int(down)} {t} {c}",
                        lambda m, k=k, d=down, t=t, c=c: m.key_event(k, d, t, c)))
        elif r < 0.38:
            if held_x and rnd.random() < 0.5:
                k, text, sup = held_x.pop(rnd.randrange(len(held_x)))
                down = False
            else:
                k = rnd.choice(KEYSYMS) & 0xFFFF
                text = rnd.choice([None, "", *TEXTS])
                sup = rnd.random() < 0.2
                down = True
                held_x.append((k, text, sup))
            if rnd.random() < 0.2:
                text = rnd.choice([None, *TEXTS])  # a release may come with other characters
            ops.append((f"x {k} {hexs(text)} {int(down)} {int(sup)}",
                        lambda m, k=k, t=text, d=down, s=sup: m.xkeysym(k, t, d, s)))
        elif r < 0.45:
            text = rnd.choice(APPLE_STRINGS if apple else STRINGS)
            ops.append((f"str {hexs(text)} en_US", lambda m, t=text: m.string(t)))
        elif r < 0.50:
            down, active, will = rnd.random() < 0.5, rnd.random() < 0.5, rnd.random() < 0.2
            ops.append((f"caps {int(down)} {int(active)} {int(will)}",
                        lambda m, d=down, a=active: m.caps_lock(d, a)))
        elif r < 0.70:
            mask = rnd.choice([0, 1, 2, 4, 6, 7, 3, 5, rnd.randrange(256), rnd.randrange(1 << 12)])
            x = rnd.choice([rnd.randrange(W), -5, 0, W - 1, W, 9999, -70000, 70000])
            y = rnd.choice([rnd.randrange(H), -1, 0, H - 1, H, 9999])
            ops.append((f"ptr {mask} {x} {y}", lambda m, b=mask, x=x, y=y: m.pointer(b, x, y)))
        elif r < 0.80:
            cont = rnd.random() < 0.6
            dy = rnd.choice([3.0, -3.0, 0.0, 0.5, -0.25, 12.75, -27.5, 9.99, 10.0, 1e-3,
                             round(rnd.uniform(-40, 40), 3)])
            x, y = rnd.randrange(-10, W + 10), rnd.randrange(-10, H + 10)
            ops.append((f"scroll {x} {y} {int(cont)} {dy!r}",
                        lambda m, x=x, y=y, c=cont, dy=dy: m.scroll(x, y, c, dy)))
        elif r < 0.92:
            name, down = rnd.choice(MODIFIERS), rnd.random() < 0.55
            ops.append((f"mod {name} {int(down)}", lambda m, n=name, d=down: m.modifier(n, d)))
        elif r < 0.95:
            ops.append(("release", lambda m: m.release_all()))
        else:
            ops.append(gesture(rnd))
    return ops


def gesture(rnd):
    x, y, s = rnd.randrange(1 << 16), rnd.randrange(1 << 16), rnd.randrange(-5, 1 << 20)
    z = rnd.choice([0.5, -1.25, 2.0, 1e-9])
    choice = rnd.randrange(6)
    if choice == 0:
        return (f"gstart {s} {x} {y}", lambda m: m.gesture(1, struct.pack(">iHH", s, x, y)))
    if choice == 1:
        return (f"gend {s} {x} {y}", lambda m: m.gesture(2, struct.pack(">iHH", s, x, y)))
    if choice == 2:
        return (f"gmag {x} {y} {z!r}", lambda m: m.gesture(3, struct.pack(">dHH", z, x, y)))
    if choice == 3:
        return (f"gsmart {x} {y}", lambda m: m.gesture(4, struct.pack(">HH", x, y)))
    if choice == 4:
        return (f"grot {x} {y} {z!r}", lambda m: m.gesture(5, struct.pack(">dHH", z, x, y)))
    return (f"glookup {x} {y}", lambda m: m.gesture(7, struct.pack(">HH", x, y)))


# ---------------------------------------------------------------- sessions

SESSIONS = [
    # (label, kind, settings, model arguments)
    ("auto", "auto", {}, {}),
    ("auto key symbol mode", "auto", {"vnc.keyboardMode": "vnc.keyboardModeKeysyms"},
     {"keyboard_mode": "vnc.keyboardModeKeysyms"}),
    ("x11vnc key symbol mode", "x11vnc", {"serverType": "x11vnc",
                                          "vnc.keyboardMode": "vnc.keyboardModeKeysyms"},
     {"keyboard_mode": "vnc.keyboardModeKeysyms"}),
    ("x11vnc", "x11vnc", {"serverType": "x11vnc"}, {}),
    ("realvnc", "realvnc", {}, {}),
    ("ultra", "ultra", {"serverType": "ultra"}, {}),
    ("mac host", "auto", {"hostOS": "macosx"}, {"host_os": "macosx"}),
    ("apple", "apple", {}, {"gestures": True}),
    ("apple no gestures", "apple", {"serverKeyboardLayout": "en_US"}, {}),
    ("apple clipboard typing", "apple", {"apple.keyboardModeSendClipboard": "1"},
     {"send_clipboard": True, "gestures": True}),
    ("apple encrypted", "apple-enc", {"securityType": "30", "apple.username": "u",
                                      "apple.password": "p"}, {"gestures": True}),
]

MODEL_KIND = {"auto": "auto", "x11vnc": "x11vnc", "realvnc": "realvnc", "ultra": "ultra",
              "apple": "apple", "apple-enc": "apple"}


def fixed_ops():
    """The sequences every session runs first: the edge cases that matter."""
    return [
        ("ptr 0 -5 9999", lambda m: m.pointer(0, -5, 9999)),
        ("ptr 4 10 10", lambda m: m.pointer(4, 10, 10)),
        ("ptr 2 10 10", lambda m: m.pointer(2, 10, 10)),
        ("ptr 0 10 10", lambda m: m.pointer(0, 10, 10)),
        *[("scroll 5 5 1 3.0", lambda m: m.scroll(5, 5, True, 3.0))] * 4,
        ("scroll 5 5 1 -25.0", lambda m: m.scroll(5, 5, True, -25.0)),
        ("scroll 5 5 0 0.0", lambda m: m.scroll(5, 5, False, 0.0)),
        ("x 65379 - 1 0", lambda m: m.xkeysym(0xFF63, None, True, False)),
        ("x 65379 - 0 0", lambda m: m.xkeysym(0xFF63, None, False, False)),
        ("caps 1 1 0", lambda m: m.caps_lock(True, True)),
        ("caps 0 1 0", lambda m: m.caps_lock(False, True)),
        ("caps 1 0 0", lambda m: m.caps_lock(True, False)),
        (f"str {hexs(chr(0xE9))} -", lambda m: m.string("\u00e9")),
        ("mod modifier_shift 1", lambda m: m.modifier("modifier_shift", True)),
        ("x 49 31 1 0", lambda m: m.xkeysym(ord("1"), "1", True, False)),
        ("mod modifier_shift 0", lambda m: m.modifier("modifier_shift", False)),
        ("x 49 31 0 0", lambda m: m.xkeysym(ord("1"), "1", False, False)),
        ("key 97 1", lambda m: m.key_event(97, True)),
        ("key 97 0", lambda m: m.key_event(97, False)),
        # The pointer is held to the renderer's visible rectangle, not the
        # framebuffer's size.
        ("visible 0 0 1280 800", lambda m: m.set_visible(1280, 800)),
        ("ptr 0 -5 9999", lambda m: m.pointer(0, -5, 9999)),
        ("ptr 1 1000 700", lambda m: m.pointer(1, 1000, 700)),
        ("visible 0 0 300 200", lambda m: m.set_visible(300, 200)),
        ("scroll 500 500 0 -1.0", lambda m: m.scroll(500, 500, False, -1.0)),
        (f"visible 0 0 {W} {H}", lambda m: m.set_visible(W, H)),
    ]


def run_session(proc, listener, label, kind, settings, margs, ops):
    model = Model(MODEL_KIND[kind], W, H, encrypted=kind == "apple-enc", **margs)
    server = Server(listener, kind, margs.get("gestures", False))
    line = "session\t" + "\t".join(f"{k}={v}" for k, v in settings.items())
    proc.stdin.write(line + "\n")
    proc.stdin.flush()
    state = proc.stdout.readline().strip()
    server.ready.wait(20)
    check(state == "ready" and server.error is None, f"{label}: set-up {state} {server.error}")
    if state != "ready":
        proc.stdin.write("end\n")
        proc.stdin.flush()
        proc.stdout.readline()
        return
    if margs.get("gestures") is not None or kind.startswith("apple"):
        proc.stdin.write("supports\n")
        proc.stdin.flush()
        got = proc.stdout.readline().strip()
        want = str(int(kind.startswith("apple") and margs.get("gestures", False)))
        check(got == want, f"{label}: supportsGestures {got}, model {want}")
    results = []
    for text, call in ops:
        proc.stdin.write(text + "\n")
        proc.stdin.flush()
        got = int(proc.stdout.readline())
        want = call(model)
        results.append((text, got, want))
    # Closing drops what the server has not read yet: let it catch up.
    deadline = time.monotonic() + 3
    while len(server.messages) < len(model.sent) and time.monotonic() < deadline:
        time.sleep(0.01)
    proc.stdin.write("end\n")
    proc.stdin.flush()
    check(proc.stdout.readline().strip() == "closed", f"{label}: closed")
    server.thread.join(20)
    check(server.error is None, f"{label}: {server.error}")
    for text, got, want in results:
        check(got == want, f"{label}: {text} gave {got}, model {want}")
    got = decode(server)
    want = model.sent
    n = min(len(got), len(want))
    first = next((i for i in range(n) if not (got[i] == want[i] or (
        want[i][0] == "clip" and same_clip(got[i], want[i])))), None)
    if first is None and len(got) != len(want):
        first = n
    if first is not None:
        trace = [t for t, _ in ops]
        check(False, f"{label}: message {first}: got {got[first:first + 4]}, "
                     f"model {want[first:first + 4]} (ops {trace[:40]})")
    else:
        check(True, label)


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(30)
    port = listener.getsockname()[1]
    proc = subprocess.Popen([TOOL, str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        for seed in range(int(os.environ.get("RFBINPUT_ROUNDS", "4"))):
            for i, (label, kind, settings, margs) in enumerate(SESSIONS):
                rnd = random.Random(seed * 100 + i)
                ops = (fixed_ops() if seed == 0 else []) + gen_ops(rnd, kind, 120)
                run_session(proc, listener, f"{label} seed {seed}", kind, settings, margs, ops)
    finally:
        proc.stdin.close()
        proc.wait(30)
    common.finish()


main()
