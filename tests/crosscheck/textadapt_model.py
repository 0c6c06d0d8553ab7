"""A model of the text sinks and sources, the debug hex dump and the UI
text lookup, written from their description alone (no reading of our code).

Units are lists of ints (UTF-16 code units); bytes are bytes objects.
"""

EOF = -103
NOT_READY = -120
NOT_IMPLEMENTED = -7
FAIL = -1


# --- UTF-8 / UTF-16 helpers --------------------------------------------------

def seq_len(b):
    if b < 0x80:
        return 1
    if b & 0xE0 == 0xC0:
        return 2
    if b & 0xF0 == 0xE0:
        return 3
    if b & 0xF8 == 0xF0:
        return 4
    if b & 0xFC == 0xF8:
        return 5
    if b & 0xFE == 0xFC:
        return 6
    return -1


def _utf8_values(data, surrogate_rules):
    """Code points of data, or None on the first error. With the surrogate
    rules (UTF-16 decoding), 3-byte surrogates and 4-byte values outside
    the Unicode range are refused; overlong forms are accepted."""
    out, i, n = [], 0, len(data)
    while i < n:
        b = data[i]
        if b < 0x80:
            out.append(b)
            i += 1
            continue
        if b & 0xE0 == 0xC0:
            need, v = 1, b & 0x1F
        elif b & 0xF0 == 0xE0:
            need, v = 2, b & 0x0F
        elif b & 0xF8 == 0xF0:
            need, v = 3, b & 0x07
        else:
            return None
        if i + need >= n:
            return None
        for k in range(1, need + 1):
            c = data[i + k]
            if c & 0xC0 != 0x80:
                return None
            v = (v << 6) | (c & 0x3F)
        if surrogate_rules:
            if need == 2 and 0xD800 <= v <= 0xDFFF:
                return None
            if need == 3 and (0xD800 <= v <= 0xDFFF or v > 0x10FFFF):
                return None
        out.append(v)
        i += need + 1
    return out


def utf8_to_utf16(data):
    vals = _utf8_values(data, True)
    if vals is None:
        return None
    units = []
    for v in vals:
        if v >= 0x10000:
            units.append(0xD800 + ((v - 0x10000) >> 10))
            units.append(0xDC00 + (v & 0x3FF))
        else:
            units.append(v)
    return units


def utf8_to_utf32(data):
    return _utf8_values(data, False)


def utf16_to_utf8(units):
    """(units consumed, bytes) converting until the first lone surrogate."""
    out = bytearray()
    i = 0
    while i < len(units):
        u = units[i]
        if u < 0x80:
            out.append(u)
            i += 1
        elif u < 0x800:
            out += bytes([0xC0 | (u >> 6), 0x80 | (u & 0x3F)])
            i += 1
        elif u < 0xD800 or u > 0xDFFF:
            out += bytes([0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)])
            i += 1
        elif u <= 0xDBFF and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            v = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)
            out += bytes([0xF0 | (v >> 18), 0x80 | ((v >> 12) & 0x3F),
                          0x80 | ((v >> 6) & 0x3F), 0x80 | (v & 0x3F)])
            i += 2
        else:
            break
    return i, bytes(out)


# --- ZTextToStream ------------------------------------------------------------

class Sink:
    """An output stream recording each write; the write numbered fail_at
    (0-based) and every later one fail with fail_code, or only that one."""

    def __init__(self, fail_at=None, fail_code=-5, once=False):
        self.writes = []
        self.calls = 0
        self.fail_at = fail_at
        self.fail_code = fail_code
        self.once = once

    def write(self, data):
        n = self.calls
        self.calls += 1
        if self.fail_at is not None and (n == self.fail_at if self.once else n >= self.fail_at):
            return self.fail_code
        self.writes.append(bytes(data))
        return 0


