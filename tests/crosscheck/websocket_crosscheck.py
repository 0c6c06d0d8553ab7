"""Cross-check of our WebSocket client against a server written here from
the protocol alone (websocket_reference.py holds the model).

The server listens on 127.0.0.1 and plays the other end of websocket_tool
(built beside codec_tool), which drives the client from its standard
input. It checks every byte the client sends (the opening request, the
frames of its writes and any replies) and plays answers and frame streams
at it: the opening answer in good and broken forms, frames at every length
boundary, fragmented messages, masked frames, reserved bits, control frames
and broken streams, comparing what the client's reads report with the
model's.

Two readings are accepted where our client deliberately follows RFC 6455
further than the plain model: it answers pings and closes, refuses
reserved opcodes, broken fragmentation and oversized control frames, keeps
a data message's kind across control frames between its fragments, caps
frame and message lengths, ends its stream after a close, and takes a
Connection field that lists "Upgrade" among other tokens. It also refuses
what a client must not take from a server: reserved bits, masked frames,
text and close reasons that are no UTF-8, closes of one byte or with a code
a server may not send. The model of that reading is StrictReader below."""
import codecs
import os
import random
import select
import socket
import struct
import subprocess
import threading
import time

import common
import websocket_reference as ref
from common import check

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "websocket_tool")
HOST = "127.0.0.1"
MAX_FRAME = 16 * 1024 * 1024
MAX_MESSAGE = 64 * 1024 * 1024


# ---------------------------------------------------------------- the tool

class Tool:
    def __init__(self):
        self.p = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)

    def send(self, line):
        self.p.stdin.write(line.encode() + b"\n")
        self.p.stdin.flush()

    def line(self):
        got = self.p.stdout.readline()
        if not got:
            raise RuntimeError("tool ended")
        return got.decode().rstrip("\n")

    def ask(self, line):
        self.send(line)
        return self.line()

    def reads(self, n, wait, limit=100000):
        self.send(f"read {n} {wait} {limit}")
        out = []
        while True:
            got = self.line()
            if got.startswith("end"):
                return out
            _, rc, hexed = got.split(" ", 2)
            out.append((int(rc), bytes.fromhex(hexed)))

    def close(self):
        try:
            self.send("quit")
            self.p.wait(timeout=10)
        except Exception:
            self.p.kill()


# ---------------------------------------------------------------- our reading

# Endings that complete any start of a valid UTF-8 sequence.
UTF8_ENDINGS = (b"", b"\x80", b"\x80\x80", b"\x80\x80\x80", b"\xa0\x80", b"\x90\x80\x80")


def utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


class Utf8Check:
    """UTF-8 in pieces: refused at the first byte that no valid text can
    hold there, complete when it ends with a whole character."""

    def __init__(self):
        self.decoder = codecs.getincrementaldecoder("utf-8")()
        self.bad = False

    def add(self, data):
        if not self.bad:
            try:
                self.decoder.decode(data, final=False)
                tail = self.decoder.getstate()[0]
                self.bad = not any(utf8(tail + e) for e in UTF8_ENDINGS)
            except UnicodeDecodeError:
                self.bad = True
        return not self.bad

    def complete(self):
        return not self.bad and not self.decoder.getstate()[0]


def close_code_allowed(code):
    return 1000 <= code <= 1003 or 1007 <= code <= 1014 or 3000 <= code <= 4999


