"""Cross-checks the XML document model and emitter, the digests and CRCs,
GUID texts and the rotating log file against xmldoc_model.py."""
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xmldoc_model as model  # noqa: E402
from common import TOOL, batch_answers, check, finish  # noqa: E402

# --------------------------------------------------------------------------
# Answers of the tool


class Reader:
    def __init__(self, b):
        self.b, self.pos = b, 0

    def u(self, n):
        v = int.from_bytes(self.b[self.pos:self.pos + n], "big")
        self.pos += n
        return v

    def raw(self, n):
        v = self.b[self.pos:self.pos + n]
        self.pos += n
        return v

    def s(self):
        n = self.u(4)
        return None if n == 0xFFFFFFFF else self.raw(n).decode("utf-8", "surrogatepass")

    def data(self):
        n = self.u(4)
        return None if n == 0xFFFFFFFF else self.raw(n)


def read_node(r):
    node = model.Node(r.s())
    node.attrs = [(r.s(), r.s()) for _ in range(r.u(4))]
    node.text = r.s()
    node.children = [read_node(r) for _ in range(r.u(4))]
    return node


def put_s(s):
    if s is None:
        return b"\xff\xff\xff\xff"
    b = s.encode("utf-8", "surrogatepass")
    return struct.pack(">I", len(b)) + b


def put_node(node):
    out = put_s(node.name) + struct.pack(">I", len(node.attrs))
    for k, v in node.attrs:
        out += put_s(k) + put_s(v)
    out += put_s(node.text) + struct.pack(">I", len(node.children))
    for c in node.children:
        out += put_node(c)
    return out


def same_tree(a, b, empty_is_none=False):
    ta, tb = (a.text or None, b.text or None) if empty_is_none else (a.text, b.text)
    return (a.name == b.name and sorted(a.attrs) == sorted(b.attrs) and ta == tb
            and len(a.children) == len(b.children)
            and all(same_tree(x, y, empty_is_none) for x, y in zip(a.children, b.children)))


# Our emitter escapes more than the plain reading asks: attribute values
# (left open) fully, and carriage returns in text, which a reader would
# otherwise turn into line feeds.
def ours_escape_attr(v):
    for a, b in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"),
                 ("'", "&apos;"), ("\r", "&#13;"), ("\n", "&#10;"), ("\t", "&#9;")):
        v = v.replace(a, b)
    return v


def ours_write(node, order, declaration=None):
    pairs = order.get(id(node), node.attrs)
    out = "<" + node.name
    for k, v in pairs:
        out += " " + k + "='" + ours_escape_attr(v) + "'"
    out += ">"
    for c in node.children:
        out += ours_write(c, order)
    if node.text is not None:
        out += model.escape_text(node.text).replace("\r", "&#13;")
    out += "</" + node.name + ">"
    if declaration is not None:
        out = ('<?xml version="1.0" encoding="%s"?>\n' % model.declaration_name(declaration)) + out
    return out


def has_special(node):
    if node.text and "\r" in node.text:
        return True
    if any(set(v) & set("&<>'\"\r\n\t") for _, v in node.attrs):
        return True
    return any(has_special(c) for c in node.children)


ENCODINGS = [(1, "ascii"), (4, "utf-8"), (0x90000100, "utf-16-be"), (0x94000100, "utf-16-le"),
             (0x98000100, "utf-32-be"), (0x9C000100, "utf-32-le")]

# --------------------------------------------------------------------------
# Random documents

NAME_START = "abcxyzABZ_:" + "\u00e9\u0416\u4e2d"
NAME_MORE = NAME_START + "09-.\u00b7"
TEXT_CHARS = "ab z\n\t'\"=/?;#%]" + "\u00e9\u20ac\u4e2d\U0001F600"


def rname(rng):
    n = rng.choice(NAME_START) + "".join(rng.choice(NAME_MORE) for _ in range(rng.randrange(4)))
    if rng.random() < 0.15:
        n = rng.choice(["ns", "x", "svg"]) + ":" + n.lstrip(":")
    return n


