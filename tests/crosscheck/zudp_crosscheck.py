"""Cross-check of our ZUDP socket against a peer written here from the wire
format alone: packet codec, both handshake roles, a reliable receiver that
acknowledges every packet and a sender that retransmits.

The peer talks to zudp_peer_tool (built beside codec_tool) over UDP on
127.0.0.1 only: with our socket listening, with it connecting, and listening
again with payloads encrypted. The tool echoes every stream byte and every
message back on its channel. The peer drops, duplicates and reorders
datagrams in both directions, throws malformed datagrams at our socket, and
checks that both sides see every byte intact and in order and that every
datagram of ours is well formed. Three short runs end a connect without an
answer, with a reject, and a connection whose peer goes silent."""
import collections
import os
import random
import select
import socket
import struct
import subprocess
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import common
from common import check

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "zudp_peer_tool")

MAGIC = b"ZUDP102\0"
HANDSHAKE_LENGTH = {0: 16, 1: 16, 2: 12, 5: 12}
HEADER_LENGTH = {3: 6, 4: 17, 6: 7, 7: 7, 8: 7, 9: 7}
PAYLOAD_CAPACITY = 1500
DATAGRAM_LIMIT = 1372
DATA_SEGMENT = DATAGRAM_LIMIT - 6
FRAGMENT_SIZE = DATAGRAM_LIMIT - 7
WINDOW = 1048576
MESSAGE_TYPES = (6, 7, 8, 9)
# Encrypted payloads: a data packet carries at most 1357 plain bytes, a
# message fragment 1360 (which makes a datagram above the limit).
SEALED_DATA_SEGMENT = (DATAGRAM_LIMIT - 6) // 16 * 16 - 3
SEALED_FRAGMENT_SIZE = (DATAGRAM_LIMIT - 10) // 16 * 16
# The fixed initialisation vector is a value both peers must share; this is
# our side's.
IV = bytes.fromhex("5a5544503130320049568c3e71a40db2")
KEY = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
CLOSE_CHANNEL = 65535


# ---------------------------------------------------------------- serial order

def distance(a, b):
    d = a - b
    return d if abs(d) < 0x7FFF else -d


def is_after(a, b):
    return distance(a, b) > 0


def inc(a, n=1):
    return (a + n) & 0xFFFF


# ---------------------------------------------------------------- packet codec

def parse(d):
    """(0, packet dict) or (error code, None): -1 bad packet, -12 too long."""
    if len(d) < 3:
        return -1, None
    t = d[0]
    p = {"type": t}
    if t in HANDSHAKE_LENGTH:
        if len(d) < 9 or d[1:5] != b"ZUDP" or len(d) != HANDSHAKE_LENGTH[t]:
            return -1, None
        p["magic"] = d[1:9]
        p["attempt"], p["reserved"] = struct.unpack(">HB", d[9:12])
        if t in (0, 1):
            (p["window"],) = struct.unpack(">I", d[12:16])
        return 0, p
    if t in HEADER_LENGTH:
        h = HEADER_LENGTH[t]
        if len(d) < h or len(d) - h > PAYLOAD_CAPACITY:
            return -12, None
        if t == 3:
            p["seq"], p["tid"], p["channel"] = struct.unpack(">HHB", d[1:6])
            p["payload"] = d[6:]
        elif t == 4:
            p["cum"], p["echo"], p["receipt"], p["sent"], p["window"] = struct.unpack(
                ">HHIII", d[1:17])
            p["blocks_raw"] = d[17:]
        else:
            p["seq"], p["tid"], p["channel"] = struct.unpack(">HHH", d[1:7])
            p["payload"] = d[7:]
        return 0, p
    if t == 10:
        if len(d) != 5:
            return -1, None
        p["seq"], p["tid"] = struct.unpack(">HH", d[1:5])
        return 0, p
    return -1, None


def blocks_of(raw):
    return [struct.unpack(">HH", raw[i:i + 4]) for i in range(0, len(raw) - len(raw) % 4, 4)]


def serialize(p):
    t = p["type"]
    if t in HANDSHAKE_LENGTH:
        out = bytes([t]) + MAGIC + struct.pack(">HB", p.get("attempt", 0), 0)
        if t in (0, 1):
            out += struct.pack(">I", p["window"])
        return out
    if t == 3:
        return struct.pack(">BHHB", 3, p["seq"], p["tid"], p["channel"]) + p["payload"]
    if t == 4:
        return struct.pack(">BHHIII", 4, p["cum"], p["echo"], p["receipt"], p["sent"],
                           p["window"]) + b"".join(struct.pack(">HH", *b) for b in p["blocks"])
    if t in MESSAGE_TYPES:
        return struct.pack(">BHHH", t, p["seq"], p["tid"], p["channel"]) + p["payload"]
    if t == 10:
        return struct.pack(">BHH", 10, p["seq"], p["tid"])
    raise ValueError(t)


def encryptable(p):
    return p["type"] in MESSAGE_TYPES or (p["type"] == 3 and len(p["payload"]) > 0)


def seal(key, payload, rng):
    """[length][random byte][payload], padded to whole blocks, AES-CBC."""
    block = struct.pack(">H", len(payload)) + bytes([rng.randrange(256)]) + payload
    block += rng.randbytes(-len(block) % 16)
    e = Cipher(algorithms.AES(key), modes.CBC(IV)).encryptor()
    return e.update(block) + e.finalize()


def unseal(key, sealed):
    """The plain payload, or None when the sealed one is malformed."""
    if len(sealed) % 16 or not sealed:
        return None
    d = Cipher(algorithms.AES(key), modes.CBC(IV)).decryptor()
    block = d.update(sealed) + d.finalize()
    (n,) = struct.unpack(">H", block[:2])
    return block[3:3 + n] if n <= len(sealed) - 3 else None


def fragment(data, size=FRAGMENT_SIZE):
    """Fragment types and payloads of one message."""
    pieces = [data[i:i + size] for i in range(0, len(data), size)] or [b""]
    if len(pieces) == 1:
        return [(9, pieces[0])]
    return [(6, pieces[0])] + [(7, x) for x in pieces[1:-1]] + [(8, pieces[-1])]


