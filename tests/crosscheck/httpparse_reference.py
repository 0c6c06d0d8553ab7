"""An independent model of the HTTP message parser, the chunked decoder,
multipart bodies, response writing and URLs, written from the format's
description alone. Every function answers plain Python values so the
cross-check script can compare them with what codec_tool reports."""

# --- integer reading (backwards, wrapping at 64 bits) -------------------

WS = (9, 10, 13, 32)


def parse_int(text, base=10, wrap_note=None):
    """(result, value): 0 and the value, or -1 for a text that is no number.
    The arithmetic wraps at 64 bits like the described reader; wrap_note,
    when a list, receives True when more digits were read than fit."""
    units = [ord(c) for c in text]
    i = len(units) - 1
    while i >= 0 and units[i] in WS:
        i -= 1
    if i < 0:
        return -1, 0
    value, mult, ndigits = 0, 1, 0
    while i >= 0:
        c = chr(units[i])
        d = int(c, 36) if c.isascii() and c.isalnum() else 99
        if d >= base:
            break
        value += d * mult
        mult *= base
        ndigits += 1
        i -= 1
    if ndigits == 0:
        return -1, 0
    if i >= 0 and units[i] in (ord("+"), ord("-")):
        if units[i] == ord("-"):
            value = -value
        i -= 1
    while i >= 0:
        if units[i] not in WS:
            return -1, 0
        i -= 1
    if wrap_note is not None and not (-(1 << 63) <= value < (1 << 63)):
        wrap_note.append(True)
    value &= (1 << 64) - 1
    if value >= 1 << 63:
        value -= 1 << 64
    return 0, value


def get_int(text, base=10):
    r, v = parse_int(text, base)
    if r < 0:
        return r, 0
    if not (-(1 << 31) <= v < (1 << 31)):
        return -4, 0
    return 0, v


# --- headers -----------------------------------------------------------

class Headers:
    """Exact-key dictionary; insertion order stands in for enumeration
    order, which is unspecified (the script compares sorted)."""

    def __init__(self):
        self.d = {}

    def add(self, name, value):
        self.d[name] = self.d[name] + ", " + value if name in self.d else value

    def set(self, name, value):
        self.d[name] = value

    def field_all(self, name):
        """Every value whose name matches ignoring case (the first in
        enumeration order is the answer; more than one is ambiguous)."""
        return [v for k, v in self.d.items() if k.lower() == name.lower()]


def trim(s):
    return s.strip(" \t\r\n")


# --- the message parser -------------------------------------------------

MAX_LINE = 131072


class Parser:
    def __init__(self, response):
        self.kind = 1 if response else 0
        self.state = 0
        self.line = bytearray()
        self.remaining = 0
        self.body = bytearray()
        self.headers = Headers()
        self.method = self.target = self.version = self.reason = None
        self.status = 0
        self.ambiguous = False  # a Content-Length past 64 bits

    def _promote(self):
        self.state = 3
        self.kind = 2 if self.kind == 0 else 3

    def _feed_body(self, data, pos, head_only):
        """Takes body bytes from pos on; the position after them."""
        n = len(data)
        if self.state == 2 and not head_only:
            left = n - pos
            if left >= self.remaining:
                self.body += data[pos:pos + self.remaining]
                pos += self.remaining
                self.remaining = 0
                self._promote()
            else:
                self.body += data[pos:]
                self.remaining -= left
                pos = n
        return pos

    def _line(self, raw):
        if any(b > 127 for b in raw):
            return -1
        text = raw.decode("ascii").rstrip("\r\n")
        if self.state == 0:
            a = text.find(" ")
            b = text.find(" ", a + 1) if a >= 0 else -1
            if a < 0 or b < 0:
                return -1
            if self.kind == 1:
                self.version = text[:a]
                r, v = get_int(text[a + 1:b])
                self.status = v if r == 0 else 0
                self.reason = text[b + 1:]
            else:
                self.method, self.target, self.version = text[:a], text[a + 1:b], text[b + 1:]
            self.state = 1
            return 0
        if text == "":
            values = self.headers.field_all("Content-Length")
            if not values:
                self._promote()
                return 0
            note = []
            r, v = parse_int(values[0], 10, note)
            if note:
                self.ambiguous = True
            if r < 0:
                return r
            if v < 0 or v >= 1 << 32:
                return -603
            self.remaining = v
            self.state = 2
            return 0
        c = text.find(":")
        if c < 0:
            return -1
        self.headers.add(text[:c], trim(text[c + 1:]))
        return 0

    def feed(self, data, head_only=False):
        """(result, consumed)."""
        if self.kind in (2, 3):
            return -1, 0
        pos = 0
        n = len(data)
        while self.state in (0, 1):
            lf = data.find(b"\n", pos)
            if lf < 0:
                self.line += data[pos:]
                pos = n
                if len(self.line) > MAX_LINE:
                    return -602, n
                return 0, n
            self.line += data[pos:lf]
            r = self._line(bytes(self.line))
            if r < 0:
                return r, pos
            self.line = bytearray()
            pos = lf + 1
        return 0, self._feed_body(data, pos, head_only)


