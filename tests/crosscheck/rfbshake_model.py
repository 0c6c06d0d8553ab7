"""A VNC server that plays scripted handshakes against our client, and the
model of what the client must answer, written from the handshake's wire
format and its choices alone (not from our code).

A scenario (a dict) says what the server sends at each step; the settings
(a dict keyed like the settings record) say what the client holds. play()
runs the server side over a socket, checks every byte the client writes
against the model and returns the outcome the client must report:

  ("run", w, h)          the set-up completed; the server then closed
  ("finished", CODE)     the set-up failed; connection finished with CODE
  ("auth", CODE)         an authentication failure reported with CODE
  ("closed",)            the server cut the stream: finished at its end
  ("cancelled",)         the client asked a question nobody answered
plus the offered types in outcome.asked when the client asked the user,
and in outcome.readings the places where it took the other of two
readings this server accepts."""
import os
import socket
import ssl
import struct

import rfbshake_des as des

# ---------------------------------------------------------------- constants

APPLE_VERSION = b"RFB 003.889\n"
KNOWN_TYPES = (1, 2, 19, 30, 31, 32, 34, 113)
RESULT_CODES = {0: 0, 1: -2050, 2: -2051, 0x1000000: -2053, 0x170040: -2054,
                0xFFFFFFFF: -2058}
MANAGEMENT_OPEN = b"Management application is open"
ENCODING_NUMBERS = {"RRE": 2, "CoRRE": 4, "Hextile": 5, "Zlib": 6, "Tight": 7,
                    "ZlibHex": 8, "Ultra": 9, "ZRLE": 16}
DEFAULT_ENCODINGS = [("Zlib", True), ("ZRLE", True), ("ZlibHex", True),
                     ("Tight", True), ("Hextile", True), ("CoRRE", True),
                     ("RRE", True)]
APPLE_QUALITY = {
    "apple.qualityLevelBlackAndWhite": [1000, 6],
    "apple.qualityLevelGrayscale": [1001, 6],
    "apple.qualityLevelMedium": [6, 16],
    "apple.qualityLevelHigh": [1011, 1002, 6, 16],
    "apple.qualityLevelHighest": [6, 16, 1011],
}
VENCRYPT_GROUP = {257: 1, 260: 1, 258: 2, 261: 2, 259: 259, 262: 259}

OPT_CLIPBOARD, OPT_DND, OPT_FILES = 1, 2, 4
OPT_ASSIST_OFF, OPT_NO_AUTOSYNC, OPT_VIRTUAL = 0x40, 0x80, 0x100


class Cut(Exception):
    """The server's scripted budget of bytes ran out: it closes here."""


class Mismatch(Exception):
    """The client wrote something the model does not expect."""


# ---------------------------------------------------------------- version

def _scan_uint(text, pos, width=3):
    """sscanf %3u: skips white space, then up to WIDTH characters of an
    optional '+' and digits. (value, new pos) or (None, pos)."""
    while pos < len(text) and text[pos] in b" \t\n\r\v\f":
        pos += 1
    start, digits, negative = pos, b"", False
    if pos < len(text) and text[pos:pos + 1] in (b"+", b"-"):
        negative = text[pos:pos + 1] == b"-"
        pos += 1
    while pos < len(text) and pos - start < width and text[pos:pos + 1].isdigit():
        digits += text[pos:pos + 1]
        pos += 1
    if not digits:
        return None, start
    # %u takes a minus sign and wraps.
    return (-int(digits) if negative else int(digits)) % (1 << 32), pos


def parse_version(text):
    """(major, minor) from the 12 version bytes, minor None when only the
    major number reads; None when not even that."""
    if not text.startswith(b"RFB"):
        return None
    pos = 3
    while pos < len(text) and text[pos] in b" \t\n\r\v\f":
        pos += 1
    major, pos = _scan_uint(text, pos)
    if major is None:
        return None
    if text[pos:pos + 1] != b".":
        return major, None
    minor, _ = _scan_uint(text, pos + 1)
    return major, minor


