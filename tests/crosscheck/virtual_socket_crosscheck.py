"""Cross-check of our virtual-socket dispatcher against a peer written here
from the frame format alone.

virtual_socket_tool (built beside codec_tool) connects to the peer over TCP
on 127.0.0.1, listens on virtual port 7, opens a connection to the peer's
virtual port 9 and sends a known pattern on it, then echoes every byte on
every connection. The peer opens connections of its own, sends frames of
every size, a connect to a port nobody listens on, an unknown frame type,
data for a handle nobody has, a connect request without its port,
disconnects, and at last an error frame, which fails the whole dispatcher."""
import os
import select
import socket
import struct
import subprocess
import time

import common
from common import check

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "virtual_socket_tool")

CONNECT, ACCEPTED, REJECTED, DATA, DISCONNECT, ERROR = range(6)
MAX_SENT_BODY = 65531
TOOL_PORT = 7
PEER_PORT = 9


def frame(t, handle, body=b""):
    return struct.pack("<BHH", t, handle, len(body)) + body


def pattern(n):
    """The bytes the tool sends first on its own connection."""
    return bytes((i * 131 + 7) % 251 for i in range(n))


class Carrier:
    """Frames over one TCP connection, read and written without blocking."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setblocking(False)
        self.inbox = bytearray()
        self.outbox = bytearray()
        self.frames = []  # (type, handle, body)
        self.closed = False

    def send(self, data):
        self.outbox += data

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            w = [self.sock] if self.outbox and not self.closed else []
            r, w, _ = select.select([] if self.closed else [self.sock], w, [],
                                    max(0.0, min(left, 0.02)))
            if w:
                try:
                    n = self.sock.send(self.outbox)
                    del self.outbox[:n]
                except (BlockingIOError, ConnectionError):
                    pass
            if r:
                try:
                    got = self.sock.recv(1 << 20)
                except (BlockingIOError, ConnectionError):
                    got = None
                if got == b"":
                    self.closed = True
                elif got:
                    self.inbox += got
                    self.split()
            if left <= 0:
                return

    def split(self):
        """The peer's reading: types 0-5 carry the body their length gives."""
        while len(self.inbox) >= 5:
            t, handle, n = struct.unpack("<BHH", self.inbox[:5])
            if t > ERROR:
                check(False, f"our side sent an unknown frame type {t}")
                n = 0
            if len(self.inbox) < 5 + n:
                return
            self.frames.append((t, handle, bytes(self.inbox[5:5 + n])))
            del self.inbox[:5 + n]

    def wait(self, done, seconds):
        deadline = time.monotonic() + seconds
        while not done():
            if time.monotonic() > deadline or self.closed:
                return done()
            self.pump(0.02)
        return True

    def take(self, t, handle):
        for i, f in enumerate(self.frames):
            if f[0] == t and f[1] == handle:
                return self.frames.pop(i)
        return None

    def stream(self, handle):
        """Data received on a handle so far, all frames taken."""
        out = bytearray()
        keep = []
        for f in self.frames:
            if f[0] == DATA and f[1] == handle:
                check(1 <= len(f[2]) <= MAX_SENT_BODY, f"data frame body of {len(f[2])} bytes")
                out += f[2]
            else:
                keep.append(f)
        self.frames = keep
        return bytes(out)


def read_stream(carrier, handle, n, seconds, got):
    deadline = time.monotonic() + seconds
    while len(got) < n and time.monotonic() < deadline and not carrier.closed:
        carrier.pump(0.02)
        got += carrier.stream(handle)
    return got


