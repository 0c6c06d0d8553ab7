"""A plain model of the Apple file-transfer messages: the client message
frame, every command's payload, NewItem records and their dates, written
from the message description alone."""
import struct

MSG_TYPE = 34
VERSION = 1

START_FILE_SEND = 1
START_FILE_RECEIVE = 2
CANCEL = 5
SESSION_INFO = 100
NEW_ITEM = 101
FILE_DATA = 102
COMPRESSED_FILE_DATA = 103
SESSION_END = 104
END_STATUS = 200
RECEIVER_STATUS = 300

ITEM_FILE, ITEM_FOLDER, ITEM_SYMLINK = 1, 2, 3
CHUNK = 65536
# Seconds from 1904-01-01 to 1970-01-01.
EPOCH_1904 = 2082844800
SYMLINK_FINDER_INFO = b"slnkrhap\x80\x00" + bytes(6)


def frame(command, session_id, payload=b""):
    """One client message as the client writes it."""
    return (struct.pack(">BBIHHI", MSG_TYPE, 0, len(payload) + 8, VERSION, command, session_id)
            + payload)


def path_payload(first_word, path):
    p = path.encode("utf-8")
    return struct.pack(">IIH", first_word, 0, len(p)) + p + b"\x00"


def start_file_send(path):
    return path_payload(1, path)


def start_file_receive(folder):
    return path_payload(0, folder)


def padded(size):
    return (size + 4095) // 4096 * 4096


def session_info(total, files, forks, folders, alloc=0):
    return struct.pack(">IIQQQQQI", 1, 0, total, padded(total), files, forks, folders, alloc)


def file_data(chunk):
    return struct.pack(">I", len(chunk)) + chunk


def compressed_file_data(kind, usize, z):
    return struct.pack(">HII", kind, usize, len(z)) + z


def end_status(code, name):
    n = name.encode("utf-8")
    return struct.pack(">HH", code, len(n)) + n


def receiver_status(progress):
    return struct.pack(">d", progress)


def encode_date(unix_seconds):
    """None or a Unix time in whole seconds -> 8 bytes."""
    if unix_seconds is None:
        return bytes(8)
    s = unix_seconds + EPOCH_1904
    return struct.pack(">HIH", (s >> 32) & 0xFFFF, s & 0xFFFFFFFF, 0)


def decode_date(b):
    """8 bytes -> Unix time in whole seconds, or None when all zero."""
    if b == bytes(8):
        return None
    hi, lo, _frac = struct.unpack(">HIH", b)
    return ((hi << 32) | lo) - EPOCH_1904


def new_item(kind, name, size=0, level=0, finder=None, xfinder=None, dates=(None,) * 5,
             perms=0o777, encoding=0, target=None, level_hi=0, pad1=0, pad34=bytes(8)):
    """A NewItem payload. dates: creation, content modification, attribute
    modification, access, backup (Unix seconds or None)."""
    n = name.encode("utf-8")
    t = b"" if target is None else target.encode("utf-8")
    if kind == ITEM_SYMLINK:
        finder = SYMLINK_FINDER_INFO
        xfinder = bytes(16)
    out = struct.pack(">BB", kind, pad1)
    out += finder if finder is not None else bytes(16)
    out += xfinder if xfinder is not None else bytes(16)
    out += pad34
    out += struct.pack(">Q", size)
    for d in dates:
        out += encode_date(d)
    out += struct.pack(">IHIHH", (level_hi << 16) | level, perms, encoding, len(n),
                       len(t) - 1 if t else 0)
    out += n + b"\x00"
    if kind == ITEM_SYMLINK:
        out += t
    return out


def parse_new_item(p):
    """A NewItem payload -> dict, or None when it is shorter than its own
    lengths say."""
    if len(p) < 104:
        return None
    kind = p[0]
    level, perms, encoding, m, tl = struct.unpack(">IHIHH", p[90:104])
    if len(p) < 105 + m:
        return None
    item = {
        "kind": kind,
        "finder": p[2:18],
        "xfinder": p[18:34],
        "size": struct.unpack(">Q", p[42:50])[0],
        "dates": [decode_date(p[50 + 8 * i:58 + 8 * i]) for i in range(5)],
        "level": level & 0xFFFF,
        "perms": perms,
        "encoding": encoding,
        "name": p[104:104 + m].decode("utf-8", "replace"),
        "target": None,
    }
    if kind == ITEM_SYMLINK and tl:
        t = tl + 1
        if len(p) < 105 + m + t:
            return None
        item["target"] = p[105 + m:105 + m + t].decode("utf-8", "replace")
    return item


def parse_file_data(p):
    """FileData payload -> chunk, or None when the stated length overruns."""
    if len(p) < 4:
        return None
    (c,) = struct.unpack(">I", p[:4])
    if len(p) < 4 + c:
        return None
    return p[4:4 + c]


def split_name(name):
    """Base and extension (None without a dot) at the last '.'."""
    i = name.rfind(".")
    if i < 0:
        return name, None
    return name[:i], name[i + 1:]


def unique_candidates(name):
    """The names tried, in order, when making a path unique."""
    base, ext = split_name(name)
    yield name
    k = 1
    while True:
        yield f"{base} {k}" + ("" if ext is None else "." + ext)
        k += 1


def parse_frames(data):
    """Client bytes -> list of (command, session id, payload); raises on a
    frame that does not match the fixed header."""
    out, pos = [], 0
    while pos < len(data):
        t, z, length, ver, cmd, sid = struct.unpack(">BBIHHI", data[pos:pos + 14])
        assert t == MSG_TYPE and z == 0 and ver == VERSION and length >= 8, data[pos:pos + 14]
        out.append((cmd, sid, data[pos + 14:pos + 6 + length]))
        pos += 6 + length
    return out