def codec_self_check():
    """The parse rules on the examples the format's description gives."""
    check(parse(bytes([0]) + MAGIC + bytes(3))[0] == -1, "12-byte connect request refused")
    check(parse(bytes([2]) + MAGIC + bytes(7))[0] == -1, "16-byte reject refused")
    check(parse(bytes([1]) + b"ZUDP999\0" + bytes(7))[0] == 0, "other version parses")
    ok, p = parse(struct.pack(">BHHB", 3, 0, 9, 0))
    check(ok == 0 and p["payload"] == b"", "6-byte data packet is a keep-alive")
    check(parse(bytes([4]) + bytes(16))[0] == 0, "17-byte ack parses")
    check(parse(bytes([4]) + bytes(9))[0] == -12, "10-byte ack refused with -12")
    check(parse(bytes([10, 0, 7, 0, 1, 0]))[0] == -1, "6-byte shift refused")
    check(parse(bytes([10, 0, 7, 0, 1]))[1]["seq"] == 7, "5-byte shift parses")
    check([t for t, _ in fragment(bytes(1365))] == [9], "1365-byte message is whole")
    check([t for t, _ in fragment(bytes(1366))] == [6, 8], "1366-byte message is two fragments")
    for n, sealed in ((1, 16), (13, 16), (14, 32), (SEALED_FRAGMENT_SIZE, 1376)):
        s = seal(KEY, bytes(n), random.Random(n))
        check(len(s) == sealed and unseal(KEY, s) == bytes(n), f"{n} bytes seal to {sealed}")
    check(SEALED_DATA_SEGMENT == 1357 and SEALED_FRAGMENT_SIZE == 1360, "sealed segment sizes")
    check(is_after(0, 65535) and not is_after(65535, 0), "0 is after 65535")


# ---------------------------------------------------------------- the peer

class Faults:
    """Drops, duplicates and reorders datagrams with a fixed seed."""

    def __init__(self, rng, drop=0.0, dup=0.0, reorder=0.0):
        self.rng, self.drop, self.dup, self.reorder = rng, drop, dup, reorder
        self.held = None

    def apply(self, datagram, deliver):
        if self.rng.random() < self.drop:
            return
        if self.held is None and self.rng.random() < self.reorder:
            self.held = datagram
            return
        deliver(datagram)
        if self.rng.random() < self.dup:
            deliver(datagram)
        if self.held is not None:
            held, self.held = self.held, None
            deliver(held)

    def flush(self, deliver):
        if self.held is not None:
            held, self.held = self.held, None
            deliver(held)


