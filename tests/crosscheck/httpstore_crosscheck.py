"""The HTTP layer above one exchange, compared with httpstore_model.py and
with a Python HTTP server on 127.0.0.1: the cookie jar across many cookies
(acceptance, domain and path matching, expiry, replacement, limits), the
credential storage over a keychain folder and its reload, the idle
connection pool, the download queue (lengths, statuses, redirects, errors
in the middle of a body, file results, cancel, order) and the URL loader
with the blocking request.
"""
import http.server
import itertools
import os
import random
import shutil
import socket
import socketserver
import subprocess
import tempfile
import threading
import time

import common
import httpstore_model as model
from common import check

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "httpstore_tool")
HOST = "127.0.0.1"


def fnv(data):
    h = 1469598103934665603
    for b in data:
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def hx(text):
    return text.encode().hex() if text is not None else "-"


def body_of(n, seed=0):
    return random.Random(n * 7919 + seed).randbytes(n)


# ---------------------------------------------------------------- server

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = []            # (connection id, path, Range header, Cookie header)
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    connections = itertools.count(1)

    def setup(self):
        super().setup()
        self.conn_id = next(Handler.connections)     # one number per TCP connection

    def send(self, status, body, headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        with Handler.lock:
            Handler.log.append((self.conn_id, self.path, self.headers.get("Range"),
                                self.headers.get("Cookie")))
        parts = self.path.split("?")[0].strip("/").split("/")
        kind = parts[0]
        try:
            self.route(kind, parts[1:])
        except (BrokenPipeError, ConnectionResetError):
            pass

    def route(self, kind, args):
        if kind == "len":                       # /len/N
            self.send(200, body_of(int(args[0])))
        elif kind == "zeros":                   # Content-Length with leading zeros
            body = body_of(int(args[0]))
            self.send(200, body, [("Content-Length", "000" + str(len(body)))], length=False)
        elif kind == "chunked":                 # /chunked/N
            body = body_of(int(args[0]))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            self.close_connection = False
        elif kind == "close":                   # body ends with the connection
            body = body_of(int(args[0]))
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        elif kind == "status":                  # /status/CODE/N
            code, n = int(args[0]), int(args[1])
            self.send(code, b"" if code in (204, 304) else body_of(n),
                      length=code not in (204, 304))
        elif kind == "redir":                   # /redir/CODE/K/rest...
            code, k = int(args[0]), int(args[1])
            rest = "/".join(args[2:])
            target = "/" + rest if k <= 1 else "/redir/%d/%d/%s" % (code, k - 1, rest)
            self.send(code, b"moved", [("Location", target)])
        elif kind == "away":                    # /away/PORT/rest...: another server
            self.send(302, b"", [("Location", "http://%s:%s/%s" % (HOST, args[0],
                                                                    "/".join(args[1:])))])
        elif kind == "dropafter":               # kept alive in words, closed in deed
            self.send(200, body_of(int(args[0])))
            self.close_connection = True
        elif kind == "relredir":                # relative Location
            self.send(302, b"", [("Location", "../len/" + args[0])])
        elif kind == "cut":                     # /cut/N/M: M of N bytes, then closed
            n, m = int(args[0]), int(args[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(body_of(n)[:m])
            self.wfile.flush()
            self.close_connection = True
        elif kind == "slow":                    # /slow/N: pieces every 0.1 s
            n = int(args[0])
            body = body_of(n)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            for i in range(0, n, 100):
                self.wfile.write(body[i:i + 100])
                self.wfile.flush()
                time.sleep(0.1)
        elif kind == "setcookie":               # /setcookie/NAME/VALUE
            self.send(200, b"set", [("Set-Cookie", "%s=%s; Path=/" % (args[0], args[1]))])
        elif kind == "setcookies":              # /setcookies/TAG: two fields, then moved
            self.send_response(302)
            self.send_header("Set-Cookie", "a%s=1; Path=/" % args[0])
            self.send_header("Set-Cookie", "b%s=2; Path=/; Expires=Fri, 01-Jan-2099 00:00:00 GMT"
                             % args[0])
            self.send_header("Location", "/echocookie")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "echocookie":
            self.send(200, (self.headers.get("Cookie") or "").encode())
        else:
            self.send(404, b"no such thing")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass        # a client that hangs up on purpose (cancel, cut) is no news


def start_server():
    server = Server((HOST, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def closed_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------- tool

class Tool:
    def __init__(self, env):
        self.p = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(os.environ.get("HTTPSTORE_TOOL_LOG", os.devnull), "w"), env=env, text=True, bufsize=1)

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def ask(self, line):
        self.send(line)
        return self.p.stdout.readline().rstrip("\n")

    def ask_until(self, line, last="done"):
        self.send(line)
        out = []
        while True:
            got = self.p.stdout.readline()
            if not got:
                return out
            got = got.rstrip("\n")
            if got == last:
                return out
            out.append(got)

    def close(self):
        try:
            self.send("quit")
            self.p.wait(timeout=10)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.p.kill()


# ---------------------------------------------------------------- cookies

HOSTS = ["example.org", "www.example.org", "a.www.example.org", "ample.org", "other.net",
         "WWW.Example.ORG",
         "127.0.0.1", "localhost", "www.example.co.uk", "co.uk", "alice.github.io"]
PATHS = ["/", "/a", "/a/", "/a/b", "/a/b/c", "/ab", "/b", "/a/bc", "/A"]


def random_set_cookie(rng, host):
    names = ["sid", "x", "y", "pref", "Sid"]
    n = rng.choice(names)
    value = rng.choice(["1", "2", "abc", "v%d" % rng.randrange(100), ""])
    text = "%s=%s" % (n, value)
    if rng.random() < 0.1:
        text += ",%s=%s" % (rng.choice(names), "p%d" % rng.randrange(9))
    attrs = []
    r = rng.random()
    if r < 0.45:
        dom = rng.choice(["example.org", ".example.org", "www.example.org", "org", "ample.org",
                          "other.net", "EXAMPLE.org", "0.0.1", "127.0.0.1", "localhost",
                          "co.uk", ".Co.UK", "example.co.uk", "github.io", "alice.github.io"])
        attrs.append("Domain=" + dom)
    if rng.random() < 0.6:
        attrs.append("Path=" + rng.choice(PATHS + ["x", "/a/b/"]))
    r = rng.random()
    if r < 0.08:
        attrs.append("Max-Age=0")
    elif r < 0.12:
        attrs.append("Max-Age=-5")
    elif r < 0.2:
        attrs.append("Max-Age=%d" % rng.choice([100, 86400]))
    elif r < 0.26:
        attrs.append("Expires=Thu, 01-Jan-2004 00:00:00 GMT")
    elif r < 0.32:
        attrs.append("Expires=Fri, 01-Jan-2099 00:00:00 GMT")
    if rng.random() < 0.15:
        attrs.append(rng.choice(["Secure", "secure"]))
    if rng.random() < 0.1:
        attrs.append("HttpOnly")
    rng.shuffle(attrs)
    return "; ".join([text] + attrs)


def check_cookies(tool):
    rng = random.Random(6265)
    for round_ in range(30):
        tool.send("jar")
        jar = model.CookieJar()
        for step in range(40):
            now = time.time()
            if rng.random() < 0.55:
                host = rng.choice(HOSTS)
                path = rng.choice(PATHS + ["/a/b/c/d"])
                header = random_set_cookie(rng, host)
                ours = tool.ask("setc %s %s %s" % (hx(host), hx(path), hx(header)))
                want = "stored" if jar.set(header, host, path, now) else "refused"
                check(ours == want, "cookie %d.%d set %r from %s%s: ours %s want %s"
                      % (round_, step, header, host, path, ours, want))
            else:
                host = rng.choice(HOSTS + ["WWW.Example.ORG", "x.ample.org", ""])
                path = rng.choice(PATHS + ["/a/b/c/d", "", "/ab/c"])
                secure = rng.randrange(2)
                ours = tool.ask("getc %s %s %d" % (hx(host), hx(path), secure))
                got = None
                if ours != "cookie -":
                    got = sorted(bytes.fromhex(ours.split()[1]).decode().split("; "))
                want = jar.get(host, path, secure, now)
                check(got == want, "cookie %d.%d get %s%s secure=%d: ours %r want %r"
                      % (round_, step, host, path, secure, got, want))

    # Fixed cases the random mix may miss.
    tool.send("jar")
    cases = [
        ("setc", "example.org", "/a/b", "sid=abc; Path=/", "stored"),
        ("setc", "example.org", "/x", "sid=def; Path=/x", "stored"),
        ("getc", "example.org", "/x/y", 0, ["sid=def"]),      # the longer path wins
        ("getc", "example.org", "/", 0, ["sid=abc"]),
        ("getc", "www.example.org", "/", 0, None),             # host-only
        ("setc", "a.www.example.org", "/", "d=1; Domain=www.example.org", "stored"),
        ("getc", "b.a.www.example.org", "/", 0, ["d=1"]),
        ("getc", "www.example.org", "/q", 0, ["d=1"]),
        ("getc", "ww.example.org", "/q", 0, None),
        ("getc", "bexample.org", "/q", 0, None),
        ("setc", "example.org", "/", "a=1; Path=/a", "stored"),
        ("getc", "example.org", "/b", 0, ["sid=abc"]),
        ("getc", "example.org", "/a/b/c", 0, ["a=1", "sid=abc"]),
        ("getc", "example.org", "/ab", 0, ["sid=abc"]),
        ("getc", "example.org", "", 0, None),
        ("setc", "example.org", "/", "sid=gone; Path=/; Max-Age=0", "stored"),
        ("getc", "example.org", "/z", 0, None),
        ("setc", "example.org", "/", "s=1; Secure", "stored"),
        ("getc", "example.org", "/", 0, None),
        ("getc", "example.org", "/", 1, ["s=1"]),
        ("setc", "example.org", "/", "e=1; Expires=Thu, 01-Jan-2004 00:00:00 GMT; Max-Age=99",
         "stored"),
        ("getc", "example.org", "/", 1, ["e=1", "s=1"]),        # Max-Age wins
        ("setc", "example.org", "/", "e=2; Max-Age=0; Expires=Fri, 01-Jan-2099 00:00:00 GMT",
         "stored"),
        ("getc", "example.org", "/", 1, ["s=1"]),
        ("setc", "example.org", "/", "t=1; Domain=org", "refused"),
        # A public suffix as Domain: refused, or host-only from the suffix itself,
        # so it shares the slot of the host-only cookie of that name.
        ("setc", "www.example.co.uk", "/", "t=1; Domain=co.uk", "refused"),
        ("setc", "alice.github.io", "/", "t=1; Domain=.github.io", "refused"),
        ("setc", "www.example.co.uk", "/", "t=1; Domain=example.co.uk", "stored"),
        ("getc", "example.co.uk", "/", 0, ["t=1"]),
        ("setc", "localhost", "/", "l=1; Domain=localhost", "stored"),
        ("setc", "localhost", "/", "l=2", "stored"),
        ("getc", "localhost", "/", 0, ["l=2"]),
        ("setc", "co.uk", "/", "u=1; Domain=CO.UK", "stored"),
        ("getc", "www.example.co.uk", "/", 0, ["t=1"]),
        ("getc", "co.uk", "/", 0, ["u=1"]),
        ("setc", "127.0.0.1", "/", "t=1; Domain=0.0.1", "refused"),
        ("setc", "example.org", "/", "=x", "refused"),
        ("setc", "example.org", "/", "noequals", "refused"),
    ]
    for op, host, path, arg, want in cases:
        if op == "setc":
            ours = tool.ask("setc %s %s %s" % (hx(host), hx(path), hx(arg)))
        else:
            raw = tool.ask("getc %s %s %d" % (hx(host), hx(path), arg))
            ours = None if raw == "cookie -" else \
                sorted(bytes.fromhex(raw.split()[1]).decode().split("; "))
        check(ours == want, "cookie case %s %s%s %r: ours %r want %r"
              % (op, host, path, arg, ours, want))

    # Max-Age counts from when the cookie came.
    tool.send("jar")
    tool.ask("setc %s %s %s" % (hx("example.org"), hx("/"), hx("m=1; Max-Age=1")))
    first = tool.ask("getc %s %s 0" % (hx("example.org"), hx("/")))
    time.sleep(1.2)
    later = tool.ask("getc %s %s 0" % (hx("example.org"), hx("/")))
    check(first == "cookie " + hx("m=1") and later == "cookie -",
          "Max-Age=1 lives a second: %s, then %s" % (first, later))

    # Limits: one domain keeps its newest 50, a huge pair is ignored, a field
    # brings at most 50 pairs.
    tool.send("jar")
    for i in range(60):
        tool.ask("setc %s %s %s" % (hx("example.org"), hx("/"), hx("c%d=%d" % (i, i))))
    got = tool.ask("getc %s %s 0" % (hx("example.org"), hx("/")))
    names = sorted(bytes.fromhex(got.split()[1]).decode().split("; ")) if got != "cookie -" \
        else []
    check(names == sorted("c%d=%d" % (i, i) for i in range(10, 60)),
          "a domain keeps its newest 50 cookies: %d kept" % len(names))
    check(tool.ask("jarcount") == "count 50", "the jar holds 50 after 60 for one domain")
    # The whole jar keeps its newest 3000.
    tool.send("jar")
    lines = ["setc %s %s %s" % (hx("d%d.example.org" % (i // 50)), hx("/"), hx("k%d=%d" % (i, i)))
             for i in range(3050)]
    tool.p.stdin.write("\n".join(lines) + "\n")
    tool.p.stdin.flush()
    stored = [tool.p.stdout.readline() for _ in lines]
    check(all(x == "stored\n" for x in stored), "3050 cookies over 61 domains are taken")
    check(tool.ask("jarcount") == "count 3000", "the jar keeps 3000 cookies")
    first = tool.ask("getc %s %s 0" % (hx("d0.example.org"), hx("/")))
    last = tool.ask("getc %s %s 0" % (hx("d60.example.org"), hx("/")))
    kept = len(bytes.fromhex(first.split()[1]).decode().split("; ")) if first != "cookie -" else 0
    check(kept == 0 and last != "cookie -", "the oldest cookies leave a full jar: %d kept" % kept)
    big = "big=" + "v" * 5000
    tool.ask("setc %s %s %s" % (hx("other.net"), hx("/"), hx(big)))
    check(tool.ask("getc %s %s 0" % (hx("other.net"), hx("/"))) == "cookie -",
          "a pair above 4096 bytes is not kept")
    many = ",".join("m%d=1" % i for i in range(80))
    tool.ask("setc %s %s %s" % (hx("many.net"), hx("/"), hx(many)))
    got = tool.ask("getc %s %s 0" % (hx("many.net"), hx("/")))
    count = len(bytes.fromhex(got.split()[1]).decode().split("; ")) if got != "cookie -" else 0
    check(count == 50, "one field brings at most 50 pairs: %d" % count)


# ---------------------------------------------------------------- pool

def check_pool(tool):
    rng = random.Random(106)
    schemes = ["http", "https"]
    hosts = ["a.test", "b.test", "A.test"]
    ports = [80, 443]
    proxies = ["-", "http:proxy:3128", "socks5:proxy:1080"]
    for round_ in range(30):
        tool.send("pool")
        pool = model.ConnectionPool()
        now = 1000.0
        next_id = 1
        for step in range(60):
            now += rng.choice([0, 0.5, 10, 30, 59.0, 59.999, 60.0, 61])
            key = (rng.choice(schemes), rng.choice(hosts), rng.choice(ports),
                   rng.choice(proxies), rng.randrange(2))
            args = "%s %s %d %s %d %.3f" % (key + (now,))
            if rng.random() < 0.5:
                tool.send("pret %d %s" % (next_id, args))
                pool.give_back(next_id, (key[0], key[1]), key[2], (key[3], key[4]), now)
                next_id += 1
            else:
                ours = tool.ask("ptake " + args)
                got = pool.take((key[0], key[1]), key[2], (key[3], key[4]), now)
                want = "entry %s" % (got if got is not None else "-")
                check(ours == want, "pool %d.%d take %s: ours %s want %s"
                      % (round_, step, args, ours, want))


# ---------------------------------------------------------------- credentials

def check_credentials(tool):
    folder = tempfile.mkdtemp(prefix="httpstore-cred-")
    try:
        rng = random.Random(124)
        spaces = [("https", "h.test", 443, "realm", "httpdigest"),
                  ("https", "h.test", 8443, "realm", "httpdigest"),
                  ("http", "h.test", 443, "realm", "httpdigest"),
                  ("https", "h.test", 443, "Realm", "httpdigest"),
                  ("https", "h.test", 443, "realm auth=httpdigest", "httpdigest"),
                  ("https", "h.test", 443, "two words, \"quoted\" \u00e9", "httpdigest"),
                  ("https", "h.test", 443, "realm", "httpbasic"),
                  ("https", "g.test", 443, "realm", "httpdigest")]
        users = ["ann", "bob", "Ann", "c\u00e9 d", ":"]
        store = model.CredentialStore()
        tool.send("cred " + folder)
        for step in range(120):
            sp = rng.choice(spaces)
            sarg = "%s %s %d %s %s" % (sp[0], sp[1], sp[2], hx(sp[3]), sp[4])
            r = rng.random()
            if r < 0.45:
                user = rng.choice(users)
                password = rng.choice(["pw", "p\u00e4ss w", "", "x" * 40, "pw%d" % step])
                ours = tool.ask("cset %s %s %s" % (sarg, hx(user), hx(password)))
                check(ours == "result 0", "credential %d set: %s" % (step, ours))
                store.set(sp, user, password)
            elif r < 0.55:
                tool.ask("cdel " + sarg)
                store.remove(sp)
            elif r < 0.62:
                tool.send("cred " + folder)     # a new storage object reads it anew
            else:
                ours = tool.ask("cget " + sarg)
                d = store.get(sp)
                want = "creds -" if not d else "creds " + ",".join(
                    sorted("%s:%s" % (hx(u), hx(p)) for u, p in d.items()))
                check(ours == want, "credential %d get %r: ours %s want %s"
                      % (step, sp, ours, want))
        # A user without a password: stored (the description) or refused
        # (nothing to answer a challenge with); never a wrong password.
        sp = spaces[0]
        sarg = "%s %s %d %s %s" % (sp[0], sp[1], sp[2], hx(sp[3]), sp[4])
        tool.ask("cdel " + sarg)
        res = tool.ask("cset %s %s -" % (sarg, hx("nopw")))
        got = tool.ask("cget " + sarg)
        check((res != "result 0" and got == "creds -") or
              (res == "result 0" and got.startswith("creds " + hx("nopw") + ":")),
              "a credential without a password: %s, %s" % (res, got))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------- downloads

def expected_item(path, port):
    """(outcome, details): ("finish", body, expected length, status) or
    ("fail", codes accepted, status seen or None) for a server path."""
    parts = path.strip("/").split("/")
    kind = parts[0]
    if kind in ("len", "zeros", "slow"):
        n = int(parts[1])
        return ("finish", body_of(n), n, 200)
    if kind in ("chunked", "close"):
        n = int(parts[1])
        return ("finish", body_of(n), -1, 200)
    if kind == "status":
        code, n = int(parts[1]), int(parts[2])
        if model.status_accepted(code):
            body = b"" if code == 204 else body_of(n)
            return ("finish", body, -1 if code == 204 else n, code)
        if code < 200:
            # An interim status is no final answer: what follows is no head.
            return ("fail", None, None)
        return ("fail", {model.BAD_STATUS}, code)
    if kind == "redir":
        code, k = int(parts[1]), int(parts[2])
        final = expected_item("/" + "/".join(parts[3:]), port)
        if code == 308:
            # Followed by a platform engine, or reported as it is and refused.
            return ("either", final, ("fail", {model.BAD_STATUS}, 308))
        if k > 10:
            return ("either", final, ("fail", {-603}, None))
        return final
    if kind == "relredir":
        return expected_item("/len/" + parts[1], port)
    if kind == "away":
        return expected_item("/" + "/".join(parts[2:]), port)
    if kind == "dropafter":
        return expected_item("/len/" + parts[1], port)
    if kind == "cut":
        return ("fail", None, 200)
    return ("fail", {model.BAD_STATUS}, 404)


def parse_events(lines):
    out = {}
    order = []
    for line in lines:
        f = line.split()
        if f[0] in ("finish", "fail"):
            out[int(f[1])] = f
            order.append(int(f[1]))
        elif f[0] == "badcount":
            out.setdefault("bad", []).append(line)
    return out, order


def outcome_ok(f, want):
    if want[0] == "either":
        return outcome_ok(f, want[1]) or outcome_ok(f, want[2])
    if want[0] == "finish":
        body, length, status = want[1], want[2], want[3]
        if f[0] != "finish":
            return False
        received, expected, got_status = int(f[2]), int(f[3]), int(f[4])
        if received != len(body) or expected != length or got_status != status:
            return False
        if f[5] == "mem":
            return int(f[6]) == len(body) and int(f[7]) == fnv(body)
        return f[6] != "-" and f[6] != "missing" and int(f[6]) == len(body) and \
            int(f[7]) == fnv(body)
    if f[0] != "fail":
        return False
    code, pieces, status = int(f[2]), int(f[3]), int(f[4])
    if want[1] is not None and code not in want[1]:
        return False
    if want[1] is None and code >= 0:
        return False
    if want[1] == {model.BAD_STATUS} and pieces != 0:
        return False        # refused before any byte is stored
    return want[2] is None or status == want[2]


DOWNLOAD_PATHS = ["/len/0", "/len/1", "/len/1000", "/len/70000", "/zeros/5", "/chunked/0",
                  "/chunked/4500", "/close/3000", "/status/200/10", "/status/201/7",
                  "/status/204/0", "/status/206/33", "/status/207/5", "/status/199/3",
                  "/status/300/4", "/status/404/50", "/status/500/9", "/redir/301/1/len/20",
                  "/redir/302/3/len/500", "/redir/303/2/chunked/40", "/redir/307/1/len/9",
                  "/redir/302/2/status/404/3", "/redir/308/1/len/8", "/redir/302/12/len/4",
                  "/relredir/77", "/cut/1000/400", "/cut/50000/0", "/nothing"]


def check_downloads(tool, port, other):
    base = "http://%s:%d" % (HOST, port)
    rng = random.Random(125)
    paths = DOWNLOAD_PATHS + ["/away/%d/len/66" % other, "/away/%d/status/404/2" % other,
                              "/dropafter/31"]
    for round_ in range(4):
        tool.send("dq")
        picks = rng.sample(paths, 10)
        if round_ == 0:
            picks = paths
        kinds = [rng.choice(["mem", "file"]) for _ in picks]
        for p, k in zip(picks, kinds):
            name = "-" if k == "mem" else rng.choice(["out.bin", "../../evil", "a/b/c.dat", ""])
            tool.send("dadd %s %s %s" % (k, base + p, name or "''"))
        tool.send("drun 30")
        lines = tool.ask_until("dreport")
        events, order = parse_events(lines)
        check("bad" not in events, "downloads: a piece reported before it was counted")
        check(order == sorted(order) and len(order) == len(picks),
              "downloads round %d end in queue order: %r" % (round_, order))
        check("count 0" in lines, "downloads round %d: the queue is empty at the end"
              % round_)
        for i, p in enumerate(picks):
            want = expected_item(p, port)
            f = events.get(i)
            check(f is not None and outcome_ok(f, want),
                  "download %s (%s): ours %r want %r" % (p, kinds[i], f, want[:1] + want[2:]))

    # Texts that are no URL fail at once, inside addItem, and the next starts.
    tool.send("dq")
    tool.send("dadd mem http://127.0.0.1:0/x -")
    tool.send("dadd mem http://h:abc/ -")
    tool.send("dadd mem %s/len/5 -" % base)
    lines = tool.ask_until("dreport")
    events, _ = parse_events(lines)
    for i in (0, 1):
        f = events.get(i)
        check(f is not None and f[0] == "fail" and int(f[2]) == model.BAD_URL,
              "a text that is no URL fails with -600 within addItem: %r" % (f,))
    check(2 not in events and "count 1" in lines, "the next item runs after a bad URL")
    tool.send("drun 10")
    events, _ = parse_events(tool.ask_until("dreport"))
    check(events.get(2, [""])[0] == "finish", "the item after two bad URLs finishes")

    # A refused connection fails the item; the next one still runs.
    tool.send("dq")
    tool.send("dadd mem http://%s:%d/x -" % (HOST, closed_port()))
    tool.send("dadd file %s/len/300 out" % base)
    tool.send("drun 15")
    events, _ = parse_events(tool.ask_until("dreport"))
    f0, f1 = events.get(0), events.get(1)
    check(f0 is not None and f0[0] == "fail" and int(f0[2]) < 0 and int(f0[4]) == 0,
          "a refused connection fails with a negative code: %r" % (f0,))
    check(f1 is not None and outcome_ok(f1, expected_item("/len/300", port)),
          "the item after a refused connection: %r" % (f1,))

    # Cancelling the running file item deletes its partial file, and the
    # next item starts; a waiting item cancelled is never started.
    Handler.log.clear()
    tool.send("dq")
    tool.send("dadd file %s/slow/3000 part.bin" % base)
    tool.send("dadd mem %s/len/11?waiting -" % base)
    tool.send("dadd mem %s/len/12 -" % base)
    tool.send("drecv 0 5")
    path = tool.ask("dfile 0").split()
    tool.send("dcancel 1")
    tool.send("dcancel 0")
    tool.send("drun 10")
    lines = tool.ask_until("dreport")
    events, _ = parse_events(lines)
    partial = bytes.fromhex(path[1]).decode() if len(path) > 1 and path[1] != "-" else None
    check(partial is not None, "a running file item has its file: %r" % path)
    check(partial is None or not os.path.exists(partial),
          "cancelItem deletes the partial file %r" % partial)
    check(0 not in events and 1 not in events, "cancelled items are not reported: %r" % lines)
    check(events.get(2) is not None and outcome_ok(events[2], expected_item("/len/12", port)),
          "the item after a cancelled one: %r" % (events.get(2),))
    check(not any("waiting" in entry[1] for entry in Handler.log),
          "a waiting item cancelled never reaches the server")

    # cancelAll: nothing reported, the partial file gone.
    tool.send("dq")
    tool.send("dadd file %s/slow/3000 all.bin" % base)
    tool.send("dadd mem %s/len/10 -" % base)
    tool.send("drecv 0 5")
    path = tool.ask("dfile 0").split()
    tool.send("dcancelall")
    time.sleep(0.3)
    tool.send("drun 0.5")
    lines = tool.ask_until("dreport")
    partial = bytes.fromhex(path[1]).decode() if len(path) > 1 and path[1] != "-" else None
    check(partial is not None and not os.path.exists(partial),
          "cancelAll deletes the partial file %r" % partial)
    check(lines == ["count 0"], "cancelAll reports nothing: %r" % lines)

    # The delegate may cancel, add or drop the queue from inside its calls.
    hooked = [
        # (hooks, items, outcome per item: "finish", "fail" or None)
        (["recv 0 cancel"], ["/slow/1500", "/len/20"], [None, "finish"]),
        (["recv 0 cancel"], ["/len/200000", "/len/21"], [None, "finish"]),
        (["end 0 add mem %s/len/22" % base], ["/len/5", "/len/6"], ["finish"] * 3),
        (["end 0 add mem %s/len/23" % base], ["http://h:abc/", "/len/7"],
         ["fail", "finish", "finish"]),
        (["end 0 cancelnext"], ["/len/8", "/len/9", "/len/10"], ["finish", None, "finish"]),
        (["end 0 cancelnext"], ["/status/404/3", "/len/9", "/len/10"],
         ["fail", None, "finish"]),
        (["end 1 cancelall"], ["/len/1", "/status/500/1", "/len/3", "/len/4"],
         ["finish", "fail", None, None]),
        (["end 0 drop"], ["/len/4", "/len/5", "/len/6"], ["finish", None, None]),
        (["recv 0 drop"], ["/slow/1500", "/len/5"], [None, None]),
        (["end 0 drop"], ["http://h:abc/", "/len/5"], ["fail", None]),
        (["end 0 cancel"], ["/len/4", "/len/5"], ["finish", "finish"]),
    ]
    for hooks, items, wants in hooked:
        tool.send("dq")
        for h in hooks:
            tool.send("dhook " + h)
        for it in items:
            kind = "file" if "slow" in it else "mem"
            tool.send("dadd %s %s %s" % (kind, it if it.startswith("http") else base + it,
                                         "x.bin" if kind == "file" else "-"))
        tool.send("drun 10")
        tool.send("drun 0.15")     # anything late would come now
        lines = tool.ask_until("dreport")
        events, order = parse_events(lines)
        got = [events[i][0] if i in events else None for i in range(len(wants))]
        check(got == wants and order == sorted(order) and len(events) == len(order),
              "delegate %r over %r: ours %r" % (hooks, items, lines))

    # No Range is ever sent (the queue never resumes), and the queue's
    # default carries and keeps no cookies.
    check(all(entry[2] is None for entry in Handler.log), "the queue never sends Range")
    Handler.log.clear()
    tool.send("dq")
    tool.send("dadd mem %s/setcookie/q/1 -" % base)
    tool.send("dadd mem %s/echocookie -" % base)
    tool.send("drun 10")
    events, _ = parse_events(tool.ask_until("dreport"))
    f = events.get(1)
    check(f is not None and f[0] == "finish" and f[6] == "0",
          "the queue sends no cookie by default: %r" % (f,))


# ---------------------------------------------------------------- loader

def check_loader(tool, port):
    base = "http://%s:%d" % (HOST, port)
    cases = [
        ("/len/1234", "ok"), ("/chunked/3000", "ok"), ("/status/404/17", "ok"),
        ("/status/500/0", "ok"), ("/redir/302/3/len/99", "ok"), ("/redir/301/1/status/404/5", "ok"),
        ("/relredir/7", "ok"), ("/cut/900/300", "cut"), ("/close/2000", "ok"),
    ]
    for endpoint, release in ((0, 0), (port, 0), (0, 1), (port, 1)):
        # Letting go inside the completion matters where the load ends.
        for path, kind in cases if not release else [c for c in cases if c[1] == "cut"] + cases[:1]:
            line = tool.ask("load %s%s 5 0 %d %d" % (base, path, endpoint, release))
            f = line.split()
            want = expected_item(path, port)
            if kind == "ok":
                status = want[3] if want[0] == "finish" else want[2]
                body = want[1] if want[0] == "finish" else body_of(int(path.split("/")[-1]))
                ok = f[1:] == ["1", "0", str(status), str(len(body)), str(fnv(body))]
            else:
                ok = f[1] == "1" and int(f[2]) < 0 and f[3] == "200" and f[4:] == ["-", "-"]
            check(ok, "loader %s (endpoint %d): ours %r" % (path, endpoint, line))
        closed = closed_port()
        line = tool.ask("load http://%s:%d/x 5 0 %d" % (HOST, closed, closed if endpoint else 0))
        f = line.split()
        check(f[1] == "1" and int(f[2]) < 0 and f[3] == "0" and f[4:] == ["-", "-"],
              "loader to a closed port (endpoint %d): %r" % (endpoint, line))
        line = tool.ask("load %s/len/5000 5 1000 %d %d" % (base, endpoint, release))
        f = line.split()
        check(f[1] == "1" and int(f[2]) < 0 and f[3] == "200" and f[4:] == ["-", "-"],
              "loader above its body limit fails with the response (endpoint %d): %r"
              % (endpoint, line))
        if not release:
            line = tool.ask("loadcancel %s/slow/2000 0.3 %d" % (base, endpoint))
            check(line == "completions 0", "a cancelled load reports nothing: %r" % line)

    # The own engine keeps the connection for the next load to the server.
    Handler.log.clear()
    tool.ask("load %s/len/10 5 0 %d" % (base, port))
    tool.ask("load %s/len/11 5 0 %d" % (base, port))
    conns = [entry[0] for entry in Handler.log]
    check(len(conns) == 2 and conns[0] == conns[1],
          "two loads in a row share one kept-alive connection: %r" % conns)

    # Two loads at once never share a connection; the next one reuses one.
    Handler.log.clear()
    tool.send("load2 %s/slow/500 %s/slow/600 %d" % (base, base, port))
    one, two = tool.p.stdout.readline().split(), tool.p.stdout.readline().split()
    tool.ask("load %s/len/13 5 0 %d" % (base, port))
    conns = [entry[0] for entry in Handler.log]
    check(one[1:5] == ["1", "0", "200", "500"] and two[1:5] == ["1", "0", "200", "600"],
          "two loads at once both complete: %r %r" % (one, two))
    check(len(conns) == 3 and conns[0] != conns[1] and conns[2] in conns[:2],
          "two loads at once use two connections, the next reuses one: %r" % conns)

    # A kept connection the server closed meanwhile is not an error.
    Handler.log.clear()
    first = tool.ask("load %s/dropafter/10 5 0 %d" % (base, port))
    time.sleep(0.1)
    second = tool.ask("load %s/len/12 5 0 %d" % (base, port))
    check(first.split()[1:3] == ["1", "0"] and second.split()[1:] ==
          ["1", "0", "200", "12", str(fnv(body_of(12)))],
          "a load after the server closed the kept connection: %r, %r" % (first, second))

    # The loader uses the shared jar: what one load set, the next sends.
    tool.ask("load %s/setcookie/l/2 5 0 0" % base)
    line = tool.ask("load %s/echocookie 5 0 0" % base)
    check(line.split()[1:] == ["1", "0", "200", "3", str(fnv(b"l=2"))],
          "a load sends the cookie an earlier load stored: %r" % line)

    # Two Set-Cookie fields of one redirect: both kept, both sent on with the
    # request the redirect leads to, by either engine.
    for tag, endpoint in (("p", 0), ("o", port)):
        line = tool.ask("load %s/setcookies/%s 5 0 %d" % (base, tag, endpoint))
        sent = [e[3] for e in Handler.log if e[1] == "/echocookie"][-1:]
        pairs = sorted((sent[0] or "").split("; ")) if sent else []
        check(line.split()[1:4] == ["1", "0", "200"] and
              {"a%s=1" % tag, "b%s=2" % tag} <= set(pairs),
              "both cookies of one response are sent on (endpoint %d): %r %r"
              % (endpoint, line, pairs))

    # The blocking request: no redirect followed, partial body kept.
    for path, want in [("/len/321", (0, 200, body_of(321))),
                       ("/redir/302/1/len/5", (0, 302, b"moved")),
                       ("/status/404/6", (0, 404, body_of(6))),
                       ("/chunked/2500", (0, 200, body_of(2500)))]:
        line = tool.ask("sync %s%s" % (base, path))
        check(line.split()[1:] == [str(want[0]), str(want[1]), str(len(want[2])),
                                   str(fnv(want[2]))], "sync %s: %r" % (path, line))
    line = tool.ask("sync %s/cut/800/300" % base)
    f = line.split()
    check(int(f[1]) < 0 and f[2] == "200" and f[3:] == ["300", str(fnv(body_of(800)[:300]))],
          "sync with a cut body reports the error and keeps what came: %r" % line)


def main():
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["HOME"] = tempfile.mkdtemp(prefix="httpstore-home-")
    env["XDG_DATA_HOME"] = os.path.join(env["HOME"], "data")
    server = start_server()
    port = server.server_address[1]
    other = start_server()
    tool = Tool(env)
    try:
        check_cookies(tool)
        check_pool(tool)
        check_credentials(tool)
        check_downloads(tool, port, other.server_address[1])
        check_loader(tool, port)
    finally:
        tool.close()
        server.shutdown()
        other.shutdown()
        shutil.rmtree(env["HOME"], ignore_errors=True)
    common.finish()


main()
