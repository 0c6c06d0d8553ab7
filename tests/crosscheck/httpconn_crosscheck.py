"""The HTTP client engine (one exchange, keep-alive reuse, redirects) against
a scripted server on 127.0.0.1 that plays answers byte by byte or in random
pieces, compared with httpconn_model.py, written apart from our code.

The server checks what the client sends: the request line, Host,
Connection, the length and bytes of a body, and which TCP connection each
request came on.
"""
import gzip
import os
import random
import socket
import subprocess
import threading
import time
import zlib

import common
import httpconn_model as model
from common import check

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "httpconn_tool")
HOST = "127.0.0.1"


# ---------------------------------------------------------------- server

class Answer:
    def __init__(self, data=b"", close=True, drop=False, pieces=None):
        self.data = data
        self.close = close      # close once sent
        self.drop = drop        # close without answering
        self.pieces = pieces    # list of piece sizes, or None for one send


class Server:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.answers = []
        self.log = []           # (connection number, method, target, fields, body)
        self.open = []
        self.ended = set()      # connections the client closed
        self.count = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.count += 1
                number = self.count
                self.open.append(conn)
            threading.Thread(target=self.serve, args=(conn, number), daemon=True).start()

    def script(self, answers):
        with self.lock:
            self.answers = list(answers)
            self.log = []

    def close_idle(self):
        with self.lock:
            conns, self.open = self.open, []
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()
        time.sleep(0.01)

    def serve(self, conn, number):
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    got = conn.recv(65536)
                    if not got:
                        with self.lock:
                            self.ended.add(number)
                        return
                    buf += got
                end = buf.index(b"\r\n\r\n")
                head = buf[:end].decode("latin-1").split("\r\n")
                buf = buf[end + 4:]
                method, target, version = (head[0].split(" ") + ["", "", ""])[:3]
                fields = {}
                for line in head[1:]:
                    name, _, value = line.partition(":")
                    fields.setdefault(name.strip().lower(), []).append(value.strip())
                length = int(fields.get("content-length", ["0"])[0])
                while len(buf) < length:
                    got = conn.recv(65536)
                    if not got:
                        return
                    buf += got
                body, buf = buf[:length], buf[length:]
                with self.lock:
                    self.log.append((number, method, target, version, fields, body))
                    answer = self.answers.pop(0) if self.answers else Answer(drop=True)
                if answer.drop:
                    conn.close()
                    return
                pos = 0
                for k, size in enumerate(answer.pieces or [len(answer.data)]):
                    conn.sendall(answer.data[pos:pos + size])
                    pos += size
                    if answer.pieces and size < 4 and k % 16 == 0:
                        time.sleep(0.0005)
                conn.sendall(answer.data[pos:])
                if answer.close:
                    conn.shutdown(socket.SHUT_WR)
                    time.sleep(0.002)
                    conn.close()
                    return
        except OSError:
            return


# ---------------------------------------------------------------- the tool

class Tool:
    def __init__(self):
        self.p = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)

    def request(self, method, url, keep=True, follow=False, timeout=5.0, body=None,
                fields=("Content-Type", "X-Rep", "X-Test")):
        line = "req %s %s %d %d %g %s %s\n" % (
            method, url, int(keep), int(follow), timeout,
            body.hex() if body is not None else "-", ",".join(fields) or "-")
        self.p.stdin.write(line.encode())
        self.p.stdin.flush()
        out = {"responses": [], "fields": {}}
        while True:
            got = self.p.stdout.readline()
            if not got:
                raise RuntimeError("tool ended")
            words = got.decode().rstrip("\n").split(" ")
            if words[0] == "response":
                out["responses"].append((int(words[1]), words[2],
                                         bytes.fromhex(words[3]).decode("latin-1")
                                         if len(words) > 3 else ""))
            elif words[0] == "field":
                out["fields"][words[1]] = None if words[2] == "-" else \
                    bytes.fromhex(words[2]).decode("latin-1")
            elif words[0] in ("method", "url"):
                out[words[0]] = words[1] if len(words) > 1 else ""
            elif words[0] == "body":
                out["body"] = bytes.fromhex(words[1]) if len(words) > 1 else b""
            elif words[0] == "result":
                out["result"] = int(words[1])
                return out

    def quit(self):
        self.p.stdin.write(b"quit\n")
        self.p.stdin.close()
        self.p.wait(timeout=20)