class Peer:
    def __init__(self, sock, remote, fault_seed):
        self.sock, self.remote = sock, remote
        # faults draw from their own generator: how many they draw depends
        # on timing, the data must not
        self.fault_rng = random.Random(fault_seed)
        self.origin = time.monotonic()
        self.out_faults = Faults(self.fault_rng)
        self.in_faults = Faults(self.fault_rng)
        self.connected = False
        self.key = None  # payloads sealed both ways when set
        self.peer_window = WINDOW
        # sender
        self.next_seq = 1
        self.next_tid = 1
        self.queue = collections.OrderedDict()  # seq -> record, in sequence order
        self.wire_tids = set()  # transmission ids of ours that reached the wire
        self.wire_seqs = set()
        self.skipped = set()  # sequence numbers we told the peer to skip
        self.last_echo = None
        self.shifted = None
        self.shift_time = 0
        self.peer_cum = None
        # receiver
        self.expected = 1
        self.recv = {}  # seq -> packet
        self.streams = collections.defaultdict(bytearray)
        self.messages = []
        # observations of the other side
        self.seen = collections.Counter()  # packet types received
        self.their_tids = set()
        self.their_segments = {}  # seq -> (type, channel, payload)
        self.acks = []
        self.last_ack_cum = None
        self.connect_requests = []
        self.accepts = []
        self.disconnects = 0
        self.rejects = 0
        self.keep_alives = 0
        # our advertised window at 0, and what our side then keeps in flight
        self.zero_window = False
        self.acked_cum = 0
        self.their_unacked = {}  # seq -> payload length, beyond acked_cum
        self.max_in_flight = 0
        self.last_their_tid = None
        self.held_ack = None
        self.held_since = None
        self.pending_ack = None  # (echo, receipt time) of an ack that waits
        self.last_ack_time = None
        self.last_ack_sent_cum = 0
        self.tool_started = None
        self.max_ack_time = 0
        # message fragments of our side: seen on the wire, passed by the
        # incoming faults; the highest shift point it sent
        self.fragments_seen = collections.Counter()
        self.fragments_handled = set()
        self.their_shift = None
        self.offered_window = 0

    def now_ms(self):
        return int((time.monotonic() - self.origin) * 1000) & 0xFFFFFFFF

    # --- wire

    def raw_send(self, datagram, to=None):
        self.sock.sendto(datagram, to or self.remote)

    def deliver_out(self, d):
        """Puts one of our datagrams on the wire and notes what it carried."""
        t = d[0]
        if t in (3, 6, 7, 8, 9, 10):
            self.wire_tids.add(struct.unpack(">H", d[3:5])[0])
            if t != 10 and not (t == 3 and len(d) == 6):
                self.wire_seqs.add(struct.unpack(">H", d[1:3])[0])
        self.raw_send(d)

    def send(self, datagram, faulty=True):
        if faulty:
            self.out_faults.apply(datagram, self.deliver_out)
        else:
            self.deliver_out(datagram)

    def take_tid(self):
        tid = self.next_tid
        self.next_tid = inc(self.next_tid)
        return tid

    # --- sending

    def queue_stream(self, channel, data, rng):
        pos = 0
        while pos < len(data):
            n = min(len(data) - pos, rng.choice((1, 2, 17, 600, DATA_SEGMENT, DATA_SEGMENT)))
            self._enqueue(3, channel, data[pos:pos + n])
            pos += n

    def queue_message(self, channel, data):
        for t, piece in fragment(data):
            self._enqueue(t, channel, piece)

    def _enqueue(self, t, channel, payload):
        self.queue[self.next_seq] = {"type": t, "seq": self.next_seq, "channel": channel,
                                     "payload": payload, "acked": False, "sent": None,
                                     "tid": None, "lost": False}
        self.next_seq = inc(self.next_seq)

    def encode(self, p):
        if self.key and encryptable(p):
            p = dict(p, payload=seal(self.key, p["payload"], self.fault_rng))
        return serialize(p)

    def decode(self, d):
        """parse, then the payload unsealed: (0, packet), or an error code."""
        rc, p = parse(d)
        if rc == 0 and self.key and encryptable(p):
            plain = unseal(self.key, p["payload"])
            if plain is None or len(p["payload"]) != (len(plain) + 3 + 15) // 16 * 16:
                return -1, None
            p["payload"] = plain
        return rc, p

    def transmit(self, r, faulty=True):
        r["tid"] = self.take_tid()
        r["sent"] = time.monotonic()
        self.send(self.encode(r), faulty)

    def pump(self, faulty=True):
        now = time.monotonic()
        flight = [r for r in self.queue.values() if r["sent"] is not None and not r["acked"]
                  and not r["lost"]]
        budget = 32 - len(flight)
        window = self.peer_window - sum(len(r["payload"]) for r in flight)
        for r in self.queue.values():
            if r["acked"] or r["lost"]:
                continue
            if r["sent"] is None:
                if budget <= 0 or window < len(r["payload"]):
                    break
                self.transmit(r, faulty)
                budget -= 1
                window -= len(r["payload"])
            elif now - r["sent"] > 0.25:
                if r["type"] == 3:
                    self.transmit(r, faulty)
                else:
                    r["lost"] = True
        self.shift_check(faulty)

    def shift_check(self, faulty=True):
        """Messages are sent once; a lost fragment makes the receiver skip
        to the end of its message."""
        cand = None
        in_lost = False
        for r in self.queue.values():
            if r["type"] in MESSAGE_TYPES and (r["lost"] or in_lost):
                r["lost"] = True
                cand = r["seq"]
                in_lost = r["type"] in (6, 7)
        now = time.monotonic()
        if cand is not None and self.shifted != cand:
            self.shifted = cand
            for s, r in list(self.queue.items()):
                if not is_after(s, cand):
                    self.skipped.add(s)
                    del self.queue[s]
        elif not (self.shifted is not None and self.peer_cum is not None
                  and is_after(self.shifted, self.peer_cum) and now - self.shift_time > 0.25):
            return  # nothing new, and no shift that may have been lost
        self.shift_time = now
        self.send(serialize({"type": 10, "seq": self.shifted, "tid": self.take_tid()}), faulty)

    def on_ack(self, p):
        if self.last_echo is not None and is_after(self.last_echo, p["echo"]):
            return
        self.last_echo = p["echo"]
        self.peer_cum = p["cum"]
        self.peer_window = p["window"]
        for s in list(self.queue):
            if not is_after(s, p["cum"]):
                del self.queue[s]
        for first, last in blocks_of(p["blocks_raw"]):
            s = first
            while True:
                if s in self.queue:
                    self.queue[s]["acked"] = True
                if s == last or distance(last, first) > 2000:
                    break
                s = inc(s)
        # one fast retransmission: the first unacknowledged data packet sent
        # before the echoed one
        for r in self.queue.values():
            if (r["type"] == 3 and not r["acked"] and r["tid"] is not None
                    and is_after(p["echo"], r["tid"])):
                if time.monotonic() - r["sent"] > 0.02:
                    self.transmit(r)
                break

    # --- receiving

    def on_datagram(self, d, src):
        """Called for every datagram before the incoming faults apply."""
        if src != self.remote:
            check(False, f"datagram from unexpected {src}")
            return
        rc, p = self.decode(d)
        check(rc == 0, f"our side sent a datagram that does not parse: {d[:24].hex()}")
        if rc:
            return
        self.seen[p["type"]] += 1
        self.well_formed(d, p)

    def well_formed(self, d, p):
        t = p["type"]
        if t in HANDSHAKE_LENGTH:
            check(p["magic"] == MAGIC and p["reserved"] == 0, f"handshake {t} fields {d.hex()}")
            if t != 0:
                check(p["attempt"] == 0, f"attempt number of type {t} is zero")
            else:
                # attempt numbers come from the transmission ids
                check(p["attempt"] not in self.their_tids, f"attempt {p['attempt']} reused")
                self.their_tids.add(p["attempt"])
            if t in (0, 1):
                check(p["window"] > 0, f"window of type {t}: {p['window']}")
                self.offered_window = p["window"]
            return
        check(t in (3, 4, 6, 7, 8, 9, 10), f"type {t} is one that is sent")
        sealed_fragment = self.key and t in MESSAGE_TYPES
        check(len(d) <= (7 + 1376 if sealed_fragment else DATAGRAM_LIMIT),
              f"datagram of {len(d)} bytes within the limit")
        if t in (3, 6, 7, 8, 9, 10):
            check(p["tid"] not in self.their_tids, f"transmission id {p['tid']} reused")
            self.their_tids.add(p["tid"])
            self.last_their_tid = p["tid"]
        if (t == 3 and p["payload"]) or t in MESSAGE_TYPES:
            if is_after(p["seq"], self.acked_cum):
                self.their_unacked[p["seq"]] = len(p["payload"])
            if self.zero_window:
                self.max_in_flight = max(self.max_in_flight, sum(self.their_unacked.values()))
        if t == 3 and not p["payload"]:
            self.keep_alives += 1
            check(p["seq"] == 0 and p["channel"] == 0, "keep-alive has sequence 0, channel 0")
        elif t == 3 or t in MESSAGE_TYPES:
            if self.key:
                limit = SEALED_DATA_SEGMENT if t == 3 else SEALED_FRAGMENT_SIZE
            else:
                limit = DATA_SEGMENT if t == 3 else FRAGMENT_SIZE
            check(len(p["payload"]) <= limit, f"type {t} payload of {len(p['payload'])} bytes")
            if t in (6, 7):
                check(len(p["payload"]) == limit, f"type {t} fragment is full")
            prev = self.their_segments.get(inc(p["seq"], -1))
            if t in (7, 8) and prev is not None:
                check(prev[0] in (6, 7) and prev[1] == p["channel"],
                      f"fragment {t} at {p['seq']} follows {prev[:2]}")
            if t in MESSAGE_TYPES:
                self.fragments_seen[p["seq"]] += 1
                check(self.fragments_seen[p["seq"]] == 1,
                      f"message fragment {p['seq']} is sent once")
            key = (t, p["channel"], bytes(p["payload"]))
            old = self.their_segments.setdefault(p["seq"], key)
            check(old == key, f"retransmission of {p['seq']} carries the same packet")
            check(t != 3 or p["channel"] <= 255, "channel byte")
        if t == 4:
            self.check_ack(d, p)
        if t == 10 and (self.their_shift is None or is_after(p["seq"], self.their_shift)):
            self.their_shift = p["seq"]

    def check_ack(self, d, p):
        self.acks.append(p)
        raw = p["blocks_raw"]
        check(len(raw) % 4 == 0, f"ack block list of {len(raw)} bytes is whole blocks")
        check(p["echo"] in self.wire_tids, f"ack echoes {p['echo']}, which we sent "
              f"(next {self.next_tid}) {p}")
        check(p["receipt"] <= p["sent"], f"ack receipt {p['receipt']} after send {p['sent']}")
        if self.tool_started is not None:
            # milliseconds since our side's sender was made, after the tool started
            bound = (time.monotonic() - self.tool_started) * 1000 + 50
            check(p["sent"] <= bound, f"ack send time {p['sent']} ms within {bound:.0f}")
            self.max_ack_time = max(self.max_ack_time, p["sent"])
        check(p["window"] <= self.offered_window, f"ack window {p['window']} above the "
              f"window offered, {self.offered_window}")
        c = p["cum"]
        # An acknowledgement built on the read path may leave after a newer
        # one, so the cumulative sequence is only checked where it grows.
        high = self.last_ack_cum if self.last_ack_cum is not None else 0
        if is_after(c, high):
            s = inc(high)
            while is_after(inc(c), s):
                check(s in self.wire_seqs or s in self.skipped,
                      f"ack cumulative {c} covers {s}, which never reached the wire")
                s = inc(s)
            self.last_ack_cum = c
        prev = c
        for first, last in blocks_of(raw):
            check(is_after(first, inc(prev)) and not is_after(first, last),
                  f"ack block ({first}, {last}) after {prev} with a gap")
            s = first
            while not is_after(s, last):
                check(s in self.wire_seqs, f"ack block holds {s}, which never reached the wire")
                s = inc(s)
            prev = last

    def handle(self, d):
        """Called for the datagrams that pass the incoming faults."""
        rc, p = self.decode(d)
        if rc:
            return
        t = p["type"]
        if t == 0:
            self.connect_requests.append(p)
        elif t == 1:
            self.accepts.append(p)
            if not self.connected:
                self.connected = True
                self.peer_window = p["window"]
        elif t == 2:
            self.rejects += 1
        elif t == 5:
            self.disconnects += 1
        elif not self.connected:
            pass  # a connection's packets before the accept are not ours yet
        elif t == 4:
            self.on_ack(p)
        elif t == 3 or t in MESSAGE_TYPES:
            self.on_data(p)
        elif t == 10:
            self.on_shift(p)

    def on_data(self, p):
        if p["type"] in MESSAGE_TYPES:
            self.fragments_handled.add(p["seq"])
        empty = p["type"] == 3 and not p["payload"]
        if not empty and not is_after(self.expected, p["seq"]) and p["seq"] not in self.recv:
            self.recv[p["seq"]] = p
        self.deliver()
        self.ack(p["tid"], empty)

    def on_shift(self, p):
        s = p["seq"]
        if not is_after(self.expected, s):
            for q in list(self.recv):
                if not is_after(q, s):
                    del self.recv[q]
            self.expected = inc(s)
        self.deliver()
        self.ack(p["tid"])

    def deliver(self):
        """Stream bytes in order; complete messages wherever they are."""
        progress = True
        while progress:
            progress = False
            while self.expected in self.recv and self.recv[self.expected]["type"] == 3:
                p = self.recv.pop(self.expected)
                self.streams[p["channel"]] += p["payload"]
                self.expected = inc(self.expected)
            for s in sorted(self.recv, key=lambda q: distance(q, self.expected)):
                p = self.recv[s]
                if p.get("consumed") or p["type"] not in (6, 9):
                    continue
                run = [s]
                if p["type"] == 6:
                    q = inc(s)
                    while q in self.recv and self.recv[q]["type"] == 7:
                        run.append(q)
                        q = inc(q)
                    if q not in self.recv or self.recv[q]["type"] != 8:
                        continue
                    run.append(q)
                self.messages.append((p["channel"],
                                      b"".join(self.recv[q]["payload"] for q in run)))
                for q in run:
                    self.recv[q]["consumed"] = True
            while self.expected in self.recv and self.recv[self.expected].get("consumed"):
                del self.recv[self.expected]
                self.expected = inc(self.expected)
                progress = True

    def build_ack(self, echo):
        cum = inc(self.expected, -1)
        while inc(cum) in self.recv:
            cum = inc(cum)
        blocks = []
        for q in sorted(self.recv, key=lambda q: distance(q, cum)):
            if not is_after(q, cum):
                continue
            if blocks and q == inc(blocks[-1][1]):
                blocks[-1][1] = q
            else:
                blocks.append([q, q])
        queued = sum(len(p["payload"]) for p in self.recv.values() if not p.get("consumed"))
        self.acked_cum = cum
        for q in list(self.their_unacked):
            if not is_after(q, cum):
                del self.their_unacked[q]
        window = 0 if self.zero_window else max(0, WINDOW - queued)
        return {"type": 4, "cum": cum, "echo": echo, "receipt": self.now_ms(),
                "sent": self.now_ms(), "window": window,
                "blocks": [tuple(b) for b in blocks[:338]]}

    def ack(self, echo, empty=False):
        """At once when the last ack left over 50 ms ago, the cumulative
        sequence moved by more than 2, the ack carries blocks, or a
        keep-alive caused it; otherwise it waits (replacing an older one)
        until 50 ms have passed."""
        if self.zero_window:
            # held a little, so that what our side sends meanwhile shows
            # what it keeps in flight
            self.held_ack = echo
            if self.held_since is None:
                self.held_since = time.monotonic()
            return
        a = self.build_ack(echo)
        now = time.monotonic()
        if (self.last_ack_time is None or now - self.last_ack_time > 0.05
                or (a["cum"] - self.last_ack_sent_cum) & 0xFFFF > 2 or a["blocks"] or empty):
            self.send_ack(a)
        else:
            self.pending_ack = (echo, a["receipt"])

    def send_ack(self, a):
        self.pending_ack = None
        self.last_ack_time = time.monotonic()
        self.last_ack_sent_cum = a["cum"]
        self.send(serialize(a))

    def release_ack(self, force=False):
        if self.held_since is not None and (
                force or time.monotonic() - self.held_since >= 0.02):
            self.held_since = None
            self.send(serialize(self.build_ack(self.held_ack)))
        if self.pending_ack and time.monotonic() - self.last_ack_time >= 0.05:
            echo, receipt = self.pending_ack
            self.send_ack(dict(self.build_ack(echo), receipt=receipt))

    # --- loop

    def poll(self, seconds, faulty=True):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            r, _, _ = select.select([self.sock], [], [], max(0.0, min(left, 0.01)))
            if r:
                while True:
                    try:
                        d, src = self.sock.recvfrom(4096)
                    except BlockingIOError:
                        break
                    self.on_datagram(d, src)
                    if src == self.remote:
                        if faulty:
                            self.in_faults.apply(d, self.handle)
                        else:
                            self.handle(d)
            if self.connected:
                self.pump(faulty)
                self.release_ack()
            if left <= 0:
                self.in_faults.flush(self.handle)
                self.out_faults.flush(self.deliver_out)
                return

    def run_until(self, done, seconds, faulty=True):
        deadline = time.monotonic() + seconds
        while not done():
            if time.monotonic() > deadline:
                return False
            self.poll(0.02, faulty)
        return True