class StrictReader(ref.Reader):
    """Our client's documented reading: control frames read whole and
    answered, protocol errors refused for good with a close to the peer,
    the end after a close. Replies are (opcode, payload) pairs."""

    def __init__(self, data, ended):
        super().__init__(data, ended)
        self.replies, self.failure, self.closed, self.close_sent = [], None, False, False
        self.ctl, self.msg_len = None, 0
        self.text, self.fin = Utf8Check(), False

    def _fail(self, rc, code):
        self.failure = rc
        if not self.close_sent:
            self.close_sent = True
            self.replies.append((8, struct.pack(">H", code)))
        return rc, b""

    def read(self, n):
        if self.failure is not None:
            return self.failure, b""
        if self.closed:
            return ref.END, b""
        if self.state == 0:
            need = 2
            while True:
                while len(self.hdr) < need:
                    rc, got = self._inner(need - len(self.hdr))
                    if rc < 0:
                        return rc, b""
                    self.hdr += got
                # Known from the first two bytes: no extension, no mask.
                if self.hdr[0] & 0x70 or self.hdr[1] & 0x80:
                    return self._fail(-1, 1002)
                n7 = self.hdr[1] & 127
                need = 2 + {126: 2, 127: 8}.get(n7, 0)
                if len(self.hdr) >= need:
                    break
            h = bytes(self.hdr)
            self.hdr.clear()
            fin, op, n7 = h[0] >> 7, h[0] & 15, h[1] & 127
            length = n7 if n7 < 126 else (struct.unpack(">H", h[2:4])[0] if n7 == 126
                                          else struct.unpack(">Q", h[2:10])[0])
            self.key, self.offset, self.fin = None, 0, fin
            if op >= 8:
                if op not in (8, 9, 10) or not fin or length > 125:
                    return self._fail(-1, 1002)
                self.state, self.ctl_op, self.ctl_len, self.ctl = 5, op, length, b""
            else:
                if length > MAX_FRAME:
                    return self._fail(-4, 1009)
                if op == 0:
                    if self.kind == 0:
                        return self._fail(-1, 1002)
                elif op in (1, 2):
                    if self.kind != 0:
                        return self._fail(-1, 1002)
                    self.kind, self.msg_len, self.text = op, 0, Utf8Check()
                else:
                    return self._fail(-1, 1002)
                if length > MAX_MESSAGE - self.msg_len:
                    return self._fail(-4, 1009)
                self.msg_len += length
                self.state = 2 if self.kind == 1 else 1
                self.remaining = length
                if fin:
                    self.kind = 0
        if self.state == 5:  # control payload, read whole
            while len(self.ctl) < self.ctl_len:
                rc, got = self._inner(self.ctl_len - len(self.ctl))
                if rc < 0:
                    return rc, b""
                self.ctl += got
            if self.ctl_op == 8 and self.ctl:
                if len(self.ctl) == 1 or \
                        not close_code_allowed(struct.unpack(">H", self.ctl[:2])[0]):
                    return self._fail(-1, 1002)
                if not utf8(self.ctl[2:]):
                    return self._fail(-1, 1007)
            self.state, self.pending, self.delivered = 6, True, 0
            if self.ctl_op == 9:
                self.replies.append((10, self.ctl))
            elif self.ctl_op == 8 and not self.close_sent:
                self.close_sent = True
                self.replies.append((8, self.ctl[:2]))
        if self.state == 6:
            if self.pending:
                self.pending = False
                return ref.CONTROL, b""
            got = self.ctl[self.delivered:self.delivered + n]
            self.delivered += len(got)
            if self.delivered == len(self.ctl):
                if self.ctl_op == 8:
                    self.closed = True
                self.state = 0
            return ref.CONTROL, got
        code = ref.TEXT if self.state == 2 else 0
        rc, got = self._payload(n)
        if rc < 0:
            return rc, b""
        if code == ref.TEXT and (not self.text.add(got) or (
                self.remaining == 0 and self.fin and not self.text.complete())):
            return self._fail(-1, 1007)
        if code == 0 and not got:
            return ref.WOULD_BLOCK, b""
        return code, got


def model_reads(reader, n, limit=100000):
    out = []
    for _ in range(limit):
        before = (reader.pos, reader.state, reader.pending, len(reader.hdr))
        rc, got = reader.read(n)
        out.append((rc, got))
        if rc == ref.END or (rc == ref.WOULD_BLOCK and
                             (reader.pos, reader.state, reader.pending, len(reader.hdr)) == before):
            break
        if rc < 0 and rc not in (ref.WOULD_BLOCK, ref.TEXT, ref.CONTROL):
            break
    return out


def merged(results):
    """Reads with the payload of consecutive data reads of one kind joined:
    how a large frame is cut depends on how fast it arrives."""
    out = []
    for rc, got in results:
        if out and rc in (0, ref.TEXT) and out[-1][0] == rc and got:
            out[-1] = (rc, out[-1][1] + got)
        else:
            out.append((rc, got))
    return out


# ---------------------------------------------------------------- the server

listener = socket.socket()
listener.bind((HOST, 0))
listener.listen(8)
PORT = listener.getsockname()[1]


def accept(timeout=10):
    r, _, _ = select.select([listener], [], [], timeout)
    if not r:
        return None
    conn, _ = listener.accept()
    conn.settimeout(10)
    return conn


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        got = conn.recv(65536)
        if not got:
            break
        data += got
    return data


def drain(conn, settle=0.01, frames=0):
    """Whatever the client has sent, waiting up to half a second for the
    number of frames (small frames may sit in its socket for a delayed
    acknowledgement), then no more than settle for anything else."""
    out = b""
    deadline = time.time() + 0.5
    while True:
        waiting = len(ref.parse_client_frames(out)[0]) < frames and time.time() < deadline
        r, _, _ = select.select([conn], [], [], 0.02 if waiting else settle)
        if not r and not waiting:
            return out
        if not r:
            continue
        try:
            got = conn.recv(1 << 20)
        except OSError:
            return out
        if not got:
            return out
        out += got


def read_frames(conn, count, timeout=10):
    data = b""
    deadline = time.time() + timeout
    while time.time() < deadline:
        frames, rest = ref.parse_client_frames(data)
        if len(frames) >= count:
            return frames, rest
        r, _, _ = select.select([conn], [], [], 0.5)
        if r:
            got = conn.recv(1 << 20)
            if not got:
                break
            data += got
    return ref.parse_client_frames(data)


def good_response(key, extra=b"", accept=None, fields=None):
    accept = ref.accept_for(key) if accept is None else accept
    if fields is None:
        fields = [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                  ("Sec-WebSocket-Accept", accept)]
    head = "HTTP/1.1 101 Switching Protocols\r\n" + "".join(
        f"{n}: {v}\r\n" for n, v in fields) + "\r\n"
    return head.encode() + extra