class TextToStream:
    def __init__(self, sink):
        self.sink = sink  # None: no stream set

    def write_cstring(self, text, encoding):
        if self.sink is None:
            return NOT_READY
        if encoding != 4:
            return NOT_IMPLEMENTED
        z = text.find(b"\0")
        return self.sink.write(text if z < 0 else text[:z])

    def write_bytes(self, data, encoding):
        if self.sink is None:
            return NOT_READY
        if encoding != 4:
            return NOT_IMPLEMENTED
        return self.sink.write(data)

    def write_utf8_bytes(self, data):
        return self.sink.write(data)

    def write_substring(self, units, loc, length):
        if length == 0:
            return 0
        end = loc + length
        i = loc
        result = 0
        while i < end:
            u = units[i]
            if 0xD800 <= u <= 0xDBFF:
                if i + 1 >= end:
                    return FAIL
                piece = units[i:i + 2]
            else:
                piece = units[i:i + 1]
            used, data = utf16_to_utf8(piece)
            if used != len(piece):
                return FAIL
            result = self.sink.write(data)
            if result < 0:
                return result
            i += used
        return result

    def write_string(self, units):
        return self.write_substring(units, 0, len(units))

    def write_characters(self, units):
        result = 0
        i, n = 0, len(units)
        while i < n:
            chunk = units[i:i + 170]
            used, data = utf16_to_utf8(chunk)
            if used == 0 or not data:
                return FAIL
            result = self.sink.write(data)
            if result < 0:
                return result
            i += used
        return result

    def write_character(self, unit):
        return self.write_characters([unit])

    def write_character_repeated(self, unit, count):
        result = 0
        for _ in range(count):
            result = self.write_characters([unit])
            if result < 0:
                break
        return result


# --- ZStringTextInput ---------------------------------------------------------

class StringTextInput:
    def __init__(self, units):
        self.units = list(units)
        self.pos = 0
        self.logs = []

    def read_character(self):
        if self.pos >= len(self.units):
            return EOF, None
        u = self.units[self.pos]
        self.pos += 1
        return 0, u

    def read_code_point(self):
        r, u = self.read_character()
        if r != 0:
            return r, None
        if 0xD800 <= u <= 0xDBFF:
            r, low = self.read_character()
            if r != 0:
                return r, None
            if not 0xDC00 <= low <= 0xDFFF:
                self.logs.append("bad low surrogate %d" % low)
                return FAIL, None
            return 0, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)
        return 0, u


# --- ZStreamToString ----------------------------------------------------------

class Source:
    """An input stream over data handing out at most the next of chunks
    (cycled; 0 finds nothing yet) per read; one read at fail_pos fails with
    fail_code. read_fully loops until the length, the end or a failure."""

    def __init__(self, data, chunks=(1 << 30,), fail_pos=-1, fail_code=0):
        self.data = bytes(data)
        self.pos = 0
        self.chunks = list(chunks) or [1 << 30]
        self.k = 0
        self.fail_pos = fail_pos
        self.fail_code = fail_code

    def read_fully(self, length):
        got = bytearray()
        while len(got) < length:
            if self.fail_pos == self.pos:
                self.fail_pos = -1
                return self.fail_code, bytes(got)
            if self.pos >= len(self.data):
                return EOF, bytes(got)
            step = self.chunks[self.k % len(self.chunks)]
            self.k += 1
            step = min(step, length - len(got), len(self.data) - self.pos)
            got += self.data[self.pos:self.pos + step]
            self.pos += step
        return 0, bytes(got)


class StreamToString:
    def __init__(self, source, encoding):
        self.src = source
        self.enc = encoding
        self.pending = bytearray()
        self.units = []

    def _gather(self):
        if not self.pending:
            r, got = self.src.read_fully(1)
            if r != 0:
                return r
            self.pending += got
        if self.enc == 4:
            need = seq_len(self.pending[0])
            if need < 0:
                return FAIL
            if len(self.pending) < need:
                # Keep what actually arrived so a cut sequence never decodes
                # stale bytes.
                r, got = self.src.read_fully(need - len(self.pending))
                self.pending += got
                if r != 0:
                    return r
        return 0

    def read_character(self):
        if self.units:
            return 0, self.units.pop(0)
        r = self._gather()
        if r != 0:
            return r, None
        if self.enc == 4:
            units = utf8_to_utf16(bytes(self.pending))
            if units is None:
                return FAIL, None
            self.pending.clear()
            self.units += units[1:]
            return 0, units[0]
        b = self.pending[0]
        del self.pending[0]
        return 0, b

    def read_code_point(self):
        r = self._gather()
        if r != 0:
            return r, None
        vals = utf8_to_utf32(bytes(self.pending))
        if vals is None or len(vals) != 1:
            return FAIL, None
        self.pending.clear()
        return 0, vals[0]