# ---------------------------------------------------------------- the runs

def malformed_datagrams(rng):
    """Datagrams our socket must refuse or ignore without harm."""
    junk = [
        b"", b"\x03", b"\x04\x00",  # shorter than any header
        bytes([0]) + MAGIC + bytes(3),  # connect request of 12 bytes
        bytes([2]) + MAGIC + bytes(7),  # reject of 16 bytes
        bytes([1]) + b"XUDP102\0" + bytes(7),  # wrong magic
        bytes([5]) + b"ZUD",  # disconnect cut short
        bytes([5]) + MAGIC + bytes(7),  # disconnect of 16 bytes
        bytes([4]) + bytes(9),  # ack shorter than its header
        bytes([4]) + bytes(16) + b"\x00\x01",  # ack with half a block
        bytes([4, 0, 0, 0xFF, 0xFF]) + bytes(12) + struct.pack(">HH", 40000, 40010),
        struct.pack(">BHHB", 3, 1, 0, 0) + bytes(1501),  # payload above the capacity
        struct.pack(">BHHH", 9, 1, 0, 0) + bytes(1501),
        bytes([10, 0, 1, 0, 1, 0]),  # shift of 6 bytes
        bytes([10, 0, 1]),  # shift cut short
        bytes([2]) + MAGIC + bytes(3),  # a well-formed reject while connected: ignored
        bytes([1]) + MAGIC + bytes(3) + struct.pack(">I", 5),  # accept while connected
    ]
    junk += [bytes([t]) + bytes(rng.randrange(0, 40)) for t in (11, 12, 100, 200, 255)]
    junk += [bytes([rng.randrange(256)]) + rng.randbytes(rng.randrange(0, 30))
             for _ in range(40)]
    # The random ones may by chance be well formed packets that change the
    # connection (disconnect, shift, data, ack); keep only those that are not.
    safe = []
    for d in junk:
        rc, p = parse(d)
        if rc == 0 and p["type"] not in (1, 2):
            continue
        safe.append(d)
    return safe