def rtext(rng, entities, attr=False):
    out = []
    for _ in range(rng.randrange(6)):
        k = rng.random()
        if k < 0.45:
            out.append("".join(rng.choice(TEXT_CHARS) for _ in range(rng.randrange(1, 6))))
        elif k < 0.6:
            out.append(rng.choice(["&amp;", "&lt;", "&gt;", "&quot;", "&apos;"]))
        elif k < 0.75:
            c = rng.choice([9, 10, 13, 0x41, 0xE9, 0x20AC, 0x1F600, 0x3C, 0x26])
            out.append(rng.choice(["&#%d;" % c, "&#x%X;" % c, "&#x%x;" % c]))
        elif k < 0.8 and entities:
            out.append("&%s;" % rng.choice(entities))
        elif k < 0.9:
            out.append(rng.choice(["\r\n", "\r", "\n  ", "   "]))
        elif not attr:
            out.append(rng.choice(["<![CDATA[%s]]>" % rng.choice(["<a>&amp;", "]]", " x ", "", "\r\n"]),
                                   "<!-- c -->", "<?pi data?>"]))
    s = "".join(out)
    if attr:
        s = s.replace("<", "&lt;")
    return s


def relement(rng, depth, entities, markup_entities):
    name = rname(rng)
    attrs, used = [], set()
    for _ in range(rng.choice([0, 0, 1, 2, 4])):
        k = rname(rng)
        if k in used:
            continue
        used.add(k)
        q = rng.choice("'\"")
        v = rtext(rng, entities, attr=True).replace(q, "&quot;" if q == '"' else "&apos;")
        attrs.append(" %s%s=%s%s%s" % (k, rng.choice(["", " "]), q, v, q))
    if rng.random() < 0.1:
        attrs.append(' xmlns%s="urn:x"' % rng.choice(["", ":ns"]))
    head = "<" + name + "".join(attrs) + rng.choice(["", " ", "\n"])
    if depth > 5 or rng.random() < 0.2:
        return head + "/>"
    body = []
    for _ in range(rng.randrange(5)):
        if rng.random() < 0.5:
            body.append(rtext(rng, entities))
        elif rng.random() < 0.1 and markup_entities:
            body.append("&%s;" % rng.choice(markup_entities))
        else:
            body.append(relement(rng, depth + 1, entities, markup_entities))
    return head + ">" + "".join(body) + "</" + name + ">"


def rdocument(rng):
    prolog = ""
    if rng.random() < 0.6:
        prolog += '<?xml version="1.0"%s%s?>' % (
            rng.choice(["", ' encoding="UTF-8"', " encoding='utf-8'", ' encoding="ISO-8859-1"',
                        ' encoding="US-ASCII"']),
            rng.choice(["", ' standalone="yes"', ' standalone="no"']))
    latin1 = "ISO-8859-1" in prolog
    prolog += rng.choice(["", "\n", "<!-- top -->\n", "<?pi x?>"])
    entities, markup = [], []
    if rng.random() < 0.35:
        decls = []
        for i in range(rng.randrange(1, 5)):
            entities.append("e%d" % i)
            decls.append('<!ENTITY e%d "%s">' % (i, rng.choice(["v", "a&amp;b", "&#x20AC;", ""])))
        if rng.random() < 0.5:
            markup.append("m")
            decls.append("<!ENTITY m '<b x=\"1\">in</b>'>")
        if rng.random() < 0.3:
            decls.append("<!ATTLIST r dflt CDATA 'dv'>")
        prolog += "<!DOCTYPE r [%s]>" % "".join(decls)
    root = relement(rng, 0, entities, markup)
    if entities and rng.random() < 0.5:
        root = "<r>" + root + "</r>"
    doc = prolog + root + rng.choice(["", "\n", "  <!-- end -->\n"])
    if latin1:
        return doc.encode("latin-1", "replace")
    enc = rng.random()
    if enc < 0.08 and "encoding" not in prolog:
        return doc.encode("utf-16")
    if "US-ASCII" in prolog:
        return doc.encode("ascii", "xmlcharrefreplace")
    return doc.encode("utf-8")