# --- debug output -------------------------------------------------------------

def hex_dump(data, printable=lambda b: 0x20 <= b <= 0x7E):
    """The dump's text, lines ending in a newline."""
    out = []
    for off in range(0, len(data), 16):
        line = data[off:off + 16]
        s = "%4.4X  " % off
        for k, b in enumerate(line):
            s += "%2.2X" % b
            if k in (3, 7, 11) and k + 1 < len(line):
                s += " "
        s += "  " if len(line) % 4 == 0 else " "
        for b in line:
            s += chr(b) if printable(b) else "."
        if printable(line[-1]):
            s += " "
        out.append(s + "\n")
    return "".join(out)


def debug_hex_dump(data, level, debug_level=2):
    if not data or debug_level < level:
        return ""
    return hex_dump(data)


# --- UI text lookup -----------------------------------------------------------

def localized(key, comment, catalogue):
    """The looked-up text: None for a null key; the catalogue's text when it
    has one; else the key unchanged. The comment is not used."""
    if key is None:
        return None
    return catalogue.get(key, key)


# --- the second reading of a stream source ------------------------------------

class ResyncStreamToString(StreamToString):
    """Bad input consumed instead of kept pending: a byte that cannot start a
    sequence (5- and 6-byte leads included) or a lead whose sequence does not
    decode is dropped, and a sequence ends at the first byte that does not
    continue it, which then starts the next character."""

    def __init__(self, source, encoding, allow_overlong=True, strict32=False, latin1_cp=True):
        super().__init__(source, encoding)
        self.allow_overlong = allow_overlong
        self.strict32 = strict32
        self.latin1_cp = latin1_cp
        self.length = 0

    def _gather(self):
        if not self.pending:
            r, got = self.src.read_fully(1)
            if r != 0:
                return r
            self.pending += got
        if self.enc != 4:
            self.length = 1
            return 0
        need = seq_len(self.pending[0])
        if need < 0 or need > 4:
            del self.pending[0]
            return FAIL
        while len(self.pending) < need:
            r, got = self.src.read_fully(1)
            if r != 0:
                return r
            self.pending += got
            if got[0] & 0xC0 != 0x80:
                del self.pending[0]
                return FAIL
        self.length = need
        return 0

    def _overlong(self, seq):
        if len(seq) < 2:
            return False
        v = utf8_to_utf32(seq)
        return v is not None and v[0] < (0x80, 0x800, 0x10000)[len(seq) - 2]

    def read_character(self):
        if self.units:
            return 0, self.units.pop(0)
        r = self._gather()
        if r != 0:
            return r, None
        if self.enc != 4:
            b = self.pending[0]
            del self.pending[0]
            return 0, b
        seq = bytes(self.pending[:self.length])
        units = utf8_to_utf16(seq)
        if units is None or (not self.allow_overlong and self._overlong(seq)):
            del self.pending[0]
            return FAIL, None
        del self.pending[:self.length]
        self.units += units[1:]
        return 0, units[0]

    def read_code_point(self):
        r = self._gather()
        if r != 0:
            return r, None
        if self.enc != 4:
            b = self.pending[0]
            if not self.latin1_cp and b >= 0x80:
                return FAIL, None
            del self.pending[0]
            return 0, b
        seq = bytes(self.pending[:self.length])
        vals = utf8_to_utf16(seq) if self.strict32 else utf8_to_utf32(seq)
        if vals is not None and self.strict32:
            vals = utf8_to_utf32(seq)
        if vals is None or len(vals) != 1 or (not self.allow_overlong and self._overlong(seq)):
            del self.pending[0]
            return FAIL, None
        del self.pending[:self.length]
        return 0, vals[0]