def token_check(status, fields, key):
    """Our reading of the answer: Connection as a token list."""
    if status != 101:
        return -1
    conn = next((v for n, v in fields if n.lower() == "connection"), None)
    if conn is not None and "upgrade" in [t.strip().lower() for t in conn.split(",")]:
        fields = [(n, "upgrade" if n.lower() == "connection" else v) for n, v in fields]
    return ref.check_response(status, fields, key)


class Session:
    """One tool, one client at a time."""

    def __init__(self):
        self.tool = Tool()
        self.keys = {}  # client generation -> key
        self.generation = 0
        self.conn = None

    def new_client(self):
        self.tool.ask("new")
        self.generation += 1

    def connect(self, what, response, path="/", extra=(), mode="connect", seconds=5,
                url=None, close_after=False):
        """Connects; the server answers response(key) bytes. Returns the
        connect result (int, or None when the tool saw no completion) and
        the key."""
        if self.conn:
            self.conn.close()
            self.conn = None
        url = url or f"ws://{HOST}:{PORT}{path}"
        self.tool.send(f"{mode} {url} {seconds}")
        conn = accept()
        check(conn is not None, f"{what}: no connection")
        if conn is None:
            self.tool.line()
            return None, None
        head = read_head(conn)
        target = path if path else "/"
        problems, key = ref.check_request(head, HOST, PORT, target, extra)
        check(not problems, f"{what}: request {problems} {head!r}")
        if key is not None:
            first = self.keys.setdefault(self.generation, key)
            check(first == key, f"{what}: key changed within one client")
        if key is not None and response is not None:
            data = response(key)
            try:
                conn.sendall(data)
            except OSError:
                pass
        if close_after:
            conn.close()
            conn = None
        line = self.tool.line()
        self.conn = conn
        rc = line.split()[1]
        return (None if rc == "none" else int(rc)), key


# ---------------------------------------------------------------- handshakes

