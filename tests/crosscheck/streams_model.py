"""A plain model of the byte streams: memory and file streams, the
read-through buffer, the doubler pair, the write-behind buffer and socket
streams. Every operation answers a tuple the cross-check compares with the
tool's line for the same operation; an operation with two defensible
readings answers a list of tuples and the model takes the branch the tool
took (adopt)."""

OK, FAIL, TIMEOUT, CANCELLED, INVALID = 0, -1, -2, -3, -5
EMPTY, EOF, NOT_READY, WOULD_BLOCK = -102, -103, -120, -101
UNTOUCHED = "u"


def ring_capacity(n):
    c = 8
    while c < n:
        c *= 2
    return c


class DataIn:
    """Memory input stream over bytes (None: never given a source)."""

    def __init__(self, data):
        self.set(data)

    def set(self, data):
        self.data, self.pos, self.end = data, 0, False

    def read(self, n):
        """(rc, count or UNTOUCHED, bytes). A read of 0 bytes may also
        complete at once with 0 while at the end (answered as a list)."""
        if self.data is None:
            return (FAIL, UNTOUCHED, b"")
        if self.end:
            return (EOF, UNTOUCHED, b"")
        if self.pos < len(self.data):
            got = self.data[self.pos:self.pos + n]
            self.pos += len(got)
            return (OK, len(got), got)
        self.end = True
        return (EOF, 0, b"")

    def read_zero_alternatives(self):
        """The two readings of a 0-byte read at the end position."""
        return [(EOF, 0, b""), (OK, 0, b"")]

    def seek(self, off):
        if self.data is None:
            return None  # left open; the tool's answer is only checked to be a code
        if off < 0 or off > len(self.data):
            return INVALID
        self.pos = off
        return OK

    def seek_to_end(self):
        self.pos = len(self.data or b"")
        return self.pos

    def wait(self):
        return OK

    def poll(self, events):
        if not events & 1:
            return 4
        w = self.wait()
        return {OK: 1, EOF: 8, EMPTY: 0}.get(w, 4)

    def read_fully(self, n, timeout_hit_rc=TIMEOUT):
        """(rc, count) of the blocking full read."""
        if n == 0:
            return (OK, 0)
        total, out, rc = 0, b"", OK
        while total < n:
            r, c, b = self.read(n - total)
            c = 0 if c == UNTOUCHED else c
            if r >= 0:
                total += c
                out += b
                continue
            if r == EOF:
                total += c
                out += b
            rc = r
            break
        return (rc, total, out)

    def read_to_end(self):
        """Bytes, or None for a failure."""
        out = b""
        while True:
            if self.wait() == EOF:
                return out
            r, c, b = self.read(2048)
            if r == EOF:
                return out
            if r < 0:
                return None
            out += b


class FileIn:
    """File input stream: reads are the descriptor's, no end flag."""

    def __init__(self, data):
        self.data, self.pos, self.closed = data, 0, False

    def read(self, n):
        if self.closed:
            return (FAIL, None, b"")  # count left open
        got = self.data[self.pos:self.pos + n]
        self.pos += len(got)
        if not got:
            return (EOF, 0, b"")
        return (OK, len(got), got)

    def seek(self, off):
        if self.closed or off < 0:
            return FAIL
        self.pos = off
        return OK

    def position(self):
        return -1 if self.closed else self.pos

    def seek_to_end(self):
        if self.closed:
            return -1
        self.pos = len(self.data)
        return self.pos

    def cancel(self):
        if self.closed:
            return FAIL
        self.closed = True
        return OK


class FileOut:
    def __init__(self):
        self.data, self.pos = bytearray(), 0

    def write(self, b):
        end = self.pos + len(b)
        if len(self.data) < self.pos:
            self.data.extend(b"\0" * (self.pos - len(self.data)))
        self.data[self.pos:end] = b
        self.pos = end
        return OK

    def seek(self, off):
        if off < 0:
            return FAIL
        self.pos = off
        return OK

    def seek_to_end(self):
        self.pos = len(self.data)
        return self.pos


class Ring:
    """The byte ring: positions run on, they are not reset when empty."""

    def __init__(self, cap):
        self.cap, self.r, self.used, self.buf = cap, 0, 0, bytearray(cap)

    @property
    def w(self):
        return (self.r + self.used) % self.cap

    def free(self):
        return self.cap - self.used

    def contiguous_write(self):
        return min(self.cap + self.w - self.used, self.cap) - self.w

    def put(self, b):
        for x in b:
            self.buf[self.w] = x
            self.used += 1

    def take(self, n):
        out = bytearray()
        for _ in range(n):
            out.append(self.buf[self.r])
            self.r = (self.r + 1) % self.cap
            self.used -= 1
        return bytes(out)


class SourceBuffer:
    """Read-through buffer with a minimum fill of 1 over a source."""

    def __init__(self, source, cap):
        self.src, self.ring, self.minfill = source, Ring(ring_capacity(cap)), 1

    def fill(self):
        while self.ring.free() > 0 and self.ring.used < self.minfill:
            r, c, b = self.src.read(self.ring.contiguous_write())
            if r == EMPTY:
                return OK
            if r < 0:
                return r
            self.ring.put(b)
        return OK

    def read(self, n):
        f = self.fill()
        if f < 0 and self.ring.used < self.minfill:
            return (f, None, b"")
        if self.ring.used >= self.minfill:
            b = self.ring.take(min(n, self.ring.used))
            return (OK, len(b), b)
        return (EMPTY, None, b"")


class Doubler:
    """A source reader keeping a copy of what it took, and its replay."""

    def __init__(self, source):
        self.src, self.copy = source, b""

    def read(self, n):
        r, c, b = self.src.read(n)
        if r >= 0:
            self.copy += b
        return (r, c, b)

    def replay_wait(self):
        return EMPTY if not self.copy else OK

    def replay_read(self, n):
        b, self.copy = self.copy[:n], self.copy[n:]
        return (OK, len(b), b)


class SocketIn:
    """Our end of a connected socket: what the peer sent and whether it
    closed."""

    def __init__(self):
        self.queue, self.peer_closed, self.cancelled = b"", False, False

    def read(self, n):
        if self.cancelled:
            return [(FAIL, None, b"")]
        if n == 0:
            # a 0-byte receive cannot tell "nothing yet" from data waiting
            return [(OK, 0, b""), (EMPTY, UNTOUCHED, b""), (EMPTY, 0, b"")]
        if self.queue:
            b, self.queue = self.queue[:n], self.queue[n:]
            return [(OK, len(b), b)]
        if self.peer_closed:
            return [(EOF, 0, b""), (EOF, UNTOUCHED, b"")]
        return [(EMPTY, 0, b""), (EMPTY, UNTOUCHED, b"")]

    def wait(self):
        if self.cancelled:
            return [FAIL]
        if self.queue:
            return [OK]
        if self.peer_closed:
            return [EOF, OK]  # a hung-up socket also polls readable
        return [EMPTY]

    def read_fully(self, n):
        """(rc, count, bytes) with a short time-out."""
        if self.cancelled:
            return (FAIL, 0, b"")
        if n == 0:
            return (OK, 0, b"")
        b, self.queue = self.queue[:n], self.queue[n:]
        if len(b) == n:
            return (OK, n, b)
        return ((EOF if self.peer_closed else TIMEOUT), len(b), b)
