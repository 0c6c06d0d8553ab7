"""Reference model of the logger's line forms, the debug console's hex dump,
the class registry's chains and the error object's texts, written apart
from our code."""

# Flags of an output, in the order the tool takes them.
TIME, DATE, THREAD, TAG, OBJECT = 1, 2, 4, 8, 16


def text_line(flags, parts, thread, tag, obj, msg):
    """Text form. parts: (year, month, day, hour, minute, second, ms) in
    local time; tag None for no tag; obj None or an address string as %p."""
    out = ""
    if flags & (DATE | TIME):
        y, mo, d, h, mi, s, ms = parts
        if flags & DATE and flags & TIME:
            stamp = "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (y, mo, d, h, mi, s, ms)
        elif flags & TIME:
            stamp = "%02d:%02d:%02d.%03d" % (h, mi, s, ms)
        else:
            stamp = ""
        out += (stamp if flags & TAG else "[" + stamp + "]") + " "
    if flags & THREAD:
        out += "%08x " % (thread & 0xFFFFFFFF)
    if tag is not None and flags & TAG:
        out += "[" + tag[:16].ljust(16) + "] "
    if obj is not None and flags & OBJECT:
        out += "[" + obj + "] "
    return out + msg


LEVEL_NAMES = {0: "none", 1: "warn", 2: "info", 3: "debug"}


def json_escape(msg):
    out = []
    for ch in msg:
        # Units of UTF-16: characters beyond the BMP come as two surrogates.
        b = ch.encode("utf-16-be")
        for i in range(0, len(b), 2):
            u = (b[i] << 8) | b[i + 1]
            if u in (9, 10):
                out.append(" ")
            elif u == 13:
                pass
            elif u == 34:
                out.append('\\"')
            elif u == 92:
                out.append("\\\\")
            elif u > 127:
                out.append("\\u%04X" % u)
            else:
                out.append(chr(u))
    return "".join(out)


def json_line(flags, utc_parts, thread, level, tag, obj_addr, msg):
    """JSON form. utc_parts as text_line's but in UTC; obj_addr an int."""
    members = []
    if flags & TAG:
        members.append('"module":"%s"' % (tag if tag is not None else ""))
    if level in LEVEL_NAMES:
        members.append('"level":"%s"' % LEVEL_NAMES[level])
    if flags & (DATE | TIME):
        members.append('"time":"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ"' % utc_parts)
    if flags & THREAD:
        members.append('"thread":"%u"' % (thread & 0xFFFFFFFF))
    if obj_addr is not None and flags & OBJECT:
        members.append('"this":"%x"' % (obj_addr & 0xFFFFFFFF))
    members.append('"msg":"%s"' % json_escape(msg))
    return "{" + ",".join(members) + "}"


def writes(line_level, output_level):
    """Whether a levelled text output writes a line."""
    return line_level <= output_level


def _printable(b):
    return 0x20 <= b <= 0x7E  # the C locale's isprint


def hex_dump_lines(data):
    """Lines of the hex dump (both the logger's and the debug console's)."""
    lines = []
    for off in range(0, len(data), 16):
        group = data[off:off + 16]
        s = "%4.4X  " % off
        for i, b in enumerate(group):
            s += "%2.2X" % b
            if i % 4 == 3 and i != len(group) - 1:
                s += " "
        s += "  " if len(group) % 4 == 0 else " "
        for b in group:
            s += chr(b) if _printable(b) else "."
        if _printable(group[-1]):
            s += " "
        lines.append(s)
    return lines


def memory_ring(lines, maximum):
    """What the memory output keeps of the lines it was given."""
    kept = []
    for ln in lines:
        kept.append(ln)
        while maximum > 0 and len(kept) > maximum:
            kept.pop(0)
    return kept


class Registry:
    """Entry table with chains; priorities as given."""

    def __init__(self):
        self.entries = []  # each: list of (className, priority), head first
        self.names = []
        self.log = []

    def _index(self, name):
        return self.names.index(name) if name in self.names else None

    def register_module(self, name):
        if self._index(name) is not None:
            self.log.append("Module %s ALREADY REGISTERED!" % name)
            return
        self.names.append(name)
        self.entries.append([(name, 1)])

    def register_impl(self, cls, service, prio):
        self.register_module(cls)
        i = self._index(service)
        if i is None:
            self.names.append(service)
            self.entries.append([(cls, prio)])
            return
        chain = self.entries[i]
        if chain[0][1] > prio:
            chain.insert(0, (cls, prio))
            return
        k = 0
        while chain[k][1] < prio and k + 1 < len(chain):
            k += 1
        chain.insert(k + 1, (cls, prio))

    def count(self, name):
        i = self._index(name)
        return 0 if i is None else len(self.entries[i])

    def create(self, name, n):
        i = self._index(name)
        if i is None or n >= len(self.entries[i]):
            return None
        return self.entries[i][n][0]


def error_description(code, userinfo_desc):
    return "<ZError: %d%s>" % (code, userinfo_desc or "")