def handshake_cases(rng):
    """(name, response builder, close after) for the opening answer."""
    cases = []

    def fields_case(name, fields_of, status="HTTP/1.1 101 Switching Protocols", eol="\r\n",
                    close=False):
        def build(key):
            head = status + eol + "".join(f"{n}: {v}{eol}" for n, v in fields_of(key)) + eol
            return head.encode("latin-1")
        cases.append((name, build, close))

    std = lambda key: [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                       ("Sec-WebSocket-Accept", ref.accept_for(key))]
    fields_case("plain", std)
    fields_case("bare line feeds", std, eol="\n")
    fields_case("odd version word", std, status="HTTP/HTTP/1.1 101 Switching Protocols")
    fields_case("HTTP/1.0", std, status="HTTP/1.0 101 Switching Protocols")
    fields_case("empty reason", std, status="HTTP/1.1 101 ")
    fields_case("no reason, one space", std, status="HTTP/1.1 101")
    fields_case("status 0101", std, status="HTTP/1.1 0101 Switching")
    fields_case("status 101x", std, status="HTTP/1.1 101x Switching")
    for code in (100, 200, 204, 301, 302, 400, 401, 403, 404, 426, 500, 102, 110, 1010):
        fields_case(f"status {code}", std, status=f"HTTP/1.1 {code} Whatever")
    fields_case("names in other cases", lambda k: [("UPGRADE", "WebSocket"), ("connection", "UPGRADE"),
                                                    ("sec-websocket-ACCEPT", ref.accept_for(k))])
    fields_case("values in white space", lambda k: [("Upgrade", "  websocket\t"),
                                                    ("Connection", "\tUpgrade "),
                                                    ("Sec-WebSocket-Accept", " " + ref.accept_for(k) + "  ")])
    fields_case("extra fields", lambda k: std(k) + [("Server", "x"), ("Sec-WebSocket-Protocol", "chat"),
                                                    ("Content-Length", "0")])
    for drop in range(3):
        fields_case(f"field {drop} missing", lambda k, d=drop: [f for i, f in enumerate(std(k)) if i != d])
    fields_case("connection keep-alive, Upgrade",
                lambda k: [("Upgrade", "websocket"), ("Connection", "keep-alive, Upgrade"),
                           ("Sec-WebSocket-Accept", ref.accept_for(k))])
    fields_case("connection close", lambda k: [("Upgrade", "websocket"), ("Connection", "close"),
                                               ("Sec-WebSocket-Accept", ref.accept_for(k))])
    fields_case("connection Upgrades", lambda k: [("Upgrade", "websocket"), ("Connection", "Upgrades"),
                                                  ("Sec-WebSocket-Accept", ref.accept_for(k))])
    fields_case("upgrade websocket, h2c", lambda k: [("Upgrade", "websocket, h2c"), ("Connection", "Upgrade"),
                                                     ("Sec-WebSocket-Accept", ref.accept_for(k))])
    fields_case("upgrade twice", lambda k: std(k) + [("Upgrade", "websocket")])
    fields_case("upgrade websockets", lambda k: [("Upgrade", "websockets"), ("Connection", "Upgrade"),
                                                 ("Sec-WebSocket-Accept", ref.accept_for(k))])
    fields_case("upgrade name with space", lambda k: [("Upgrade ", "websocket"), ("Connection", "Upgrade"),
                                                      ("Sec-WebSocket-Accept", ref.accept_for(k))])

    def acc(name, change):
        fields_case(f"accept {name}", lambda k: [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                                                 ("Sec-WebSocket-Accept", change(k))])
    acc("of another key", lambda k: ref.accept_for("dGhlIHNhbXBsZSBub25jZQ=="))
    acc("without padding", lambda k: ref.accept_for(k).rstrip("="))
    acc("with more padding", lambda k: ref.accept_for(k) + "==")
    acc("spare bits set", lambda k: ref.accept_for(k)[:26] + spare(ref.accept_for(k)[26]) + "=")
    acc("cut by one byte", lambda k: __import__("base64").b64encode(
        __import__("hashlib").sha1(k.encode() + ref.GUID).digest()[:19]).decode())
    acc("with a trailing byte", lambda k: __import__("base64").b64encode(
        __import__("hashlib").sha1(k.encode() + ref.GUID).digest() + b"\0").decode())
    acc("with an inner space", lambda k: ref.accept_for(k)[:10] + " " + ref.accept_for(k)[10:])
    acc("with a dash", lambda k: ref.accept_for(k)[:10] + "-" + ref.accept_for(k)[11:])
    acc("empty", lambda k: "")
    acc("of the key itself", lambda k: k)
    acc("hex digest", lambda k: __import__("hashlib").sha1(k.encode() + ref.GUID).hexdigest())
    acc("one character flipped", lambda k: flip(ref.accept_for(k), rng))

    fields_case("header line without colon", lambda k: std(k) + [("Broken", None)])
    fields_case("content length -1", lambda k: std(k) + [("Content-Length", "-1")])
    fields_case("content length 2^32", lambda k: std(k) + [("Content-Length", "4294967296")])
    fields_case("content length 2^63 - 1",
                lambda k: std(k) + [("Content-Length", "9223372036854775807")])
    fields_case("content length 2^63", lambda k: std(k) + [("Content-Length", "9223372036854775808")])
    # Folded lines go on with the field before them.
    fields_case("folded fields", lambda k: [("Upgrade", "\r\n\t websocket"), ("Connection", "Upgrade\r\n \t"),
                                            ("Sec-WebSocket-Accept", "\r\n  " + ref.accept_for(k))])
    fields_case("folded accept", lambda k: [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                                            ("Sec-WebSocket-Accept", ref.accept_for(k)[:10] + "\r\n " +
                                             ref.accept_for(k)[10:])])
    fields_case("fold before any field", lambda k: [(" Upgrade", "websocket")] + std(k))
    fields_case("content length x", lambda k: std(k) + [("Content-Length", "x")])
    fields_case("non-ASCII field", lambda k: std(k) + [("X-Name", "caf\xe9")])
    cases.append(("line above 131072 bytes", lambda k: b"HTTP/1.1 101 S\r\nX: " + b"a" * 140000 + b"\r\n\r\n",
                  False))
    cases.append(("cut in the status line", lambda k: b"HTTP/1.1 10", True))
    cases.append(("cut in the fields", lambda k: good_response(k)[:60], True))
    cases.append(("cut before the empty line", lambda k: good_response(k)[:-2], True))
    cases.append(("closed at once", lambda k: b"", True))
    return cases


def spare(ch):
    """The base64 character whose value differs from ch in its two low bits
    only (they fall outside the last byte of a 20-byte value)."""
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    return alphabet[alphabet.index(ch) ^ 3]


def flip(text, rng):
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    i = rng.randrange(26)
    return text[:i] + alphabet[(alphabet.index(text[i]) + 1 + rng.randrange(60)) % 64] + text[i + 1:]


def expected_connect(data, key, close):
    """The acceptable connect results: a set, or None for any failure."""
    rc, status, fields = ref.parse_response_head(data)
    if rc is None:
        return None
    if rc < 0:
        return {rc}
    want = {ref.check_response(status, fields, key), token_check(status, fields, key)}
    # Our parser reads the status code as three digits (RFC 9112), the
    # model as any decimal number: "0101" is 101 only to the model.
    if data.split(b" ", 2)[1:2] != [data[9:12]] and status == 101:
        want.add(-1)
    return want


def run_handshakes(s, rng):
    for mode in ("connect", "aconnect"):
        for name, build, close in handshake_cases(rng):
            what = f"{mode} {name}"
            captured = {}

            def response(key, build=build):
                data = build(key)
                if b"Broken: None" in data:
                    data = data.replace(b"Broken: None", b"Broken")
                captured["data"] = data
                return data
            rc, key = s.connect(what, response, mode=mode, close_after=close)
            if key is None:
                continue
            want = expected_connect(captured["data"], key, close)
            if want is None:
                check(rc is not None and rc < 0, f"{what}: got {rc}, want a failure")
            else:
                check(rc in want, f"{what}: got {rc}, want {sorted(want)}")
            if rc == 0:
                # The streams work: one frame each way.
                s.conn.sendall(ref.server_frame(b"hello"))
                got = s.tool.reads(100, 1, 1)
                check(got == [(0, b"hello")], f"{what}: first read {got}")
                check(s.tool.ask("write 3 1") == "write 0", f"{what}: write")
                frames, _ = read_frames(s.conn, 1)
                check(len(frames) == 1 and not ref.check_client_frame(frames[0], pattern(3, 1)),
                      f"{what}: written frame {frames}")


