"""A plain model of the HTTP cookie and authentication texts: Set-Cookie
parsing and writing, the cookie jar's choice for a request, challenge
parameters and the Authorization values. Written apart from our code."""
import base64
import calendar
import time
import hashlib
import urllib.parse

WHITE = " \t"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]


def split(text, sep):
    """Pieces between separators; empty text gives none, and a separator at
    the very end adds no empty last piece."""
    if text == "":
        return []
    pieces = text.split(sep)
    if pieces[-1] == "":
        pieces.pop()
    return pieces


def trim(text):
    return text.strip(WHITE)


def decimal(text):
    return int(text) if text.isdigit() else 0


def is_int32(text):
    body = text[1:] if text[:1] == "-" else text
    return body.isdigit() and -2**31 <= int(text) < 2**31


def parse_expires(text):
    """Seconds since 1970 (UTC) or None."""
    parts = split(text, ",")
    if len(parts) != 2:
        return None
    fields = split(trim(parts[1]), " ")
    if len(fields) != 3:
        return None
    date, time = split(fields[0], "-"), split(fields[1], ":")
    if len(date) != 3 or len(time) != 3:
        return None
    day, year = decimal(date[0]), decimal(date[2])
    hour, minute, second = (decimal(t) for t in time)
    lower = [m.lower() for m in MONTHS]
    if date[1].lower() not in lower:
        return None
    month = lower.index(date[1].lower())
    if not (0 <= day <= 31 and 1970 <= year <= 2100 and 0 <= hour <= 23 and 0 <= minute <= 59
            and 0 <= second <= 59):
        return None
    # timegm carries a day past the month's end (or day 0) over.
    return calendar.timegm((year, month + 1, 1, hour, minute, second)) + (day - 1) * 86400


def unescape(text):
    return urllib.parse.unquote(text, errors="strict")


class Cookie:
    def __init__(self):
        self.values = {}
        self.domain = None
        self.path = None
        self.max_age = -1
        self.expires = None
        self.http_only = False
        self.secure = False


def default_path(path):
    """The directory of the request path (RFC 6265)."""
    if not path or not path.startswith("/") or path.count("/") == 1:
        return "/"
    return path[:path.rfind("/")]


def parse_cookie(value, host, path, ours=False):
    """A Cookie, or None when the value does not parse. With ours, our
    deliberate RFC 6265 departures: the default path is the request path's
    directory, a Path that is not absolute and an Expires that does not parse
    are ignored, and a negative Max-Age is 0 (delete) while one past 32 bits
    is capped."""
    c = Cookie()
    pieces = split(value, ";")
    if not pieces:
        return None
    for text in split(trim(pieces[0]), ","):
        if "=" not in text:
            return None
        name, val = text.split("=", 1)
        if name == "" or val == "":
            return None
        c.values[unescape(name)] = unescape(val)
    if not c.values:
        return None
    for piece in pieces[1:]:
        piece = trim(piece)
        if piece.lower() == "secure":
            c.secure = True
        elif piece.lower() == "httponly":
            c.http_only = True
        elif "=" in piece:
            name, val = piece.split("=", 1)
            name, val = trim(name).lower(), trim(val)
            if name == "path":
                if not ours or val.startswith("/"):
                    c.path = val
            elif name == "expires":
                if not ours or parse_expires(val) is not None:
                    c.expires = parse_expires(val)
            elif name == "domain":
                c.domain = val
            elif name == "max-age" and is_int32(val):
                c.max_age = max(int(val), 0) if ours else int(val)
            elif name == "max-age" and ours and val.lstrip("-").isdigit():
                c.max_age = 0 if val.startswith("-") else 2**31 - 1
    if c.domain is None and host:
        c.domain = host if host.startswith(".") else "." + host
    if c.path is None:
        c.path = default_path(path) if ours else path
    return c


def token(text):
    return "".join(ch for ch in text
                   if 0x21 <= ord(ch) <= 0x7E and ch not in '",;\\')


def cookie_pairs(c):
    return [token(n) + "=" + token(v) for n, v in c.values.items()]


def set_cookie_items(c):
    """The Set-Cookie form, one item per pair (the pairs' order is the
    dictionary's, so callers compare them as a set)."""
    attrs = ""
    if c.domain is not None:
        attrs += '; Domain="%s"' % c.domain
    if c.max_age > 0:
        attrs += "; Max-Age=%d" % c.max_age
    if c.expires is not None:
        t = time.gmtime(c.expires)
        attrs += "; Expires=%s, %02d-%s-%02d %02d:%02d:%02d GMT" % (
            DAYS[(t.tm_wday + 1) % 7], t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year, t.tm_hour,
            t.tm_min, t.tm_sec)
    if c.path is not None:
        attrs += "; Path=%s" % c.path
    attrs += '; Version="1"'
    if c.secure:
        attrs += "; Secure"
    if c.http_only:
        attrs += "; HttpOnly"
    return [p + attrs for p in cookie_pairs(c)]


