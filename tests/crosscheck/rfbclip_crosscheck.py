"""The clipboard flows of our VNC client, its screen lock and Apple drag and
drop, against a scripted server on 127.0.0.1: for each kind of server
(plain cut text, UltraVNC extended clipboard, rich clipboard, Apple) it
plays the server's clipboard messages and asks the client, through
rfb_clipboard_tool, to send, offer and request clipboards; what goes out on
the wire and what the client hands its user are compared with
rfbclip_model.py. Where the two readings differ and both are sound, both
are accepted (named at each place)."""
import os
import queue
import random
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import rfbclip_model as M  # noqa: E402
from rfbshake_model import apple_name, pixel_format  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "rfb_clipboard_tool")
W, H = 8, 8
FBUR = 3


class Broken(Exception):
    pass


def check(ok, what):
    common.check(ok, what if len(what) < 400 else what[:400] + "...")


def inflate(data):
    """A zlib stream that may end at a sync flush rather than finished."""
    return zlib.decompressobj().decompress(data)


def hx(b):
    return b.hex()


def unhex(s):
    return bytes.fromhex(s)


# ---------------------------------------------------------------- client messages

def _read_message(recv):
    """One client message (type, bytes), reading with RECV(n)."""
    t = recv(1)[0]
    if t == 0:
        return t, bytes([t]) + recv(19)
    if t == 2:
        head = recv(3)
        (n,) = struct.unpack(">H", head[1:])
        return t, bytes([t]) + head + recv(4 * n)
    if t == 3:
        return t, bytes([t]) + recv(9)
    if t in (4, 11, 13, 14, 20, 21):
        return t, bytes([t]) + recv(7)
    if t == 5:
        return t, bytes([t]) + recv(5)
    if t in (8, 10):
        return t, bytes([t]) + recv(3)
    if t == 9:
        return t, bytes([t]) + recv(15)
    if t == 6:
        head = recv(7)
        (n,) = struct.unpack(">i", head[3:])
        return t, bytes([t]) + head + recv(abs(n))
    if t == 12:
        head = recv(5)
        (n,) = struct.unpack(">H", head[3:])
        return t, bytes([t]) + head + recv(n)
    if t in (31, 32):
        head = recv(15)
        (c,) = struct.unpack(">I", head[11:])
        return t, bytes([t]) + head + recv(c)
    if t in (131, 132, 133):
        out = bytes([t]) + recv(7)
        strings = 1 if t == 131 and out[4:8] == b"\0\0\0\0" else 2
        if t == 131 and strings == 1:
            return t, out
        for _ in range(2 + (t == 133)):
            head = recv(4)
            out += head + recv(struct.unpack(">I", head)[0])
        return t, out
    raise Broken(f"unknown client message type {t}")