def drive_parser(response, head_only, message, cuts):
    """Feeds the message cut at the given offsets, one feed per piece,
    stopping at a failure, at a complete message, or (head only) at a
    complete head. Answers (trace, parser)."""
    p = Parser(response)
    trace = []
    bounds = [0] + sorted(set(c for c in cuts if 0 < c < len(message))) + [len(message)]
    for a, b in zip(bounds, bounds[1:]):
        r, used = p.feed(message[a:b], head_only)
        trace.append((r, used, p.state))
        if r < 0 or p.state == 3 or (head_only and p.state == 2):
            break
    return trace, p


# --- the chunked decoder -------------------------------------------------

HEX = b"0123456789abcdefABCDEF"


class Chunked:
    """The decoder with our two deliberate choices: trailer fields after
    the last chunk are read and dropped, and a bare line feed in the
    framing fails. `strict_part` switches both back to the written text."""

    def __init__(self, strict_part=False):
        self.finished = False
        self.state = 0
        self.size = bytearray()
        self.left = -1
        self.last = False
        self.strict = strict_part
        self.trailer = 0  # 0 none, 1 in a trailer line, 2 CR seen in it
        self.ambiguous = False

    def read(self, src, length):
        """src: object with .next() -> byte | 'block' | ('fail', code).
        Answers (result, bytes)."""
        if self.finished:
            return -103, b""
        if length == 0:
            return 0, b""
        out = bytearray()
        first = True
        while len(out) < length:
            b = src.next()
            if b == "block":
                return (-102 if first else 0), bytes(out)
            if isinstance(b, tuple):
                return b[1], bytes(out)
            first = False
            s = self.state
            if s == 0:
                if b in HEX:
                    self.size.append(b)
                elif b == 13:
                    self.state = 2
                elif b in (32, 59):
                    self.state = 1
                elif b == 10 and not self.strict:
                    return -1, bytes(out)
            elif s == 1:
                if b == 13:
                    self.state = 2
                elif b == 10 and not self.strict:
                    return -1, bytes(out)
            elif s == 2:
                if b != 10:
                    return -1, bytes(out)
                if not self.size:
                    return -1, bytes(out)
                note = []
                r, v = parse_int(self.size.decode(), 16, note)
                if note:
                    self.ambiguous = True
                if not (-(1 << 31) <= v < (1 << 31)):
                    return -4, bytes(out)
                self.size = bytearray()
                if v > 0:
                    self.left = v
                    self.state = 3
                else:
                    self.last = True
                    self.state = 4
            elif s == 3:
                out.append(b)
                self.left -= 1
                # The chunk's further bytes at hand in one piece, where the
                # source can give them.
                if self.left and hasattr(src, "take"):
                    more = src.take(min(self.left, length - len(out)))
                    out += more
                    self.left -= len(more)
                if self.left == 0:
                    self.state = 4
            elif s == 4:
                if self.trailer == 1:
                    if b == 13:
                        self.trailer = 2
                    elif b == 10:
                        return -1, bytes(out)
                    continue
                if self.trailer == 2:
                    if b != 10:
                        return -1, bytes(out)
                    self.trailer = 0
                    continue
                if b != 13:
                    if self.last and not self.strict:
                        self.trailer = 1
                        continue
                    return -1, bytes(out)
                self.state = 5
            elif s == 5:
                if b != 10:
                    return -1, bytes(out)
                if self.last:
                    self.finished = True
                    return 0, bytes(out)
                self.state = 0
        return 0, bytes(out)


# --- multipart bodies ----------------------------------------------------