def mangle(rng, b):
    k = rng.random()
    if not b:
        return b
    if k < 0.4:
        return b[:rng.randrange(len(b))]
    if k < 0.6:
        i = rng.randrange(len(b))
        return b[:i] + bytes([b[i] ^ (1 << rng.randrange(8))]) + b[i + 1:]
    if k < 0.85:
        i = rng.randrange(len(b) + 1)
        return b[:i] + rng.choice([b"<", b"&", b"&zz;", b"</q>", b"<a a='1' a='2'/>", b"\x00",
                                   b"\xff", b"]]>", b"<x>", b"&#0;"]) + b[i:]
    return b + rng.choice([b"<second/>", b"text", b"<", b"\xc3"])


def special_docs():
    deep = lambda n: b"<a>" * n + b"x" + b"</a>" * n  # noqa: E731
    ents = lambda n: (b"<!DOCTYPE r [" + b"".join(b'<!ENTITY e%d "x">' % i for i in range(n))  # noqa: E731
                      + b"]><r>&e0;</r>")
    return [b"", b" ", b"\n\n", b"<r/>", b"<r a='1'><c>hi</c><c/></r>", b"<r>x<c/>y</r>",
            b"<r><c>", b"<r></s>", b"<?xml version='1.0'?>", b"<r>&undefined;</r>",
            b"<r>]]></r>", b"<r a='<'/>", b"<r>\r\n</r>", b"<r>&#13;</r>", b"<r a='\t\n\r'/>",
            b"\xef\xbb\xbf<r>bom</r>", "<r>\u00e9</r>".encode("utf-16-le"),
            "<r>\u00e9</r>".encode("utf-16"), b"<ns:r xmlns:ns='u' ns:a='1'/>",
            deep(511), deep(512), deep(513), ents(64), ents(65),
            b'<!DOCTYPE r [<!ENTITY a "&b;"><!ENTITY b "&a;">]><r>&a;</r>',
            b'<!DOCTYPE r SYSTEM "x.dtd"><r/>', b'<!DOCTYPE r [<!ENTITY x SYSTEM "f">]><r>&x;</r>',
            b"<r>\x01</r>", b"<r>\xc3\x28</r>"]