class Session:
    """One connection of the tool to this scripted server."""

    def __init__(self, label, kind, settings, commands=(), flags=2, lock_flags=0):
        self.label = label
        self.kind = kind
        self.msgs = queue.Queue()
        self.lines = queue.Queue()
        self.events = []
        self.unanswered = 0
        self.since = 0
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(15)
        port = listener.getsockname()[1]
        if kind == "apple":
            # Requests answer every server message only without Apple's
            # automatic updates.
            settings = dict(settings, **{"apple.autoUpdateFramebuffer": 0})
        args = [TOOL, str(port)] + [f"{k}={v}" for k, v in settings.items()]
        self.tool = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        threading.Thread(target=self._tool_lines, daemon=True).start()
        self.sock, _ = listener.accept()
        listener.close()
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(15)
        self.early = self._handshake(commands, flags, lock_flags)
        threading.Thread(target=self._client_messages, daemon=True).start()
        self._settle()

    # ---- plumbing

    def _tool_lines(self):
        for raw in self.tool.stdout:
            self.lines.put(raw.decode().rstrip("\n"))
        self.lines.put(None)

    def _recv(self, n):
        data = b""
        while len(data) < n:
            # Acknowledge at once: the client's small writes wait for it.
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Broken("client closed")
            data += chunk
        return data

    def _client_messages(self):
        try:
            while True:
                t, b = _read_message(self._recv)
                self.msgs.put((time.monotonic(), t, b))
        except (Broken, OSError) as e:
            self.msgs.put((time.monotonic(), None, str(e).encode()))

    def send(self, data):
        """Sends one whole server message."""
        if self.unanswered == 0:
            self.since = time.monotonic()
        self.sock.sendall(data)
        self.unanswered += 1

    def next_msg(self, timeout=8):
        try:
            return self.msgs.get(timeout=timeout)
        except queue.Empty:
            return (time.monotonic(), None, b"timeout")

    def _handshake(self, commands, flags, lock_flags):
        apple = self.kind == "apple"
        self.send(b"RFB 003.889\n" if apple else b"RFB 003.008\n")
        self._recv(12)
        self.send(b"\x01\x01")
        self._recv(1)
        self.send(struct.pack(">I", 0))
        self._recv(1)
        name = apple_name(flags, commands, b"clip") if apple else b"clip"
        self.send(struct.pack(">HH", W, H) + pixel_format(32, 1, 0) + struct.pack(">I", len(name))
                  + name)
        early = []
        # Up to the first request: the set-up's messages, and for an Apple
        # server the display information it waits for after the encodings.
        while True:
            t, b = _read_message(self._recv)
            early.append((t, b))
            if t == 2 and apple:
                self.send(M.display_info(W, H, lock_flags))
            if t == 0:
                self.bpp = b[4]
            if t == FBUR:
                break
        return early

    def _settle(self):
        """Sends the first whole picture and waits for the client's next
        request: the session runs and clipboards may go out."""
        self.unanswered = 0
        self.since = 0
        px = bytes(W * H * self.bpp // 8)
        self.send(struct.pack(">BxHHHHHi", 0, 1, 0, 0, W, H, 0) + px)
        while True:
            _, t, b = self.next_msg()
            if t is None:
                raise Broken(f"no request after the first picture ({b})")
            if t == FBUR and b[1] == 1:
                break
            self.early.append((t, b))

    def cmd(self, *fields):
        self.tool.stdin.write(("\t".join(map(str, fields)) + "\n").encode())
        self.tool.stdin.flush()
        deadline = time.monotonic() + 15
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise Broken(f"no answer to {fields[0]}")
            if line is None:
                raise Broken(f"tool ended at {fields[0]}")
            if line.startswith("event "):
                self.events.append(line[6:])
                continue
            if line.startswith("ok"):
                return line[3:].split(" ") if len(line) > 2 else []

    def barrier(self):
        """Client messages (other than requests) up to a point where the
        client has read everything sent before and had a pass of its loop
        with what the tool asked before; with the events printed so far."""
        # The client asks for a picture after every server message it has
        # read, and by itself only after a quiet while: so two empty
        # updates more than were sent leave one request to spare.
        out = []
        for _ in range(2):
            self.send(struct.pack(">BxH", 0, 0))
        while self.unanswered > 0:
            at, t, b = self.next_msg()
            if t is None:
                raise Broken(f"client stopped ({b})")
            if t != FBUR:
                out.append((t, b))
            elif at >= self.since:
                # Earlier ones asked by themselves after a quiet while.
                self.unanswered -= 1
        self.cmd("sync")
        events, self.events = self.events, []
        return out, events

    def wait_for(self, kinds, timeout=8):
        """The next client message of one of KINDS (others collected)."""
        skipped = []
        deadline = time.monotonic() + timeout
        while True:
            at, t, b = self.next_msg(max(0.05, deadline - time.monotonic()))
            if t is None:
                return None, skipped
            if t in kinds:
                return (t, b), skipped
            if t == FBUR:
                if self.unanswered and at >= self.since:
                    self.unanswered -= 1
            else:
                skipped.append((t, b))

    def close(self):
        try:
            self.tool.stdin.close()
        except OSError:
            pass
        try:
            self.tool.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.tool.kill()
            self.tool.wait()
        self.sock.close()
        if self.tool.returncode != 0:
            check(False, f"{self.label}: tool exited with {self.tool.returncode}")


# ---------------------------------------------------------------- parsing the tool

class Digest(bytes):
    """Contents the tool gave as length and digest: equal to the bytes
    they were made from."""

    def __eq__(self, other):
        return isinstance(other, (bytes, str)) and digest(other) == bytes(self)

    __hash__ = bytes.__hash__


def digest(data):
    if isinstance(data, Digest):
        return bytes(data)
    if isinstance(data, str):
        data = data.encode()
    if len(data) <= 4096:
        return data
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"#{len(data)}:{h:016x}".encode()


def contents(v):
    return Digest(v.encode()) if v.startswith("#") else unhex(v)


def parse_clip(text):
    """[(type, data or None)], text or None."""
    if text == "null":
        return None, None
    types_part, _, text_part = text.rpartition(";")
    clip = []
    for item in types_part.split(",") if types_part else []:
        t, _, v = item.rpartition("=")
        clip.append((t, None if v == "*" else contents(v)))
    if text_part == "*":
        return clip, None
    got = contents(text_part)
    return clip, got if isinstance(got, Digest) else got.decode()


def spec_of(clip):
    if not clip:
        return "empty"
    return ",".join(f"{t}={'*' if d is None else hx(d)}" for t, d in clip)


def text_spec(text):
    return "text=" + hx(text.encode())


# ---------------------------------------------------------------- generated content

SCRIPTS = [
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:!?",
    "àéîõüçñßøåæÿ",                         # Latin-1
    "Съешь же ещё этих мягких французских булок",  # Cyrillic
    "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία",     # Greek
    "いろはにほへと ちりぬるを 漢字 한국어",         # CJK
    "مرحبا بالعالم שלום עולם",                # right-to-left
    "\U0001F600\U0001F680\U0001F9D1\u200d\U0001F4BB",  # astral and joiners
    "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",              # Windows-1252 only
    "\t\n\r\n\r\x01\x7f",                     # controls and line ends
    "€\0after a zero",                          # a zero inside
]


def gen_text(rng, lo=1, hi=60):
    pool = rng.choice(SCRIPTS) + rng.choice(SCRIPTS)
    return "".join(rng.choice(pool) for _ in range(rng.randrange(lo, hi)))


# ---------------------------------------------------------------- checks

def same_clip(got, want):
    """GOT has WANT's types with WANT's data (types in any order; extra
    types allowed only where the model lists them)."""
    g = dict(got or [])
    return all(t in g and g[t] == d for t, d in want)


def check_plain(rng):
    what = "plain"
    s = Session(what, "plain", {"options": 1, "clipboard.isAutoSyncEnabled": 1})
    try:
        # Texts out, one at a time: each goes as one ClientCutText.
        for i in range(14):
            text = SCRIPTS[i] if i < len(SCRIPTS) else gen_text(rng)
            verb = "send" if i % 2 == 0 else "promise"
            r = s.cmd(verb, text_spec(text))
            check(r == ["0"], f"{what}: {verb} {text!r} answered {r}")
            got, other = s.wait_for((6,))
            want = M.client_cut_text(M.text_clipboard(text))
            # Reading two: text that ISO 8859-1 holds goes in it (the wire's
            # own code); reading one sends every text as UTF-8.
            alt = None
            if all(ord(c) < 256 for c in text):
                b = text.encode("latin-1")
                alt = struct.pack(">BxxxI", 6, len(b)) + b
            check(got is not None and got[1] in (want, alt),
                         f"{what}: {text!r} went as {got and got[1][:60].hex()}, want {want[:60].hex()}")
            check(not other, f"{what}: {text!r}: also sent {other}")
        # A large text goes whole.
        big = gen_text(rng, 200000, 200001)
        s.cmd("send", text_spec(big))
        got, _ = s.wait_for((6,), timeout=20)
        check(got is not None and got[1] == M.client_cut_text(M.text_clipboard(big)),
                     f"{what}: a 200000-character text did not go whole")
        msgs, events = s.barrier()
        check(events.count("sent 0") == 15 and all(e == "sent 0" for e in events),
                     f"{what}: data-sent events {events}")
        # Nothing goes out: an empty text (data sent says -1), an empty
        # clipboard, promises alone; a plain server takes no request.
        for spec, want_events in (("text=", ["sent -1"]), ("empty", []), ("text=*", []),
                                  ("public.png=89504e47", ["sent -1"])):
            s.cmd("send", spec)
            msgs, events = s.barrier()
            check(msgs == [], f"{what}: {spec} sent {msgs}")
            check(events == want_events, f"{what}: {spec} gave events {events}")
        r = s.cmd("request", "none")
        check(r and int(r[0]) < 0, f"{what}: request on a plain server answered {r}")
        # Two sends before the loop's pass: only the second goes (the
        # tool's two commands come within one pass most of the time, so
        # only what goes out is checked).
        # Server cut text in: every text arrives as it was, line ends kept.
        cases = []
        for i in range(16):
            text = SCRIPTS[i] if i < len(SCRIPTS) else gen_text(rng)
            cases.append(text.encode())
        cases += [b"", b"caf\xe9 na\xefve", b"\xff\xfe\x00a", b"a\x00b", b"x" * (1 << 20)]
        for data in cases:
            s.send(M.server_cut_text(data))
        msgs, events = s.barrier()
        check(msgs == [], f"{what}: cut text in made the client send {msgs}")
        got = [e for e in events if e.startswith("received ")]
        pos = 0
        for data in cases:
            readings = M.decode_cut_text(data, "serverType.auto")
            # Reading two: text that is not UTF-8 is ISO 8859-1 (what
            # RFB servers send) rather than dropped.
            readings.add(data.decode("latin-1"))
            if pos < len(got):
                clip, text = parse_clip(got[pos][len("received 0 "):])
                matched = [r for r in readings if r is not None and text == r]
                if matched and got[pos].startswith("received 0 "):
                    check(same_clip(clip, M.text_clipboard(matched[0])),
                                 f"{what}: cut text {data[:20]!r} gave types {clip and [t for t, _ in clip]}")
                    pos += 1
                    continue
            check(None in readings, f"{what}: cut text {data[:30]!r}: got {readings} "
                         f"{got[pos][:80] if pos < len(got) else None}")
        check(pos == len(got), f"{what}: {len(got) - pos} cut texts too many")
        # Over a megabyte: delivered whole, or dropped (left open).
        s.send(M.server_cut_text(b"y" * ((1 << 20) + 1)))
        msgs, events = s.barrier()
        check(events == [] or (len(events) == 1 and events[0].startswith("received 0 ")
                                      and parse_clip(events[0][11:])[1] == "y" * ((1 << 20) + 1)),
                     f"{what}: cut text above 1 MiB gave {[e[:40] for e in events]}")
        r = s.cmd("mode")
        check(r[:4] == ["1", "0", "0", "1"], f"{what}: mode flags {r}")
    finally:
        s.close()


def check_plain_off(rng):
    """Settings that keep the clipboard in: auto-sync off, clipboard off;
    and a Windows-1251 server."""
    for label, settings in (("auto-sync off", {"options": 1, "clipboard.isAutoSyncEnabled": 0}),
                            ("clipboard off", {"options": 0, "clipboard.isAutoSyncEnabled": 1}),
                            ("realvnc", {"options": 1, "clipboard.isAutoSyncEnabled": 1,
                                         "serverType": "realvnc"})):
        what = f"plain {label}"
        s = Session(what, "plain", settings)
        try:
            allowed = bool(settings["options"] & M.OPT_CLIPBOARD)
            en = bool(settings["clipboard.isAutoSyncEnabled"])
            # Outside ISO 8859-1, so one reading of the wire.
            text = "Ж" + gen_text(rng)
            want = M.client_cut_text(M.text_clipboard(text))
            for verb, goes in (("promise", allowed and en), ("send", allowed)):
                r = s.cmd(verb, text_spec(text))
                msgs, _ = s.barrier()
                check((r == ["0"]) == goes and msgs == ([(6, want)] if goes else []),
                      f"{what}: {verb} answered {r}, sent {msgs}")
            samples = [gen_text(rng).encode() for _ in range(3)]
            # Cyrillic letters in Windows-1251, and never UTF-8.
            samples += [bytes(rng.randrange(0xC0, 0x100) for _ in range(12)) for _ in range(4)]
            for data in samples:
                s.send(M.server_cut_text(data))
            _, events = s.barrier()
            texts = [parse_clip(e[11:])[1] for e in events if e.startswith("received 0 ")]
            if not (allowed and en):
                check(events == [], f"{what}: cut text delivered {events}")
                continue
            # The Cyrillic reading for bytes that are not UTF-8; reading
            # two for bytes it leaves out: ISO 8859-1.
            check(len(texts) == len(samples), f"{what}: {len(texts)} of {len(samples)} delivered")
            for data, got in zip(samples, texts):
                check(got in M.decode_cut_text(data, "realvnc") | {data.decode("latin-1")},
                      f"{what}: {data!r} read as {got!r}")
        finally:
            s.close()


def ultra_parts(msgs):
    """(notifies, provides) among client messages: flags and payloads."""
    notes, provides = [], []
    for t, b in msgs:
        if t != 6:
            continue
        (n,) = struct.unpack(">i", b[4:8])
        if n >= 0:
            continue
        (flags,) = struct.unpack(">I", b[8:12])
        if flags & M.U_PROVIDE:
            provides.append((flags, b[12:]))
        elif flags & M.U_NOTIFY:
            notes.append(flags)
    return notes, provides


def check_ultra(rng):
    for en, options in ((1, 1), (0, 1), (1, 1 | M.OPT_NO_AUTOSYNC)):
        what = f"ultra en={en} options={options:#x}"
        s = Session(what, "plain", {"options": options, "clipboard.isAutoSyncEnabled": en})
        try:
            limits = [rng.choice([0, 64, 1 << 20]) for _ in range(4)]
            s.send(M.ultra_server_caps(0xF, limits))
            got, other = s.wait_for((6,))
            check(got is not None and got[1] == M.ultra_client_caps(en),
                         f"{what}: caps answer {got and got[1].hex()}")
            mode = M.clipboard_mode("ultra", options, en, False)
            r = s.cmd("mode")
            check(r[:4] == ["1" if v else "0" for v in mode[:4]], f"{what}: mode {r} want {mode}")
            # A second caps message changes nothing on the wire.
            s.send(M.ultra_server_caps(0xF, limits))
            msgs, _ = s.barrier()
            check(msgs == [], f"{what}: second caps answered {msgs}")
            contents = [
                [("text", gen_text(rng))],
                [("text", "a\nb\n\nc\r\nd")],
                [("text", gen_text(rng, 70, 90)), ("rtf", "{\\rtf1 x\nY}"),
                 ("html", b"<b>hi</b>"), ("dib", bytes(rng.randrange(256) for _ in range(60)))],
                [("html", b"<i>only</i>")],
                [("dib", b"\x28" + bytes(39))],
                [("text", "zero\0inside ж")],
            ]
            for items in contents:
                clip = []
                for kind, v in items:
                    if kind == "text":
                        clip += M.text_clipboard(v)
                    elif kind == "rtf":
                        clip.append((M.RTF, v.encode()))
                    elif kind == "html":
                        clip.append((M.HTML, v))
                    else:
                        clip.append((M.DIB, v))
                r = s.cmd("send", spec_of(clip))
                msgs, events = s.barrier()
                notes, provides = ultra_parts(msgs)
                flags, want = M.ultra_items(clip, M.U_CAPS | 0xF)
                # Reading two: an item above the size the server named for
                # its format is left out (0 names no limit).
                limited = [(bit, b) for bit, b in want
                           if not limits[[1, 2, 4, 8].index(bit)] or len(b) <= limits[[1, 2, 4, 8].index(bit)]]
                # Reading two: the items are zero-terminated strings to the
                # server, and text ends at its first zero.
                cut = [(bit, b[:b.index(b"\0") + 1]) for bit, b in limited]
                ok = False
                for p_flags, payload in provides[-1:]:
                    got_items = M.parse_provide(p_flags, payload)
                    for cand in (want, limited, cut):
                        cand_flags = M.U_PROVIDE | sum(bit for bit, _ in cand)
                        if p_flags == cand_flags and got_items == dict(cand):
                            ok = True
                # Reading two: with nothing the server takes, only a notify
                # of no formats goes (reading one: an empty provide).
                if not provides and not limited and notes:
                    ok = True
                check(ok and len(provides) <= 1, f"{what}: {[k for k, _ in items]} went as "
                             f"{[(hex(f), M.parse_provide(f, p)) for f, p in provides]} notes {notes}")
                # Reading two: a notify of the same formats comes first.
                check(all(n == M.U_NOTIFY | (flags_of(provides) & 0xF) for n in notes),
                             f"{what}: notify {notes} with {provides and hex(provides[0][0])}")
                check(r == ["0"] and events == ["sent 0"], f"{what}: answered {r}, events {events}")
            # Requests carry the formats the given clipboard names.
            for spec, clip in (("none", None), ("text=*", M.text_clipboard("")),
                               (f"{M.HTML}=*,{M.DIB}=*", [(M.HTML, None), (M.DIB, None)]),
                               (f"{M.RTF}=*", [(M.RTF, None)]), ("public.png=*", [(M.PNG, None)])):
                r = s.cmd("request", spec)
                got, _ = s.wait_for((6,))
                want = M.ultra_message(M.ultra_request_flags(clip))
                check(r == ["0"] and got is not None and got[1] == want,
                             f"{what}: request {spec} sent {got and got[1].hex()}, want {want.hex()}")
            # The server's notify: promises when auto-sync is on.
            for formats in (1, 0xF, 6):
                s.send(M.ultra_message(M.U_NOTIFY | formats, client=False))
            msgs, events = s.barrier()
            check(msgs == [], f"{what}: notify answered {msgs}")
            proms = [parse_clip(e[9:])[0] for e in events if e.startswith("promises ")]
            if en:
                check(len(proms) == 3, f"{what}: notifies gave {events}")
                for formats, clip in zip((1, 0xF, 6), proms):
                    types = {t for t, d in clip if d is None}
                    want = set()
                    want |= {M.UTF8} if formats & 1 else set()
                    want |= {M.RTF} if formats & 2 else set()
                    want |= {M.HTML} if formats & 4 else set()
                    want |= {M.DIB} if formats & 8 else set()
                    check(want <= types and all(d is None for _, d in clip),
                                 f"{what}: notify {formats} promised {types}")
            else:
                check(proms == [], f"{what}: notify with auto-sync off gave {events}")
            # The server's provide: the user gets its contents.
            sent = []
            for i in range(6):
                items = {}
                if i % 2 == 0 or i == 5:
                    t = gen_text(rng).replace("\r\n", "\n") + "\r\nend"
                    items[M.U_TEXT] = t.encode() + b"\0"
                if i % 3 == 0:
                    items[M.U_RTF] = "{\\rtf1 \u00e9\r\n}".encode() + b"\0"
                if i in (1, 4):
                    items[M.U_HTML] = b"<p>" + bytes(rng.randrange(1, 256) for _ in range(9)) + b"\0"
                if i in (2, 3):
                    items[M.U_DIB] = bytes(rng.randrange(256) for _ in range(44))
                flags = M.U_PROVIDE | sum(items)
                payload = M.provide_payload(sorted(items.items()))
                s.send(M.ultra_message(flags, payload, client=False))
                sent.append(items)
            msgs, events = s.barrier()
            check(msgs == [], f"{what}: provide answered {msgs}")
            received = [e for e in events if e.startswith("received ")]
            check(events.count("receiving") == len(sent) and len(received) == len(sent),
                         f"{what}: provides gave {[e[:30] for e in events]}")
            for items, e in zip(sent, received):
                clip, text = parse_clip(e[11:])
                want = M.ultra_received(items)
                d = dict(clip or [])
                ok = e.startswith("received 0 ")
                ok = ok and text == want.get("text")
                ok = ok and ("rtf" not in want or d.get(M.RTF) == want["rtf"].encode())
                ok = ok and d.get(M.HTML) == want.get("html") and d.get(M.DIB) == want.get("dib")
                check(ok, f"{what}: provide {items} gave {e[:200]}")
            # The server asks for the clipboard: reading one only logs it;
            # reading two: the last clipboard sent goes again as a provide.
            s.send(M.ultra_message(M.U_REQUEST | 1, client=False))
            msgs, _ = s.barrier()
            notes, provides = ultra_parts(msgs)
            check(len(msgs) == len(provides) <= 1, f"{what}: server request answered {msgs}")
            # Malformed provides: not zlib, cut items, oversized lengths. The
            # user gets no data from them; the session may go on or end.
            bad = [b"not zlib at all",
                   zlib.compress(struct.pack(">I", 50) + b"short"),
                   zlib.compress(struct.pack(">I", 0xFFFFFFF0) + b"x")]
            try:
                for payload in bad:
                    s.send(M.ultra_message(M.U_PROVIDE | 1, payload, client=False))
                msgs, events = s.barrier()
                for e in events:
                    check(not e.startswith("received 0"), f"{what}: malformed provide gave {e[:80]}")
            except (Broken, OSError):
                # The session may end on one; a write after that fails.
                pass
        finally:
            s.close()


def flags_of(provides):
    return provides[0][0] if provides else 0


def check_rich(rng):
    for en, options in ((1, 1), (0, 1), (1, 1 | M.OPT_NO_AUTOSYNC)):
        what = f"rich en={en} options={options:#x}"
        s = Session(what, "plain", {"options": options, "clipboard.isAutoSyncEnabled": en})
        try:
            # Before the server says it is rich, a request goes nowhere.
            r = s.cmd("request", "none")
            check(r and int(r[0]) < 0, f"{what}: request before rich answered {r}")
            s.send(M.rich_available(0))
            msgs, events = s.barrier()
            check(msgs == [], f"{what}: empty offer answered {msgs}")
            mode = M.clipboard_mode("rich", options, en, False)
            r = s.cmd("mode")
            check(r == ["1" if v else "0" for v in mode[:4]] + ["serverType.vine"],
                         f"{what}: mode {r} want {mode}")
            seq = 0
            # Offers of promises carry the sequence 1, 2, 3 and the types.
            for i in range(4):
                types = rng.sample([M.UTF8, M.PNG, M.RTF, "public.jpeg", M.HTML, "com.example.x"],
                                   rng.randrange(1, 4))
                r = s.cmd("promise" if en else "send", ",".join(f"{t}=*" for t in types))
                if not en:
                    # Promises without data go as an offer even when the
                    # user sends them.
                    pass
                got, other = s.wait_for((131,))
                seq += 1
                want = M.rich_available(seq, M.RICH_PASTEBOARD, types)
                check(got is not None and got[1] == want,
                             f"{what}: offer {types} went as {got and got[1].hex()}, want {want.hex()}")
            # Data without a request from the server goes nowhere.
            s.cmd("send", text_spec("unasked"))
            msgs, events = s.barrier()
            check(msgs == [] and events == ["sent -1"], f"{what}: unasked data: {msgs} {events}")
            # The server asks for a type: the user is asked, and the data
            # goes under the server's name and type with the current sequence.
            for type_, accepted in ((M.UTF8, True), (M.PNG, True), (M.HTML, False)):
                pb = "pb-" + str(rng.randrange(1000))
                s.send(M.rich_request(rng.randrange(1 << 32), pb, type_))
                msgs, events = s.barrier()
                asked = [parse_clip(e[10:])[0] for e in events if e.startswith("requested ")]
                if accepted:
                    check(asked == [[(type_, None)]], f"{what}: request for {type_} gave {events}")
                else:
                    check(asked == [], f"{what}: request for {type_} gave {events}")
                data = "é data".encode() if type_ == M.UTF8 else bytes(rng.randrange(256) for _ in range(30))
                spec = text_spec("é data") if type_ == M.UTF8 else f"{type_}={hx(data)}"
                s.cmd("send", spec)
                msgs, _ = s.barrier()
                got = ([m for m in msgs if m[0] == 133] or [None])[0]
                want = M.rich_data(seq, pb, type_, data)
                if accepted:
                    check(got is not None and got[1] == want,
                                 f"{what}: answer for {type_} {got and got[1].hex()}, want {want.hex()}")
                else:
                    # Asked for a type the client does not offer: whether the
                    # data goes is open; when it goes, it goes right.
                    check(got is None or got[1] == want, f"{what}: answer for {type_}: {got}")
            # The server offers its clipboard: the accepted types as promises.
            offer_types = [M.UTF8, M.HTML, M.PNG, "public.tiff", "com.example.y"]
            s.send(M.rich_available(7, "srv pb", offer_types))
            msgs, events = s.barrier()
            proms = [parse_clip(e[9:])[0] for e in events if e.startswith("promises ")]
            want = [(t, None) for t in offer_types if t in M.RICH_ACCEPTED]
            check(len(proms) == 1 and proms[0] == want, f"{what}: offer gave {events}")
            s.send(M.rich_available(8, "srv pb", ["com.example.only"]))
            msgs, events = s.barrier()
            check(len(events) <= 1 and all(e.startswith("promises ;") or e == "promises null"
                                                  for e in events), f"{what}: unusable offer gave {events}")
            for spec, type_ in (("public.png=*", M.PNG), (f"{M.UTF8}=*,{M.PNG}=*", M.UTF8)):
                r = s.cmd("request", spec)
                got, _ = s.wait_for((132,))
                want = M.rich_request(0xFFFFFFFF, "srv pb", type_)
                check(r == ["0"] and got is not None and got[1] == want,
                             f"{what}: request {spec}: {got and got[1].hex()}, want {want.hex()}")
            r = s.cmd("request", "none")
            check(r and int(r[0]) < 0, f"{what}: request without types answered {r}")
            # The server's data arrives under its one type.
            for type_, data in ((M.UTF8, "ünïcode\r\n".encode()), (M.PNG, b"\x89PNG"), ("public.rtf", b""),
                                ("com.example.z", bytes(range(256)))):
                s.send(M.rich_data(3, "srv pb", type_, data))
            msgs, events = s.barrier()
            got = [parse_clip(e[11:])[0] for e in events if e.startswith("received 0 ")]
            check(got == [[(M.UTF8, "ünïcode\r\n".encode())], [(M.PNG, b"\x89PNG")],
                                 [("public.rtf", b"")], [("com.example.z", bytes(range(256)))]],
                         f"{what}: data gave {events}")
        finally:
            s.close()


def apple_cmds(*extra):
    return [11, 12, 13, 14, 21, 31, 32] + list(extra)


def scrap_of(msg):
    """(only promises, clip) of a ClipboardSend, or (session, clip) of a DropEvent."""
    t = msg[0]
    if t == 31:
        only = msg[2]
        size, packed = struct.unpack(">II", msg[8:16])
        return only, M.read_scrap(inflate(msg[16:16 + packed])) if size else []
    session, size, packed = struct.unpack(">III", msg[4:16])
    return session, M.read_scrap(inflate(msg[16:16 + packed])) if size else []


def check_apple(rng):
    what = "apple"
    s = Session(what, "apple", {"options": 3, "clipboard.isAutoSyncEnabled": 1},
                commands=apple_cmds(), lock_flags=0)
    try:
        early = [b for t, b in s.early if t == 21]
        check(early == [struct.pack(">BxH4x", 21, 1)], f"{what}: AutoPasteboard {early}")
        msgs, events = s.barrier()
        check(events == ["lock 0"], f"{what}: first lock report {events}")
        r = s.cmd("lockstate")
        check(r == ["1", "1", "0"], f"{what}: lock state {r}")
        mode = M.clipboard_mode("apple", 3, True, False)
        r = s.cmd("mode")
        check(r == ["1", "1", "0", "0", "apple"], f"{what}: mode {r} want {mode}")
        # The screen lock.
        lock = M.Lock(True)
        lock.running, lock.known, lock.last_bit = True, True, False
        for locked, message, server_bit in ((True, "Back soon", True), (True, "again", None),
                                            (False, "", False), (True, "ы" * 400, True),
                                            (False, None, None), (False, None, False),
                                            (True, "€" * 200, True), (False, None, False)):
            want_r, want_msg = lock.set_locked(locked, message)
            r = s.cmd("lock", int(locked), hx(message.encode()) if message is not None else "")
            msgs, events = s.barrier()
            check(r == [str(want_r)], f"{what}: lock {locked} answered {r}")
            got = [b for t, b in msgs if t == 12]
            check(got == ([want_msg] if want_msg else []),
                         f"{what}: lock {locked} sent {[g[:20].hex() for g in got]}")
            if server_bit is not None:
                s.send(M.display_info(W, H, int(server_bit) | 0x10))
                msgs, events = s.barrier()
                value, resend = lock.server_bit(server_bit)
                want_events = [] if value is None else [f"lock {int(value)}"]
                check(events == want_events, f"{what}: server bit {server_bit}: {events}")
                check([b for t, b in msgs if t == 12] == ([resend] if resend else []),
                             f"{what}: server bit {server_bit} sent {msgs}")
            r = s.cmd("lockstate")
            check(r == ["1", str(int(lock.known)), str(int(lock.locked))],
                         f"{what}: lock state {r}, want {lock.known} {lock.locked}")
        # The server's clipboard changed: promises asked for with a fresh id.
        s.send(M.misc_status(2))
        got, _ = s.wait_for((11,))
        check(got is not None and got[1][1] == 1 and got[1][4:] != b"\0\0\0\0",
                     f"{what}: promise request {got}")
        pid = struct.unpack(">I", got[1][4:])[0] if got else 1
        promised = [(M.UTF8, None), (M.PNG, None)]
        s.send(M.clipboard_response(pid, M.scrap(promised)))
        msgs, events = s.barrier()
        check(events[:1] == ["receiving"] and len(events) == 2 and events[1].startswith("promises ")
                     and parse_clip(events[1][9:])[0] == promised, f"{what}: promises gave {events}")
        # The user asks: id 0 while promises are outstanding, then the fixed id.
        for want_id in (0, 0x12345678):
            r = s.cmd("request", "none")
            got, _ = s.wait_for((11,))
            check(r == ["0"] and got is not None and got[1] == M.clipboard_request(0, want_id),
                         f"{what}: data request {got and got[1].hex()}, want id {want_id:#x}")
        for rid in (0, 0x12345678, 0xDEADBEEF):
            text = gen_text(rng)
            s.send(M.clipboard_response(rid, M.scrap(M.text_clipboard(text))))
            msgs, events = s.barrier()
            # Reading one takes an answer under id 0 for promises when no
            # promise is outstanding (id 0 equals the cleared id); reading
            # two (ours): an answer under 0 is data.
            ok = (events[:1] == ["receiving"] and len(events) == 2 and
                  (events[1].startswith("received 0 ") or (rid == 0 and events[1].startswith("promises "))))
            if ok:
                clip, got_text = parse_clip(events[1].split(" ", 2)[-1] if events[1].startswith("received")
                                            else events[1][9:])
                ok = got_text == text and same_clip(clip, M.text_clipboard(text))
            check(ok, f"{what}: answer under {rid:#x} gave {[e[:60] for e in events]}")
        # The server needs the clipboard.
        s.send(M.misc_status(3))
        msgs, events = s.barrier()
        check(events == ["requested null"], f"{what}: data needed gave {events}")
        # The user's clipboard out as scrap.
        for i in range(6):
            text = gen_text(rng)
            clip = M.text_clipboard(text)
            if i == 3:
                clip = clip + [(M.PNG, bytes(rng.randrange(256) for _ in range(20)))]
            promise = i == 4
            if promise:
                clip = [(t, None) for t, _ in clip]
            s.cmd("promise" if i % 2 else "send", spec_of(clip) if i in (3, 4) else text_spec(text))
            got, _ = s.wait_for((31,))
            only, sent = scrap_of(got[1]) if got else (None, None)
            check(got is not None and only == int(promise) and
                         [(t, d) for t, d in sent] == clip,
                         f"{what}: clipboard {i} went as {only} {sent and [(t, d and d[:8]) for t, d in sent]}")
        # Drag and drop.
        r = s.cmd("drag")
        got, _ = s.wait_for((14,))
        sid = int(r[1])
        check(r[0] == "0" and sid != 0 and got is not None and
                     got[1] == struct.pack(">BxxxI", 14, sid), f"{what}: drag {r} sent {got}")
        r2 = s.cmd("drag")
        got, _ = s.wait_for((14,))
        sid2 = int(r2[1])
        check(sid2 not in (0, sid) and got is not None and got[1] == struct.pack(">BxxxI", 14, sid2),
                     f"{what}: second drag {r2}")
        text = gen_text(rng)
        s.send(M.server_drag(sid2, M.scrap(M.text_clipboard(text))))
        msgs, events = s.barrier()
        events = [e for e in events if not e.startswith("sent ")]
        ok = len(events) == 1 and events[0].startswith("drag ")
        ok = ok and parse_clip(events[0][5:])[1] == text
        check(ok, f"{what}: drag reply gave {events}")
        # A reply under the first drag's number: reading one only logs the
        # number and takes it; reading two (ours): another session's reply
        # is dropped.
        s.send(M.server_drag(sid, M.scrap(M.text_clipboard("first"))))
        s.send(M.server_drag(sid2, b""))
        msgs, events = s.barrier()
        check(events in ([], ["drag " + spec_of(M.text_clipboard("first")) + ";" + hx(b"first")]) or
                     (len(events) == 1 and parse_clip(events[0][5:])[1] == "first"),
                     f"{what}: stale drag reply gave {events}")
        # Drops: the drag object's content under a new number; without data
        # under the current one.
        text = gen_text(rng)
        r = s.cmd("drop", text_spec(text))
        got, _ = s.wait_for((32,))
        did = int(r[1])
        session, sent = scrap_of(got[1]) if got else (None, None)
        check(r[0] == "0" and did not in (0, sid2) and session == did and
                     sent == M.text_clipboard(text), f"{what}: drop {r} sent {session} {sent}")
        r = s.cmd("dropnone")
        got, _ = s.wait_for((32,))
        check(got is not None and got[1] == struct.pack(">BxxxIII", 32, did, 0, 0),
                     f"{what}: drop without data {got}")
        # A drag reply during a drop: reading one takes it; reading two (ours):
        # a drop's content is the user's and stays.
        s.send(M.server_drag(did, M.scrap(M.text_clipboard("evil"))))
        msgs, events = s.barrier()
        check(len(events) <= 1 and all(e.startswith("drag ") for e in events),
                     f"{what}: reply during drop {events}")
        # A broken drag scrap ends the session (the reader's -1).
        s.send(struct.pack(">BxxxIII", 32, did, 40, 6) + b"broken")
        try:
            msgs, events = s.barrier()
            check(False, f"{what}: a broken drag scrap did not end the session")
        except (Broken, OSError):
            # Ended: seen as the end of its messages, or, when it closed
            # first, as a write that fails.
            pass
    finally:
        s.close()


def check_apple_variants(rng):
    # Lock wished before the session: applied when the server first reports.
    what = "apple lock at start"
    s = Session(what, "apple", {"options": 1, "clipboard.isAutoSyncEnabled": 1, "lockAtStart": 1,
                                "lockMessage": hx("away".encode())}, commands=apple_cmds(), lock_flags=0)
    try:
        early = [b for t, b in s.early if t == 12]
        msgs, events = s.barrier()
        early += [b for t, b in msgs if t == 12]
        check(early == [M.session_visibility(True, "away")], f"{what}: sent {early}")
        check(events == [], f"{what}: events {events}")
        s.send(M.display_info(W, H, 1))
        msgs, events = s.barrier()
        check(events == ["lock 1"], f"{what}: confirmation gave {events}")
        r = s.cmd("lockstate")
        check(r == ["1", "1", "1"], f"{what}: lock state {r}")
        # Drag and drop not allowed: nothing goes.
        r1, r2, r3 = s.cmd("drag"), s.cmd("drop", text_spec("x")), s.cmd("dropnone")
        msgs, _ = s.barrier()
        check(r1[0] == "0" and int(r2[0]) < 0 and r3[0] == "0" and msgs == [],
                     f"{what}: drag without the option: {r1} {r2} {r3} {msgs}")
    finally:
        s.close()

    # Observe only; a server without the lock command or AutoPasteboard;
    # keyboard clipboard mode.
    for label, settings, cmds, flags, auto in (
            ("observe", {"options": 3, "clipboard.isAutoSyncEnabled": 1}, apple_cmds(), 3, 1),
            ("no lock", {"options": 1, "clipboard.isAutoSyncEnabled": 0}, [11, 13, 31], 2, None),
            ("keyboard", {"options": 1, "clipboard.isAutoSyncEnabled": 1,
                          "apple.keyboardModeSendClipboard": 1}, apple_cmds(), 2, 2),
            ("auto-sync off", {"options": 1 | M.OPT_NO_AUTOSYNC, "clipboard.isAutoSyncEnabled": 1},
             apple_cmds(), 2, None),
            ("clipboard off", {"options": 0, "clipboard.isAutoSyncEnabled": 1}, apple_cmds(), 2, None)):
        what = f"apple {label}"
        s = Session(what, "apple", settings, commands=cmds, flags=flags, lock_flags=0)
        try:
            early = [b for t, b in s.early if t == 21]
            check(early == ([struct.pack(">BxH4x", 21, auto)] if auto else []),
                         f"{what}: AutoPasteboard {early}")
            en = bool(settings["clipboard.isAutoSyncEnabled"])
            km = bool(settings.get("apple.keyboardModeSendClipboard"))
            mode = M.clipboard_mode("apple", settings["options"], en, km, 21 in cmds)
            r = s.cmd("mode")
            for i, v in enumerate(mode[:4]):
                # Without the clipboard the mode is not worked out at all.
                if v is not None and settings["options"] & M.OPT_CLIPBOARD:
                    check(r[i] == ("1" if v else "0"), f"{what}: mode {r} want {mode}")
            allowed = bool(settings["options"] & M.OPT_CLIPBOARD)
            goes = allowed and not flags & 1
            r = s.cmd("send", text_spec("hello"))
            msgs, _ = s.barrier()
            sends = [b for t, b in msgs if t == 31]
            check((r == ["0"]) == goes and len(sends) == int(goes),
                  f"{what}: send answered {r}, sent {len(sends)}")
            # The server's pasteboard news: promises are asked for only with
            # the clipboard allowed.
            s.send(M.misc_status(2))
            s.send(M.misc_status(3))
            msgs, events = s.barrier()
            asks = [b for t, b in msgs if t == 11]
            check(len(asks) == int(allowed) and all(b[1] == 1 for b in asks),
                  f"{what}: pasteboard news asked {asks}")
            check(events == (["requested null"] if allowed else []),
                  f"{what}: data needed gave {events}")
            # Unasked data with the clipboard not allowed: reading two (ours)
            # keeps it out.
            s.send(M.clipboard_response(0x12345678, M.scrap(M.text_clipboard("unasked"))))
            msgs, events = s.barrier()
            got = [e for e in events if e.startswith("received")]
            check(len(got) == 1 if allowed else len(got) <= 1, f"{what}: unasked data gave {events}")
            r = s.cmd("lock", 1, "")
            msgs, _ = s.barrier()
            has_lock = 12 in cmds
            check((r == ["0"]) == has_lock and len([m for m in msgs if m[0] == 12]) == int(has_lock),
                         f"{what}: lock answered {r}, sent {msgs}")
        finally:
            s.close()


def main():
    rng = random.Random(20261216)
    for step in (check_plain, check_plain_off, check_ultra, check_rich, check_apple,
                  check_apple_variants):
        try:
            step(rng)
        except (Broken, OSError, ValueError, IndexError, struct.error, zlib.error) as e:
            # A fault that upsets the script still counts as one, and the
            # steps after it run.
            check(False, f"{step.__name__}: {type(e).__name__} {e}")
    common.finish()


main()
