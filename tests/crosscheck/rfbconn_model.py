"""The life cycle of a VNC connection as its caller sees it, and a small
scripted VNC server to drive it, written from the connection's documented
behaviour alone (not from our code).

A scenario gives the option word and, per connection attempt, what the
server does: "ok" (full set-up and a complete first picture, then stays),
"okdrop" (the same, then closes once the client asks for more;
"okdrop-pointer" once it sent a pointer event), "partial"
(set-up and half a picture, then stays), "cut:N" (closes after sending N
bytes of the ok script), "silent" (accepts and never sends), "ask" (offers
VNC authentication the client holds no password for), "authfail" (refuses
the log-in with a reason), "refuse" (nothing listens). expected() gives the
events the caller must see, in order:

  auth:C  progress:P  fetched  asked  reconnecting  reconnected  finished:C

(progress after each rectangle while the first picture is not complete,
the last one included).
"""
import struct

VERSION = b"RFB 003.008\n"
# Big enough that half a picture is not taken for a whole one (the reader
# forgives two missing lines and columns).
WIDTH, HEIGHT = 16, 8
NAME = b"life"
OPT_RECONNECT = 0x8
OPT_CLIPBOARD = 0x1
# Codes that end a session without a new attempt; -2070 (a question would
# be needed while reconnecting) is reported as a plain connection error.
NO_RECONNECT = (-2072, -14058, -10002, -2070)
CONNECTION_ERROR = -1502
EOF_CODE = -103
REFUSED = -104
FIRST_DELAY, MAX_DELAY, AFTER_RECONNECT_DELAY = 2.0, 16.0, 1.0
MAX_COUNTER = 19


class Cut(Exception):
    """The server's byte budget ran out: it closes here."""


class Mismatch(Exception):
    """The client wrote something the model does not expect."""


def server_init(depth=32):
    """ServerInit for a little-endian true-colour server."""
    bpp = 32 if depth > 16 else 16
    if bpp == 32:
        fmt = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
    else:
        fmt = struct.pack(">BBBBHHHBBB3x", 16, 16, 0, 1, 31, 63, 31, 11, 5, 0)
    return struct.pack(">HH", WIDTH, HEIGHT) + fmt + struct.pack(">I", len(NAME)) + NAME


def ok_script():
    """The server's bytes of a plain log-in with security None, in sending
    order, with the client's answer expected after each (None: read the
    client's set-up messages)."""
    return [(VERSION, "version"), (b"\x01\x01", "type"), (b"\0\0\0\0", "clientinit"),
            (server_init(), None)]


def handshake_length():
    return sum(len(d) for d, _ in ok_script())


