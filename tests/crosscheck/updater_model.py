"""A plain model of the updater's feed handling:
text-to-integer reading, the appcast item walk, the decision on an item,
the check query, and the download queue's status and length rules."""
import xml.parsers.expat

WHITE = (9, 10, 13, 32)
MASK64 = (1 << 64) - 1


def get_long_long(text, base=10):
    """(result, value): the integer parse read from the end of the text."""
    units = [ord(c) for c in text]
    i = len(units) - 1
    while i >= 0 and units[i] in WHITE:
        i -= 1
    if i < 0:
        return -1, 0
    value, mult, digits = 0, 1, 0
    while i >= 0:
        u = units[i]
        if 48 <= u <= 57:
            d = u - 48
        elif 97 <= u <= 122:
            d = u - 97 + 10
        elif 65 <= u <= 90:
            d = u - 65 + 10
        else:
            d = 99
        if d >= base:
            break
        value = (value + d * mult) & MASK64
        mult = (mult * base) & MASK64
        digits += 1
        i -= 1
    if i >= 0:
        u = units[i]
        if digits and u in (43, 45):
            if u == 45:
                value = (-value) & MASK64
            i -= 1
        elif not digits:
            return -1, 0
    while i >= 0:
        if units[i] not in WHITE:
            return -1, 0
        i -= 1
    if value >= 1 << 63:
        value -= 1 << 64
    return 0, value


def int_value(text):
    """intValue: the signed 32-bit value, 0 for no number or out of range."""
    rc, v = get_long_long(text)
    if rc != 0 or not -(1 << 31) <= v < (1 << 31):
        return 0
    return v


def expected_length(header):
    """The item's expected length from a content-length value or None."""
    if header is None:
        return -1
    rc, v = get_long_long(header)
    if rc != 0 or not -(1 << 31) <= v < (1 << 31):
        return -1
    return v


def status_accepted(code):
    return 200 <= code <= 206


# Characters left as they are by the query escaping: the unreserved ones
# plus the reserved ones that are neither escaped by the platform rule
# (":" and "/") nor by our deliberate rule ("&", "=", "+", "?", "#").
KEEP = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
           b"-_.!~*'();@$,")
# Characters whose treatment the platform rule leaves unclear.
EITHER = set(b"[]")


def escape_forms(text):
    """The set of acceptable escapings (each character either way when
    EITHER holds it), as (prefix-free) regex-free alternatives: answers a
    function that tells whether a candidate is acceptable."""
    raw = text.encode("utf-8")

    def ok(candidate):
        pos = 0
        for b in raw:
            esc = "%%%02X" % b
            if b in KEEP:
                want = [chr(b)]
            elif b in EITHER:
                want = [chr(b), esc]
            else:
                want = [esc]
            for w in want:
                if candidate.startswith(w, pos):
                    pos += len(w)
                    break
            else:
                return False
        return pos == len(candidate)
    return ok


def escape(text):
    """The escaping with the unclear characters escaped."""
    out = []
    for b in text.encode("utf-8"):
        out.append(chr(b) if b in KEEP else "%%%02X" % b)
    return "".join(out)


def query_pair_ok(piece, key, value):
    """Whether one piece of a query string is an acceptable form of key and
    value (no "=" when the escaped value is empty)."""
    if value == "":
        return escape_forms(key)(piece)
    if "=" not in piece:
        return False
    k, v = piece.split("=", 1)
    return escape_forms(key)(k) and escape_forms(value)(v)


# --- appcast ---------------------------------------------------------------

class Element:
    def __init__(self, name, attrs):
        self.name = name
        self.attrs = attrs
        self.text = None
        self.children = []


def parse_xml(data):
    """The root element of the data in document mode, or None."""
    if not data:
        return None
    p = xml.parsers.expat.ParserCreate()
    stack, root, cur = [], [None], [None]

    def start(name, attrs):
        e = Element(name, dict(attrs))
        cur[0] = e
        if stack:
            stack[-1].children.append(e)
        else:
            root[0] = e
        stack.append(e)

    def end(name):
        stack.pop()
        if stack:
            cur[0] = stack[-1]

    def chars(s):
        e = cur[0]
        e.text = s if e.text is None else e.text + s

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    try:
        p.Parse(data, True)
    except (xml.parsers.expat.ExpatError, LookupError, ValueError):
        return None
    return root[0]


def appcast_item(data, enclosure_text_wins=False):
    """("error", code) or ("item", dict). A dict value is either a string or,
    under "enclosure", the attribute dict. enclosure_text_wins picks the
    other reading for an enclosure that also has text."""
    root = parse_xml(data)
    if root is None:
        return ("error", 2001)
    for ch in root.children:
        if ch.name != "channel":
            continue
        items = [c for c in ch.children if c.name == "item"]
        if not items:
            continue
        d = {}
        for e in items[0].children:
            if e.name == "enclosure":
                if enclosure_text_wins and e.text is not None:
                    d[e.name] = e.text
                else:
                    d[e.name] = dict(e.attrs)
            elif e.text is not None:
                d[e.name] = e.text
        return ("item", d)
    return ("error", 2002)


def decide(item, current_build, current_version, silent, skipped):
    """Outcome of the decision on an item, as a tuple:
    ("error", 2003) | ("uptodate", text, shown) | ("skipped",)
    | ("offer", new text, current text, url, length, notes link or None)."""
    enc = item.get("enclosure")
    if not isinstance(enc, dict):
        return ("error", 2003)
    ver = enc.get("sparkle:version")
    short = enc.get("sparkle:shortVersionString")
    if ver is None or short is None:
        return ("error", 2003)
    build = int_value(ver)
    new_text = "%s (%d)" % (short, build)
    if build <= current_build:
        return ("uptodate", new_text, not silent)
    url = enc.get("url")
    length = int_value(enc["length"]) if "length" in enc else 0
    if url is None or length == 0:
        return ("error", 2003)
    if silent and skipped == build:
        return ("skipped",)
    notes = item.get("sparkle:releaseNotesLink")
    if not isinstance(notes, str):
        notes = None
    return ("offer", new_text, "%s (%d)" % (current_version, current_build),
            url, length, notes)