def main():
    if not os.path.exists(TOOL):
        check(False, f"no tool at {TOOL}")
        common.finish()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    tool = subprocess.Popen([TOOL, str(server.getsockname()[1])], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    server.settimeout(10)
    try:
        conn, _ = server.accept()
    except socket.timeout:
        check(False, "the tool did not connect")
        tool.kill()
        tool.communicate()
        common.finish()
    c = Carrier(conn)

    # The tool's connection to our port 9: its first handle is 1.
    ok = c.wait(lambda: any(f[0] == CONNECT for f in c.frames), 5)
    check(ok, "connect request from our side")
    request = c.take(CONNECT, 1)
    check(request == (CONNECT, 1, struct.pack("<H", PEER_PORT)),
          f"connect request for port {PEER_PORT} on handle 1: {request}")
    c.send(frame(ACCEPTED, 1))

    # The pattern on it, then the echo of what we send there.
    sent_back = bytes(range(256)) * 40
    c.send(frame(DATA, 1, sent_back))
    first = pattern(100000)
    got = read_stream(c, 1, len(first) + len(sent_back), 10, bytearray())
    check(bytes(got) == first + sent_back, f"pattern and echo on handle 1 ({len(got)} bytes)")

    # Our connection to the tool's port 7, on a handle whose two bytes differ.
    h = 0x1234
    c.send(frame(CONNECT, h, struct.pack("<H", TOOL_PORT)))
    ok = c.wait(lambda: any(f[:2] == (ACCEPTED, h) for f in c.frames), 5)
    accepted = c.take(ACCEPTED, h)
    check(accepted == (ACCEPTED, h, b""), f"accept of handle {h:#x}: {accepted}")
    expect = bytearray()
    for size in (1, 0, 65535, 17, 65531, 3000, 1):
        body = bytes((i * 7 + size) & 0xFF for i in range(size))
        c.send(frame(DATA, h, body))
        expect += body
    # An unknown type carries no body: its length's bytes are the next header.
    c.send(struct.pack("<BHH", 7, 0, 10) + frame(DATA, h, b"HELLO"))
    expect += b"HELLO"
    # A connect to a port nobody listens on is refused.
    c.send(frame(CONNECT, 0x2222, struct.pack("<H", 99)))
    # Data for a handle nobody has draws an error frame.
    c.send(frame(DATA, 0x3333, b"lost"))
    tail = b"after the error frame"
    c.send(frame(DATA, h, tail))
    expect += tail
    got = read_stream(c, h, len(expect), 10, bytearray())
    check(bytes(got) == bytes(expect), f"echo on handle {h:#x} ({len(got)} of {len(expect)})")
    check(c.take(REJECTED, 0x2222) == (REJECTED, 0x2222, b""), "connect to port 99 refused")
    check(c.take(ERROR, 0x3333) == (ERROR, 0x3333, b""), "error frame for handle 0x3333")

    # Our disconnect closes the tool's socket; it answers nothing.
    c.send(frame(DISCONNECT, h))
    c.pump(0.3)
    check(c.take(DISCONNECT, h) is None, "no disconnect answers ours")

    # A connect request without its port is refused alone.
    c.send(frame(CONNECT, 0x4444, b"\x07"))
    ok = c.wait(lambda: any(f[:2] == (REJECTED, 0x4444) for f in c.frames), 5)
    check(ok and c.take(REJECTED, 0x4444) == (REJECTED, 0x4444, b""),
          "connect request without its port refused")
    got = bytearray()
    c.send(frame(DATA, 1, b"still there"))
    read_stream(c, 1, 11, 5, got)
    check(bytes(got) == b"still there", "the other connection goes on")

    # An error frame fails the dispatcher: the tool's sockets fail and it ends.
    c.send(frame(ERROR, 0))
    c.wait(lambda: c.closed, 10)
    check(c.frames == [], f"nothing else from our side: {c.frames[:4]}")
    try:
        out, err = tool.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        tool.kill()
        out, err = tool.communicate()
    lines = out.decode().split("\n")
    check("first-send 65531" in lines, f"the first write of 100000 bytes took 65531: {lines}")
    check("end -1" in lines, f"the dispatcher failed with -1: {lines}")
    check(tool.returncode == 0, f"tool exit {tool.returncode}: {err.decode()[-2000:]}")
    conn.close()
    server.close()
    common.finish()


if __name__ == "__main__":
    main()