def check_documents():
    rng = random.Random(2107)
    docs = special_docs()
    for _ in range(1100):
        d = rdocument(rng)
        docs.append(d)
        if rng.random() < 0.5:
            docs.append(mangle(rng, d))
    logged = [b"<r><c></r>", b"<r>&zz;</r>", b"<r a='1' a='2'/>"]
    answers, stderr = yield [("xml-doc", d) for d in docs + logged] + [("xml-events", d) for d in docs]
    events = answers[len(docs) + len(logged):]
    answers_logged = answers[len(docs):len(docs) + len(logged)]
    answers = answers[:len(docs)]
    check(len(answers) == len(docs) and len(events) == len(docs), "xml batches answered")
    roundtrips = []
    stats = {"ok": 0, "fail": 0}
    logs = {}
    for d, a, e in zip(docs, answers, events):
        r, doc, err, index = model.parse_document(d)
        if a is None:
            check(False, "xml-doc refused %r" % d[:80])
            continue
        rd = Reader(a)
        ours = struct.unpack(">i", rd.raw(4))[0]
        logs[d] = rd.s()
        check(ours == r, "doc result %d, model %d (%s) for %r" % (ours, r, err, d[:120]))
        stats["ok" if r == 0 else "fail"] += 1
        if ours == 0 and r == 0:
            tree = read_node(rd)
            check(same_tree(tree, doc), "tree of %r" % d[:120])
            order = {}
            walk_pairs(doc, tree, order)
            text = rd.s()
            want = ours_write(doc, order, 4)
            check(text == want, "xmlString of %r: %r, want %r" % (d[:80], text, want))
            if not has_special(doc):
                check(text == model.write_document(doc, 4, lambda n: order[id(n)]),
                      "plain reading of the writer for %r" % d[:80])
            for enc, codec in ENCODINGS:
                data = rd.data()
                full = ours_write(doc, order, enc)
                try:
                    expect = full.encode(codec)
                except UnicodeEncodeError:
                    expect = None
                check(data == expect or (expect is None and enc == 1),
                      "xmlData %x of %r: %r" % (enc, d[:60], (data or b"")[:80]))
            if text is not None:
                roundtrips.append((doc, text.encode("utf-8")))
        # Delegate mode.
        re_, ev = model.parse_events(d)
        got = parse_our_events(e)
        check(got is not None and got[1] == re_, "events result for %r" % d[:80])
        if got is not None:
            mine = [(x[0], x[1], sorted(x[2])) if x[0] == "S" else x for x in got[0]]
            theirs = [(x[0], x[1], sorted(x[2])) if x[0] == "S" else x for x in ev]
            check(mine == theirs, "events of %r:\n ours  %r\n model %r" % (d[:100], mine[-4:], theirs[-4:]))
    check(stats["ok"] > 500 and stats["fail"] > 300, "both outcomes covered %r" % stats)
    # What we write reads back as the same tree (the root's own text aside).
    back, _ = yield [("xml-doc", t) for _, t in roundtrips]
    for (doc, t), a in zip(roundtrips, back):
        r2, doc2, _, _ = model.parse_document(t)
        check(r2 == 0 and same_tree(doc2, doc), "written text reads back: %r" % t[:100])
        check(a is not None and a[:4] == b"\0\0\0\0", "we read our own text back")
    # The log line of a failed parse in document mode.
    for d, a in zip(logged, answers_logged):
        _, _, err, index = model.parse_document(d)
        line = "Parse error %s at %d\n" % (err, index)
        check(a is not None and Reader(a[4:]).s() == line, "log line %r: %r" % (line, a))
    check(logs.get(b"") == "" and logs.get(b"<r/>") == "", "nothing logged for no data or good data")
    # Delegate mode of an empty buffer calls nothing.
    check(events[0] == b"R\xff\xff\xff\xff", "empty buffer: -1, no calls")


def walk_pairs(doc, tree, order):
    """Keys the model's nodes by our attribute order."""
    order[id(doc)] = tree.attrs
    for x, y in zip(doc.children, tree.children):
        walk_pairs(x, y, order)


def parse_our_events(b):
    r, ev = Reader(b), []
    while r.pos < len(b):
        k = chr(r.u(1))
        if k == "S":
            name = r.s()
            ev.append(("S", name, [(r.s(), r.s()) for _ in range(r.u(4))]))
        elif k == "E":
            ev.append(("E", r.s()))
        elif k == "C":
            t = r.s()
            if ev and ev[-1][0] == "C":
                ev[-1] = ("C", ev[-1][1] + t)
            else:
                ev.append(("C", t))
        elif k == "X":
            ev.append(("X", r.s()))
        elif k == "R":
            return ev, struct.unpack(">i", r.raw(4))[0]
        else:
            return None
    return None


# --------------------------------------------------------------------------
# Writing trees made by hand

FORBIDDEN = "\x00\x01\x08\x0b\x0c\x1f\ufffe\uffff\ud800"


def rtree(rng, depth=0, bad=False):
    def s(chars):
        t = "".join(rng.choice(chars) for _ in range(rng.randrange(8)))
        if bad and rng.random() < 0.1:
            t += rng.choice(FORBIDDEN)
        return t
    n = model.Node(rname(rng) if not (bad and rng.random() < 0.05)
                   else rng.choice(["", "1a", "a b", "a<", "a=b", "-x"]))
    keys = set()
    for _ in range(rng.randrange(4)):
        k = rname(rng)
        if k not in keys:
            keys.add(k)
            n.attrs.append((k, s("ab &<>\"'\r\n\t\u00e9\U0001F600")))
    n.text = s("ab &<>\"'\r\n\t]\u00e9") if rng.random() < 0.7 else None
    if depth < 3:
        n.children = [rtree(rng, depth + 1, bad) for _ in range(rng.randrange(3))]
    return n