def pattern(n, seed):
    return bytes((i * 131 + seed * 7 + (i >> 8)) & 255 for i in range(n))


def run_requests(s):
    """The request's form for several URLs and extra fields, and the key."""
    cases = [("/", "/", ()), ("", "/", ()), ("/tunnel/a%20b", None, ()),
             ("/a/b?x=1&y=two", "/a/b?x=1&y=two", ()), ("/p?", "/p", ()),
             ("/x", "/x", (("Origin", "https://a.example"),)),
             ("/x", "/x", (("Sec-WebSocket-Protocol", "chat, superchat"), ("X-Token", "t=1;2"))),
             ("/x", "/x", (("Connection", "keep-alive, Upgrade"),)),
             ("/x", "/x", (("Host", "other.example:1"),))]
    for path, target, extra in cases:
        s.new_client()
        for name, value in extra:
            s.tool.ask(f"header {name} {value}")
        url = f"ws://{HOST}:{PORT}{path}"
        s.tool.send(f"connect {url} 5")
        conn = accept()
        head = read_head(conn)
        if target is None:
            # The path is kept unescaped in the URL; either form of the
            # target is the same resource.
            first = head.split(b"\r\n")[0]
            ok = first in (b"GET /tunnel/a%20b HTTP/1.1", b"GET /tunnel/a b HTTP/1.1")
            check(ok, f"request line for {path!r}: {first!r}")
            target = first.split(b" ", 1)[1].rsplit(b" ", 1)[0].decode()
        problems, key = ref.check_request(head, HOST, PORT, target, extra)
        check(not problems, f"request for {path!r} {extra}: {problems}")
        conn.sendall(good_response(key))
        check(s.tool.line() == "connect 0", f"connect for {path!r} {extra}")
        conn.close()
        # Reconnecting with the same client sends the same key.
        s.tool.send(f"connect {url} 5")
        conn = accept()
        _, again = ref.check_request(read_head(conn), HOST, PORT, target, extra)
        check(again == key, f"second connect key {again} vs {key}")
        conn.sendall(good_response(key))
        check(s.tool.line() == "connect 0", "second connect")
        conn.close()
        s.keys[s.generation] = key
    all_keys = list(s.keys.values())
    check(len(set(all_keys)) == len(all_keys), "every client has a key of its own")

    # No port: nothing goes out. A port nobody listens on: the connector's
    # failure.
    s.new_client()
    for url in ("foo://127.0.0.1/x", "WSX://127.0.0.1/"):
        rc = s.tool.ask(f"connect {url} 2")
        check(rc == "connect -1", f"{url}: {rc}")
        r, _, _ = select.select([listener], [], [], 0.05)
        check(not r, f"{url}: a connection was made")
    rc = s.tool.ask(f"aconnect foo://127.0.0.1/x 2")
    check(rc == "connect -1", f"async without port: {rc}")
    spare_sock = socket.socket()
    spare_sock.bind((HOST, 0))
    dead = spare_sock.getsockname()[1]
    spare_sock.close()
    for mode in ("connect", "aconnect"):
        rc = s.tool.ask(f"{mode} ws://{HOST}:{dead}/ 2")
        check(rc.startswith("connect -"), f"{mode} to a closed port: {rc}")
    # A server that never answers: the time-out.
    s.tool.send(f"connect ws://{HOST}:{PORT}/ 0.5")
    conn = accept()
    read_head(conn)
    rc = s.tool.line()
    check(rc.startswith("connect -"), f"silent server: {rc}")
    conn.close()


# ---------------------------------------------------------------- frames

def random_payload(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n)) if n < 4096 else os.urandom(n)


SIZES = [0, 1, 2, 3, 4, 5, 124, 125, 126, 127, 128, 255, 256, 1000, 4095, 4096]


def frame_opts(rng):
    mask = bytes(rng.getrandbits(8) for _ in range(4)) if rng.random() < 0.3 else None
    rsv = rng.randrange(8) if rng.random() < 0.15 else 0
    form = rng.choice([None, None, None, 16, 64])
    return dict(mask=mask, rsv=rsv, form=form)


TEXT_CHARS = "aZ0 ~\x7f\x80\xe9\u07ff\u0800\u4e2d\ud7ff\ue000\uffff\U00010000\U0001f600\U0010ffff"


def text_payload(rng, n):
    """Valid UTF-8 of exactly n bytes, characters of every length."""
    out = bytearray()
    while len(out) < n:
        ch = rng.choice(TEXT_CHARS).encode()
        out += ch if len(out) + len(ch) <= n else b"a"
    return bytes(out)


