"""What a VNC client must put on the wire and hand to its user for the
clipboard, the screen lock and Apple drag and drop, written from the
message layouts and the flows alone (not from our code).

Clipboards are modelled as lists of (type, data or None) in order; a
None data is a promise."""
import struct
import zlib

UTF8, UTF16BE, UTF16LE = ("public.utf8-plain-text", "public.utf16-external-plain-text",
                          "public.utf16-plain-text")
RTF, HTML, DIB, PNG = "public.rtf", "public.html", "com.microsoft.dib", "public.png"
RICH_ACCEPTED = ("public.utf8-plain-text", "public.png", "public.jpeg", "public.tiff",
                 "public.rtf")
RICH_PASTEBOARD = "Apple CFPasteboard general"

OPT_CLIPBOARD, OPT_DND, OPT_NO_AUTOSYNC = 0x1, 0x2, 0x80

U_TEXT, U_RTF, U_HTML, U_DIB = 0x1, 0x2, 0x4, 0x8
U_CAPS, U_REQUEST, U_NOTIFY, U_PROVIDE = 0x1000000, 0x2000000, 0x8000000, 0x10000000
ULTRA_FORMATS = ((U_TEXT, "text"), (U_RTF, "rtf"), (U_HTML, "html"), (U_DIB, "dib"))


# ---------------------------------------------------------------- clipboards

def text_clipboard(text):
    """What a clipboard holding TEXT holds: the three plain-text forms."""
    return [(UTF8, text.encode()), (UTF16BE, text.encode("utf-16-be")),
            (UTF16LE, text.encode("utf-16-le"))]