def valid(n):
    ok_text = lambda t: t is None or not any(c in FORBIDDEN for c in t)  # noqa: E731
    name_ok = lambda k: bool(re.fullmatch(r"[A-Za-z_:\u00e9\u0416\u4e2d][\w:.\-\u00b7\u00e9\u0416\u4e2d]*", k or ""))  # noqa: E731
    return (name_ok(n.name) and ok_text(n.text) and all(name_ok(k) and ok_text(v) for k, v in n.attrs)
            and all(valid(c) for c in n.children))


def check_writer():
    rng = random.Random(2108)
    trees = [rtree(rng, bad=i % 3 == 0) for i in range(450)]
    answers, _ = yield [("xml-write", put_node(t)) for t in trees]
    check(len(answers) == len(trees), "xml-write answered")
    refused = 0
    for t, a in zip(trees, answers):
        if a is None:
            check(False, "xml-write refused")
            continue
        r = Reader(a)
        built = read_node(r)
        element, document = r.s(), r.s()
        check(not valid(t) or same_tree(built, t), "tree built as given")
        order = {}
        walk_pairs(t, built, order)
        if not valid(t):
            # Characters XML forbids and names that are no names: we refuse to
            # write (the plain reading writes them raw, giving text no reader
            # takes).
            refused += element is None
            check(element is None or valid_written(element), "invalid tree written %r" % element)
            continue
        want = ours_write(t, order)
        check(element == want, "element: %r\n want %r" % (element, want))
        check(document == ours_write(t, order, 4), "document: %r" % document)
        if not has_special(t):
            check(element == model.write_node(t, lambda n: order[id(n)]), "plain reading %r" % element)
        rr, doc, _, _ = model.parse_document(element.encode("utf-8"))
        doc_text_free = model.Node(t.name)
        doc_text_free.attrs, doc_text_free.children = t.attrs, t.children
        check(rr == 0 and same_tree(doc, doc_text_free, True), "written element reads back %r" % element)
    check(refused > 20, "forbidden characters covered (%d)" % refused)


def valid_written(text):
    return model.parse_document(text.encode("utf-8", "surrogatepass"))[0] == 0


# --------------------------------------------------------------------------
# Digests and CRCs

SIZES = [0, 160, 224, 256, 512, 1, 128, 384]


def hash_expect(size, message, pieces):
    n = len(pieces) + 1
    if size == 0:
        return b"\0" * n + hashlib.md5(message).digest() * 2
    d = model.sha_digest(size, message)
    if d is None:
        return (b"\xff" * n + b"\xff\xff\xff\xff" + b"\xff\xff\xff\xff" * 2 + b"\xff\xff\xff\xff"
                + b"\xff\xff\xff\xff")

    def data(x):
        return struct.pack(">I", len(x)) + x
    out = b"\0" * n + b"\xff\xff\xff\xff" + data(d) + data(model.sha_second_finish(size, message))
    out += b"\0\0\0\0" + d + data(d) + data(d)
    if size == 256:
        out += data(d)
    return out


