"""Reference models for xmldoc_crosscheck.py: the XML document model and
emitter, the digests and CRCs, GUID texts and the rotating log file.

Written from the description of the behaviour alone. expat (through
pyexpat), hashlib and the C library's sscanf stand for the standard pieces
the description builds on; everything the description adds on top of them is
modelled here."""
import ctypes
import hashlib
import re
import xml.parsers.expat as expat

# --------------------------------------------------------------------------
# XML


class Node:
    def __init__(self, name):
        self.name = name
        self.text = None
        self.attrs = []     # (name, value) pairs, document order
        self.children = []


MAX_DEPTH = 512        # our limits on hostile documents (see notes)
MAX_ENTITIES = 64


class _Stop(Exception):
    pass


def _limits(p, reason):
    """Installs our depth and entity-declaration limits on the parser."""
    state = {"depth": 0, "entities": 0}

    def entity(*args):
        state["entities"] += 1
        if state["entities"] > MAX_ENTITIES:
            reason.append("too many entity declarations")
            raise _Stop()
    p.EntityDeclHandler = entity
    return state


_DECLARED = re.compile(rb"<\?xml[^>]*?encoding\s*=\s*[\"']([^\"']*)[\"']")
_BUILT_IN = {b"UTF-8", b"UTF-16", b"UTF-16BE", b"UTF-16LE", b"ISO-8859-1", b"US-ASCII"}


def _run(data, start, end, chars):
    """(result, error text, byte index) of one expat parse with our limits."""
    m = _DECLARED.match(data)
    if (m and re.fullmatch(rb"[A-Za-z][A-Za-z0-9._-]*", m.group(1))
            and m.group(1).upper() not in _BUILT_IN):
        return -1, "unknown encoding", None     # expat alone knows only its own
    p = expat.ParserCreate()
    p.ordered_attributes = True
    reason = []
    state = _limits(p, reason)

    def on_start(name, attrs):
        state["depth"] += 1
        if state["depth"] > MAX_DEPTH:
            reason.append("elements nested too deeply")
            raise _Stop()
        start(name, list(zip(attrs[0::2], attrs[1::2])))

    def on_end(name):
        state["depth"] -= 1
        end(name)

    p.StartElementHandler = on_start
    p.EndElementHandler = on_end
    p.CharacterDataHandler = chars
    try:
        p.Parse(data, True)
    except _Stop:
        return -1, reason[0], None
    except expat.ExpatError as e:
        return -1, expat.ErrorString(e.code), p.ErrorByteIndex
    return 0, None, None


def parse_document(data):
    """(result, document node or None, error text, byte index). The document
    shares the root's name, attributes and children, but not the text that
    reaches the root element while it is parsed."""
    if not data:
        return -1, None, None, None
    stack, state = [], {"doc": None, "cur": None}

    def start(name, pairs):
        el = Node(name)
        el.attrs = pairs
        state["cur"] = el
        if stack:
            stack[-1].children.append(el)
        else:
            doc = Node(name)
            doc.attrs = el.attrs
            doc.children = el.children
            state["doc"] = doc
        stack.append(el)

    def end(name):
        stack.pop()
        if stack:
            state["cur"] = stack[-1]

    def chars(s):
        cur = state["cur"]
        cur.text = (cur.text or "") + s

    r, err, index = _run(data, start, end, chars)
    return r, state["doc"] if r == 0 else None, err, index


def parse_events(data):
    """(result, events) in delegate mode: ("S", name, pairs), ("E", name),
    ("C", text), ("X", error text). Adjacent character runs are merged, as
    where expat splits a run is not part of the contract."""
    if not data:
        return -1, []
    ev = []

    def chars(s):
        if ev and ev[-1][0] == "C":
            ev[-1] = ("C", ev[-1][1] + s)
        else:
            ev.append(("C", s))

    r, err, _ = _run(data, lambda n, a: ev.append(("S", n, a)),
                     lambda n: ev.append(("E", n)), chars)
    if r:
        ev.append(("X", err))
    return r, ev


def escape_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_node(node, attr_order=None):
    """The node as XML text. attr_order(node) gives the attribute pairs in
    the dictionary's key order (the order is the dictionary's own)."""
    pairs = attr_order(node) if attr_order else node.attrs
    out = "<" + node.name
    for k, v in pairs:
        out += " " + k + "='" + v + "'"
    out += ">"
    for c in node.children:
        out += write_node(c, attr_order)
    if node.text is not None:
        out += escape_text(node.text)
    return out + "</" + node.name + ">"


def declaration_name(encoding):
    if encoding == 1:
        return "iso-8859-1"
    if encoding in (0x90000100, 0x94000100):
        return "utf-16"
    if encoding in (0x98000100, 0x9C000100):
        return "utf-32"
    return "utf-8"


def write_document(doc, encoding=4, attr_order=None):
    return ('<?xml version="1.0" encoding="%s"?>\n' % declaration_name(encoding)
            + write_node(doc, attr_order))


# --------------------------------------------------------------------------
# Digests and CRCs


def _crc_table(poly, width):
    top, mask, table = 1 << (width - 1), (1 << width) - 1, []
    for v in range(256):
        r = v << (width - 8)
        for _ in range(8):
            r = ((r << 1) ^ poly) & mask if r & top else (r << 1) & mask
        table.append(r)
    return table


CRC32_TABLE = _crc_table(0x04C11DB7, 32)
CRC16_TABLE = _crc_table(0x8005, 16)