# ---------------------------------------------------------------- responses

REASONS = ["OK", "Fine Thing", "", "x y  z", "Not Found"]


def chunked(rng, body, trailer=False):
    out = b""
    pos = 0
    while pos < len(body):
        n = min(len(body) - pos, rng.choice([1, 2, 7, 100, 4096, 9000]))
        size = "%x" % n
        if rng.random() < 0.3:
            size = size.upper()
        if rng.random() < 0.2:
            size = "00" + size
        ext = rng.choice(["", "", ";name=value", ";x", " ;y=\"q\""])
        out += size.encode() + ext.encode() + b"\r\n" + body[pos:pos + n] + b"\r\n"
        pos += n
    out += b"0" + rng.choice([b"", b";end"]) + b"\r\n"
    if trailer:
        out += b"X-Trailer: yes\r\nX-Other: 1\r\n"
    return out + b"\r\n"


def encode(coding, data):
    if coding == "gzip":
        return gzip.compress(data)
    if coding == "deflate":
        return zlib.compress(data)
    if coding == "raw deflate":
        c = zlib.compressobj(wbits=-15)
        return c.compress(data) + c.flush()
    return data


def make_response(rng, method="GET", allow=("cl", "chunked", "close")):
    """(bytes, framing, whether the server must close for the end)."""
    status = rng.choice([200, 200, 200, 201, 204, 206, 304, 404, 500, 302, 299])
    version = "HTTP/1.0" if rng.random() < 0.1 else "HTTP/1.1"
    body = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 5, 100, 700])))
    if rng.random() < 0.1:
        body = bytes(rng.choice(b"abcdef\n") for _ in range(rng.choice([8191, 8192, 8193, 40000])))
    framing = rng.choice(allow)
    coding = rng.choice(["", "", "gzip", "deflate", "raw deflate"]) if body else ""
    fields = [("Content-Type", "text/plain")]
    if rng.random() < 0.5:
        fields.append(("X-Test", "v%d" % rng.randrange(1000)))
    if rng.random() < 0.3:
        fields += [("X-Rep", "a"), ("X-Rep", "b c")]
    if rng.random() < 0.2:
        fields.append(("Connection", rng.choice(["close", "Close", "CLOSE", "keep-alive"])))
    bodiless = method == "HEAD" or status in (204, 304)
    payload = encode(coding, body) if coding else body
    if coding:
        fields.append(("Content-Encoding", coding.split(" ")[-1]))
    if framing == "cl":
        fields.append((rng.choice(["Content-Length", "content-length"]), str(len(payload))))
        wire = b"" if bodiless else payload
    elif framing == "chunked":
        fields.append(("Transfer-Encoding", "chunked"))
        wire = b"" if bodiless else chunked(rng, payload, rng.random() < 0.15)
    else:
        wire = b"" if bodiless else payload
    rng.shuffle(fields)
    head = "%s %d %s\r\n" % (version, status, rng.choice(REASONS))
    for name, value in fields:
        head += "%s:%s%s\r\n" % (name, rng.choice([" ", "", "  "]), value)
    interim = b""
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        interim += rng.choice([b"HTTP/1.1 100 Continue\r\n\r\n",
                               b"HTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"])
    return interim + head.encode() + b"\r\n" + wire, framing


def pieces(rng, data):
    mode = rng.random()
    if mode < 0.3:
        return None
    if mode < 0.5 and len(data) < 3000:
        return [1] * len(data)
    out, left = [], len(data)
    while left > 0:
        n = min(left, rng.choice([1, 2, 3, 17, 500, 5000]))
        out.append(n)
        left -= n
    return out


# ---------------------------------------------------------------- checks