def ack_probe(peer, rng, label):
    """Packets 65534, 65535, 0, 1 of channel 1 arrive as 65535, 0, 65534,
    65534 again: the acknowledgements hold the gap as a block across the
    wrap, then the whole run; the duplicate is acknowledged too. Returns
    the stream bytes sent."""
    # the receiver takes payloads of up to 1500 bytes, sealed or not
    sizes = [1, 1485 if peer.key else 1500, 777, 1366]
    data = stream_data(rng, sum(sizes))
    seqs = [65534, 65535, 0, 1]
    check(peer.next_seq == seqs[0] and not peer.queue, f"{label}: probe starts at 65534")
    packets, pos = {}, 0
    for q, n in zip(seqs, sizes):
        packets[q], pos = data[pos:pos + n], pos + n

    def put(q):
        tid = peer.take_tid()
        peer.send(peer.encode({"type": 3, "seq": q, "tid": tid, "channel": 1,
                             "payload": packets[q]}), faulty=False)
        ok = peer.run_until(lambda: any(a["echo"] == tid for a in peer.acks), 3, faulty=False)
        got = [a for a in peer.acks if a["echo"] == tid]
        check(ok, f"{label}: packet {q} acknowledged")
        return (got[-1]["cum"], blocks_of(got[-1]["blocks_raw"])) if got else None

    check(put(65535) == (65533, [(65535, 65535)]), f"{label}: ack of a packet after a gap")
    check(put(0) == (65533, [(65535, 0)]), f"{label}: ack of a run across the wrap")
    # 1 is held back: after 65534 the in-order run ends at 0
    check(put(65534) == (0, []), f"{label}: ack when the gap closes")
    check(put(65534) == (0, []), f"{label}: ack of a duplicate")
    check(put(1) == (1, []), f"{label}: ack after the wrap")

    # 400 runs after 400 gaps: the ack lists the first 338 runs, which fill
    # a datagram; once the gaps are filled the stream goes on in order
    base, n = 2, 800
    bytes_at = stream_data(rng, n)

    def send_paced(seqs):
        """Sends in groups, each acknowledged before the next goes (a burst
        could overrun the carrier's receive buffer); the last ack."""
        got = []
        for i in range(0, len(seqs), 40):
            for q in seqs[i:i + 40]:
                tid = peer.take_tid()
                peer.send(peer.encode({"type": 3, "seq": q, "tid": tid, "channel": 1,
                                       "payload": bytes_at[q - base:q - base + 1]}),
                          faulty=False)
            peer.run_until(lambda: any(a["echo"] == tid for a in peer.acks), 3, faulty=False)
            got = [a for a in peer.acks if a["echo"] == tid]
        return (got[-1]["cum"], blocks_of(got[-1]["blocks_raw"])) if got else None

    runs = list(range(base + 1, base + n, 2))
    check(send_paced(runs) == (base - 1, [(q, q) for q in runs][:338]),
          f"{label}: ack of 400 runs lists the first 338")
    check(send_paced(list(range(base, base + n, 2))) == (base + n - 1, []),
          f"{label}: ack once the gaps are filled")
    peer.next_seq = base + n
    return data + bytes_at