def set_server_type(st, kind):
    """Stores serverType as the record does: an Apple server is never
    asked for 8 bits."""
    st["serverType"] = kind
    if kind == "apple" and st.get("generic.preferredBpp") == 8:
        st["generic.preferredBpp"] = 16
    if kind in ("apple", "serverType.vine"):
        st["hostOS"] = "macosx"
    elif kind == "x11vnc":
        st["hostOS"] = "linux"


def classify(major, minor, server_type):
    """(error code or None, serverType after the version)."""
    if major < 3 or (major == 3 and minor < 3):
        return -2001, server_type
    if major == 3 and minor == 889:
        return None, "apple"
    if major == 3:
        return None, "serverType.auto" if server_type == "apple" else server_type
    return None, "realvnc"


# ---------------------------------------------------------------- choices

def encoding_list(st, apple):
    """The SetEncodings list the client sends, with the reader's additions."""
    cursor_bitmap = st.get("wantsCursorBitmap", True)
    cursor_position = st.get("wantsCursorPosition", True)
    out = []
    if apple:
        out += APPLE_QUALITY.get(st.get("apple.qualityLevel", "apple.qualityLevelHigh"), [])
        out += [1104] if cursor_bitmap else []
        out += [1100] if cursor_position else []
    else:
        for name, enabled in st.get("generic.preferredEncodings", DEFAULT_ENCODINGS):
            if enabled:
                out.append(ENCODING_NUMBERS[name])
        out += [-232] if cursor_position else []
        out += [-224, -223]
    out += [-239] if cursor_bitmap else []
    out += [0xC0A1E5CE - (1 << 32)] if st.get("options", 0) & OPT_CLIPBOARD else []
    if apple:
        out += [e for e in (1101, 1102) if e not in out]
    if -223 not in out:
        out.append(-223)
    return out + [-23]


def server_depth(st, apple):
    bpp = st.get("generic.preferredBpp", 16)
    if not apple:
        return bpp
    quality = st.get("apple.qualityLevel", "apple.qualityLevelHigh")
    if quality in ("apple.qualityLevelHigh", "apple.qualityLevelHighest"):
        return 32
    if quality in ("apple.qualityLevelGrayscale", "apple.qualityLevelBlackAndWhite",
                   "apple.qualityLevelMedium"):
        return 16
    return bpp


def pixel_format(depth, format16, format32):
    """The 16-byte SetPixelFormat record for DEPTH, None for other depths."""
    if depth == 8:
        fields = (8, 8, 7, 7, 3, 0, 3, 6)
    elif depth == 16 and format16 == 1:
        fields = (16, 16, 31, 31, 31, 10, 5, 0)
    elif depth == 16:
        fields = (16, 16, 31, 63, 31, 11, 5, 0)
    elif depth == 32 and format32 == 0:
        fields = (32, 24, 255, 255, 255, 0, 8, 16)
    elif depth == 32:
        fields = (32, 24, 255, 255, 255, 16, 8, 0)
    else:
        return None
    bpp, dep, rm, gm, bm, rs, gs, bs = fields
    return struct.pack(">BBBBHHHBBB3x", bpp, dep, 0, 1, rm, gm, bm, rs, gs, bs)


def choose(offered, st):
    """The choice over OFFERED: ("type", T) and the credentials it uses
    written into ST, ("ask",) or ("auth", CODE)."""
    cred_user, cred_pass = st.get("cred.user"), st.get("cred.password")
    if cred_user is not None or cred_pass is not None:
        chosen = None
        if cred_user:
            for t in offered:
                slot = {113: "ultra", 259: "plain", 30: "apple"}.get(t)
                if slot:
                    chosen = t
                    st[slot + ".username"], st[slot + ".password"] = cred_user, cred_pass
                    st["needStoreAuth"] = False
                    if t == 30:
                        break
        elif cred_pass and 2 in offered:
            chosen = 2
            st["vncPassword"] = cred_pass
            st["needStoreAuth"] = False
        if chosen is None:
            return ("auth", -2061)
        st["securityType"] = chosen
        return ("type", chosen)
    wanted = st.get("securityType", -1)
    if wanted not in offered:
        if offered == [1]:
            st["securityType"] = 1
            return ("type", 1)
        if offered == [34]:
            st["securityType"] = 34
            return ("type", 34)
        return ("ask",)
    if wanted == 1:
        return ("type", 1)
    if wanted == 2 and st.get("vncPassword") is not None:
        return ("type", 2)
    if wanted in (30, 113, 259):
        slot = {30: "apple", 113: "ultra", 259: "plain"}[wanted]
        user, password = st.get(slot + ".username"), st.get(slot + ".password")
        if user and password:
            return ("type", wanted)
        if password == "" and st.get("needStoreAuth", False):
            return ("type", wanted)
    return ("ask",)