def common_stream(rng, messages):
    """Frames that both readings take alike: data messages (fragmented or
    not, text cut anywhere, even inside a character) with pings and pongs
    only between them, none masked or with reserved bits."""
    out = b""
    for _ in range(messages):
        r = rng.random()
        if r < 0.2:
            op = rng.choice([9, 10])
            out += ref.server_frame(random_payload(rng, rng.choice([0, 1, 5, 124, 125])), op)
            continue
        op = rng.choice([1, 2])
        sizes = [rng.choice(SIZES) for _ in range(rng.choice([1, 1, 2, 3, 5]))]
        payload = text_payload(rng, sum(sizes)) if op == 1 else random_payload(rng, sum(sizes))
        at = 0
        for i, n in enumerate(sizes):
            out += ref.server_frame(payload[at:at + n], op if i == 0 else 0,
                                    fin=i == len(sizes) - 1, form=frame_opts(rng)["form"])
            at += n
    return out


def odd_stream(rng, items):
    """Frames where the readings part: control frames between fragments,
    reserved opcodes, broken fragmentation, long or fragmented control
    frames, frames after a close."""
    out = b""
    for _ in range(items):
        r = rng.random()
        if r < 0.35:
            op = rng.choice([1, 2])
            out += ref.server_frame(random_payload(rng, rng.choice(SIZES[:8])), op, fin=False)
            out += ref.server_frame(random_payload(rng, rng.choice([0, 3, 125])), rng.choice([9, 10]))
            out += ref.server_frame(random_payload(rng, rng.choice(SIZES[:8])), 0, fin=True)
        elif r < 0.5:
            out += ref.server_frame(random_payload(rng, rng.choice([0, 2, 7, 130])),
                                    rng.choice([3, 4, 5, 6, 7, 11, 12, 13, 14, 15]))
        elif r < 0.6:
            out += ref.server_frame(random_payload(rng, 4), 0)
        elif r < 0.7:
            out += ref.server_frame(b"ab", 2, fin=False) + ref.server_frame(b"cd", 1)
        elif r < 0.8:
            out += ref.server_frame(random_payload(rng, rng.choice([126, 200])), rng.choice([9, 10]))
        elif r < 0.85:
            out += ref.server_frame(b"pi", 9, fin=False)
        elif r < 0.88:
            code = rng.choice([0, 999, 1000, 1001, 1004, 1005, 1006, 1012, 1015, 2999, 4001, 5000])
            reason = rng.choice([b"bye", "f\xfcr".encode(), b"\xc3", b"\xed\xa0\x80", b""])
            payload = rng.choice([struct.pack(">H", code) + reason, b"", b"\x03"])
            out += ref.server_frame(payload, 8, mask=frame_opts(rng)["mask"])
        elif r < 0.93:
            opts = frame_opts(rng)
            out += ref.server_frame(random_payload(rng, rng.choice([0, 3])),
                                    rng.choice([1, 2, 9, 10]), mask=opts["mask"] or b"\0\0\0\0",
                                    rsv=opts["rsv"])
        else:
            op = rng.choice([1, 2])
            payload = random_payload(rng, rng.choice([1, 9])) if rng.random() < 0.5 else \
                text_payload(rng, rng.choice([2, 3, 4]))
            cut = rng.randrange(len(payload) + 1)
            if rng.random() < 0.5:
                out += ref.server_frame(payload, op)
            else:
                out += ref.server_frame(payload[:cut], op, fin=False) + \
                    ref.server_frame(payload[cut:], 0)
    return out


def client_replies(data):
    frames, rest = ref.parse_client_frames(data)
    problems = []
    for f in frames:
        if not f["masked"] or not f["fin"] or f["rsv"]:
            problems.append(f"reply frame form {f}")
    return [(f["opcode"], f["payload"]) for f in frames], rest, problems


def run_stream(s, what, data, n, ended, mode="connect", glue=0, merge=False, strict_too=True):
    """Connects, sends the frame bytes (the first glue bytes right behind
    the answer), reads them back through the client and compares."""
    head_extra = data[:glue]
    rc, key = s.connect(what, lambda k: good_response(k, head_extra), mode=mode)
    if rc != 0:
        check(False, f"{what}: connect {rc}")
        return
    conn = s.conn
    rest = data[glue:]
    sender = threading.Thread(target=lambda: (conn.sendall(rest),
                                              conn.shutdown(socket.SHUT_WR) if ended else None))
    sender.start()
    if len(rest) < 32768:
        sender.join()
    got = s.tool.reads(n, 1.0 if merge else 0.3)
    sender.join()
    part = model_reads(ref.Reader(data, ended), n)
    strict = StrictReader(data, ended)
    ours = model_reads(strict, n)
    replies, left, problems = client_replies(drain(conn, frames=len(strict.replies)))
    check(not problems and not left, f"{what}: reply frames {problems} {left!r}")

    if merge or glue:
        # Bytes behind the answer wait in the answer's reader, whose read
        # hands them out apart from what is still in the socket.
        got, part, ours = merged(got), merged(part), merged(ours)
    as_model = got == part and replies == []
    as_ours = strict_too and got == ours and replies == strict.replies
    READINGS[(as_model, as_ours)] = READINGS.get((as_model, as_ours), 0) + 1
    ok = as_model or as_ours
    if not ok:
        print(f"  got   {short(got)}\n  model {short(part)}\n  ours  {short(ours)}\n"
              f"  replies {replies} / {strict.replies}")
    check(ok, f"{what}: reads differ")