# The jar.

def normalize(path):
    while "//" in path:
        path = path.replace("//", "/")
    if len(path) >= 2 and path.endswith("/"):
        path = path[:-1]
    return path


def components(path):
    path = normalize(path)
    if path == "":
        return []
    out = ["/"] if path.startswith("/") else []
    out += [p for p in path.split("/") if p != ""]
    return out


def parent(path):
    path = normalize(path)
    if path == "/":
        return path
    i = path.rfind("/")
    if i < 0:
        return ""
    return "/" if i == 0 else path[:i]


def matches(c, host, path):
    if c.domain is None:
        return False
    i = c.domain.find(host)
    if i < 0 or i + len(host) != len(c.domain):
        return False
    if c.path is None or path is None:
        return False
    mine, theirs = components(c.path), components(path)
    return len(mine) <= len(theirs) and theirs[:len(mine)] == mine


class Jar:
    def __init__(self):
        self.cookies = []

    def find(self, host, path):
        for c in self.cookies:
            if matches(c, host, path):
                return c
        return None

    def cookie_for(self, host, path):
        while True:
            c = self.find(host, path)
            if c is not None:
                return c
            if path in ("/", ""):
                return None
            path = parent(path)

    def set_cookie(self, c):
        for i, old in enumerate(self.cookies):
            if matches(old, c.domain, c.path):
                self.cookies[i] = c
                return
        self.cookies.append(c)


# Authentication.

def challenge_parameters(header):
    rest = trim(header[6:])
    pieces = split(rest, ",") if "," in rest else split(rest, " ")
    out = {}
    for piece in pieces:
        if "=" not in piece:
            continue
        parts = piece.split("=")
        name, value = trim(parts[0]), parts[1]
        if len(value) >= 3 and value[0] == '"' and value[-1] == '"':
            value = value[1:-1]
        out[name] = value
    return out


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def digest(realm, qop, nonce, algorithm, method, uri, user, password, nc, cnonce):
    """The Authorization value, or None."""
    if realm is None or nonce is None or user is None or password is None:
        return None
    ha1 = md5("%s:%s:%s" % (user, realm, password))
    if algorithm is not None:
        if algorithm.lower() == "md5-sess":
            ha1 = md5("%s:%s:%s" % (ha1, nonce, cnonce))
        elif algorithm.lower() != "md5":
            return None
    if qop is not None and qop != "auth":
        return None
    ha2 = md5("%s:%s" % (method, uri))
    ncs = "%08x" % nc
    if qop == "auth":
        response = md5(":".join([ha1, nonce, ncs, cnonce, qop, ha2]))
    else:
        response = md5(":".join([ha1, nonce, ha2]))
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", cnonce="%s", nc=%s, '
            'qop="%s", response="%s"' % (user, realm, nonce, uri, cnonce, ncs,
                                          qop if qop is not None else "", response))


def basic(user, password):
    if user is None or password is None:
        return None
    return "Basic " + base64.b64encode((user + ":" + password).encode("utf-8")).decode()


# Request wire form.

def request_wire(url, method, proxied, body, headers):
    """(start line, {name: value}, body bytes or None) of a request made for
    a URL of the form scheme://host[:port][path][?query]; headers is a list
    of (name, value) with distinct names."""
    rest = url.split("://", 1)[1]
    cut = min([i for i in (rest.find("/"), rest.find("?")) if i >= 0] + [len(rest)])
    authority, path_query = rest[:cut], rest[cut:]
    if path_query == "" or path_query.startswith("?"):
        path_query = "/" + path_query
    if method.upper() == "CONNECT":
        target = authority
    else:
        target = url if proxied else path_query
    fields = dict(headers)
    fields["Host"] = authority
    if body is not None:
        length = fields.get("Content-Length")
        given = int(length) if length is not None and length.isdigit() else -1
        if given < 1 or given == len(body):
            fields["Content-Length"] = str(len(body))
    return "%s %s HTTP/1.1" % (method, target), fields, body


REASONS = {101: "Switching Protocols", 200: "OK", 204: "No Content", 206: "Partial Content",
           301: "Moved Permanently", 302: "Found", 307: "Temporary Redirect", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 408: "Request Timeout",
           411: "Length Required", 500: "Internal Server Error", 501: "Not Implemented",
           502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
           505: "HTTP Version Not Supported"}


def response_wire(status, body, headers):
    """(status line, {name: value}, body bytes or None) of a response."""
    fields = {}
    if body is not None:
        fields["Content-Length"] = str(len(body))
    fields.update(dict(headers))
    return "HTTP/1.1 %d %s" % (status, REASONS.get(status, "Unknown")), fields, body
