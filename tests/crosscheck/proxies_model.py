"""Independent model of the proxy handshakes, the Wake-on-LAN packet and the
custom proxy list.

Written from the behaviour description alone; the cross-check compares the
client's bytes and result codes with what this model expects.
"""

import base64

# Result codes shared by both proxy clients.
OK = 0
GENERIC = -1
EOS = -103
INVALID = -700
BAD_CREDENTIALS = -701
BAD_AUTH_TYPE = -702
AUTH_REQUIRED = -703
LINE_TOO_LONG = -602
LENGTH_RANGE = -603

LINE_LIMIT = 131072
# Our parser's own bound on a whole head.
HEAD_LIMIT = 131072


# ---------------------------------------------------------------- HTTP CONNECT

def authority(host, port):
    # IPv6 literals are bracketed (our deliberate form of the target).
    if ":" in host:
        return "[%s]:%d" % (host, port)
    return "%s:%d" % (host, port)


def http_connect_requests(host, port, user, password):
    """All acceptable request heads (header order is dictionary order)."""
    auth = authority(host, port)
    start = ("CONNECT %s HTTP/1.1\r\n" % auth).encode()
    hosts = [auth]
    if port == 80:
        # Two readings: the port the URL was given, or none for the http
        # scheme's default port (the URL reader fills the default in).
        hosts.append(auth.rsplit(":", 1)[0])
    extra = []
    if user is not None and password is not None:
        token = base64.b64encode((user + ":" + password).encode("utf-8"))
        extra.append(b"Proxy-Authorization: Basic " + token + b"\r\n")
    heads = set()
    for h in hosts:
        line = ("Host: %s\r\n" % h).encode()
        heads.add(start + line + b"".join(extra) + b"\r\n")
        if extra:
            heads.add(start + extra[0] + line + b"\r\n")
    return heads


class ResponseParser:
    """Byte-at-a-time response head parser (head read of the blocking form)."""

    def __init__(self):
        self.state = 0
        self.line = bytearray()
        self.status = None
        self.headers = []

    def feed_byte(self, b):
        """Returns (result, head_complete)."""
        if b != 10:
            self.line.append(b)
            if len(self.line) > LINE_LIMIT:
                return LINE_TOO_LONG, False
            return 0, False
        r = self._line(bytes(self.line))
        if r < 0:
            return r, False
        self.line = bytearray()
        return 0, self.state >= 2

    def _line(self, raw):
        if any(c > 127 for c in raw):
            return -1
        text = raw.decode("ascii").rstrip("\r\n")
        if self.state == 0:
            sp1 = text.find(" ")
            if sp1 < 0:
                return -1
            sp2 = text.find(" ", sp1 + 1)
            if sp2 < 0:
                return -1
            code = text[sp1 + 1:sp2]
            self.status = int(code) if code.isdigit() else 0
            self.state = 1
            return 0
        if text == "":
            if 200 <= self.status < 300:
                # RFC 9110 9.3.6: a client ignores Content-Length and
                # Transfer-Encoding in a 2xx answer to CONNECT.
                self.state = 3
                return 0
            for name, value in self.headers:
                if name.lower() == "content-length":
                    v = value.strip()
                    try:
                        n = int(v)
                    except ValueError:
                        return -1
                    if n < 0 or n >= 1 << 63:
                        return LENGTH_RANGE
                    self.state = 2
                    return 0
            self.state = 3
            return 0
        if text[0] in " \t":
            # An obs-fold goes on with the field before it.
            if not self.headers:
                return -1
            name, value = self.headers[-1]
            more = text.strip(" \t")
            self.headers[-1] = (name, value + " " + more if value and more else value or more)
            return 0
        colon = text.find(":")
        if colon < 0:
            return -1
        self.headers.append((text[:colon], text[colon + 1:].strip()))
        return 0


def http_outcome(answer, closes, user, password):
    """Result of the blocking CONNECT handshake for the proxy's answer bytes.

    Returns (result, consumed): consumed is the number of answer bytes the
    client takes before the tunnel starts (None when it fails).  `closes`
    means the proxy closes after sending `answer`.
    """
    p = ResponseParser()
    for i, b in enumerate(answer):
        r, done = p.feed_byte(b)
        if r < 0:
            return r, None
        if done:
            if p.status == 407:
                both = user is not None and password is not None
                return (BAD_AUTH_TYPE if both else AUTH_REQUIRED), None
            if p.status == 200:
                return OK, i + 1
            return INVALID, None
    return (EOS if closes else None), None


# ----------------------------------------------------------------- SOCKS 5

def socks5_greeting(user, password):
    if user and password:
        return bytes([5, 2, 0, 2])
    return bytes([5, 1, 0])


def socks5_auth(user, password):
    u = (user or "").encode("utf-8")
    p = (password or "").encode("utf-8")
    if len(u) > 255 or len(p) > 255:
        return None
    return bytes([1, len(u)]) + u + bytes([len(p)]) + p


def socks5_connect(host, port):
    h = host.encode("utf-8")
    if len(h) > 255:
        return None
    port &= 0xFFFF
    return bytes([5, 1, 0, 3, len(h)]) + h + bytes([(port >> 8) & 255, port & 255])


def socks5_reply_length(head):
    """Total connect reply length after the 4-byte head (+ first addr byte)."""
    atyp = head[3]
    if atyp == 1:
        return 4 + 4 + 2
    if atyp == 4:
        return 4 + 16 + 2
    if atyp == 3:
        return 4 + 1 + head[4] + 2
    return None


def socks4_request(ip, port):
    return bytes([4, 1, (port >> 8) & 255, port & 255]) + bytes(ip) + b"\x00"


# ------------------------------------------------------------- Wake-on-LAN

def magic_packet(mac):
    return b"\xff" * 6 + bytes(mac) * 16


# ------------------------------------------------------- custom proxy list

def custom_proxy_for_scheme(entries, scheme):
    """entries: list of (type, host, port). Returns the chosen entry or None."""
    fallback = None
    for e in entries:
        if e[0] == scheme:
            return e
        if e[0] in ("*", "socks"):
            fallback = e
    return fallback


def system_choice(http, https, socks, scheme):
    """Choice among the system proxies by scheme (exact comparison)."""
    if scheme in ("http", "ws"):
        return http if http is not None else socks
    if scheme in ("https", "wss"):
        return https if https is not None else socks
    return socks