READINGS = {}


def short(results):
    out = [(rc, got[:12].hex() + (f"..({len(got)})" if len(got) > 12 else "")) for rc, got in results]
    return out if len(out) < 12 else out[:6] + ["..."] + out[-5:]


def run_frames(s, rng):
    # Every length boundary, each form of the length field, masked or not.
    for n in (0, 1, 125, 126, 127, 65535, 65536, 65537):
        for form in (None, 16, 64) if n <= 65535 else (None,):
            if form == 16 and n > 65535:
                continue
            for mask in (None, b"\x01\x80\xfe\x37"):
                for op in (1, 2):
                    payload = text_payload(rng, n) if op == 1 else pattern(n, n & 7)
                    data = ref.server_frame(payload, op, mask=mask, form=form)
                    big = n > 30000
                    run_stream(s, f"frame op {op} length {n} form {form} mask {mask is not None}",
                               data, 1 << 20 if big else rng.choice([1, 7, 4096, 1 << 20]),
                               ended=True, merge=big)
    # Reserved bits are refused.
    for rsv in range(1, 8):
        run_stream(s, f"reserved bits {rsv}", ref.server_frame(b"abc", 2, rsv=rsv), 10, ended=True)
    # Text checked across fragments, and close frames a server may not send.
    euro = "\u20ac".encode()
    for cut in range(4):
        run_stream(s, f"euro cut at {cut}", ref.server_frame(euro[:cut], 1, fin=False) +
                   ref.server_frame(euro[cut:], 0), 100, ended=True)
        run_stream(s, f"euro short by one, cut at {cut}",
                   ref.server_frame(euro[:cut], 1, fin=False) +
                   ref.server_frame(euro[cut:2], 0), 100, ended=True)
    for code in (0, 999, 1000, 1003, 1004, 1005, 1006, 1007, 1011, 1014, 1015, 1016, 2999, 3000,
                 4999, 5000):
        run_stream(s, f"close code {code}", ref.server_frame(struct.pack(">H", code), 8), 100,
                   ended=True)
    run_stream(s, "close of one byte", ref.server_frame(b"\x03", 8), 100, ended=True)
    run_stream(s, "close reason no UTF-8",
               ref.server_frame(struct.pack(">H", 1000) + b"\xff", 8), 100, ended=True)
    # Fixed streams from the edge cases.
    run_stream(s, "empty binary frame then data",
               ref.server_frame(b"", 2) + ref.server_frame(b"xy", 2), 10, ended=True)
    run_stream(s, "ping then data",
               ref.server_frame(b"are you there", 9) + ref.server_frame(b"z", 2), 4, ended=True)
    run_stream(s, "empty ping, empty pong, empty text",
               ref.server_frame(b"", 9) + ref.server_frame(b"", 10) + ref.server_frame(b"", 1), 4,
               ended=True)
    run_stream(s, "close with code and reason",
               ref.server_frame(struct.pack(">H", 1000) + b"done", 8), 100, ended=True)
    run_stream(s, "close without code", ref.server_frame(b"", 8), 100, ended=True)
    run_stream(s, "masked close", ref.server_frame(struct.pack(">H", 4001) + b"bye", 8,
                                                   mask=b"abcd"), 2, ended=True)
    run_stream(s, "stream left open", ref.server_frame(b"open", 2), 100, ended=False)
    run_stream(s, "header cut", ref.server_frame(b"abcdef", 2, form=64)[:5], 100, ended=True)
    run_stream(s, "payload cut", ref.server_frame(b"abcdef", 1)[:5], 100, ended=True)
    run_stream(s, "control payload cut", ref.server_frame(b"abcdef", 9)[:5], 100, ended=True)
    run_stream(s, "huge declared length",
               bytes([0x82, 127]) + struct.pack(">Q", 1 << 62) + b"abc", 100, ended=True)
    run_stream(s, "just above the frame cap",
               bytes([0x82, 127]) + struct.pack(">Q", MAX_FRAME + 1) + b"abc", 100, ended=True)
    run_stream(s, "continuation after a ping inside a message",
               ref.server_frame(b"ab", 1, fin=False) + ref.server_frame(b"p", 9) +
               ref.server_frame(b"cd", 0), 100, ended=True)
    run_stream(s, "frames after a close",
               ref.server_frame(struct.pack(">H", 1000), 8) + ref.server_frame(b"more", 2), 100,
               ended=True)
    # Frames right behind the answer, in both connects.
    for mode in ("connect", "aconnect"):
        data = ref.server_frame(b"first", 2) + ref.server_frame(b"second", 1) + \
            ref.server_frame(b"", 9) + ref.server_frame(b"third" * 30, 2)
        for glue in (1, 7, len(data) - 3, len(data)):
            run_stream(s, f"{mode} glued {glue}", data, rng.choice([3, 100]), ended=True,
                       mode=mode, glue=glue)
    # Random streams both readings take alike, then ones where they part.
    for i in range(40):
        data = common_stream(rng, rng.randrange(1, 12))
        mode = "aconnect" if i % 5 == 4 else "connect"
        run_stream(s, f"common stream {i}", data, rng.choice([1, 2, 3, 7, 64, 1000, 100000]),
                   ended=rng.random() < 0.9, mode=mode, glue=rng.choice([0, 0, 0, 5]))
    for i in range(35):
        data = common_stream(rng, rng.randrange(0, 3)) + odd_stream(rng, rng.randrange(1, 5)) + \
            common_stream(rng, rng.randrange(0, 3))
        run_stream(s, f"odd stream {i}", data, rng.choice([1, 3, 64, 100000]), ended=True)