def multipart_body(parts, boundary):
    """parts: list of (name, filename or None, content type or None, data)."""
    out = bytearray()
    for i, (name, filename, ctype, data) in enumerate(parts):
        t = "\r\n" if i else ""
        t += "--" + boundary + "\r\n"
        t += 'Content-Disposition: form-data; name="' + name
        if filename is not None:
            t += '"; filename="' + filename
        t += '"\r\n'
        t += "Content-Type: " + (ctype or "") + "\r\n\r\n"
        out += t.encode("utf-8") + data
    out += ("\r\n--" + boundary + "--\r\n\r\n").encode()
    return bytes(out)


def disposition_param_part(value, name):
    """The reader as written: every ';' splits, the first trimmed piece
    that begins with the name gives the piece less name, '=' and quote,
    and less its last character."""
    for piece in value.split(";"):
        piece = piece.strip(" \t")
        if piece.startswith(name):
            return piece[len(name) + 2:-1] if len(piece) >= len(name) + 2 else ""
    return None


def disposition_param_ours(value, name):
    """Our reader: ';' outside quotes splits, the name must match exactly,
    the value is quoted or plain."""
    pieces, cur, q = [], "", False
    for ch in value:
        if ch == '"':
            q = not q
        if ch == ";" and not q:
            pieces.append(cur)
            cur = ""
        else:
            cur += ch
    pieces.append(cur)
    for piece in pieces:
        piece = piece.strip(" \t")
        eq = piece.find("=")
        if eq < 0 or piece[:eq].strip(" \t") != name:
            continue
        v = piece[eq + 1:].strip(" \t")
        if v.startswith('"'):
            if len(v) < 2 or not v.endswith('"') or '"' in v[1:-1]:
                return None
            v = v[1:-1]
        return v
    return None


def parse_multipart(data, boundary, param=disposition_param_ours):
    """None, or a list of (headers dict, data, name, filename)."""
    D = b"--" + boundary
    E = b"\r\n" + D
    if not data.startswith(D):
        return None
    t = len(D)
    parts = []
    while True:
        e = data.find(E, t)
        if e < 0:
            return None
        hend = data.find(b"\r\n\r\n", t)
        if hend < 0:
            return None
        hend += 4
        if hend > e:
            return None
        block = data[t + 2:hend]
        headers = {}
        try:
            text = block.decode("ascii")
        except UnicodeDecodeError:
            return "ambiguous"
        for line in text.split("\r\n"):
            if line == "":
                break
            c = line.find(":")
            if c < 0:
                break
            headers[line[:c].lower()] = line[c + 1:].strip(" \t")
        disp = headers.get("content-disposition")
        name = param(disp, "name") if disp is not None else None
        filename = param(disp, "filename") if disp is not None else None
        parts.append((headers, data[hend:e], name, filename))
        after = e + len(E)
        if data[after:after + 4] == b"--\r\n":
            return parts
        t = after


# --- response writing ----------------------------------------------------

REASONS = {
    101: "Switching Protocols", 200: "OK", 204: "No Content", 206: "Partial Content",
    301: "Moved Permanently", 302: "Found", 307: "Temporary Redirect", 400: "Bad Request",
    401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 408: "Request Timeout",
    411: "Length Required", 500: "Internal Server Error", 501: "Not Implemented",
    502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
    505: "HTTP Version Not Supported",
}


def reason_phrase(code):
    return REASONS.get(code, "Unknown")


def serialize_response(status, version, headers, body, own_length_wins=False):
    """(status line, set of header lines, body). headers: list of pairs.
    With our deliberate choice the written Content-Length is the body's
    true length; own_length_wins gives the written text's reading."""
    h = {}
    if body is not None:
        h["Content-Length"] = str(len(body))
    for k, v in headers:
        if k == "Content-Length" and not own_length_wins and body is not None:
            continue
        h[k] = v
    line = f"{version} {status} {reason_phrase(status)}\r\n"
    return line, sorted(f"{k}: {v}\r\n" for k, v in h.items()), body or b""


# --- URLs ----------------------------------------------------------------

DEFAULT_PORTS = {"http": 80, "ws": 80, "https": 443, "wss": 443, "vnc": 5900, "ssh": 22,
                 "rdp": 3389}