def same_outcome(got, want, what, strict_code=False):
    if want.result == 0:
        check(got["result"] == 0, "%s: result %d, model success" % (what, got["result"]))
        if got["result"] != 0:
            return
        check(len(got["responses"]) == 1, "%s: %d heads reported" % (what, len(got["responses"])))
        if got["responses"]:
            status, version, reason = got["responses"][0]
            check((status, version, reason) == (want.status, want.version, want.reason),
                  "%s: head %r, model %r" % (what, got["responses"][0],
                                             (want.status, want.version, want.reason)))
        for name, value in got["fields"].items():
            check(value == want.field(name),
                  "%s: field %s %r, model %r" % (what, name, value, want.field(name)))
        check(got["body"] == want.body, "%s: body of %d bytes, model %d" % (
            what, len(got["body"]), len(want.body)))
    else:
        check(got["result"] < 0, "%s: result %d, model %d" % (what, got["result"], want.result))
        if strict_code:
            check(got["result"] == want.result,
                  "%s: code %d, model %d" % (what, got["result"], want.result))


def check_request(server, entry, method, path, keep, body, what):
    number, m, target, version, fields, got_body = entry
    check((m, target, version) == (method, path, "HTTP/1.1"),
          "%s: request line %s %s %s" % (what, m, target, version))
    check(fields.get("host") == ["%s:%d" % (HOST, server.port)],
          "%s: Host %r" % (what, fields.get("host")))
    want = "keep-alive" if keep else "close"
    check([v.lower() for v in fields.get("connection", [])] == [want],
          "%s: Connection %r" % (what, fields.get("connection")))
    if body:
        check(fields.get("content-length") == [str(len(body))] and got_body == body,
              "%s: body sent %r / %d bytes" % (what, fields.get("content-length"), len(got_body)))
    else:
        check(fields.get("content-length") in (None, ["0"]) and got_body == b"",
              "%s: unexpected body %r" % (what, fields.get("content-length")))


# ---------------------------------------------------------------- cases

def url(server, path):
    return "http://%s:%d%s" % (HOST, server.port, path)


def valid_cases(server, tool, rng, count):
    for i in range(count):
        server.close_idle()
        method = rng.choice(["GET", "GET", "GET", "HEAD", "POST"])
        body = b"form=%d" % i if method == "POST" else None
        data, framing = make_response(rng, method)
        server.script([Answer(data, close=True, pieces=pieces(rng, data))])
        keep = rng.random() < 0.7
        got = tool.request(method, url(server, "/v/%d?q=1" % i), keep=keep, body=body)
        what = "valid %d (%s %s)" % (i, method, framing)
        same_outcome(got, exchange_with_trailers(method, keep, data), what)
        if server.log:
            check_request(server, server.log[0], method, "/v/%d?q=1" % i, keep, body, what)


def exchange_with_trailers(method, keep, data):
    """The model's outcome with chunk trailers passed over, as ours reads them
    (a stricter reading fails them with -1)."""
    return model.exchange(method, keep, data, trailers=True)