def clip_text(clip):
    """The clipboard's text, first hit wins; None without one."""
    d = dict(clip)
    if d.get(UTF8) is not None:
        try:
            return d[UTF8].decode()
        except UnicodeDecodeError:
            return None
    if d.get(UTF16BE) is not None:
        b = d[UTF16BE]
        enc = "utf-16-le" if b[:2] == b"\xff\xfe" else "utf-16-be"
        return b[:len(b) // 2 * 2].decode(enc, "replace")
    if d.get(UTF16LE) is not None:
        b = d[UTF16LE]
        return b[:len(b) // 2 * 2].decode("utf-16-le", "replace")
    return None


def has_data(clip):
    return any(data is not None for _, data in clip)


# ---------------------------------------------------------------- plain cut text

def client_cut_text(clip):
    """ClientCutText for CLIP, or None when nothing may go out."""
    text = clip_text(clip)
    if not text:
        return None
    b = text.encode()
    return struct.pack(">BxxxI", 6, len(b)) + b


def server_cut_text(data):
    return struct.pack(">BxxxI", 3, len(data)) + data


def decode_cut_text(data, server_type):
    """The texts the client may deliver for a ServerCutText: a set of
    readings (None = dropped)."""
    try:
        return {data.decode("utf-8")}
    except UnicodeDecodeError:
        pass
    out = set()
    if server_type == "realvnc":
        # Python leaves 0x98 unmapped; a table that maps it is a reading too.
        try:
            return {data.decode("cp1251")}
        except UnicodeDecodeError:
            out.add(data.decode("cp1251", "replace").replace("\ufffd", "\u0098"))
    out.add(None)
    return out


# ---------------------------------------------------------------- UltraVNC

def ultra_message(flags, payload=b"", client=True):
    return struct.pack(">BxxxiI", 6 if client else 3, -(len(payload) + 4),
                       flags) + payload


def ultra_client_caps(auto_sync_enabled):
    limit = 1 << 20 if auto_sync_enabled else 0
    return ultra_message(0x1B000003, struct.pack(">II", limit, limit))


def ultra_server_caps(formats, sizes):
    return ultra_message(U_CAPS | formats, b"".join(struct.pack(">I", s) for s in sizes),
                         client=False)


def ultra_items(clip, server_caps):
    """(flags, items) of the provide the client builds for CLIP: items is a
    list of (format bit, bytes including the final zero)."""
    allowed = server_caps if server_caps & U_CAPS else 0
    d = dict(clip)
    flags, items = U_PROVIDE, []
    text = clip_text(clip)
    if allowed & U_TEXT and text is not None:
        items.append((U_TEXT, text.replace("\n", "\r\n").encode() + b"\0"))
    if allowed & U_RTF and d.get(RTF) is not None:
        try:
            rtf = d[RTF].decode()
            items.append((U_RTF, rtf.replace("\n", "\r\n").encode() + b"\0"))
        except UnicodeDecodeError:
            pass
    if allowed & U_HTML and d.get(HTML) is not None:
        items.append((U_HTML, d[HTML] + b"\0"))
    if allowed & U_DIB and d.get(DIB) is not None:
        items.append((U_DIB, d[DIB] + b"\0"))
    for bit, _ in items:
        flags |= bit
    return flags, items


def parse_provide(flags, payload):
    """The items of a provide payload: {bit: bytes}, or None when it does
    not inflate or is cut."""
    try:
        raw = zlib.decompress(payload)
    except zlib.error:
        return None
    out, pos = {}, 0
    for bit, _ in ULTRA_FORMATS:
        if flags & bit:
            if pos + 4 > len(raw):
                return None
            (n,) = struct.unpack(">I", raw[pos:pos + 4])
            if pos + 4 + n > len(raw):
                return None
            out[bit] = raw[pos + 4:pos + 4 + n]
            pos += 4 + n
    return out


def provide_payload(items):
    return zlib.compress(b"".join(struct.pack(">I", len(b)) + b for _, b in items))


def ultra_received(items):
    """What a received provide (complete items {bit: bytes}) gives the user:
    a dict of text / rtf / html / dib; text and RTF lose their last byte and
    CR LF pairs. Undecodable text stores nothing."""
    out = {}
    for bit, name in ULTRA_FORMATS:
        if bit not in items:
            continue
        b = items[bit]
        if bit in (U_TEXT, U_RTF):
            try:
                out[name] = b[:-1].decode().replace("\r\n", "\n")
            except UnicodeDecodeError:
                pass
        else:
            out[name] = b
    return out


def ultra_request_flags(clip):
    if clip is None:
        return U_REQUEST | U_TEXT
    types = {t for t, _ in clip}
    flags = U_REQUEST
    if types & {UTF8, UTF16BE, UTF16LE}:
        flags |= U_TEXT
    if RTF in types:
        flags |= U_RTF
    if HTML in types:
        flags |= U_HTML
    if DIB in types:
        flags |= U_DIB
    return flags


# ---------------------------------------------------------------- rich clipboard

def _string(s):
    if s is None:
        return struct.pack(">I", 0)
    b = s.encode()
    return struct.pack(">I", len(b)) + b


def rich_available(seq, name=None, types=None):
    if seq == 0:
        return struct.pack(">BxxxI", 131, 0)
    return struct.pack(">BxxxI", 131, seq) + _string(name) + _string("\t".join(types))


def rich_request(seq, name, type_):
    return struct.pack(">BxxxI", 132, seq) + _string(name) + _string(type_)


def rich_data(seq, name, type_, data):
    return (struct.pack(">BxxxI", 133, seq) + _string(name) + _string(type_)
            + struct.pack(">I", len(data)) + data)


def rich_promises(types):
    """The promises a rich offer makes, or None when none is accepted."""
    kept = [t for t in types if t in RICH_ACCEPTED]
    return kept or None


# ---------------------------------------------------------------- clipboard mode

def clipboard_mode(kind, options, en, km, cmd21=True):
    """(isAutoSyncAvailable, canSendPromises, canUserRequest, canUserSend,
    message) for KIND in apple / ultra / rich / other; None = unchanged."""
    as_ = not options & OPT_NO_AUTOSYNC
    if kind == "apple":
        if cmd21 and as_ and km:
            return (False, None, False, False, ("auto", 2))
        if cmd21 and as_:
            return (True, True, not en, not en, ("auto", 1 if en else 2))
        return (False, False, not km, not km, None)
    if kind == "ultra":
        if as_:
            return (True, False, not en, not en, ("caps", en))
        return (False, False, True, True, ("caps", en))
    if kind == "rich":
        if as_:
            return (True, True, not en, not en, None)
        return (False, False, True, True, None)
    return (None, None, None, None, None)


# ---------------------------------------------------------------- Apple scrap

def scrap(clip):
    out = struct.pack(">I", len(clip))
    for t, data in clip:
        b = t.encode()
        out += struct.pack(">I", len(b)) + b + struct.pack(">II", 0, 0)
        out += struct.pack(">I", len(data)) + data if data else struct.pack(">I", 0)
    return out


def read_scrap(data):
    """[(type, data or None)] of a scrap block's first group, tags skipped."""
    pos = 0

    def u32():
        nonlocal pos
        pos += 4
        return struct.unpack(">I", data[pos - 4:pos])[0]

    def raw(n):
        nonlocal pos
        pos += n
        return data[pos - n:pos]

    out = []
    for _ in range(u32()):
        t = raw(u32()).decode()
        u32()
        for _ in range(u32()):
            raw(u32())
            raw(u32())
        n = u32()
        out.append((t, raw(n) if n else None))
    return out


def clipboard_response(request_id, block):
    packed = zlib.compress(block)
    return struct.pack(">BxxxIII", 31, request_id, len(block), len(packed)) + packed


def server_drag(session, block):
    packed = zlib.compress(block) if block else b""
    return struct.pack(">BxxxIII", 32, session, len(block), len(packed)) + packed


def misc_status(code):
    return struct.pack(">BxHHH", 20, 0, 0, code)


def clipboard_request(only_promises, request_id):
    return struct.pack(">BBxxI", 11, only_promises, request_id)


def session_visibility(locked, message):
    text = (message or "").encode()[:512]
    return struct.pack(">BxHH", 12, 0 if locked else 1, len(text)) + text


def display_info(w, h, flags):
    """A FramebufferUpdate with one Apple DisplayInfo rectangle of one
    display as large as the screen."""
    body = struct.pack(">HHIH", w, h, flags, 1)
    body += struct.pack(">IHHI", 0x1234, w, h, 0) + bytes(16)
    return struct.pack(">BxHHHHHi", 0, 1, 0, 0, w, h, 1101) + body


# ---------------------------------------------------------------- screen lock

class Lock:
    """The screen lock's state and what it sends, as a small machine."""

    def __init__(self, supported):
        self.supported = supported
        self.known = False
        self.locked = False
        self.pending = None
        self.message = None
        self.running = False
        self.last_bit = None

    def set_locked(self, locked, message):
        """(result, message bytes or None)."""
        if not self.supported:
            return -1, None
        if locked == self.locked:
            return 0, None
        self.message = message
        if self.running:
            self.pending = None
            self.locked = locked
            self.known = False
            return 0, session_visibility(locked, message)
        self.pending = locked
        return 0, None

    def server_bit(self, bit):
        """(event value or None, message or None) for a DisplayInfo flag."""
        bit = bool(bit)
        if self.last_bit is not None and bit == self.last_bit:
            return None, None
        self.last_bit = bit
        if self.pending is not None and bit != self.pending:
            wanted = self.pending
            self.pending = None
            self.known = False
            return None, session_visibility(wanted, self.message)
        self.pending = None
        self.known = True
        self.locked = bit
        return bit, None
