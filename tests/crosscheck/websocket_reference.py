"""Reference model of the WebSocket client: what its opening handshake must
look like, which answers it takes, how it frames what it sends and what its
input stream reports for the frames it receives."""
import base64
import hashlib
import struct

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

WOULD_BLOCK = -102
END = -103
TEXT = -151
CONTROL = -150


def accept_for(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


# ---------------------------------------------------------------- handshake

def expected_fields(host, port, key, extra=()):
    """The header fields of the opening request, as a dict name -> value.
    Their order on the wire is the header dictionary's, so none is checked."""
    fields = {"Host": f"{host}:{port}", "Upgrade": "websocket",
              "Sec-WebSocket-Key": key, "Sec-WebSocket-Version": "13",
              "Connection": "Upgrade"}
    for name, value in extra:
        fields[name] = value  # same exact name replaces
    return fields


def check_request(raw, host, port, target, extra=()):
    """Problems found in the raw request head (an empty list when right) and
    the key it carries."""
    problems = []
    if not raw.endswith(b"\r\n\r\n"):
        return ["head does not end in an empty line"], None
    lines = raw[:-4].split(b"\r\n")
    if lines[0] != b"GET " + target.encode() + b" HTTP/1.1":
        problems.append(f"request line {lines[0]!r}")
    got = {}
    for line in lines[1:]:
        name, sep, value = line.partition(b": ")
        if not sep:
            problems.append(f"field line {line!r}")
            continue
        if name.decode() in got:
            problems.append(f"field {name!r} twice")
        got[name.decode()] = value.decode()
    key = got.get("Sec-WebSocket-Key")
    want = expected_fields(host, port, key, extra)
    if got != want:
        problems.append(f"fields {got} want {want}")
    if key is not None:
        try:
            raw_key = base64.b64decode(key, validate=True)
        except ValueError:
            raw_key = b""
        if len(key) != 24 or len(raw_key) != 16:
            problems.append(f"key form {key!r}")
    return problems, key


def b64decode_lenient(text):
    """base64 as the system decodes it: trailing '=' dropped, any other
    character outside the alphabet refuses, a lone last character ignored,
    spare low bits not checked. None when refused."""
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    text = text.rstrip("=")
    vals = []
    for ch in text:
        i = alphabet.find(ch)
        if i < 0:
            return None
        vals.append(i)
    out = bytearray()
    full = len(vals) // 4 * 4
    for i in range(0, full, 4):
        v = vals[i] << 18 | vals[i + 1] << 12 | vals[i + 2] << 6 | vals[i + 3]
        out += bytes([v >> 16, (v >> 8) & 255, v & 255])
    rest = vals[full:]
    if len(rest) >= 2:
        v = rest[0] << 18 | rest[1] << 12 | (rest[2] << 6 if len(rest) == 3 else 0)
        out.append(v >> 16)
        if len(rest) == 3:
            out.append((v >> 8) & 255)
    return bytes(out)


def parse_response_head(data):
    """(result, status, fields as a list of (name, value)) for the response
    head the client reads byte by byte; result 0 once the head is complete,
    the parser's failure code, or None when the bytes end before the head
    does (the stream's end then decides). A line that starts with SP or
    HTAB after a field line (obs-fold) goes on with that field, read as one
    space. A 101 has no body, so any Content-Length that reads as a length
    (below 2^63) is taken and passed over."""
    state, status, fields, joined = 0, 0, [], {}
    last = None     # (name, joined value before it or None, own value)
    buf = bytearray()
    for b in data:
        if b != 10:
            buf.append(b)
            if len(buf) > 131072:
                return -602, status, fields
            continue
        line = bytes(buf)
        buf.clear()
        if any(c > 127 for c in line):
            return -1, status, fields
        text = line.decode().rstrip("\r\n")
        if state == 0:
            parts = text.split(" ", 2)
            if len(parts) < 3:
                return -1, status, fields
            status = int(parts[1]) if parts[1].isdigit() else 0
            state = 1
        elif text and text[0] in " \t":
            if last is None:
                return -1, status, fields
            more = text.strip(" \t")
            if more:
                name, before, value = last
                value = value + " " + more if value else more
                last = (name, before, value)
                joined[name] = value if before is None else before + ", " + value
        elif text:
            name, sep, value = text.partition(":")
            if not sep:
                return -1, status, fields
            value = value.strip(" \t")
            last = (name, joined.get(name), value)
            if name in joined:
                joined[name] += ", " + value
            else:
                joined[name] = value
        else:
            fields = list(joined.items())
            length = next((v for n, v in fields if n.lower() == "content-length"), None)
            if length is not None:
                try:
                    n = int(length)
                except ValueError:
                    return -1, status, fields
                if n < 0 or n >= 1 << 63:
                    return -603, status, fields
            return 0, status, fields
    return None, status, list(joined.items())


def check_response(status, fields, key):
    """0 when the client takes the answer, else -1."""
    if status != 101:
        return -1

    def field(name):
        return next((v for n, v in fields if n.lower() == name), None)
    conn, upg, acc = field("connection"), field("upgrade"), field("sec-websocket-accept")
    if conn is None or conn.lower() != "upgrade" or upg is None \
            or upg.lower() != "websocket" or acc is None:
        return -1
    want = hashlib.sha1(key.encode() + GUID).digest()
    return 0 if b64decode_lenient(acc) == want else -1


def connect_result(response, key, closed_after):
    """Expected connect result for a response the server writes (then closes
    when closed_after): 0, or a set of acceptable negative codes (any
    negative when None)."""
    rc, status, fields = parse_response_head(response)
    if rc is None:
        return None  # stream ended or stalled before the head: some failure
    if rc < 0:
        return rc
    return check_response(status, fields, key)


# ---------------------------------------------------------------- sending

def parse_client_frames(data):
    """Frames in what the client sent: list of dicts, and the unparsed rest."""
    frames, pos = [], 0
    while True:
        if len(data) - pos < 2:
            break
        b0, b1 = data[pos], data[pos + 1]
        n, hl = b1 & 127, 2
        if n == 126:
            hl = 4
        elif n == 127:
            hl = 10
        if b1 & 128:
            hl += 4
        if len(data) - pos < hl:
            break
        if n == 126:
            (n,) = struct.unpack(">H", data[pos + 2:pos + 4])
        elif n == 127:
            (n,) = struct.unpack(">Q", data[pos + 2:pos + 10])
        if len(data) - pos < hl + n:
            break
        key = data[pos + hl - 4:pos + hl] if b1 & 128 else b"\0\0\0\0"
        raw = data[pos + hl:pos + hl + n]
        payload = bytes(c ^ key[i & 3] for i, c in enumerate(raw))
        frames.append({"fin": b0 >> 7, "rsv": (b0 >> 4) & 7, "opcode": b0 & 15,
                       "masked": b1 >> 7, "len7": b1 & 127, "key": key,
                       "payload": payload, "header_len": hl})
        pos += hl + n
    return frames, data[pos:]


def check_client_frame(frame, payload):
    """Problems of one frame the client sent for a write of payload."""
    problems = []
    n = len(payload)
    want7 = n if n <= 125 else (126 if n <= 65535 else 127)
    if frame["fin"] != 1:
        problems.append("FIN clear")
    if frame["rsv"]:
        problems.append("reserved bits set")
    if frame["opcode"] != 2:
        problems.append(f"opcode {frame['opcode']}")
    if not frame["masked"]:
        problems.append("not masked")
    if frame["len7"] != want7:
        problems.append(f"length form {frame['len7']} for {n}")
    if frame["payload"] != payload:
        problems.append("payload differs after unmasking")
    return problems


# ---------------------------------------------------------------- receiving

def server_frame(payload, opcode=2, fin=True, rsv=0, mask=None, form=None):
    """One frame as a server writes it. form forces the length field:
    7, 16 or 64 (longer forms than needed are legal for the reader)."""
    n = len(payload)
    if form is None:
        form = 7 if n <= 125 else (16 if n <= 65535 else 64)
    b0 = (0x80 if fin else 0) | (rsv & 7) << 4 | (opcode & 15)
    mbit = 0x80 if mask is not None else 0
    if form == 7:
        head = bytes([b0, mbit | n])
    elif form == 16:
        head = bytes([b0, mbit | 126]) + struct.pack(">H", n)
    else:
        head = bytes([b0, mbit | 127]) + struct.pack(">Q", n)
    if mask is not None:
        head += mask
        payload = bytes(c ^ mask[i & 3] for i, c in enumerate(payload))
    return head + payload


class Reader:
    """The input stream's read over bytes that are all already there."""

    def __init__(self, data, ended):
        self.data, self.pos, self.ended = data, 0, ended
        self.state, self.kind, self.pending = 0, 0, False
        self.remaining, self.key = 0, None
        self.hdr = bytearray()

    def _inner(self, n):
        if self.pos < len(self.data):
            got = self.data[self.pos:self.pos + n]
            self.pos += len(got)
            return 0, got
        if n == 0:
            return 0, b""
        return (END if self.ended else WOULD_BLOCK), b""

    def _payload(self, n):
        rc, got = self._inner(min(n, self.remaining))
        if rc < 0:
            return rc, b""
        if self.key:
            off = self.offset
            got = bytes(c ^ self.key[(off + i) & 3] for i, c in enumerate(got))
            self.offset = (off + len(got)) & 3
        self.remaining -= len(got)
        if self.remaining == 0:
            self.state = 0
        return 0, got

    def read(self, n):
        """(result, bytes) of one read of up to n bytes."""
        if self.state == 0:
            need = 2
            while True:
                while len(self.hdr) < need:
                    rc, got = self._inner(need - len(self.hdr))
                    if rc < 0:
                        return rc, b""
                    self.hdr += got
                n7 = self.hdr[1] & 127
                need = 2 + {126: 2, 127: 8}.get(n7, 0) + (4 if self.hdr[1] & 128 else 0)
                if len(self.hdr) >= need:
                    break
            h = bytes(self.hdr)
            self.hdr.clear()
            op, n7, masked = h[0] & 15, h[1] & 127, h[1] & 128
            if n7 == 126:
                (self.remaining,) = struct.unpack(">H", h[2:4])
            elif n7 == 127:
                (self.remaining,) = struct.unpack(">Q", h[2:10])
            else:
                self.remaining = n7
            self.key = h[need - 4:need] if masked else None
            self.offset = 0
            if op == 1:
                self.state, self.kind = 2, 1
            elif op == 2:
                self.state, self.kind = 1, 2
            elif op == 0:
                self.state = {1: 2, 2: 1}.get(self.kind, 3)
            else:
                self.state, self.pending, self.kind = 3, True, op
        if self.state == 1:
            rc, got = self._payload(n)
            if rc < 0:
                return rc, b""
            return (0 if got else WOULD_BLOCK), got
        if self.pending:
            self.pending = False
            return CONTROL, b""
        code = TEXT if self.state == 2 else CONTROL
        rc, got = self._payload(n)
        if rc < 0:
            return rc, b""
        return code, got


def read_all(data, ended, n, limit=100000):
    """Every read result until the stream ends or would block with nothing
    consumed (then the list ends with that -102)."""
    r = Reader(data, ended)
    out = []
    for _ in range(limit):
        before = (r.pos, r.state, r.pending)
        rc, got = r.read(n)
        out.append((rc, got))
        if rc == END or (rc == WOULD_BLOCK and (r.pos, r.state, r.pending) == before):
            break
        if rc < 0 and rc not in (WOULD_BLOCK, TEXT, CONTROL):
            break
    return out