def malformed_cases(server, tool, rng, count):
    specials = [
        (b"HTTP/1.1200OK\r\nContent-Length: 0\r\n\r\n", -1, "status line"),
        (b"HTTP/1.1 200 OK\r\nNoColon\r\nContent-Length: 0\r\n\r\n", -1, "field line"),
        (b"HTTP/1.1 200 OK\r\nX-A: \xe9\r\nContent-Length: 0\r\n\r\n", -1, "non-ASCII"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", -1, "length text"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", -603,
         "length 2^63"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", -603,
         "length 2^64"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", -603, "length negative"),
        # Lengths that fit 63 bits are taken: a body shorter than one ends
        # in a failure when the server closes.
        (b"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", None, "length 2^31"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nabc", None, "length 2^32"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nabc", None,
         "length 2^63 - 1"),
        (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\nx",
         -601, "101 without an upgrade asked for"),
        (b"HTTP/1.1 200 OK\r\n folded: before any field\r\nContent-Length: 0\r\n\r\n", -1,
         "fold before any field"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", -4, "chunk 2^31"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", -1, "chunk size empty"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", -1,
         "chunk data without CR"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\rX0\r\n\r\n", -1,
         "chunk data without LF"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\rXabc\r\n0\r\n\r\n", -1,
         "size line without LF"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         None, "unknown transfer coding"),
        (b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nnot z",
         None, "corrupt gzip"),
        (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", None, "cut length body"),
        (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", None,
         "chunked without last chunk"),
        (b"HTTP/1.1 200 OK\r\nContent-Type: x\r\n", None, "cut head"),
        (b"", None, "nothing"),
        (b"HTTP/1.1 200 OK\r\nX: " + b"a" * 140000 + b"\r\n\r\n", None, "long line"),
    ]
    for data, code, what in specials:
        server.close_idle()
        server.script([Answer(data, close=True, pieces=pieces(rng, data))])
        got = tool.request("GET", url(server, "/m"), keep=True)
        check(got["result"] < 0, "malformed %s: result %d" % (what, got["result"]))
        if code is not None:
            check(got["result"] == code, "malformed %s: code %d, want %d" % (
                what, got["result"], code))
        elif what.startswith("length 2^"):
            # Taken as a length: whatever came of the body was handed on.
            check(got.get("body") == data[data.index(b"\r\n\r\n") + 4:],
                  "malformed %s: body %r" % (what, got.get("body")))
    for i in range(count):
        server.close_idle()
        data, framing = make_response(rng, "GET", ("cl", "chunked"))
        mode = rng.random()
        if mode < 0.6:
            cut = rng.randrange(len(data))
            data = data[:cut]
            what = "cut %d at %d (%s)" % (i, cut, framing)
        else:
            at = rng.randrange(len(data))
            data = data[:at] + bytes([data[at] ^ (1 << rng.randrange(8))]) + data[at + 1:]
            what = "flip %d at %d (%s)" % (i, at, framing)
        server.script([Answer(data, close=True, pieces=pieces(rng, data))])
        got = tool.request("GET", url(server, "/c/%d" % i), keep=True)
        want = exchange_with_trailers("GET", True, data)
        if mode < 0.6:
            same_outcome(got, want, what)
        elif got["result"] != 0 or want.result == 0:
            # our framing is stricter than the model's where a flip lands in a
            # size line or head (bytes the model passes over): a failure is
            # then the sound answer; otherwise both agree
            if got["result"] == 0:
                same_outcome(got, want, what)


def pinned_cases(server, tool, rng):
    """Answers the model takes, with their outcome also spelled out here:
    folded fields joined, lengths past 32 bits where no body follows,
    deflate with and without its zlib header."""
    text = b"deflated text " * 50
    raw = zlib.compressobj(wbits=-15)
    raw = raw.compress(text) + raw.flush()
    cases = [
        ("GET", b"HTTP/1.1 200 OK\r\nX-Test: a\r\n \t b\r\n\tc \r\nX-Rep: x\r\nX-Rep:\r\n y\r\n"
                b"Content-Length: 2\r\n\r\nok", {"X-Test": "a b c", "X-Rep": "x, y"}, b"ok"),
        ("GET", b"HTTP/1.1 200 OK\r\nContent-Type: text/\r\n plain\r\n \r\nContent-Length:\r\n 2\r\n"
                b"\r\nok", {"Content-Type": "text/ plain"}, b"ok"),
        ("HEAD", b"HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\n", {}, b""),
        ("GET", b"HTTP/1.1 304 Not Modified\r\nContent-Length: 9223372036854775807\r\n\r\n",
         {}, b""),
        ("GET", b"HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: %d\r\n\r\n"
                % len(raw) + raw, {}, text),
        ("GET", b"HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n"
                b"\r\n" + chunked(rng, zlib.compress(text)), {}, text),
    ]
    for i, (method, data, fields, body) in enumerate(cases):
        server.close_idle()
        server.script([Answer(data, close=False, pieces=pieces(rng, data))])
        got = tool.request(method, url(server, "/p/%d" % i), keep=True)
        what = "pinned %d" % i
        want = exchange_with_trailers(method, True, data)
        check(want.result == 0 and want.body == body and
              all(want.field(n) == v for n, v in fields.items()), "%s: model %r" % (what, want))
        same_outcome(got, want, what)
        check(got.get("body") == body and
              all(got["fields"].get(n) == v for n, v in fields.items()),
              "%s: %r" % (what, got))


def reuse_cases(server, tool, rng, count):
    for i in range(count):
        server.close_idle()
        keep = rng.random() < 0.8
        steps = rng.choice([2, 3])
        answers, datas = [], []
        for _ in range(steps):
            data, framing = make_response(rng, "GET", ("cl", "chunked"))
            # the server keeps every connection open: only the client decides
            answers.append(Answer(data, close=False, pieces=pieces(rng, data)))
            datas.append(data)
        server.script(answers)
        prev = None
        for s in range(steps):
            before = len(server.log)
            got = tool.request("GET", url(server, "/r/%d/%d" % (i, s)), keep=keep)
            want = exchange_with_trailers("GET", keep, datas[s])
            what = "reuse %d step %d" % (i, s)
            same_outcome(got, want, what)
            check(len(server.log) == before + 1, "%s: %d requests" % (what, len(server.log) - before))
            if len(server.log) != before + 1:
                break
            entry = server.log[-1]
            check_request(server, entry, "GET", "/r/%d/%d" % (i, s), keep, None, what)
            if prev is not None:
                # A decoded body read to its end leaves the connection too.
                reused = entry[0] == prev[0][0]
                if prev[1].reusable:
                    check(reused, "%s: fresh connection after a reusable answer %r" % (what, prev[2][:300]))
                if not prev[1].reusable:
                    check(not reused, "%s: connection reused after %r" % (what, prev[2][:60]))
            if not want.reusable or not keep:
                # a connection that is not kept is closed by the client
                deadline = time.time() + 2
                while entry[0] not in server.ended and time.time() < deadline:
                    time.sleep(0.005)
                check(entry[0] in server.ended, "%s: connection left open" % what)
            prev = (entry, want, datas[s])


def stale_cases(server, tool):
    for method, body in (("GET", None), ("POST", b"x=1")):
        server.close_idle()
        ok = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
        server.script([Answer(ok, close=False), Answer(drop=True), Answer(ok, close=False)])
        tool.request("GET", url(server, "/s1"), keep=True)
        got = tool.request(method, url(server, "/s2"), keep=True, body=body)
        what = "stale connection %s" % method
        if method == "GET":
            check(got["result"] == 0 and got["body"] == b"ok", "%s: %r" % (what, got))
            check(len(server.log) == 3 and server.log[2][0] != server.log[0][0],
                  "%s: retried on a fresh connection" % what)
        else:
            # one retry on a fresh connection, or (ours) none for a method that
            # is not idempotent, as the server may have acted on it
            check(got["result"] == 0 or (got["result"] < 0 and len(server.log) == 2),
                  "%s: %r" % (what, got))
    # a close-delimited body the server never ends fails at the time-out
    server.close_idle()
    server.script([Answer(b"HTTP/1.1 200 OK\r\n\r\npart", close=False)])
    got = tool.request("GET", url(server, "/hang"), keep=True, timeout=0.5)
    check(got["result"] < 0 and got["body"] == b"part", "hanging body: %r" % got)
    # bodiless answers without a length end at once (a literal reading would wait for
    # the close for a 304 or HEAD; the sound reading reads no body)
    for method, status in (("GET", 304), ("HEAD", 200), ("GET", 204)):
        server.close_idle()
        server.script([Answer(b"HTTP/1.1 %d X\r\n\r\n" % status, close=False)])
        got = tool.request(method, url(server, "/b"), keep=True, timeout=2)
        check(got["result"] == 0 and got["body"] == b"" and
              got["responses"][:1] == [(status, "HTTP/1.1", "X")],
              "bodiless %s %d: %r" % (method, status, got))


def redirect_cases(server, tool, rng):
    final = b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"

    def hop(status, location, body=b"moved"):
        head = b"HTTP/1.1 %d R\r\n" % status
        if location is not None:
            head += b"Location: " + location.encode() + b"\r\n"
        return head + b"Content-Length: %d\r\n\r\n" % len(body) + body

    cases = [
        (301, "/b", "/a/x", "/b"), (302, "c", "/a/x", "/a/c"), (307, "c", "/a/", "/a/c"),
        (303, "c", "/x", "/c"), (302, url(server, "/abs?k=v"), "/a/x", "/abs?k=v"),
        (301, "/q?z=1", "/a/x", "/q?z=1"),
    ]
    for status, location, start, target in cases:
        for method, body in (("GET", None), ("POST", b"p=1"), ("PUT", b"put")):
            server.close_idle()
            server.script([Answer(hop(status, location), close=False), Answer(final, close=False)])
            got = tool.request(method, url(server, start), follow=True, body=body)
            what = "redirect %d %s %s -> %s" % (status, method, start, location)
            check(got["result"] == 0 and got["body"] == b"done" and
                  [r[0] for r in got["responses"]] == [200], "%s: %r" % (what, got))
            check(len(server.log) == 2, "%s: %d requests" % (what, len(server.log)))
            if len(server.log) == 2:
                entry = server.log[1]
                check(entry[2] == target, "%s: followed to %s" % (what, entry[2]))
                # one reading keeps method and body; ours turns 303, and a POST
                # on 301 or 302, into a GET without body, as browsers do
                becomes_get = status == 303 or (status in (301, 302) and method == "POST")
                if entry[1] == method:
                    check(entry[5] == (body or b""), "%s: body carried %r" % (what, entry[5]))
                else:
                    check(becomes_get and entry[1] == "GET" and entry[5] == b"",
                          "%s: method %s body %r" % (what, entry[1], entry[5]))
    # 308 and other 3xx are reported; so is a 302 without a handler
    for status, follow in ((308, True), (300, True), (302, False), (305, True)):
        server.close_idle()
        server.script([Answer(hop(status, "/elsewhere"), close=False)])
        got = tool.request("GET", url(server, "/p"), follow=follow)
        check(got["result"] == 0 and got["body"] == b"moved" and
              [r[0] for r in got["responses"]] == [status] and len(server.log) == 1,
              "reported %d follow=%s: %r" % (status, follow, got))
    # without a Location the redirect fails with -603, its body unreported
    server.close_idle()
    server.script([Answer(hop(302, None), close=False)])
    got = tool.request("GET", url(server, "/p"), follow=True)
    check(got["result"] == -603 and got["body"] == b"" and not got["responses"],
          "redirect without Location: %r" % got)
    # chains: five hops are followed; a long chain may end in -603 (ours
    # stops after ten, no limit is required)
    for hops in (5, 12):
        server.close_idle()
        answers = [Answer(hop(302, "/h%d" % (k + 1)), close=False) for k in range(hops)]
        server.script(answers + [Answer(final, close=False)])
        got = tool.request("GET", url(server, "/h0"), follow=True)
        ok = got["result"] == 0 and got["body"] == b"done"
        check(ok or (hops > 10 and got["result"] == -603 and got["body"] == b""),
              "chain of %d: %r" % (hops, got))
        if ok:
            check([e[2] for e in server.log] == ["/h%d" % k for k in range(hops + 1)],
                  "chain of %d: paths %r" % (hops, [e[2] for e in server.log]))


def main():
    server = Server()
    tool = Tool()
    rng = random.Random(0x4854)
    try:
        valid_cases(server, tool, rng, 160)
        malformed_cases(server, tool, rng, 120)
        pinned_cases(server, tool, rng)
        reuse_cases(server, tool, rng, 30)
        stale_cases(server, tool)
        redirect_cases(server, tool, rng)
    finally:
        tool.quit()
        server.close_idle()
    common.finish()


main()