# ---------------------------------------------------------------- writes

def run_writes(s, rng):
    for mode in ("connect", "aconnect"):
        rc, key = s.connect(f"{mode} for writes", good_response, mode=mode)
        if rc != 0:
            check(False, f"{mode} for writes: {rc}")
            continue
        sizes = [0, 1, 2, 3, 4, 5, 124, 125, 126, 127, 65535, 65536, 65537, 70000, 200]
        sizes += [rng.randrange(0, 3000) for _ in range(12)]
        keys = []
        for i, n in enumerate(sizes):
            verb = "awrite" if mode == "aconnect" and i % 2 else "write"
            done = {}
            sent = threading.Thread(target=lambda: done.setdefault("line", s.tool.ask(f"{verb} {n} {i}")))
            sent.start()
            frames, rest = read_frames(s.conn, 1)
            sent.join()
            check(done.get("line") == f"{verb} 0", f"{mode} {verb} {n}: {done.get('line')}")
            check(len(frames) == 1 and not rest, f"{mode} {verb} {n}: {len(frames)} frames, rest {len(rest)}")
            if frames:
                problems = ref.check_client_frame(frames[0], pattern(n, i))
                check(not problems, f"{mode} {verb} {n}: {problems}")
                keys.append(frames[0]["key"])
        # Each frame has a key of its own.
        check(len(set(keys)) >= len(keys) - 1, f"{mode}: masking keys repeat {len(set(keys))}/{len(keys)}")
        check(all(a != b for a, b in zip(keys, keys[1:])), f"{mode}: consecutive keys equal")

    # After the peer's close: the plain model still sends, ours refuses.
    rc, key = s.connect("write after close", good_response)
    s.conn.sendall(ref.server_frame(struct.pack(">H", 1000), 8))
    got = s.tool.reads(10, 0.3, 2)
    line = s.tool.ask("write 4 9")
    replies, rest, _ = client_replies(drain(s.conn))
    check((line == "write 0" and [op for op, _ in replies] == [2]) or
          (line == "write -108" and replies == [(8, struct.pack(">H", 1000))]),
          f"write after close: {line} {replies} {got}")


def run_wss(s):
    """One wss and one https connect through TLS with a throw-away cert;
    the certificate check is switched off for it."""
    import ssl
    import tempfile
    tmp = tempfile.mkdtemp()
    cert, keyfile = os.path.join(tmp, "c.pem"), os.path.join(tmp, "k.pem")
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                           "-subj", "/CN=127.0.0.1", "-keyout", keyfile, "-out", cert],
                          capture_output=True)
    if made.returncode != 0:
        print("no openssl: wss not checked")
        return
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, keyfile)
    for scheme, flags in (("wss", "0xE10"), ("https", "0xE10"), ("wss", "0xE00")):
        s.new_client()
        s.tool.ask(f"sslflags {flags}")
        s.tool.send(f"connect {scheme}://{HOST}:{PORT}/secure 5")
        conn = accept()
        try:
            tls = ctx.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            tls = None
        if flags == "0xE00":
            # The certificate is not trusted: the connect fails.
            line = s.tool.line()
            check(line.startswith("connect -"), f"{scheme} untrusted: {line}")
            conn.close()
            continue
        check(tls is not None, f"{scheme}: TLS handshake")
        if tls is None:
            s.tool.line()
            continue
        head = read_head(tls)
        problems, key = ref.check_request(head, HOST, PORT, "/secure")
        check(not problems, f"{scheme} request: {problems}")
        tls.sendall(good_response(key, ref.server_frame(b"over tls", 2)))
        check(s.tool.line() == "connect 0", f"{scheme} connect")
        got = s.tool.reads(100, 1, 1)
        check(got == [(0, b"over tls")], f"{scheme} read {got}")
        check(s.tool.ask("write 300 5") == "write 0", f"{scheme} write")
        frames, _ = read_frames(tls, 1)
        check(len(frames) == 1 and not ref.check_client_frame(frames[0], pattern(300, 5)),
              f"{scheme} frame")
        tls.close()


def main():
    rng = random.Random(6455)
    s = Session()
    started = time.time()
    try:
        for step in (run_requests, run_handshakes, run_frames, run_writes, run_wss):
            begun = time.time()
            step(s, rng) if step not in (run_requests, run_wss) else step(s)
            print(f"{step.__name__}: {time.time() - begun:.1f} s")
    finally:
        s.tool.close()
    print(f"took {time.time() - started:.1f} s; streams read as (model, ours): {READINGS}")
    common.finish()


main()