def update(bpp, full=True):
    """One raw FramebufferUpdate covering the whole framebuffer (or its
    upper half)."""
    h = HEIGHT if full else HEIGHT // 2
    return (struct.pack(">BxH", 0, 1) + struct.pack(">HHHHi", 0, 0, WIDTH, h, 0)
            + bytes(WIDTH * h * bpp // 8))


def expected(options, attempts):
    """(events, waits): the caller's events for the server behaviours
    ATTEMPTS (one per connection attempt) and the reconnect waits between
    the attempts. A behaviour that leaves the session waiting or running
    ends the list: the caller cancels there."""
    events, waits = [], []
    connected_once = reconnecting = False
    counter, delay = 0, FIRST_DELAY
    for kind in attempts:
        if kind == "refuse":
            code = REFUSED
        elif kind.startswith("cut:"):
            # Once ServerInit is in, the set-up is complete.
            if int(kind[4:]) >= handshake_length() and not reconnecting:
                events.append("auth:0")
            code = EOF_CODE
        elif kind == "silent":
            return events, waits
        elif kind == "partial":
            if not reconnecting:
                events += ["auth:0", "progress:50"]
            return events, waits
        elif kind == "ask":
            if not reconnecting:
                events.append("asked")
                return events, waits
            code = -2070
        elif kind == "authfail":
            # Reported on the authentication list only; never retried.
            events.append("auth:-2050")
            return events, waits
        else:  # "ok", "okdrop", "okdrop-pointer"
            if reconnecting:
                events.append("reconnected")
                counter, delay, reconnecting = 0, AFTER_RECONNECT_DELAY, False
            else:
                # One rectangle covers the picture: its progress, then the end.
                events += ["auth:0", "progress:100", "fetched"]
            connected_once = True
            if kind == "ok":
                return events, waits
            code = EOF_CODE
        if code in NO_RECONNECT or not (options & OPT_RECONNECT and connected_once
                                        and counter <= MAX_COUNTER):
            events.append("finished:%d" % (CONNECTION_ERROR if code == -2070 else code))
            return events, waits
        if reconnecting:
            counter += 1
        else:
            reconnecting = True
            events.append("reconnecting")
        waits.append(delay)
        delay = min(delay * 2, MAX_DELAY)
    return events, waits


def reconnect_waits(failures):
    """The waits before each new attempt for FAILURES failed attempts in a
    row after a session that had its first picture: None ends the series."""
    waits, delay, counter, reconnecting = [], FIRST_DELAY, 0, False
    for _ in range(failures):
        if counter > MAX_COUNTER:
            waits.append(None)
            break
        if reconnecting:
            counter += 1
        reconnecting = True
        waits.append(delay)
        delay = min(delay * 2, MAX_DELAY)
    return waits


# ---------------------------------------------------------------- server

CLIENT_SIZES = {0: 20, 3: 10, 4: 8, 5: 6}


class Session:
    """The server end of one accepted connection."""

    def __init__(self, sock, budget=None):
        self.sock = sock
        self.budget = budget
        self.sent = 0
        self.bpp = 32
        self.messages = []  # (type, bytes) the client sent after ServerInit

    def send(self, data):
        if self.budget is not None and self.sent + len(data) > self.budget:
            part = data[:self.budget - self.sent]
            if part:
                self.sock.sendall(part)
            self.sent = self.budget
            raise Cut()
        self.sock.sendall(data)
        self.sent += len(data)

    def recv(self, n, what):
        data = b""
        while len(data) < n:
            try:
                chunk = self.sock.recv(n - len(data))
            except OSError as e:
                raise Mismatch("%s: %s" % (what, e))
            if not chunk:
                raise Mismatch("%s: client closed after %d of %d bytes" % (what, len(data), n))
            data += chunk
        return data

    def expect(self, data, what):
        got = self.recv(len(data), what)
        if got != data:
            raise Mismatch("%s: expected %s, got %s" % (what, data.hex(), got.hex()))

    def message(self):
        """One client message after ServerInit: (type, bytes)."""
        t = self.recv(1, "message type")[0]
        if t == 2:
            head = self.recv(3, "SetEncodings")
            n = struct.unpack(">H", head[1:])[0]
            body = bytes([t]) + head + self.recv(4 * n, "encodings")
        elif t == 6:
            head = self.recv(7, "ClientCutText")
            n = struct.unpack(">I", head[3:])[0]
            body = bytes([t]) + head + self.recv(n, "cut text")
        elif t in CLIENT_SIZES:
            body = bytes([t]) + self.recv(CLIENT_SIZES[t] - 1, "message %d" % t)
        else:
            raise Mismatch("unknown client message %d" % t)
        if t == 0:
            self.bpp = body[4]
        self.messages.append((t, body))
        return t, body

    def until_request(self):
        """Reads client messages up to and including a FramebufferUpdateRequest;
        the request's incremental flag."""
        while True:
            t, body = self.message()
            if t == 3:
                return body[1]

    def log_in(self, offer=b"\x01\x01", result=b"\0\0\0\0", reason=None):
        self.send(VERSION)
        self.expect(VERSION, "ProtocolVersion")
        self.send(offer)
        chosen = self.recv(1, "security type")
        if offer == b"\x01\x02" and chosen == b"\x02":
            self.send(bytes(16))
            self.recv(16, "VNC response")
        elif chosen != b"\x01":
            raise Mismatch("security type %s" % chosen.hex())
        self.send(result + (struct.pack(">I", len(reason)) + reason if reason else b""))
        if result != b"\0\0\0\0":
            return False
        self.expect(b"\x01", "ClientInit")
        self.send(server_init())
        return True