def sealed_junk(peer, rng):
    """Sealed payloads that do not unseal, on the next sequence number: our
    side drops them, and the packet that later comes with that number is
    taken."""
    e = Cipher(algorithms.AES(peer.key), modes.CBC(IV)).encryptor()
    too_long = e.update(struct.pack(">H", 30) + bytes(30)) + e.finalize()
    for t, payload in ((3, rng.randbytes(17)), (3, rng.randbytes(15)), (3, too_long),
                       (9, b""), (9, rng.randbytes(20)), (6, too_long)):
        width = "B" if t == 3 else "H"
        peer.deliver_out(struct.pack(">BHH" + width, t, peer.next_seq, peer.take_tid(), 1)
                         + payload)
        peer.poll(0.005, faulty=False)


def stream_data(rng, n):
    return rng.randbytes(n)


def session(peer, rng, tool, label, we_disconnect):
    """Data both ways on several channels over a connected peer; the tool echoes."""
    rejects = peer.rejects
    stream_channels = [0, 1, 7, 200, 255]
    sent_streams = {}
    for ch in stream_channels:
        sent_streams[ch] = stream_data(rng, rng.choice((1, 999, 20000, 60000)))
    sent_streams[0] = stream_data(rng, 40000)

    # phase 1: streams with faults in both directions
    peer.out_faults = Faults(peer.fault_rng, drop=0.05, dup=0.03, reorder=0.05)
    peer.in_faults = Faults(peer.fault_rng, drop=0.05, dup=0.03, reorder=0.05)
    # the channels' pieces interleaved, each channel's in order
    order = [ch for ch in stream_channels for _ in range(4)]
    rng.shuffle(order)
    order = [(ch, order[:k].count(ch)) for k, ch in enumerate(order)]
    parts = {ch: [] for ch in stream_channels}
    for ch in stream_channels:
        data = sent_streams[ch]
        cuts = sorted(rng.randrange(len(data) + 1) for _ in range(3))
        bounds = [0] + cuts + [len(data)]
        parts[ch] = [data[bounds[i]:bounds[i + 1]] for i in range(4)]
    for ch, i in order:
        peer.queue_stream(ch, parts[ch][i], rng)

    def echoed():
        return all(len(peer.streams[ch]) >= len(sent_streams[ch]) for ch in stream_channels)
    ok = peer.run_until(lambda: echoed() and not peer.queue, 40)
    check(ok, f"{label}: stream echo complete "
          f"{ {ch: (len(peer.streams[ch]), len(sent_streams[ch])) for ch in stream_channels} }")
    for ch in stream_channels:
        check(bytes(peer.streams[ch]) == sent_streams[ch], f"{label}: stream {ch} intact")

    # phase 1b: with our window at 0, our side keeps about one segment in
    # flight, and the stream still goes through
    peer.out_faults = Faults(peer.fault_rng)
    peer.in_faults = Faults(peer.fault_rng)
    peer.zero_window = True
    peer.send(serialize(peer.build_ack(peer.last_their_tid)), faulty=False)
    peer.poll(0.05, faulty=False)
    slow = stream_data(rng, 20 * DATA_SEGMENT)
    for i in range(0, len(slow), DATA_SEGMENT):
        peer._enqueue(3, 9, slow[i:i + DATA_SEGMENT])
    ok = peer.run_until(lambda: len(peer.streams[9]) >= len(slow) and not peer.queue, 20,
                        faulty=False)
    peer.release_ack(force=True)
    peer.zero_window = False
    check(ok and bytes(peer.streams[9]) == slow, f"{label}: stream with our window at 0")
    check(0 < peer.max_in_flight < 2 * DATA_SEGMENT,
          f"{label}: in flight with our window at 0: {peer.max_in_flight}")

    # phase 2: malformed datagrams between packets of a second stream round
    peer.out_faults = Faults(peer.fault_rng)
    peer.in_faults = Faults(peer.fault_rng)
    # skipping ahead to just below the wrap, in steps shorter than half the
    # sequence space: the stream goes on across the wrap
    for shift_to in (20000, 40000, 60000, 65533):
        for q in range(peer.next_seq, shift_to + 1):
            peer.skipped.add(q)
        peer.send(serialize({"type": 10, "seq": shift_to, "tid": peer.take_tid()}),
                  faulty=False)
        ok = peer.run_until(lambda: peer.last_ack_cum == shift_to, 5, faulty=False)
        check(ok, f"{label}: shift to {shift_to} acknowledged ({peer.last_ack_cum})")
        peer.next_seq = inc(shift_to)
    probe = ack_probe(peer, rng, label)
    if peer.key:
        sealed_junk(peer, rng)
    extra = stream_data(rng, 20000)
    peer.queue_stream(1, extra, rng)
    extra = probe + extra
    handshakes = sum(peer.seen[t] for t in HANDSHAKE_LENGTH)
    for d in malformed_datagrams(rng):
        peer.raw_send(d)
        peer.poll(0.002)
    peer.poll(0.1)
    check(sum(peer.seen[t] for t in HANDSHAKE_LENGTH) == handshakes,
          f"{label}: malformed datagrams draw no handshake packet {peer.seen}")
    # a keep-alive is answered at once with an ack echoing it
    acks_before = len(peer.acks)
    ka_tid = peer.take_tid()
    peer.send(struct.pack(">BHHB", 3, 0, ka_tid, 0), faulty=False)
    ok = peer.run_until(lambda: any(a["echo"] == ka_tid for a in peer.acks[acks_before:]), 5)
    check(ok, f"{label}: keep-alive acknowledged")
    ok = peer.run_until(lambda: len(peer.streams[1]) >= len(sent_streams[1]) + len(extra)
                        and not peer.queue, 20)
    check(ok and bytes(peer.streams[1]) == sent_streams[1] + extra,
          f"{label}: stream after malformed datagrams intact")
    check(peer.disconnects == 0 and peer.rejects == rejects, f"{label}: no disconnect or reject")

    # phase 3: messages on several channels, with faults; fragments are sent
    # once, so a lost one loses its message, never corrupts another
    peer.out_faults = Faults(peer.fault_rng, drop=0.03, dup=0.03, reorder=0.05)
    peer.in_faults = Faults(peer.fault_rng, drop=0.03, dup=0.03, reorder=0.05)
    sent_messages = []
    for i in range(30):
        ch = rng.choice((0, 3, 300, 65534))
        n = rng.choice((0, 1, 1364, 1365, 2730, 5000, 200))
        m = rng.randbytes(n)
        sent_messages.append((ch, m))
        peer.queue_message(ch, m)
    ok = peer.run_until(lambda: not peer.queue, 20)
    check(ok, f"{label}: every message fragment of ours acknowledged or skipped")
    # A keep-alive comes once our side has nothing left to send: every echo
    # is out by then.
    keep_alives = peer.keep_alives
    ok = peer.run_until(lambda: peer.keep_alives > keep_alives, 5)
    check(ok, f"{label}: our side kept the idle connection alive")
    peer.poll(0.1)
    lost = [q for q in peer.fragments_seen if q not in peer.fragments_handled]
    check(all(peer.their_shift is not None and not is_after(q, peer.their_shift) for q in lost),
          f"{label}: our side shifted past its lost fragments {lost}, {peer.their_shift}")
    got = list(peer.messages)
    check(len(got) >= len(sent_messages) // 2,
          f"{label}: most messages came back ({len(got)} of {len(sent_messages)})")
    # A message completes when its last fragment arrives, so a reordered
    # fragment may let a later message come back first.
    left = collections.Counter(sent_messages)
    for ch, m in got:
        check(left[(ch, m)] > 0, f"{label}: message on {ch} of {len(m)} bytes is one we sent")
        left[(ch, m)] -= 1

    # phase 4: messages without faults are echoed for certain, one of them
    # in fragments of 1500 bytes (sealed or not), larger than our side makes
    peer.out_faults = Faults(peer.fault_rng)
    peer.in_faults = Faults(peer.fault_rng)
    count = len(peer.messages)
    big = stream_data(rng, 3000)
    half = 1485 if peer.key else 1500
    big = big[:2 * half]
    peer._enqueue(6, 2, big[:half])
    peer._enqueue(8, 2, big[half:])
    # fragments of one channel's message around another channel's message:
    # a receiver takes each message from the fragments of its own channel
    peer._enqueue(6, 3, b"AB")
    peer._enqueue(9, 4, b"X")
    peer._enqueue(7, 3, b"CD")
    peer._enqueue(8, 3, b"EF")
    peer.queue_message(65534, b"last")
    ok = peer.run_until(lambda: len(peer.messages) >= count + 4, 5, faulty=False)
    check(ok and sorted(peer.messages[count:]) == sorted(
          [(2, big), (3, b"ABCDEF"), (4, b"X"), (65534, b"last")]),
          f"{label}: messages without faults {peer.messages[count:][1:]}")
    if not we_disconnect:
        # the close request: our side closes and sends exactly one disconnect
        peer.queue_message(CLOSE_CHANNEL, b"close")
        peer.run_until(lambda: peer.disconnects > 0, 10, faulty=False)
        peer.poll(0.7, faulty=False)
        check(peer.disconnects == 1, f"{label}: one disconnect on close ({peer.disconnects})")
    else:
        # we disconnect: our side ends closed and sends none back
        peer.run_until(lambda: not peer.queue, 5, faulty=False)
        peer.raw_send(serialize({"type": 5}))
        peer.poll(0.7, faulty=False)
        check(peer.disconnects == 0, f"{label}: no disconnect answers ours")

    # the sessions last seconds: acknowledgement times count milliseconds
    check(peer.max_ack_time > 1000, f"{label}: ack times in milliseconds ({peer.max_ack_time})")
    try:
        out, err = tool.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        tool.kill()
        out, err = tool.communicate()
    lines = out.decode().split("\n")
    report = {}
    for line in lines:
        w = line.split()
        if len(w) == 4 and w[0] == "stream":
            report[int(w[1])] = (int(w[2]), int(w[3], 16))
    expect = dict(sent_streams)
    expect[1] = sent_streams[1] + extra
    expect[9] = slow
    for ch, data in expect.items():
        check(report.get(ch) == (len(data), fnv(data)),
              f"{label}: our side received stream {ch} intact: {report.get(ch)}")
    end = [line.split() for line in lines if line.startswith("end ")]
    check(end == [["end", "3" if we_disconnect else "2", "0"]],
          f"{label}: our side's state at the end: {end}")
    check(tool.returncode == 0, f"{label}: tool exit {tool.returncode}: {err.decode()[-2000:]}")


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def start_tool(*args, keep_alive=None):
    """The tool; with keep_alive, its keep-alives after that many seconds."""
    pre = ["-k", str(keep_alive)] if keep_alive else []
    started = time.monotonic()
    tool = subprocess.Popen([TOOL, *pre, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    tool.started = started
    return tool


def new_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.setblocking(False)
    return s


def wait_ready(peer, label):
    """With a key, the tool's sealed message that it switched over."""
    ok = peer.run_until(lambda: (1, b"ready") in peer.messages, 5, faulty=False)
    check(ok, f"{label}: sealed ready message")
    if ok:
        peer.messages.remove((1, b"ready"))


def ours_listening(rng, key=None):
    """Our socket listens; the peer connects, losing the first request and the
    first accept on purpose."""
    label = "listening, sealed" if key else "listening"
    tool = start_tool("server", *([key.hex()] if key else []), keep_alive=0.4)
    line = tool.stdout.readline().decode().split()
    check(len(line) == 2 and line[0] == "port", f"server port line {line}")
    remote = ("127.0.0.1", int(line[1]))
    sock = new_socket()
    peer = Peer(sock, remote, 1)
    peer.tool_started = tool.started
    peer.key = key

    # a stranger's datagrams reach the listening socket: no harm
    stranger = new_socket()
    for d in malformed_datagrams(rng)[:20] + [struct.pack(">BHHB", 3, 1, 1, 0) + b"x",
                                             bytes([5]) + MAGIC + bytes(3)]:
        stranger.sendto(d, remote)

    peer.take_tid()  # the first attempt is lost on the way
    request = lambda tid: serialize({"type": 0, "attempt": tid, "window": WINDOW})
    tid = peer.take_tid()
    peer.raw_send(request(tid))
    got_first = peer.run_until(lambda: len(peer.accepts) > 0, 3, faulty=False)
    check(got_first, f"{label}: accept for the connect request")
    ok = got_first
    if not key:
        # The accept is lost: we ask again and get a second accept. (With a
        # key our side sends at once, and what it sends to a peer that is
        # still connecting is lost.)
        peer.connected = False
        peer.accepts.clear()
        peer.raw_send(request(peer.take_tid()))
        ok = peer.run_until(lambda: len(peer.accepts) > 0, 3, faulty=False)
        check(ok, f"{label}: connect request onto a connected socket answered again")
    check(peer.rejects == 0, f"{label}: no reject")
    if ok:
        if key:
            wait_ready(peer, label)
        session(peer, rng, tool, label, we_disconnect=False)
    else:
        tool.kill()
        tool.communicate()
    stranger.close()
    sock.close()


def ours_connecting(rng):
    """Our socket connects to the peer, which loses the first accept."""
    sock = new_socket()
    port = sock.getsockname()[1]
    tool = start_tool("client", str(port), keep_alive=0.4)
    remote = None
    deadline = time.monotonic() + 5
    while remote is None and time.monotonic() < deadline:
        r, _, _ = select.select([sock], [], [], 0.1)
        if r:
            d, remote = sock.recvfrom(4096)
    check(remote is not None and remote[0] == "127.0.0.1", f"connecting: request from {remote}")
    if remote is None:
        tool.kill()
        tool.communicate()
        return
    peer = Peer(sock, remote, 2)
    peer.tool_started = tool.started
    peer.on_datagram(d, remote)
    peer.handle(d)
    # a connect request to a connecting socket is refused
    peer.raw_send(serialize({"type": 0, "attempt": 1, "window": WINDOW}))
    ok = peer.run_until(lambda: peer.rejects > 0 and len(peer.connect_requests) >= 2, 3,
                        faulty=False)
    check(ok, "connecting: a crossing connect request is rejected and the request repeated")
    reqs = peer.connect_requests
    check(len(reqs) >= 2 and is_after(reqs[1]["attempt"], reqs[0]["attempt"]),
          f"connecting: attempt numbers grow {[r['attempt'] for r in reqs]}")
    peer.raw_send(serialize({"type": 1, "window": WINDOW}))
    peer.connected = True
    session(peer, rng, tool, "connecting", we_disconnect=True)
    sock.close()


def collect(sock, tool, seconds):
    """Datagrams from our side until the tool ends; its output lines."""
    got = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        r, _, _ = select.select([sock], [], [], 0.05)
        if r:
            got.append(sock.recvfrom(4096))
        elif tool.poll() is not None:
            break
    try:
        out, _ = tool.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        tool.kill()
        out, _ = tool.communicate()
    return got, out.decode().split("\n")


def ours_unanswered():
    """Our socket connects to a peer that never answers: six attempts, each
    with its own attempt number, then the connect fails with -107."""
    sock = new_socket()
    tool = start_tool("client", str(sock.getsockname()[1]))
    got, lines = collect(sock, tool, 15)
    attempts = [parse(d)[1] for d, _ in got]
    check(len(attempts) == 6 and all(p and p["type"] == 0 for p in attempts),
          f"unanswered: six connect requests {attempts}")
    numbers = [p["attempt"] for p in attempts if p and p["type"] == 0]
    check(all(is_after(b, a) for a, b in zip(numbers, numbers[1:])),
          f"unanswered: attempt numbers grow {numbers}")
    check("connect -107" in lines, f"unanswered: connect fails with -107 {lines}")
    sock.close()


def ours_rejected():
    """A reject answers our socket's connect request: it fails with -104."""
    sock = new_socket()
    tool = start_tool("client", str(sock.getsockname()[1]))
    r, _, _ = select.select([sock], [], [], 5)
    if r:
        d, remote = sock.recvfrom(4096)
        sock.sendto(serialize({"type": 2}), remote)
    got, lines = collect(sock, tool, 10)
    check(r and got == [], f"rejected: nothing after the reject {got}")
    check("connect -104" in lines, f"rejected: connect fails with -104 {lines}")
    sock.close()


def ours_idle():
    """A peer that accepts and then stays silent: our side sends four
    keep-alives, then the connection times out (-1501) without a
    disconnect."""
    sock = new_socket()
    tool = start_tool("client", str(sock.getsockname()[1]), keep_alive=0.4)
    r, _, _ = select.select([sock], [], [], 5)
    if r:
        d, remote = sock.recvfrom(4096)
        sock.sendto(serialize({"type": 1, "window": WINDOW}), remote)
    got, lines = collect(sock, tool, 15)
    kinds = [parse(d)[1] for d, _ in got]
    keep_alives = [p for p in kinds if p and p["type"] == 3 and not p["payload"]]
    others = [p["type"] for p in kinds if p and p not in keep_alives and p["type"] != 0]
    check(r and len(keep_alives) == 4, f"idle: four keep-alives ({len(keep_alives)})")
    check(len({p["tid"] for p in keep_alives}) == len(keep_alives),
          "idle: each keep-alive has its own transmission id")
    check(others == [], f"idle: nothing else but keep-alives {others}")
    check("end 5 -1501" in lines, f"idle: the connection timed out {lines}")
    sock.close()


def main():
    codec_self_check()
    rng = random.Random(0x5A554450)
    if not os.path.exists(TOOL):
        check(False, f"no tool at {TOOL}")
        common.finish()
    ours_listening(rng)
    ours_connecting(rng)
    ours_listening(rng, KEY)
    # These mostly wait for our side's timers: run side by side.
    runs = [threading.Thread(target=f) for f in (ours_unanswered, ours_rejected, ours_idle)]
    for t in runs:
        t.start()
    for t in runs:
        t.join()
    common.finish()


if __name__ == "__main__":
    main()
