"""Cross-checks the proxy clients, the proxy settings and Wake-on-LAN.

A proxy written here (standard library only) listens on 127.0.0.1, plays a
scripted answer per case and checks every byte the client sends against
proxies_model.py; proxy_tool (built beside codec_tool) connects through it
with the socket connector, blocking and asynchronously, and reports the
result code and the tunnel bytes it read. The settings, the exception
lists and the magic packet go through codec_tool.
"""
import os
import random
import select
import socket
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import proxies_model as M  # noqa: E402

PROXY_TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "proxy_tool")
check = common.check

FORMS = ("blocking", "async")
SEND = b"client->target"
TUNNEL = b"\x00target->client\xff"


# ------------------------------------------------------------------ the peer

class Peer:
    """A scripted proxy: one connection per case, served on a thread."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()

    def serve(self, steps, after, note):
        """steps: list of (expected client bytes or a set of them, reply).
        after: "tunnel" (send TUNNEL, expect SEND, close), "close" (close at
        once), "quiet" (expect nothing more until the client closes),
        "hold" (say nothing, wait for the close), "raw" (no handshake:
        expect SEND, send TUNNEL)."""
        self.problems = []
        self.connected = False
        deadline = time.monotonic() + 8
        while True:
            ready, _, _ = select.select([self.sock], [], [], 0.02)
            if ready:
                break
            if self.stop.is_set() or time.monotonic() > deadline:
                return
        conn, _ = self.sock.accept()
        self.connected = True
        conn.settimeout(8)
        try:
            for expected, reply in steps:
                if isinstance(expected, set):
                    got = read_head(conn)
                    if got not in expected:
                        self.problems.append("%s: sent %r, want one of %r" % (note, got, expected))
                        return
                else:
                    got = read_exactly(conn, len(expected))
                    if got != expected:
                        self.problems.append("%s: sent %r, want %r" % (note, got, expected))
                        return
                if isinstance(reply, list):
                    for piece in reply:
                        conn.sendall(piece)
                        time.sleep(0.003)
                else:
                    conn.sendall(reply)
            if after == "maybe":
                try:
                    conn.sendall(TUNNEL)
                except OSError:
                    pass
                rest = read_to_end(conn)
                if rest not in (b"", SEND):
                    self.problems.append("%s: sent %r after the end" % (note, rest))
            elif after == "tunnel" or after == "raw":
                if after == "tunnel":
                    conn.sendall(TUNNEL)
                got = read_exactly(conn, len(SEND))
                if got != SEND:
                    self.problems.append("%s: tunnel sent %r" % (note, got))
                if after == "raw":
                    conn.sendall(TUNNEL)
            elif after in ("quiet", "hold"):
                rest = read_to_end(conn)
                if rest:
                    self.problems.append("%s: sent %r after the end" % (note, rest))
        except (socket.timeout, OSError) as e:
            self.problems.append("%s: peer %s" % (note, e))
        finally:
            conn.close()


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 70000:
        piece = conn.recv(1)
        if not piece:
            break
        data += piece
    return data


def read_to_end(conn):
    data = b""
    try:
        while True:
            piece = conn.recv(4096)
            if not piece:
                break
            data += piece
    except ConnectionResetError:
        pass
    return data


class Tool:
    def __init__(self):
        self.p = subprocess.Popen([PROXY_TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)

    def run(self, form, ptype, port, host, tport, user, password):
        def hx(v):
            return "-" if v is None else v.encode("utf-8").hex()
        line = "\t".join([form, ptype, str(port), host.encode("utf-8").hex(), str(tport),
                          hx(user), hx(password), SEND.hex()])
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()
        answer = self.p.stdout.readline().decode().split()
        # result R tunnel HEX end E
        if len(answer) == 6:
            return int(answer[1]), bytes.fromhex(answer[3]), answer[5]
        if len(answer) == 5:
            return int(answer[1]), b"", answer[4]
        return None, b"", "-"

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


PEER = None
TOOL = None
COUNT = {"cases": 0}


def run_case(note, form, ptype, host, tport, user, password, steps, after, want,
             connects=True):
    """want: an int, a set of ints, or "ok" (any non-negative result)."""
    COUNT["cases"] += 1
    PEER.stop.clear()
    t = threading.Thread(target=PEER.serve, args=(steps, after, note))
    t.start()
    result, tunnel, end = TOOL.run(form, ptype, PEER.port, host, tport, user, password)
    PEER.stop.set()
    t.join(20)
    for problem in PEER.problems:
        check(False, problem)
    if connects is not None:
        check(PEER.connected == connects, "%s: connected %s" % (note, PEER.connected))
    wants = want if isinstance(want, set) else {want}
    if "ok" in wants and result is not None and result >= 0:
        if after in ("tunnel", "raw"):
            check(tunnel == TUNNEL, "%s: tunnel read %r" % (note, tunnel))
        check(True, note)
    else:
        check(result in wants, "%s: result %s, want %s" % (note, result, sorted(map(str, wants))))


# --------------------------------------------------------------- HTTP cases

def http_case(note, form, host, port, user, password, answer, closes=False, want=None):
    requests = M.http_connect_requests(host, port, user, password)
    expect, _ = M.http_outcome(answer, True, user, password)
    if want is None:
        want = expect
    if expect == M.OK:
        # The bytes after the head belong to the tunnel; send them with it.
        after = "tunnel"
        steps = [(requests, answer)]
        want = "ok"
        if len(answer) > M.HEAD_LIMIT:
            # Our parser also bounds the whole head (a hardening of its own).
            want = {"ok", M.LINE_TOO_LONG}
            after = "maybe"
    else:
        after = "close" if closes else "quiet"
        steps = [(requests, answer)]
    run_case("http " + note, form, "https", host, port, user, password, steps, after, want)


def http_cases(rng):
    good = [
        b"HTTP/1.1 200 Connection established\r\n\r\n",
        b"HTTP/1.0 200 OK\r\nProxy-Agent: x/1\r\nVia: 1.1 p\r\n\r\n",
        b"HTTP/1.1 200 \n\n",
        b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        b"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n",
        b"HTTP/1.1 200 OK with more words\r\nX: a\r\nX: b\r\n\r\n",
    ]
    targets = [("example.test", 443), ("10.1.2.3", 1), ("host.example", 65535),
               ("::2", 443), ("2001:db8::1", 8080), ("xn--bcher-kva.example", 80)]
    creds = [(None, None), ("user", "pw"), ("", ""), ("u", None), (None, "p"),
             ("a:b", "c:d"), ("\u00fc\u00df\u20ac", "\U0001f600"), ("x" * 300, "y" * 300)]
    for form in FORMS:
        for i, answer in enumerate(good):
            host, port = targets[i % len(targets)]
            user, password = creds[i % len(creds)]
            http_case("good %d" % i, form, host, port, user, password, answer)
        for host, port in targets:
            user, password = rng.choice(creds)
            http_case("target %s" % host, form, host, port, user, password, good[0])
        for user, password in creds:
            http_case("creds %r" % (user,), form, "example.test", 443, user, password, good[1])
            http_case("407 %r" % (user,), form, "example.test", 443, user, password,
                      b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                      b"Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n")
        for status in (100, 201, 204, 301, 400, 401, 403, 404, 500, 502, 503, 999):
            http_case("status %d" % status, form, "example.test", 443, "u", "p",
                      b"HTTP/1.1 %d Whatever\r\nContent-Length: 4\r\n\r\nbody" % status)
        bad = [
            b"HTTP/1.1 200\r\n\r\n",                     # one space only
            b"HTTP/1.1 abc OK\r\n\r\n",                  # status 0
            b"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n",
            b"HTTP/1.1 200 OK\r\nX: \xc3\xa9\r\n\r\n",   # not ASCII
            b"HTTP/1.1 200 OK\r\n folded before any field\r\n\r\n",
            b"HTTP/1.1 403 No\r\nContent-Length: -1\r\n\r\n",
            b"HTTP/1.1 403 No\r\nContent-Length: 9223372036854775808\r\n\r\n",
            b"HTTP/1.1 407 No\r\nContent-Length: x\r\n\r\n",
            b"\r\n\r\n",
        ]
        for i, answer in enumerate(bad):
            http_case("bad %d" % i, form, "example.test", 443, None, None, answer)
        # A 200's framing fields are ignored whatever they hold (RFC 9110
        # 9.3.6); the tunnel starts after the empty line. Other answers
        # take any length that fits 63 bits.
        framing = [
            (b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "ok"),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", "ok"),
            (b"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", "ok"),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", "ok"),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "ok"),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
             "ok"),
            (b"HTTP/1.1 200 OK\r\nVia: 1.1\r\n\t p\r\n \r\nContent-Length:\r\n x\r\n\r\n", "ok"),
            (b"HTTP/1.1 407 No\r\nContent-Length: 4294967296\r\n\r\n", M.AUTH_REQUIRED),
            (b"HTTP/1.1 403 No\r\nContent-Length: 9223372036854775807\r\n\r\n", M.INVALID),
        ]
        for i, (answer, want) in enumerate(framing):
            expect, _ = M.http_outcome(answer, True, None, None)
            check(expect == (M.OK if want == "ok" else want),
                  "http framing %d: model %s, want %s" % (i, expect, want))
            http_case("framing %d" % i, form, "example.test", 443, None, None, answer)
        # Cut at every byte of a valid answer: end of stream.
        answer = good[1]
        for cut in range(0, len(answer)):
            if form == "async" and cut % 3:
                continue
            http_case("cut %d" % cut, form, "example.test", 443, None, None, answer[:cut],
                      closes=True, want=M.EOS)
        # An over-long head line.
        http_case("long line", form, "example.test", 443, None, None,
                  b"HTTP/1.1 200 OK\r\nX: " + b"a" * (M.LINE_LIMIT + 10), want=M.LINE_TOO_LONG)
        # The line limit's edge: the bytes before a line feed may reach it.
        for extra, want in ((0, None), (1, M.LINE_TOO_LONG)):
            line = b"X: " + b"a" * (M.LINE_LIMIT - 4 + extra) + b"\r\n"
            http_case("line edge %d" % extra, form, "example.test", 443, None, None,
                      b"HTTP/1.1 200 OK\r\n" + line + b"\r\n", want=want)
        # A long head of short lines has no limit of its own.
        http_case("long head", form, "example.test", 443, None, None,
                  b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-%d: %s\r\n" % (i, b"v" * 1000)
                                                     for i in range(200)) + b"\r\n")
        # The answer dripping in one byte at a time.
        run_case("http drip", form, "https", "example.test", 443, None, None,
                 [(M.http_connect_requests("example.test", 443, None, None),
                   [bytes([b]) for b in good[1]])], "tunnel", "ok")


# -------------------------------------------------------------- SOCKS cases

def socks5_script(form, user, password, host, port, replies):
    """The client's messages and the result for the proxy's replies (one
    per client message; only the last may be short, and the proxy closes
    after it). Returns (steps, result, done): done means the handshake
    completed and the tunnel follows."""
    offered = bool(user) and bool(password)
    greeting = M.socks5_greeting(user, password)
    auth = M.socks5_auth(user, password) if offered else b""
    request = M.socks5_connect(host, port)
    if form == "async" and (auth is None or request is None):
        return [], M.GENERIC, False
    steps = []
    buf = b""
    replies = list(replies)

    def take(n):
        nonlocal buf
        if len(buf) < n:
            return None
        out, buf = buf[:n], buf[n:]
        return out

    def send(message):
        nonlocal buf
        steps.append((message, replies.pop(0) if replies else b""))
        buf += steps[-1][1]

    send(greeting)
    ans = take(2)
    if ans is None:
        return steps, M.EOS, False
    if ans[0] != 5:
        return steps, M.INVALID, False
    if ans[1] == 255:
        return steps, M.BAD_AUTH_TYPE, False
    if ans[1] == 2:
        if not offered:
            return steps, M.BAD_CREDENTIALS, False
        if auth is None:
            return steps, M.GENERIC, False
        send(auth)
        ans = take(2)
        if ans is None:
            return steps, M.EOS, False
        if ans[1] != 0:
            return steps, M.BAD_CREDENTIALS, False
    elif ans[1] != 0:
        return steps, M.BAD_CREDENTIALS, False
    if request is None:
        return steps, M.GENERIC, False
    send(request)
    head = take(4)
    if head is None:
        return steps, M.EOS, False
    if head[0] != 5 or head[1] != 0 or head[3] not in (1, 3, 4):
        return steps, M.INVALID, False
    if head[3] == 3:
        n = take(1)
        if n is None:
            return steps, M.EOS, False
        rest = n[0] + 2
    else:
        rest = (4 if head[3] == 1 else 16) + 2
    if take(rest) is None:
        return steps, M.EOS, False
    if buf:
        raise ValueError("reply longer than the model reads")
    return steps, M.OK, True


def socks5_case(note, form, ptype, user, password, host, port, replies, cut=None):
    steps, result, done = socks5_script(form, user, password, host, port, replies)
    connects = True
    if cut is not None:
        after = "close"
    elif done:
        after = "tunnel"
    else:
        after = "quiet"
    want = "ok" if done else result
    run_case("socks5 %s" % note, form, ptype, host, port, user, password, steps, after, want,
             connects)


def connect_reply(rng, atyp, code=0, version=5, name_len=None):
    if atyp == 1:
        addr = bytes(rng.randrange(256) for _ in range(4))
    elif atyp == 4:
        addr = bytes(rng.randrange(256) for _ in range(16))
    elif atyp == 3:
        n = rng.randrange(256) if name_len is None else name_len
        addr = bytes([n]) + bytes(rng.randrange(97, 123) for _ in range(n))
    else:
        addr = b"\x00\x00\x00\x00"
    return bytes([version, code, 0, atyp]) + addr + struct.pack(">H", rng.randrange(65536))


def socks_cases(rng):
    for form in FORMS:
        for ptype in ("socks", "socks5"):
            socks5_case("plain %s" % ptype, form, ptype, None, None, "example.test", 443,
                        [b"\x05\x00", connect_reply(rng, 1)])
        hosts = ["a", "example.test", "10.1.2.3", "::2", "b\u00fccher.example", "h" * 255,
                 "\u00e9" * 127 + "x"]
        for atyp in (1, 3, 4):
            for host in hosts:
                port = rng.choice([1, 80, 443, 5900, 65535, rng.randrange(1, 65536)])
                socks5_case("atyp %d host %d" % (atyp, len(host)), form, "socks5", None, None,
                            host, port, [b"\x05\x00", connect_reply(rng, atyp)])
        socks5_case("port above 16 bits", form, "socks5", None, None, "example.test",
                    65536 + 1443, [b"\x05\x00", connect_reply(rng, 1)])
        for n in (0, 1, 255):
            socks5_case("bound name %d" % n, form, "socks5", None, None, "example.test", 22,
                        [b"\x05\x00", connect_reply(rng, 3, name_len=n)])
        # Credentials: offered only when both are non-empty.
        creds = [("user", "secret"), ("u", ""), ("", "p"), ("u", None), (None, None),
                 ("\u00fc" * 127, "\u20ac" * 85), ("x" * 255, "y" * 255)]
        for user, password in creds:
            offered = bool(user) and bool(password)
            method = b"\x05\x02" if offered else b"\x05\x00"
            replies = [method] + ([b"\x01\x00"] if offered else []) + [connect_reply(rng, 1)]
            socks5_case("creds %r/%r" % (user and user[:3], password and password[:3]), form,
                        "socks5", user, password, "example.test", 443, replies)
        socks5_case("auth version ignored", form, "socks5", "u", "p", "t.example", 1,
                    [b"\x05\x02", b"\x05\x00", connect_reply(rng, 4)])
        for status in (1, 2, 255):
            socks5_case("auth status %d" % status, form, "socks5", "u", "p", "t.example", 1,
                        [b"\x05\x02", bytes([1, status])])
        socks5_case("auth offered, none chosen", form, "socks5", "u", "p", "t.example", 1,
                    [b"\x05\x00", connect_reply(rng, 1)])
        for method in (1, 3, 0x80, 0xFE, 0xFF):
            socks5_case("method %d" % method, form, "socks5", "u", "p", "t.example", 1,
                        [bytes([5, method])])
        socks5_case("password method not offered", form, "socks5", None, None, "t.example", 1,
                    [b"\x05\x02"])
        for version in (0, 4, 6, 0x45):
            socks5_case("method version %d" % version, form, "socks5", None, None, "t.example",
                        1, [bytes([version, 0])])
            socks5_case("reply version %d" % version, form, "socks5", None, None, "t.example",
                        1, [b"\x05\x00", connect_reply(rng, 1, version=version)])
        for code in range(1, 10):
            socks5_case("reply code %d" % code, form, "socks5", None, None, "t.example", 1,
                        [b"\x05\x00", connect_reply(rng, 1, code=code)])
        socks5_case("reply code 255", form, "socks5", None, None, "t.example", 1,
                    [b"\x05\x00", connect_reply(rng, 1, code=255)])
        for atyp in (0, 2, 5, 255):
            socks5_case("reply atyp %d" % atyp, form, "socks5", None, None, "t.example", 1,
                        [b"\x05\x00", bytes([5, 0, 0, atyp])])
        # Over-long names: refused; the blocking form only when they are due.
        socks5_case("host 256", form, "socks5", None, None, "h" * 256, 1, [b"\x05\x00"])
        socks5_case("host 256 utf8", form, "socks5", None, None, "\u00e9" * 128, 1,
                    [b"\x05\x00"])
        socks5_case("user 256", form, "socks5", "u" * 256, "p", "t.example", 1, [b"\x05\x02"])
        socks5_case("password 256", form, "socks5", "u", "p" * 256, "t.example", 1,
                    [b"\x05\x02"])
        if form == "blocking":
            # Not needed when the proxy takes no authentication.
            socks5_case("user 256 unused", form, "socks5", "u" * 256, "p", "t.example", 1,
                        [b"\x05\x00", connect_reply(rng, 1)])
        # Cut at every byte of a whole exchange with authentication.
        replies = [b"\x05\x02", b"\x01\x00", connect_reply(rng, 3, name_len=6)]
        whole = b"".join(replies)
        for cut in range(len(whole)):
            if form == "async" and cut % 2:
                continue
            parts, pos = [], 0
            for r in replies:
                if pos >= cut:
                    break
                parts.append(r[:cut - pos])
                pos += len(r)
            socks5_case("cut %d" % cut, form, "socks5", "u", "p", "t.example", 9, parts,
                        cut=cut)
        # Dripping in: each reply one byte at a time.
        steps, _, _ = socks5_script(form, "u", "p", "t.example", 9, replies)
        run_case("socks5 drip", form, "socks5", "t.example", 9, "u", "p",
                 [(m, [bytes([b]) for b in r]) for m, r in steps], "tunnel", "ok")
        socks4_cases(rng, form)


def socks4_case(note, form, host, port, ip, replies, after, want, user=None, password=None):
    request = M.socks4_request(ip, port) if ip is not None else None
    steps = [(request, r) for r in replies] if request else []
    run_case("socks4 " + note, form, "socks4", host, port, user, password, steps, after, want)


def socks4_cases(rng, form):
    out_of = M.GENERIC if form == "blocking" else M.INVALID
    for host in ("10.1.2.3", "127.0.0.2", "192.0.2.255", "8.8.4.4"):
        ip = [int(x) for x in host.split(".")]
        port = rng.randrange(1, 65536)
        reply = bytes([0, 90]) + bytes(rng.randrange(256) for _ in range(6))
        socks4_case("granted %s" % host, form, host, port, ip, [reply], "tunnel", "ok",
                    user="never-sent", password="pw")
    for code in (91, 92, 93, 0, 255, 89):
        socks4_case("code %d" % code, form, "10.1.2.3", 80, [10, 1, 2, 3],
                    [bytes([0, code, 0, 0, 0, 0, 0, 0])], "quiet", out_of)
    for version in (4, 5, 1, 255):
        socks4_case("version %d" % version, form, "10.1.2.3", 80, [10, 1, 2, 3],
                    [bytes([version, 90, 0, 0, 0, 0, 0, 0])], "quiet", M.INVALID)
    for cut in range(8):
        socks4_case("cut %d" % cut, form, "10.1.2.3", 80, [10, 1, 2, 3],
                    [bytes([0, 90, 1, 2, 3, 4, 5, 6])[:cut]], "close", M.EOS)
    # Only IPv6: nothing is sent.
    socks4_case("ipv6 only", form, "::2", 80, None, [], "quiet", out_of)
    socks4_case("drip", form, "10.9.8.7", 8080, [10, 9, 8, 7],
                [[bytes([b]) for b in bytes([0, 90, 0, 0, 0, 0, 0, 0])]], "tunnel", "ok")


def other_cases():
    for form in FORMS:
        # Type "http": no handshake, the tunnel is the socket itself.
        run_case("type http", form, "http", "example.test", 80, "u", "p", [], "raw", "ok")
        # A type no client speaks fails (deliberately) instead of going direct.
        for ptype in ("socks4a", "HTTPS", "Socks5", "ftp", ""):
            run_case("type %r" % ptype, form, ptype, "example.test", 80, None, None, [],
                     "quiet", {M.INVALID, M.GENERIC}, connects=None)
    # A proxy that says nothing: the blocking form's time-out.
    run_case("socks5 silent", "blocking", "socks5", "t.example", 1, None, None,
             [(b"\x05\x01\x00", b"")], "hold", -2)


# ------------------------------------------------------- settings and WoL

def exclude(host, entries):
    payload = ("\x01" if host is None else host).encode() + b"".join(
        b"\x00" + e.encode() for e in entries)
    return payload


def model_excluded(host, entries):
    """Exception matching by the usual no_proxy conventions."""
    import ipaddress
    if host is None:
        return False
    h = host.lower().rstrip(".")
    if h.startswith("[") and h.endswith("]"):
        h = h[1:-1]
    try:
        addr = ipaddress.ip_address(h)
    except ValueError:
        addr = None
    for entry in entries:
        e = entry.strip().lower()
        if not e:
            continue
        if e == "*":
            return True
        if e.startswith("["):
            close = e.find("]")
            e = e[1:close] + e[close + 1:] if close > 0 else e
            e = e.split("]")[0]
        net = None
        try:
            net = ipaddress.ip_network(e, strict=False)
        except ValueError:
            base = e.rsplit(":", 1)[0] if e.count(":") == 1 else e
            try:
                net = ipaddress.ip_network(base, strict=False)
            except ValueError:
                net = None
            e = base
        if net is not None:
            if addr is not None and addr.version == net.version and addr in net:
                return True
            continue
        e = e.rstrip(".")
        if e.startswith("*."):
            e = e[2:]
        elif e.startswith("."):
            e = e[1:]
        if addr is None and e and (h == e or h.endswith("." + e)):
            return True
    return False


def exclusion_cases(rng):
    table = [
        ("example.com", ["example.com"]), ("EXAMPLE.com", ["example.COM"]),
        ("www.example.com", ["example.com"]), ("www.example.com", [".example.com"]),
        ("www.example.com", ["*.example.com"]), ("example.com", [".example.com"]),
        ("badexample.com", ["example.com"]), ("example.com.", ["example.com"]),
        ("example.com", ["example.com."]), ("example.com", ["example.com:8080"]),
        ("example.org", ["example.com", "example.org"]), ("a.b", ["*"]), ("a.b", [""]),
        ("10.1.2.3", ["10.0.0.0/8"]), ("11.1.2.3", ["10.0.0.0/8"]),
        ("10.1.2.3", ["10.1.2.3"]), ("10.1.2.4", ["10.1.2.3"]),
        ("192.168.1.7", ["192.168.1.0/24"]), ("192.168.2.7", ["192.168.1.0/24"]),
        ("::1", ["::1"]), ("::1", ["[::1]"]), ("[::1]", ["::1"]),
        ("fd00::5", ["fd00::/8"]), ("fe80::5", ["fd00::/8"]), ("0:0::1", ["::1"]),
        ("10.example.com", ["10.0.0.0/8"]), ("host", ["HOST"]), ("host", []),
        ("internal", ["*.internal"]), ("x.internal", ["*.internal"]),
        ("10.1.2.3", ["10.1.2.3:80"]), ("ex.com", ["other", "  ", "ex.com"]),
        ("example.com", ["com"]), (None, ["*"]), ("1.2.3.4", ["1.2.3.4/32"]),
        ("1.2.3.5", ["1.2.3.4/32"]), ("1.2.3.4", ["0.0.0.0/0"]),
    ]
    names = ["a", "b", "example", "com", "org", "x-y", "intra"]
    for _ in range(300):
        host = ".".join(rng.choice(names) for _ in range(rng.randrange(1, 4)))
        entries = []
        for _ in range(rng.randrange(0, 4)):
            e = ".".join(rng.choice(names) for _ in range(rng.randrange(1, 3)))
            e = rng.choice(["", ".", "*."]) + e + rng.choice(["", "", ".", ":99"])
            entries.append(e.upper() if rng.random() < 0.2 else e)
        table.append((host, entries))
    for _ in range(150):
        a = ".".join(str(rng.choice([10, 127, 192, 1, 0, 255])) for _ in range(4))
        n = ".".join(str(rng.choice([10, 127, 192, 1, 0, 255])) for _ in range(4))
        table.append((a, ["%s/%d" % (n, rng.choice([0, 8, 16, 24, 32]))]))
    answers = common.batch("proxy-exclude", payloads=[exclude(h, e) for h, e in table])
    check(len(answers) == len(table), "proxy-exclude batch ran")
    for (host, entries), got in zip(table, answers):
        want = b"1" if model_excluded(host, entries) else b"0"
        check(got == want, "exclude %r by %r: got %r want %r" % (host, entries, got, want))


SCHEMES = ["http", "ws", "https", "wss", "tcp", "ftp", "socks", "HTTP"]


def env_model(env):
    """The system proxies from the environment, by the usual conventions."""
    from urllib.parse import urlsplit, unquote

    def get(lower, upper):
        if lower in env:
            return env[lower]
        return env.get(upper) if upper else None

    def parse(value, default_type):
        v = value.strip()
        if "://" not in v:
            v = "http://" + v
        u = urlsplit(v)
        scheme = u.scheme.lower()
        port = u.port or {"http": 80, "https": 443}.get(scheme, 1080)
        user = unquote(u.username) if u.username is not None else None
        if scheme in ("socks", "socks5", "socks5h"):
            t = "socks"
        elif scheme in ("socks4", "socks4a"):
            t = "socks4"
        elif scheme in ("http", "https"):
            t = default_type
        else:
            t = scheme
        return (t, u.hostname, port, user)

    http = get("http_proxy", None)
    https = get("https_proxy", "HTTPS_PROXY")
    allp = get("all_proxy", "ALL_PROXY")
    noproxy = get("no_proxy", "NO_PROXY")
    H = parse(http, "http") if http else None
    S = parse(https, "https") if https else None
    K = None
    if allp:
        scheme = allp.split("://")[0].lower() if "://" in allp else "http"
        if scheme in ("http", "https"):
            if H is None:
                H = parse(allp, "http")
            if S is None:
                S = parse(allp, "https")
            K = parse(allp, "https")
        else:
            K = parse(allp, "socks")
    excs = None
    if noproxy is not None:
        excs = [e for e in noproxy.replace(",", " ").split() if e]
        if "*" in excs:
            return {s: None for s in SCHEMES}
    out = {}
    for s in SCHEMES:
        p = M.system_choice(H, S, K, s)
        out[s] = None if p is None else p + (excs,)
    return out


def env_cases():
    table = [
        {},
        {"http_proxy": "http://p.example:3128"},
        {"http_proxy": "p.example:3128"},
        {"http_proxy": "http://p.example"},
        {"HTTP_PROXY": "http://ignored.example:1"},
        {"https_proxy": "http://s.example:8443"},
        {"HTTPS_PROXY": "http://s.example:8443"},
        {"https_proxy": "http://lower:1", "HTTPS_PROXY": "http://upper:2"},
        {"all_proxy": "socks5://k.example:1080"},
        {"ALL_PROXY": "socks5://k.example"},
        {"all_proxy": "socks4://k.example:1081"},
        {"all_proxy": "socks5h://user@k.example:1082"},
        {"http_proxy": "http://alice@p.example:3128"},
        {"http_proxy": "http://bob:secret@p.example:3128"},
        {"https_proxy": "https://s.example"},
        {"http_proxy": "http://h:1", "https_proxy": "http://s:2", "all_proxy": "socks://k:3"},
        {"https_proxy": "http://s:2", "all_proxy": "socks://k:3"},
        {"http_proxy": "http://[2001:db8::1]:3128"},
        {"http_proxy": "http://h:1", "no_proxy": "a.example, .b.example  10.0.0.0/8"},
        {"http_proxy": "http://h:1", "NO_PROXY": "x"},
        {"http_proxy": "http://h:1", "no_proxy": "*"},
        {"all_proxy": "http://a.example:8080"},
    ]
    payloads = ["".join("%s=%s\n" % kv for kv in env.items()).encode() for env in table]
    answers = common.batch("proxy-env", payloads=payloads)
    check(len(answers) == len(table), "proxy-env batch ran")
    for env, got in zip(table, answers):
        model = env_model(env)
        lines = dict(line.split(" ", 1) for line in got.decode().splitlines()) if got else {}
        for s in SCHEMES:
            want = model[s]
            have = lines.get(s)
            if want is None:
                check(have == "none", "env %r scheme %s: got %r want none" % (env, s, have))
                continue
            t, host, port, user, excs = want
            f = (have or "").split(" ")
            ok = (len(f) == 6 and f[0] == t and f[1] == host and f[2] == str(port)
                  and f[3] == (user if user is not None else "-") and f[4] == "-"
                  and (f[5] == "-" if excs is None else f[5].split(",") == excs))
            check(ok, "env %r scheme %s: got %r want %r" % (env, s, have, want))


def custom_cases(rng):
    words = ["http", "https", "ws", "*", "socks", "tcp", "socks4"]
    cases = []
    for _ in range(200):
        entries = [(rng.choice(words), "h%d" % i, 1000 + i) for i in range(rng.randrange(0, 6))]
        schemes = [rng.choice(words + ["ftp", "HTTP"]) for _ in range(4)]
        cases.append((entries, schemes))
    payloads = ["".join("%s %s %d\n" % e for e in entries).encode()
                + "".join("? %s\n" % s for s in schemes).encode() for entries, schemes in cases]
    answers = common.batch("proxy-custom", payloads=payloads)
    check(len(answers) == len(cases), "proxy-custom batch ran")
    for (entries, schemes), got in zip(cases, answers):
        want = []
        for s in schemes:
            e = M.custom_proxy_for_scheme(entries, s)
            want.append("none" if e is None else "%s %s %d" % e)
        lines = got.decode().splitlines() if got is not None else None
        check(lines == want, "custom %r %r: %r want %r" % (entries, schemes, lines, want))
    # The documented table.
    entries = [("https", "A", 1), ("*", "B", 2), ("socks", "C", 3)]
    text = "".join("%s %s %d\n" % e for e in entries) + "? https\n? http\n"
    rc, out = common.run("proxy-custom", data=text.encode())
    check(out.decode().splitlines() == ["https A 1", "socks C 3"], "custom table %r" % out)
    rc, out = common.run("proxy-custom", data=b"? http\n")
    check(out.decode().splitlines() == ["none"], "custom empty %r" % out)


def wol_cases(rng):
    macs = [bytes(6), b"\xff" * 6, bytes(range(1, 7))]
    macs += [bytes(rng.randrange(256) for _ in range(6)) for _ in range(20)]
    bad = [b"", bytes(5), bytes(7), bytes(8), bytes(12)]
    answers = common.batch("wol-magic", payloads=macs + bad)
    check(len(answers) == len(macs + bad), "wol-magic batch ran")
    for mac, got in zip(macs, answers):
        check(got == M.magic_packet(mac), "magic packet %s: %r" % (mac.hex(), got))
    for mac, got in zip(bad, answers[len(macs):]):
        check(got is None, "magic packet of %d bytes refused: %r" % (len(mac), got))
    # Sent ten times to port 9 of the target (IPv4 and IPv6 loopback).
    listeners, payloads, macs = [], [], []
    for family, text in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            s = socket.socket(family, socket.SOCK_DGRAM)
            s.bind((text, 9))
        except OSError as e:
            print("wol-send %s skipped: %s" % (text, e))
            continue
        mac = bytes(rng.randrange(256) for _ in range(6))
        listeners.append((text, s, mac))
        payloads.append(text.encode() + b"\x00" + mac)
    payloads.append(b"127.0.0.1\x00" + bytes(5))
    answers = common.batch("wol-send", payloads=payloads)
    check(len(answers) == len(payloads), "wol-send batch ran")
    for (text, s, mac), out in zip(listeners, answers):
        s.settimeout(0.3)
        got = []
        try:
            while len(got) < 11:
                got.append(s.recv(2048))
        except socket.timeout:
            pass
        s.close()
        check(out == b"rc=0", "wol-send %s: %r" % (text, out))
        check(len(got) == 10 and all(p == M.magic_packet(mac) for p in got),
              "wol-send %s: %d packets" % (text, len(got)))
    check(answers[-1:] != [b"rc=0"], "wol-send of a 5-byte address fails: %r" % answers[-1:])
    # No neighbour entry for loopback addresses; no crash.
    texts = [b"127.0.0.1", b"::1", b"not an address"]
    answers = common.batch("arp-lookup", payloads=texts)
    check(len(answers) == len(texts), "arp-lookup batch ran")
    for text, out in zip(texts, answers):
        check(out is None or out.startswith(b"rc=-1 "), "arp-lookup %r: %r" % (text, out))


def main():
    global PEER, TOOL
    rng = random.Random(20261216)
    exclusion_cases(rng)
    env_cases()
    custom_cases(rng)
    wol_cases(rng)
    PEER = Peer()
    TOOL = Tool()
    try:
        http_cases(rng)
        socks_cases(rng)
        other_cases()
    finally:
        TOOL.close()
    print("%d proxy cases" % COUNT["cases"])
    common.finish()


main()
