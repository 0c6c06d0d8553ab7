"""Independent model of one HTTP/1.1 client exchange as the connection runs it.

Given the request (method, keep-alive) and the bytes the server sends, it
answers what the caller should see: the status and fields of the response,
the body, and whether the exchange ends in success or which failure, and
whether the connection may be reused afterwards.
"""
import zlib

MAX_LINE = 131072


class Outcome:
    def __init__(self):
        self.status = None      # status of the reported head
        self.reason = None
        self.version = None
        self.fields = []        # (name, value) as parsed, repeated names joined
        self.body = b""
        self.result = 0         # 0 success, negative failure
        self.reusable = False   # connection goes back to the pool
        self.consumed = 0       # bytes of the stream the exchange used
        self.bodyless_wait = False  # body is read until close

    def field(self, name):
        for n, v in self.fields:
            if n.lower() == name.lower():
                return v
        return None


def _add_field(fields, name, value):
    for i, (n, v) in enumerate(fields):
        if n == name:
            fields[i] = (n, v + ", " + value)
            return
    fields.append((name, value))


def parse_head(data):
    """Answers (result, outcome, offset after head). result -103 when cut.
    A line that starts with SP or HTAB after a field line (obs-fold) goes on
    with that field's value, the line break and white space read as one
    space; before any field it is no field line."""
    out = Outcome()
    pos = 0
    state = 0
    last = None     # (name, value before it or None, own value) of the last field line
    while True:
        nl = data.find(b"\n", pos)
        if nl < 0:
            if len(data) - pos > MAX_LINE:
                return -602, out, pos
            return -103, out, len(data)
        if nl - pos > MAX_LINE:
            return -602, out, pos
        raw = data[pos:nl]
        pos = nl + 1
        if any(b > 127 for b in raw):
            return -1, out, pos
        line = raw.decode("ascii").rstrip("\r\n")
        if state == 0:
            a = line.find(" ")
            b = line.find(" ", a + 1) if a >= 0 else -1
            if a < 0 or b < 0:
                return -1, out, pos
            out.version = line[:a]
            code = line[a + 1:b]
            out.status = int(code) if code.isdigit() and len(code) == 3 else 0
            out.reason = line[b + 1:]
            state = 1
            continue
        if line == "":
            cl = out.field("Content-Length")
            if cl is not None:
                try:
                    v = int(cl, 10)
                except ValueError:
                    return -1, out, pos
                if v < 0 or v >= 1 << 63:
                    return -603, out, pos
            return 0, out, pos
        if line[0] in " \t":
            if last is None:
                return -1, out, pos
            more = line.strip(" \t")
            if more:
                name, before, value = last
                value = value + " " + more if value else more
                last = (name, before, value)
                joined = value if before is None else before + ", " + value
                out.fields = [(n, joined if n == name else v) for n, v in out.fields]
            continue
        c = line.find(":")
        if c < 0:
            return -1, out, pos
        name, value = line[:c], line[c + 1:].strip(" \t")
        last = (name, dict(out.fields).get(name), value)
        _add_field(out.fields, name, value)


def dechunk(data, trailers=False):
    """Answers (result, payload, bytes used). -103 when cut. Trailer fields
    after the last chunk fail with -1, or are passed over with trailers."""
    pos = 0
    payload = b""
    while True:
        # size line: hex digits, then optional extension up to CR LF
        digits = ""
        st = 0
        while True:
            if pos >= len(data):
                return -103, payload, pos
            c = data[pos]
            pos += 1
            if st == 0:
                if chr(c) in "0123456789abcdefABCDEF":
                    digits += chr(c)
                elif c == 13:
                    break
                elif c in (32, 59):
                    st = 1
            else:
                if c == 13:
                    break
        if pos >= len(data):
            return -103, payload, pos
        if data[pos] != 10:
            return -1, payload, pos
        pos += 1
        if digits == "":
            return -1, payload, pos
        size = int(digits, 16)
        if size > 0x7FFFFFFF:
            return -4, payload, pos
        if size == 0 and trailers:
            while True:
                nl = data.find(b"\r\n", pos)
                if nl < 0:
                    return -103, payload, len(data)
                line = data[pos:nl]
                pos = nl + 2
                if line == b"":
                    return 0, payload, pos
                if b":" not in line[1:]:
                    return -1, payload, pos
        if size > 0:
            if len(data) - pos < size:
                payload += data[pos:]
                return -103, payload, len(data)
            payload += data[pos:pos + size]
            pos += size
        for want in (13, 10):
            if pos >= len(data):
                return -103, payload, pos
            if data[pos] != want:
                return -1, payload, pos
            pos += 1
        if size == 0:
            return 0, payload, pos


def decode(coding, data):
    """Answers (ok, bytes) for a content coding the connection decodes.
    deflate comes zlib-wrapped (as RFC 9110 names it) or raw, as many
    servers send it."""
    for wbits in ((31,) if coding == "gzip" else (15, -15)):
        try:
            d = zlib.decompressobj(wbits)
            out = d.decompress(data) + d.flush()
            if d.eof:
                return True, out
        except zlib.error:
            pass
    return False, b""


def exchange(method, keep_alive, stream, closed_after=True, trailers=False):
    """One exchange over `stream` (all the server sends before it closes when
    closed_after, else the server keeps the connection open after it)."""
    res, out, off = parse_head(stream)
    # interim answers are passed over; the final head is the one reported
    while res == 0 and 100 <= out.status < 200 and out.status != 101:
        res, out, n = parse_head(stream[off:])
        off += n
    if res != 0:
        out.result = res
        out.consumed = off
        return out
    if out.status == 101:
        # Switched to another protocol, which the client never offers.
        out.result = -601
        return out
    cl = out.field("Content-Length")
    length = int(cl) if cl is not None else -1
    rest = stream[off:]
    te = out.field("Transfer-Encoding")
    chunked = te == "chunked"
    bodyless = method == "HEAD" or out.status in (204, 304) or 100 <= out.status < 200
    to_end = length < 0 and out.status != 204
    close = (out.field("Connection") or "").lower() == "close" or out.version == "HTTP/1.0"
    if chunked and not bodyless:
        r, raw, used = dechunk(rest, trailers)
        if r != 0:
            out.result = r
            out.body = raw
            return out
        off += used
    elif bodyless:
        raw = b""
    elif length >= 0:
        raw = rest[:length]
        if len(raw) < length:
            out.result = -103   # cut before the announced length
            out.body = raw
            return out
        off += length
    elif to_end and not bodyless:
        out.bodyless_wait = False
        raw = rest
        off = len(stream)
        close = True
        if not closed_after:
            out.bodyless_wait = True
    else:
        raw = b""
    ce = out.field("Content-Encoding")
    if ce in ("gzip", "deflate") and raw:
        ok, body = decode(ce, raw)
        if not ok:
            out.result = -1
            return out
        out.body = body
    else:
        out.body = raw
    out.consumed = off
    out.reusable = keep_alive and not close
    return out


def resolve_location(scheme, host, port, path, loc):
    """Target of a redirect, as (scheme, host, port, path) or None."""
    if "://" in loc:
        return ("url", loc)
    if loc.startswith("/"):
        return (scheme, host, port, loc)
    if path.endswith("/"):
        base = path
    else:
        base = path[:path.rfind("/") + 1] if "/" in path else "/"
    return (scheme, host, port, base + loc)


REDIRECT_CODES = (301, 302, 303, 307)