def crc32(data, length=None):
    """length: the signed length handed over; zero or less gives all ones."""
    n = len(data) if length is None else length
    r = 0xFFFFFFFF
    for b in data[:max(n, 0)]:
        r = ((r << 8) & 0xFFFFFFFF) ^ CRC32_TABLE[b ^ (r >> 24)]
    return r


def crc16(data):
    r = 0xFFFF
    for b in data:
        r = CRC16_TABLE[(r >> 8) ^ b] ^ ((r << 8) & 0xFFFF)
    return r ^ 0xFFFF


def md5_pad(n):
    pad = (56 - n % 64) if n % 64 < 56 else (120 - n % 64)
    return b"\x80" + b"\0" * (pad - 1) + (8 * n & (2**64 - 1)).to_bytes(8, "little")


def sha_pad(n):
    z = (55 - n) % 64
    return b"\x80" + b"\0" * z + (8 * n & (2**64 - 1)).to_bytes(8, "big")


SHA = {160: hashlib.sha1, 224: hashlib.sha224, 256: hashlib.sha256}


def sha_digest(size, data):
    """None for an unsupported size."""
    f = SHA.get(size)
    return f(data).digest() if f else None


def sha_second_finish(size, data):
    """A finish without reset after a first one pads the padded state again."""
    return SHA[size](data + sha_pad(len(data))).digest()


def md5_hex(data, upper):
    h = hashlib.md5(data).hexdigest()
    return h.upper() if upper else h


# --------------------------------------------------------------------------
# GUIDs

_libc = ctypes.CDLL(None)
_GUID_FORMAT = (b"%02hhX%02hhX%02hhX%02hhX-%02hhX%02hhX-%02hhX%02hhX-%02hhX%02hhX-"
                b"%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX")
_GUID_ORDER = [3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15]


def guid_parse(text, strip=b" \t\r\n\v\f"):
    """The sixteen bytes b0..b15, or None."""
    t = text.strip(strip)
    cells = [ctypes.c_ubyte(0) for _ in range(16)]
    n = _libc.sscanf(ctypes.c_char_p(t), ctypes.c_char_p(_GUID_FORMAT),
                     *[ctypes.byref(c) for c in cells])
    if n != 16:
        return None
    out = bytearray(16)
    for cell, pos in zip(cells, _GUID_ORDER):
        out[pos] = cell.value
    return bytes(out)


def guid_text(b):
    return "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X" % tuple(
        b[i] for i in _GUID_ORDER)


def guid_hash(b):
    h = 0
    for i in range(0, 16, 4):
        h ^= int.from_bytes(b[i:i + 4], "little")
    return h


def guid_with_number(n):
    return b"\0" * 12 + n.to_bytes(4, "big")


def guid_with_words(w1, w2):
    return w1.to_bytes(8, "little") + w2.to_bytes(8, "little")


# --------------------------------------------------------------------------
# Rotating log file


NAME_MAX = 255


class RotatingLog:
    """A model of the folder: files maps a name to its bytes; a name longer
    than the file system allows exists never and cannot be moved to.

    keep_on_failure: a rotation that fails keeps the current file open and
    is tried again once the file has grown by another limit, and the write's
    own result is returned (our reading; the plain reading drops the file,
    so every later write fails the same rotation and is lost)."""

    def __init__(self, path, files, folder_exists=True, keep_on_failure=False):
        self.files = dict(files)
        self.folder_exists = folder_exists
        self.keep = keep_on_failure
        self.open = False
        self.size = 0
        self.retry_at = 0
        self.path = path
        self.max_size = 1048576
        self.max_files = 5

    def _name(self, n):
        return "%s.%d" % (self.path, n)

    @staticmethod
    def _too_long(name):
        return len(name.rsplit("/", 1)[-1]) > NAME_MAX

    def _exists(self, name):
        return not self._too_long(name) and name in self.files

    def _move(self, src, dst):
        if self._too_long(dst) or self._too_long(src) or src not in self.files:
            return -1
        self.files[dst] = self.files.pop(src)
        return 0

    def _create(self):
        if not self.folder_exists or self._too_long(self.path):
            return False
        self.files[self.path] = b""
        self.size = 0
        self.retry_at = 0
        return True

    def open_path(self, max_size, max_files):
        self.max_size, self.max_files = max_size, max_files
        self.retry_at = 0
        self.open = False
        return self.open_file()

    def open_file(self):
        if not self.folder_exists:
            return -1
        if self.path in self.files:
            self.size = len(self.files[self.path])
            self.open = True
            return self.rotate_if_needed()
        self.open = self._create()
        return 0 if self.open else -1

    def shift(self, n):
        if not self._exists(self._name(n)):
            return 0
        if n < self.max_files:
            r = self.shift(n + 1)
            if r == 0:
                r = self._move(self._name(n), self._name(n + 1))
            return r
        del self.files[self._name(n)]
        return 0

    def rotate_if_needed(self):
        if self.size <= self.max_size or (self.keep and self.size < self.retry_at):
            return 0
        if not self.keep:
            self.open = False
        r = self.shift(1)
        if r == 0:
            r = self._move(self.path, self._name(1))
        if r != 0 and self.keep:
            self.retry_at = self.size + max(self.max_size, 0)
            return 0
        if r == 0:
            self.open = self._create()
        return -1 if not self.open else r

    def write(self, data):
        r = 0
        if not self.open:
            r = self.open_file()
            if not self.open:
                return r if r < 0 else -1
        self.files[self.path] += data
        self.size += len(data)
        r2 = self.rotate_if_needed()
        return 0 if self.keep else r2