def check_hashes():
    rng = random.Random(2120)
    payloads, expects = [], []
    vectors = [b"", b"abc", b"a", b"message digest", b"abcdefghijklmnopqrstuvwxyz",
               b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               b"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
               b"1234567890" * 8, b"x" * 55, b"x" * 56, b"x" * 63, b"x" * 64, b"x" * 65, b"x" * 119,
               b"x" * 120, b"x" * 128]
    for i in range(700):
        if i < len(vectors) * 2:
            msg = vectors[i // 2]
        else:
            msg = rng.randbytes(rng.choice([rng.randrange(200), rng.randrange(1000),
                                            rng.randrange(70000) if rng.random() < 0.05 else 5]))
        size = SIZES[i % len(SIZES)] if i >= 64 else [0, 160, 224, 256][i % 4]
        pieces, left = [], len(msg)
        while left and rng.random() < 0.8:
            p = min(left, rng.choice([0, 1, 55, 56, 63, 64, 65, rng.randrange(200)]))
            pieces.append(p)
            left -= p
        payloads.append(struct.pack(">HH", size, len(pieces)) + b"".join(struct.pack(">I", p) for p in pieces) + msg)
        expects.append(hash_expect(size, msg, pieces))
    answers, _ = yield [("hash", p) for p in payloads]
    check(len(answers) == len(payloads), "hash answered")
    for k, (a, e) in enumerate(zip(answers, expects)):
        check(a == e, "hash case %d size %d: %s\n want %s" % (k, struct.unpack(">H", payloads[k][:2])[0],
                                                             (a or b"").hex()[:200], e.hex()[:200]))



def check_crcs():
    """The CRCs, the signed length included."""
    rng = random.Random(2121)
    payloads, expects = [], []
    for i in range(1500):
        b = rng.randbytes(rng.randrange(300)) if i > 3 else [b"123456789", b"", b"\0", b"\xff" * 4][i]
        length = len(b)
        if rng.random() < 0.1:
            length = rng.choice([0, -1, -(2**31)])
        payloads.append(struct.pack(">i", length) + b)
        expects.append(struct.pack(">IH", model.crc32(b, length), model.crc16(b[:max(length, 0)])))
    answers, _ = yield [("crc", p) for p in payloads]
    check(answers == expects, "crc32/crc16 over %d inputs (first miss %r)" % (
        len(payloads), next(((p[:20], a, e) for p, a, e in zip(payloads, answers, expects) if a != e), None)))
    check(expects[0] == b"\x03\x76\xe6\xe7\x51\x18", "catalogue check values")



def check_md5_hex():
    rng = random.Random(2122)
    texts = ["", "a", "abc", "\u00e9\u20ac\U0001F600", "x" * 100]
    texts += ["".join(rng.choice("ab\u00e9\u4e2d\U0001F600 \n") for _ in range(rng.randrange(80))) for _ in range(300)]
    answers, _ = yield [("md5-hex", t.encode()) for t in texts]
    for t, a in zip(texts, answers):
        e = put_s(model.md5_hex(t.encode(), True)) + put_s(model.md5_hex(t.encode(), False))
        check(a == e, "md5HexString of %r" % t)


# --------------------------------------------------------------------------
# GUIDs

STRICT = re.compile(rb"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")


def rguid_text(rng):
    b = rng.randbytes(16)
    t = model.guid_text(b)
    t = rng.choice([t, t.lower(), "".join(c.lower() if rng.random() < 0.5 else c for c in t)])
    t = t.encode()
    k = rng.random()
    if k < 0.35:
        pass
    elif k < 0.8:
        for _ in range(rng.randrange(1, 3)):
            i = rng.randrange(len(t) + 1)
            op = rng.randrange(3)
            junk = rng.choice(b"0123456789abcdefABCDEFgG-+ x{}\t")
            if op == 0 and i < len(t):
                t = t[:i] + t[i + 1:]
            elif op == 1:
                t = t[:i] + bytes([junk]) + t[i:]
            elif i < len(t):
                t = t[:i] + bytes([junk]) + t[i + 1:]
    elif k < 0.9:
        t = rng.choice([b"{" + t + b"}", t + b"}", t + b" trailing", t[:rng.randrange(36)],
                        t.replace(b"-", b""), t + b"-0"])
    else:
        groups = t.split(b"-")
        g = rng.randrange(5)
        groups[g] = groups[g][:-1] if rng.random() < 0.5 else groups[g] + b"A"
        t = b"-".join(groups)
    return rng.choice([b"", b" ", b"\t\n", b"\r\n "]) + t + rng.choice([b"", b" ", b"\n\t", b" \r"])


def check_guids():
    rng = random.Random(1133)
    texts = [b"04030201-0605-0807-090A-0B0C0D0E0F10", b"04030201-0605-0807-090a-0b0c0d0e0f10",
             b"{04030201-0605-0807-090A-0B0C0D0E0F10}", b"040302010605-0807-090A-0B0C0D0E0F10",
             b"040-0201-0605-0807-090A-0B0C0D0E0F10", b"00000000-0000-0000-0000-000000000000",
             b"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", b"", b"   ", b"04030201-0605-0807-090A-0B0C0D0E0F10xyz"]
    texts += [rguid_text(rng) for _ in range(3000)]
    answers, _ = yield [("guid-parse", t) for t in texts]
    check(len(answers) == len(texts), "guid-parse answered")
    lenient = 0
    for t, a in zip(texts, answers):
        want = model.guid_parse(t)
        strict = STRICT.match(t.strip(b" \t\r\n")) is not None
        if a == b"-":
            # The C library's scanner also takes one-digit fields, signs, "0x"
            # and white space inside groups; we take exactly two hex digits per
            # byte, as the examples (a three-digit group does not parse) ask.
            check(want is None or not strict, "%r does not parse with us" % t)
            lenient += want is not None
            continue
        r = Reader(a)
        got = r.raw(16)
        check(want == got, "%r: %s, model %s" % (t, got.hex(), want and want.hex()))
        check(strict, "%r parses only in the strict form" % t)
        text, desc, h = r.s(), r.s(), r.u(8)
        check(text == model.guid_text(got) and desc == "{%s}" % text, "text forms of %r" % t)
        check(h == model.guid_hash(got), "hash of %r" % t)
        check(r.raw(2) == b"\1\1", "parsed back and copied equal: %r" % t)
    check(lenient > 50, "lenient texts covered (%d)" % lenient)


def check_guid_make():
    rng = random.Random(1134)
    cases = [(0x1234ABCD, 0, 0), (0, 0x0807060504030201, 0x100F0E0D0C0B0A09)]
    cases += [(rng.getrandbits(32), rng.getrandbits(64), rng.getrandbits(64)) for _ in range(300)]
    answers, _ = yield [("guid-make", struct.pack(">IQQ", *c)) for c in cases]
    for c, a in zip(cases, answers):
        e = put_s(model.guid_text(model.guid_with_number(c[0]))) + put_s(model.guid_text(model.guid_with_words(c[1], c[2])))
        check(a == e, "guid-make %r" % (c,))
    check(model.guid_text(model.guid_with_number(0x1234ABCD)) == "00000000-0000-0000-0000-00001234ABCD", "number example")


def check_errors():
    rng = random.Random(1135)
    cases = [(-3, "x"), (0, ""), (-(2**31), "\u00e9 text"), (2**31 - 1, "a\nb")]
    cases += [(rng.randrange(-2**31, 2**31), "".join(rng.choice("ab \u00e9<>") for _ in range(rng.randrange(12))))
              for _ in range(100)]
    answers, _ = yield [("error-text", struct.pack(">i", c) + t.encode()) for c, t in cases]
    for (code, text), a in zip(cases, answers):
        if a is None:
            check(False, "error-text refused")
            continue
        r = Reader(a)
        plain = "<ZError: %d>" % code
        check([r.s(), r.s()] == [plain, plain], "error %d without user info" % code)
        got = [r.s(), r.s(), r.s()]
        check(got[0] == "-1" and got[1].startswith("<ZError: -1") and got[1].endswith(">")
              and got[2] == text, "errorWithHumanReadableText %r: %r" % (text, got))
        for value in (text, None):
            desc, edesc, human = r.s(), r.s(), r.s()
            check(edesc == "<ZError: %d%s>" % (code, desc), "description with user info: %r" % edesc)
            check(human == (value if value is not None else edesc), "human-readable text: %r" % human)


# --------------------------------------------------------------------------
# Rotating log file


def listing(m):
    parts = []
    for name in sorted(m.files):
        data = m.files[name]
        e = "%s:%d" % (os.path.basename(name), len(data))
        if len(data) <= 64:
            e += ":" + data.decode()
        parts.append(e)
    return " ".join(sorted(parts))


def check_rotation():
    rng = random.Random(2109)
    top = tempfile.mkdtemp(prefix="xmldoc-rotate-")
    cases = []
    try:
        for case in range(200):
            folder = os.path.join(top, "c%d" % case)
            os.mkdir(folder)
            base = "log"
            if case % 10 == 7:
                base = "L" * 254          # base.1 is too long a name: rotation fails
            elif case % 10 == 8:
                base = "L" * 253          # base.10 is too long a name
            path = os.path.join(folder, base)
            files = {}
            if rng.random() < 0.6:
                files[path] = bytes(rng.choice(b"abc") for _ in range(rng.randrange(30)))
            for n in range(1, 12):
                if rng.random() < 0.35 and len(base) + 1 + len(str(n)) <= 255:
                    files["%s.%d" % (path, n)] = b"o%d" % n
            missing = case % 23 == 5
            if missing:
                path = os.path.join(folder, "nope", base)
                files = {}
            for name, data in files.items():
                with open(name, "wb") as f:
                    f.write(data)
            max_size = rng.choice([0, 1, 5, 10, 10, 16, 40, -1])
            max_files = rng.choice([0, 1, 2, 3, 5, 5, 6, 9, 11, -1])
            script = ["open %s %d %d" % (path, max_size, max_files)]
            ours = model.RotatingLog(path, files, not missing, keep_on_failure=True)
            plain = model.RotatingLog(path, files, not missing)
            want = [(ours.open_path(max_size, max_files), listing(ours))]
            plain_want = [(plain.open_path(max_size, max_files), listing(plain))]
            for w in range(rng.randrange(1, 14)):
                n = rng.choice([1, 2, 3, 6, 6, 9, 12, 20])
                byte = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[w % 26]
                script.append("write %d %s" % (n, byte))
                want.append((ours.write(byte.encode() * n), listing(ours)))
                plain_want.append((plain.write(byte.encode() * n), listing(plain)))
            cases.append((script, want, plain_want, case % 10 in (7, 8), max_size, max_files))
        answers, stderr = yield [("log-rotate", "\n".join(c[0]).encode()) for c in cases]
    finally:
        shutil.rmtree(top)
    differ = 0
    for k, ((script, want, plain_want, failing, max_size, max_files), out) in enumerate(zip(cases, answers)):
        got = []
        for line in (out or b"").decode().splitlines():
            code, _, rest = line.partition(" ")
            got.append((int(code), rest))
        check(got == want, "rotation case %d (max %d, files %d):\n%s\n ours  %r\n model %r" % (
            k, max_size, max_files, "\n".join(x[:60] for x in script), got, want))
        # Where no rotation fails, the plain reading is the same.
        if not failing:
            check(plain_want == want, "plain reading of rotation case %d" % k)
        differ += plain_want != want
    check(differ > 5, "failing rotations covered (%d)" % differ)
    check("Failed to open log file at" in stderr, "a failed open is reported")


def drive(parts):
    """Runs the parts' requests in rounds, each round one batch of the tool
    (its start-up is slow under the sanitizers)."""
    gens = [p() for p in parts]
    pending = [(g, g.send(None)) for g in gens]
    while pending:
        records = [m.encode() + b"\0" + d for _, reqs in pending for m, d in reqs]
        data = b"".join(struct.pack(">I", len(p)) + p for p in records)
        began = time.monotonic()
        proc = subprocess.run([TOOL, "batch", "xmldoc"], input=data, capture_output=True, timeout=300)
        if "-v" in sys.argv:
            print("tool round: %d records, %.1f s" % (len(records), time.monotonic() - began))
        check(proc.returncode == 0, "tool ran (%d)" % proc.returncode)
        results = batch_answers(proc.stdout)
        results += [None] * (len(records) - len(results))
        stderr = proc.stderr.decode("utf-8", "replace")
        nxt, at = [], 0
        for g, reqs in pending:
            try:
                nxt.append((g, g.send((results[at:at + len(reqs)], stderr))))
            except StopIteration:
                pass
            at += len(reqs)
        pending = nxt


sys.setrecursionlimit(20000)
drive([check_documents, check_writer, check_hashes, check_crcs, check_md5_hex, check_guids,
       check_guid_make, check_errors, check_rotation])
finish()