def unescape(text):
    """Percent-decoding to UTF-8 text; None when an escape does not decode."""
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        if raw[i] == 0x25:
            h = raw[i + 1:i + 3]
            if len(h) < 2 or any(c not in HEX for c in h):
                return None
            out.append(int(h, 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    try:
        return out.decode("utf-8")
    except UnicodeDecodeError:
        return None


def parse_url(text, ours=True):
    """A dict of the eight parts (port an int), or None. With ours, the
    three deliberate choices: the user part ends at the last at sign, "?"
    and "#" count only after the path's "/", and ports lie in 1-65535."""
    c = text.find(":")
    if c < 0:
        return None
    u = dict(scheme=text[:c], host=None, port=None, query=None, path=None, user=None,
             password=None, fragment=None)
    rest = text[c + 1:]
    tail = 0
    if ours and rest.startswith("//"):
        slash = rest.find("/", 2)
        if slash >= 0:
            tail = slash
    h = rest.rfind("#")
    if h >= tail and h >= 0:
        u["fragment"], rest = rest[h + 1:], rest[:h]
    q = rest.rfind("?")
    if q >= tail and q >= 0:
        u["query"], rest = rest[q + 1:], rest[:q]
    if not rest.startswith("//"):
        return None
    rest = rest[2:]
    slash = rest.find("/")
    authority, path = (rest, "") if slash < 0 else (rest[:slash], rest[slash:])
    if path:
        path = unescape(path)
        if path is None:
            return None
    u["path"] = path
    at = authority.rfind("@") if ours else authority.find("@")
    if at >= 0:
        info, authority = authority[:at], authority[at + 1:]
        col = info.find(":")
        if col >= 0:
            u["user"], u["password"] = info[:col], info[col + 1:]
        else:
            u["user"] = info
    port_text = None
    if len(authority) >= 3 and authority[0] == "[":
        rb = authority.find("]")
        if rb < 0:
            return None
        u["host"] = authority[:rb + 1]
        if rb + 1 < len(authority) and authority[rb + 1] == ":":
            port_text = authority[rb + 2:]
    else:
        col = authority.rfind(":")
        if col < 0:
            u["host"] = authority
        else:
            u["host"], port_text = authority[:col], authority[col + 1:]
    if port_text is None:
        u["port"] = DEFAULT_PORTS.get(u["scheme"])
    else:
        r, v = get_int(port_text)
        if r < 0:
            return None
        if ours and not 1 <= v <= 65535:
            return None
        u["port"] = v
    return u


def absolute_string(u):
    s = u["scheme"] + "://"
    if u["user"] is not None:
        s += u["user"]
        if u["password"] is not None:
            s += ":" + u["password"]
        s += "@"
    s += u["host"] or ""
    port, default = u["port"], DEFAULT_PORTS.get(u["scheme"])
    if port is not None and (default is None or port != default):
        s += ":%d" % port
    if u["path"]:
        s += u["path"]
    if u["query"]:
        s += "?" + u["query"]
    if u["fragment"]:
        s += "#" + u["fragment"]
    return s


def path_query_string(u):
    s = u["path"] or "/"
    if u["query"]:
        s += "?" + u["query"]
    if u["fragment"]:
        s += "#" + u["fragment"]
    return s


def form_decode(text):
    """An escape that does not decode is left to the implementer: ours
    keeps the text as written (after the "+" step)."""
    spaced = text.replace("+", " ")
    decoded = unescape(spaced)
    return spaced if decoded is None else decoded


def parameters_from_string(text):
    """dict, or None when some piece holds an escape that does not decode
    (left open by the description)."""
    d = {}
    if not text:
        return d
    for piece in text.split("&"):
        eq = piece.find("=")
        if eq < 0:
            continue
        d[form_decode(piece[:eq])] = form_decode(piece[eq + 1:])
    return d


def url_parameters(u):
    q, f = u["query"], u["fragment"]
    if q is None and f is None:
        return None
    d = {}
    for part in (q, f):
        if part is not None:
            pd = parameters_from_string(part)
            if pd is None:
                return "ambiguous"
            d.update(pd)
    return d


# Characters left as they are by the platform escaping, less ":" and "/";
# ours also escapes "&", "=", "+", "?" and "#" (a deliberate choice).
QUERY_KEEP_PART = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                      b"!$&'()*+,-.;=?@_~#")
QUERY_KEEP_OURS = QUERY_KEEP_PART - set(b"&=+?#")


def query_escape(text, keep=QUERY_KEEP_OURS):
    return "".join(chr(b) if b in keep else "%%%02X" % b for b in text.encode("utf-8"))


def query_pieces(pairs, keep=QUERY_KEEP_OURS):
    """The sorted key=value pieces of the text built from the pairs."""
    out = []
    for k, v in pairs:
        ek, ev = query_escape(k, keep), query_escape(v, keep)
        out.append(ek + ("=" + ev if ev else ""))
    return sorted(out)


# --- our parser's documented hostile-peer rules ---------------------------

TOKEN = set(b"!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
MAX_HEAD = 256 * 1024
MAX_FIELDS = 128


class HardenedParser(Parser):
    """Our deliberate reading: field names are tokens, a line holds no NUL
    and no CR but before its LF, a status code is one to three digits, the
    whole head and the field count are bounded, Content-Length is below
    2^63 and may be repeated with one value but not sent beside
    Transfer-Encoding, and a line that starts with SP or HTAB (an obs-fold,
    RFC 9112 5.2) continues the field line before it: the line break and
    all the white space around it read as one space. Each fold counts as a
    field line; a fold before any field fails."""

    def __init__(self, response):
        super().__init__(response)
        self.head_bytes = 0
        self.fields = 0
        # The last field line: its name, the joined value of the same name
        # before it (None for the first) and its own value.
        self.last = None

    def _unfold(self, text):
        if self.last is None:
            return -1
        self.fields += 1
        if self.fields > MAX_FIELDS:
            return -602
        more = trim(text)
        if not more:
            return 0
        name, before, value = self.last
        value = value + " " + more if value else more
        self.last = (name, before, value)
        self.headers.set(name, value if before is None else before + ", " + value)
        return 0

    def _line(self, raw):
        body = raw.rstrip(b"\r\n")
        if any(b > 127 or b == 0 or b == 13 for b in body):
            return -1
        text = body.decode("ascii")
        if self.state == 0:
            a = text.find(" ")
            b = text.find(" ", a + 1) if a >= 0 else -1
            if a < 0 or b < 0:
                return -1
            if self.kind == 1:
                code = text[a + 1:b]
                self.version = text[:a]
                self.status = int(code) if code.isdigit() and code.isascii() and len(code) <= 3 else 0
                self.reason = text[b + 1:]
            else:
                self.method, self.target, self.version = text[:a], text[a + 1:b], text[b + 1:]
            self.state = 1
            return 0
        if text == "":
            lengths = self.headers.field_all("Content-Length")
            if not lengths:
                self._promote()
                return 0
            if self.headers.field_all("Transfer-Encoding"):
                return -603
            agreed = None
            for item in ",".join(lengths).split(","):
                item = trim(item)
                if len(item) > 1 and item[0] == "-" and item[1:].isdigit():
                    return -603
                if not (item.isdigit() and item.isascii()):
                    return -1
                if len(item.lstrip("0")) > 19 or int(item) >= 1 << 63:
                    return -603
                if agreed is not None and int(item) != agreed:
                    return -603
                agreed = int(item)
            self.remaining = agreed
            self.state = 2
            return 0
        if text[0] in " \t":
            return self._unfold(text)
        c = text.find(":")
        if c < 0 or not text[:c] or any(ord(ch) not in TOKEN for ch in text[:c]):
            return -1
        self.fields += 1
        if self.fields > MAX_FIELDS:
            return -602
        name, value = text[:c], trim(text[c + 1:])
        self.last = (name, self.headers.d.get(name), value)
        self.headers.add(name, value)
        return 0

    def feed(self, data, head_only=False):
        if self.kind in (2, 3):
            return -1, 0
        pos, n = 0, len(data)
        while self.state in (0, 1):
            lf = data.find(b"\n", pos)
            take = (lf if lf >= 0 else n) - pos
            if self.head_bytes + len(self.line) + take + (1 if lf >= 0 else 0) > MAX_HEAD:
                return -602, 0
            if lf < 0:
                self.line += data[pos:]
                if len(self.line) > MAX_LINE:
                    return -602, n
                return 0, n
            # Ours holds a line to the bound also when its LF came with it.
            if len(self.line) + lf - pos > MAX_LINE:
                return -602, n
            self.line += data[pos:lf]
            r = self._line(bytes(self.line))
            if r < 0:
                return r, pos
            self.head_bytes += len(self.line) + 1
            self.line = bytearray()
            pos = lf + 1
        return 0, self._feed_body(data, pos, head_only)


def drive(parser_class, response, head_only, message, cuts):
    p = parser_class(response)
    trace = []
    bounds = [0] + sorted(set(c for c in cuts if 0 < c < len(message))) + [len(message)]
    for a, b in zip(bounds, bounds[1:]):
        r, used = p.feed(message[a:b], head_only)
        trace.append((r, used, p.state))
        if r < 0 or p.state == 3 or (head_only and p.state == 2):
            break
    return trace, p