def answer_question(offered, st):
    """The tool's scripted answer (settings "answer": [type, user,
    password]) stored as the connection's setSecurityType does."""
    t, user, password = st["answer"]
    st["securityType"] = t
    slot = {2: None, 30: "apple", 113: "ultra", 259: "plain"}.get(t)
    if t == 2:
        st["vncPassword"] = password
    elif slot:
        st[slot + ".username"], st[slot + ".password"] = user, password
    return t in offered


def vnc_response(password, challenge):
    key = (password.encode() + bytes(8))[:8]
    return des.encrypt(des.reverse_bits(key), challenge)


def bitmap(numbers, size):
    out = bytearray(size)
    for n in numbers:
        out[n // 8] |= 0x80 >> (n % 8)
    return bytes(out)


def supports(commands, n):
    return bool(commands[n // 8] & (0x80 >> (n % 8)))


# ---------------------------------------------------------------- the peer

class Peer:
    """The server end of one connection with a budget of bytes to send
    (None = unlimited); every read is exact, with a time-out."""

    def __init__(self, sock, budget=None):
        self.sock = sock
        self.budget = budget
        self.sent = 0
        self.tls = False
        self.boundaries = [0]

    def send(self, data):
        self.boundaries.append(self.sent)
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
                # Acknowledge at once: the client's small writes wait for it.
                if not self.tls:
                    self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                chunk = self.sock.recv(n - len(data))
            except (socket.timeout, ssl.SSLError, OSError) as e:
                raise Mismatch(f"{what}: waiting for {n} bytes, got {data.hex()} ({e})")
            if not chunk:
                raise Mismatch(f"{what}: client closed after {data.hex()} of {n} bytes")
            data += chunk
        return data

    def expect(self, data, what):
        got = self.recv(len(data), what)
        if got != data:
            raise Mismatch(f"{what}: expected {data.hex()}, got {got.hex()}")

    def readable(self, seconds):
        import select
        return bool(select.select([self.sock], [], [], seconds)[0])

    def start_tls(self, context):
        self.sock = context.wrap_socket(self.sock, server_side=True)
        self.tls = True


def _reason(text):
    return struct.pack(">I", len(text)) + text


class Outcome:
    def __init__(self):
        self.asked = None
        self.result = None
        self.readings = set()


def play(peer, sc, st, tls):
    """Plays scenario SC against a client holding settings ST (modified as
    the client would). TLS maps "anon" and "cert" to server contexts.
    Returns the expected Outcome; raises Mismatch on a wrong client byte."""
    out = Outcome()
    try:
        out.result = _play(peer, sc, st, tls, out)
    except Cut:
        out.result = ("closed",)
    return out


def _play(peer, sc, st, tls, out):
    # ProtocolVersion.
    peer.send(sc["version"])
    parsed = parse_version(sc["version"])
    if parsed is None:
        return ("finished", -2000)
    major, minor = parsed
    minor = 0 if minor is None else minor
    error, kind = classify(major, minor, st.get("serverType", "serverType.auto"))
    if error:
        return ("finished", error)
    set_server_type(st, kind)
    st["supportedEncodings"] = [1011, 6, 16] if kind == "apple" else [7, 16, 6, 8, 5, 4, 2, 1]
    apple = st["serverType"] == "apple"
    peer.expect(APPLE_VERSION if apple else b"RFB 003.008\n", "ProtocolVersion")
    old = major == 3 and minor < 7
    reason_in_result = major == 3 and 8 <= minor != 889

    # Security types.
    offered, ultra, vino, vencrypt = _security_types(peer, st, old, sc["sec"])
    if isinstance(offered, int):
        return ("finished", offered)
    groups = None
    if vino:
        peer.expect(bytes([18]), "Vino TLS type")
        peer.start_tls(tls["anon"])
        offered, ultra, _, _ = _security_types(peer, st, old, sc["vino_sec"])
        if isinstance(offered, int):
            return ("finished", offered)
    elif vencrypt:
        groups = _vencrypt(peer, sc["vencrypt"])
        if isinstance(groups, int):
            return ("finished", groups)
        # The outer types in the order the handshake names them.
        offered = [t for t in (1, 2, 259) if t in groups]
    if ultra:
        set_server_type(st, "ultra")
        st["hostOS"] = "windows"

    choice = choose(offered, st)
    if choice[0] == "auth":
        return choice
    if choice[0] == "ask":
        out.asked = list(offered)
        if "answer" not in st:
            return ("cancelled",)
        if not answer_question(offered, st):
            return ("auth", -2052)
    chosen = st["securityType"]
    if groups is None and not old:
        try:
            peer.expect(bytes([chosen]), "security type")
        except Mismatch:
            if chosen != 34:
                raise
            # Reading two below; the client may close before its last
            # byte left.
            out.readings.add("no pre-authentication")
            return ("finished", -114)

    # Authentication.
    if groups is not None:
        result = _vencrypt_auth(peer, sc["vencrypt"], groups, chosen, st, tls)
        if result is not None:
            return result
    elif chosen == 2:
        if st.get("vncPassword") is None:
            return ("finished", -1)
        _vnc_auth(peer, st["vncPassword"])
    elif chosen in (30, 31, 32):
        # Only the lengths of the Diffie-Hellman exchange: its values are
        # checked elsewhere.
        n = 128
        peer.send(struct.pack(">HH", 2, n) + b"\xff" * n + b"\x07" * n)
        peer.recv(128 + n, "Diffie-Hellman answer")
    elif chosen == 34:
        peer.send(os.urandom(16))
        try:
            peer.recv(16, "pre-authentication answer")
        except Mismatch:
            # Reading two: the exchange needs the Apple server's own key,
            # which the client does not have; it gives up unsupported.
            out.readings.add("no pre-authentication")
            return ("finished", -114)
        peer.send(os.urandom(16))
    elif chosen == 113:
        _ms_logon(peer, st.get("ultra.username") or "", st.get("ultra.password") or "")

    # SecurityResult. Reading two: an RFB 3.3 or 3.7 server sends none
    # after None (the published protocol), and the client goes on with
    # ClientInit at once.
    skip_result = vino and chosen == 1
    if groups is None and chosen == 1 and major == 3 and minor < 8 and not vino:
        if peer.readable(0.4):
            out.readings.add("no result after None")
            skip_result = True
    if not skip_result:
        word = sc.get("result", 0)
        peer.send(struct.pack(">I", word))
        if word == 1 and reason_in_result:
            peer.send(_reason(sc.get("result_reason", b"no")))
            st["reason"] = sc.get("result_reason", b"no")
        code = RESULT_CODES.get(word, -2050)
        if code == -2050 and (st.get("cred.user") is not None or st.get("cred.password") is not None):
            code = -2062
        if code:
            return ("auth", code)

    # ClientInit and ServerInit.
    peer.expect(bytes([0xC1 if apple else 1]), "ClientInit")
    init = sc["init"]
    w, h = init["w"], init["h"]
    name = init.get("name", b"model")
    peer.send(struct.pack(">HH", w, h) + init.get("pf", pixel_format(32, 1, 0))
              + struct.pack(">I", init.get("name_length", len(name))))
    if w == 0 or h == 0:
        return ("finished", -2007)
    peer.send(name)
    commands = bytes(16)
    if name[:1] == b"\0":
        # A block shorter than its fields reads as zeros here; the client
        # may refuse it instead (the script accepts both).
        block = name.ljust(22, b"\0")
        flags = struct.unpack(">I", block[2:6])[0]
        commands = block[6:22]
        if not any(supports(commands, n) for n in (11, 12, 13)):
            st["apple.appleServer10_4"] = True
        if supports(commands, 20):
            st["apple.displayTypeSupported"] = True
        if flags & 4:
            allowed = init.get("allowed", 3)
            peer.send(struct.pack(">2xHI4x", 1, allowed) + init.get("console", b"").ljust(64, b"\0"))
            if not allowed & 3:
                return ("finished", -2007)
            would_ask = not allowed & 2
            command = 2 if st.get("options", 0) & OPT_VIRTUAL else (0 if would_ask else 1)
            peer.expect(struct.pack(">HHIBB", 72, 1, 0, command, 0) + b"Halvane".ljust(64, b"\0"),
                        "session select")
            ack_len = init.get("ack_length", 80)
            payload = struct.pack(">HBx2xHI4x", 0, 0, 1, allowed) + b"".ljust(64, b"\0")
            peer.send(struct.pack(">H", ack_len) + payload.ljust(ack_len, b"\0")[:max(ack_len, 80)])

    # Apple post-init, clipboard, encodings, pixel format, first request.
    options = st.get("options", 0)
    if apple and options & OPT_DND and supports(commands, 14) and supports(commands, 32):
        st["isDraggingAvailable"] = True
    if apple and options & OPT_FILES and supports(commands, 34):
        st["fileTransfer.isFileTransferAvailable"] = True
    if apple:
        if supports(commands, 33):
            wanted = [0, 1, 2, 3, 20]
            wanted += [31] if options & OPT_CLIPBOARD else []
            wanted += [32] if options & OPT_DND else []
            wanted += [30, 34] if options & OPT_FILES else []
            peer.expect(struct.pack(">BxHHIIIIIII", 33, 62, 1, 2, 1, 3, 0, 10, 9, 2)
                        + bitmap(wanted, 32), "ViewerInfo")
        if st.get("apple.encryptionMode") == "apple.encryptionMode.allData":
            peer.expect(struct.pack(">BxHHHI", 18, 1, 1, 1, 1), "SetEncryption")
        if supports(commands, 10):
            peer.expect(struct.pack(">BxH", 10, 2 if options & OPT_ASSIST_OFF else 1), "SetMode")
        if options & OPT_CLIPBOARD and supports(commands, 21) and not options & OPT_NO_AUTOSYNC:
            km = st.get("apple.keyboardModeSendClipboard", False)
            en = st.get("clipboard.isAutoSyncEnabled", True)
            peer.expect(struct.pack(">BxH4x", 21, 2 if km or not en else 1), "AutoPasteboard")
    encodings = encoding_list(st, apple)
    peer.expect(struct.pack(f">BxH{len(encodings)}i", 2, len(encodings), *encodings), "SetEncodings")
    if apple and not st.get("apple.appleServer10_4"):
        raise Mismatch("scenario error: an Apple server must not wait for DisplayInfo here")
    depth = server_depth(st, apple)
    fmt = pixel_format(depth, st["format16"], st["format32"])
    if fmt is None:
        return ("finished", -1)
    peer.expect(b"\0\0\0\0" + fmt, "SetPixelFormat")
    peer.expect(struct.pack(">BBHHHH", 3, 0, 0, 0, w, h), "FramebufferUpdateRequest")
    return ("run", w, h)


def _security_types(peer, st, old, sec):
    """(offered list or error code, ultra, vino, vencrypt)."""
    kind, value = sec
    if old:
        if kind == "reason":
            peer.send(struct.pack(">I", 0) + _reason(value))
            return _refused(st, value), False, False, False
        word = value if kind == "old" else value[0]
        peer.send(struct.pack(">I", word))
        if word in (1, 2):
            return [word], False, False, False
        if word == 0xFFFFFFFA:
            return [113], True, False, False
        if word == 0:
            peer.send(_reason(b"refused"))
            return _refused(st, b"refused"), False, False, False
        return -1, False, False, False
    if kind == "reason":
        peer.send(b"\0" + _reason(value))
        return _refused(st, value), False, False, False
    types = value
    peer.send(bytes([len(types)]) + bytes(types))
    if not types:
        peer.send(_reason(b"empty"))
        return _refused(st, b"empty"), False, False, False
    offered = [t for t in types if t in KNOWN_TYPES]
    return offered, 17 in types, 18 in types, 19 in types and 18 not in types


def _refused(st, reason):
    """The code of a refusal; any other reason than the management one is
    kept as the failure text."""
    if reason == MANAGEMENT_OPEN:
        return -2002
    st["reason"] = reason
    return -2003


def _vencrypt(peer, vc):
    """The outer-type groups offered through VeNCrypt, or an error code."""
    peer.expect(bytes([19]), "VeNCrypt type")
    major, minor = vc.get("version", (0, 2))
    peer.send(bytes([major, minor]))
    if (major, minor) in ((0, 0), (0, 1)):
        return -2059
    peer.expect(b"\0\2", "VeNCrypt version")
    peer.send(bytes([vc.get("ack", 0)]))
    if vc.get("ack", 0):
        return -2059
    subtypes = vc["subtypes"]
    peer.send(bytes([len(subtypes)]) + struct.pack(f">{len(subtypes)}I", *subtypes))
    if not subtypes:
        return -1
    groups = {}
    for t in subtypes:
        if t in VENCRYPT_GROUP:
            groups.setdefault(VENCRYPT_GROUP[t], []).append(t)
    return groups or -2060


def _vencrypt_auth(peer, vc, groups, chosen, st, tls):
    group = groups.get(chosen, [])
    if not group:
        return ("finished", -1)
    pick = next((t for t in group if 260 <= t <= 262), None)
    pick = pick or next((t for t in group if 257 <= t <= 259), group[0])
    peer.expect(struct.pack(">I", pick), "VeNCrypt sub-type")
    suback = vc.get("suback", 1)
    peer.send(bytes([suback]))
    if suback != 1:
        return ("finished", -1)
    peer.start_tls(tls["anon"] if pick <= 259 else tls["cert"])
    if chosen == 2:
        _vnc_auth(peer, st.get("vncPassword"))
    elif chosen == 259:
        user = (st.get("plain.username") or "").encode()
        password = (st.get("plain.password") or "").encode()
        peer.expect(struct.pack(">II", len(user), len(password)) + user + password, "Plain")
    return None


def _vnc_auth(peer, password):
    challenge = os.urandom(16)
    peer.send(challenge)
    peer.expect(vnc_response(password, challenge), "VNC authentication")


def _ms_logon(peer, user, password):
    g, m, y = 5, 0x7FFFFFFF, 123457
    peer.send(struct.pack(">QQQ", g, m, pow(g, y, m)))
    public = struct.unpack(">Q", peer.recv(8, "MS-Logon public value"))[0]
    key = pow(public, y, m).to_bytes(8, "big")
    fields = peer.recv(256 + 64, "MS-Logon fields")

    def decrypt_cbc(data):
        out, chain = b"", key
        for i in range(0, len(data), 8):
            block = data[i:i + 8]
            plain = des.decrypt(des.reverse_bits(key), block)
            out += bytes(a ^ b for a, b in zip(plain, chain))
            chain = block
        return out

    if decrypt_cbc(fields[:256]) != user.encode()[:256].ljust(256, b"\0"):
        raise Mismatch("MS-Logon user field")
    if decrypt_cbc(fields[256:]) != password.encode()[:64].ljust(64, b"\0"):
        raise Mismatch("MS-Logon password field")


def apple_name(flags, commands, name=b"Mac"):
    """The Apple extended ServerInit name block."""
    return b"\0\0" + struct.pack(">I", flags) + bitmap(commands, 16) + name + b"\0"

