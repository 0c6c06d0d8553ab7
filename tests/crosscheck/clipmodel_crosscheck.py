"""The clipboard content model against clipmodel_reference.py: plain text in
its three encodings, CF_HTML blocks (good, with wrong offsets, malformed),
DIBs made from PNGs and stored ones with odd headers, sizes and the fitting
loop, type lists, file paths, proposals, dictionaries and delivery lists.

Where the description leaves two readings open both are taken: UTF-8 with
overlong forms or a leading mark, undecodable UTF-8 text falling through to
the UTF-16 forms, UTF-16 forms of lone surrogates, alpha premultiplied."""
import random
import re
import struct

import common
import clipmodel_reference as ref

HEADER_ORDER = ("Version", "StartHTML", "EndHTML", "StartFragment", "EndFragment")


def hx(b):
    return "-" if b is None else (b.hex() if b else "_")


def uhx(units):
    return "-" if units is None else hx(ref.units_to_16(units, "<"))


def from_hx(s):
    return b"" if s == "_" else bytes.fromhex(s)


def run(lines):
    rc, out = common.run("clipmodel", data=("\n".join(lines) + "\n").encode())
    common.check(rc == 0, "clipmodel tool ran")
    return out.decode().split("\n")


class Dump:
    """Parsed dump lines."""

    def __init__(self, types_line, flags_line, files_line, proposal_line):
        self.types = []
        for item in types_line.split()[1:]:
            t, _, v = item.rpartition("=")
            self.types.append((t, v))
        self.flags = flags_line.split()[1]
        self.files = files_line.split()[1:]
        self.proposal = proposal_line.split()[1:]


def expected_types(model):
    return [(t, "-" if d is None else hx(d)) for t, d in model.types]


def expected_flags(m):
    h = m.has
    bits = [m.is_empty(), m.is_promise(), any(h(t) for t in ref.TEXT_TYPES), h(ref.RTF),
            h(ref.HTML), h(ref.PNG), h(ref.JPEG), h(ref.GIF), h(ref.TIFF), h(ref.DIB),
            h(ref.DIBV5), h(ref.URL), h(ref.CONTRACT), h(ref.FILES), h(ref.FILE_URL)]
    return "".join("1" if b else "0" for b in bits)


class Session:
    """A program for the tool with the answers the reference expects; each
    expectation is a predicate over the answer lines it covers."""

    def __init__(self):
        self.lines = []
        self.expect = []  # (answer line count, predicate, what)

    def op(self, line):
        self.lines.append(line)

    def query(self, line, count, pred, what):
        self.lines.append(line)
        self.expect.append((count, pred, what))

    def dump(self, model, what, types_ok=None):
        # Taken now: the model goes on changing.
        types, flags = expected_types(model), expected_flags(model)
        files = ["s" + uhx(ref.units_of(p)) for p in model.file_paths]

        def pred(ans):
            d = Dump(*ans)
            ok_types = d.types == types if types_ok is None else types_ok(d.types)
            return ok_types and d.flags == flags and d.files == files
        self.query("dump", 4, pred, what)

    def run(self):
        out = run(self.lines)
        pos = 0
        for count, pred, what in self.expect:
            ans = out[pos:pos + count]
            pos += count
            try:
                ok = len(ans) == count and pred(ans)
            except Exception as e:  # a malformed answer is a failure too
                ok = False
                what += " (%s)" % e
            common.check(ok, what + (" got %r" % [a[:300] for a in ans] if not ok else ""))


# ---- generated texts ---------------------------------------------------------

SCRIPTS = [(0x20, 0x7E), (0xA0, 0x17F), (0x370, 0x3FF), (0x400, 0x4FF), (0x590, 0x5FF),
           (0x600, 0x6FF), (0x900, 0x97F), (0xE00, 0xE7F), (0x3040, 0x30FF), (0x4E00, 0x9FFF),
           (0xAC00, 0xD7A3), (0xE000, 0xF8FF), (0xFF00, 0xFFFD), (0x1F300, 0x1F6FF),
           (0x10000, 0x1007F), (0x20000, 0x2A6DF), (0x10FF00, 0x10FFFF)]
SPECIALS = [0, 9, 10, 13, 0xFEFF, 0xFFFE, 0xFFFF, 0x85, 0x2028]


def random_text(rnd, n):
    s = []
    for _ in range(n):
        if rnd.random() < 0.1:
            cp = rnd.choice(SPECIALS)
        else:
            lo, hi = rnd.choice(SCRIPTS)
            cp = rnd.randint(lo, hi)
        s.append(chr(cp))
    if rnd.random() < 0.2:
        s.insert(0, "\r\n" * rnd.randint(1, 3))
    return "".join(s)


def text_cases(rnd):
    texts = ["", "h\u00e9llo"[0:1] + "\u00e9llo", "\x00", "\ufeffA", "\ufffeA", "a\r\nb\rc\nd",
             "\U0001F600", "x" * 70000, "\u00e9" * 3000 + "\U00010348" * 2000]
    texts += [random_text(rnd, rnd.choice([1, 2, 5, 40, 300])) for _ in range(60)]
    cases = [ref.units_of(t) for t in texts]
    # Lone surrogates: alone, at the end, reversed pairs.
    for _ in range(12):
        u = ref.units_of(random_text(rnd, rnd.randint(0, 20)))
        pos = rnd.randint(0, len(u))
        u[pos:pos] = rnd.choice([[0xD800], [0xDFFF], [0xDC00, 0xD800], [0xDBFF]])
        cases.append(u)
    cases.append([0xFFFE, 0xD800])  # external form then starts with FF FE
    return cases


def check_set_text(rnd):
    s = Session()
    # The worked example: h, e acute, l, l, o.
    s.op("new")
    s.op("settext " + uhx(ref.units_of("h\u00e9llo")))
    s.query("dump", 4, lambda a: a[0] == "types public.utf8-plain-text=68c3a96c6c6f "
            "public.utf16-external-plain-text=006800e9006c006c006f "
            "public.utf16-plain-text=6800e9006c006c006f00", "worked example of setText")
    s.op("new")
    s.op("settext -")
    m = ref.Clipboard()
    m.set_text(None)
    s.dump(m, "setText null announces three promises")
    for units in text_cases(rnd):
        lone = ref.has_lone_surrogate(units)
        readings = []
        s_pre = rnd.random() < 0.3
        for ok16 in (True, False) if lone else (True,):
            m = ref.Clipboard()
            if s_pre:
                m.set_data(ref.HTML, b"<p>")
            m.set_text(units, lone_ok_16=ok16)
            readings.append(m)
        s.op("new")
        if s_pre:
            s.op("set public.html 3c703e")
        s.op("settext " + uhx(units))
        alts = [expected_types(m) for m in readings]
        s.query("dump", 4, lambda a, alts=alts, m=readings[0]:
                Dump(*a).types in alts and Dump(*a).flags == expected_flags(m),
                "setText %s" % uhx(units)[:60])
        texts = []
        for m in readings:
            for lenient in (False, True):
                for fall in (False, True):
                    t = m.text(lenient, fall)
                    texts.append(uhx(t) if t is not None else "null")
                    # A leading mark in UTF-8 may be taken off by the decoder.
                    if t and t[0] == 0xFEFF and m.data(ref.UTF8) is not None:
                        texts.append(uhx(t[1:]))
        s.query("text", 1, lambda a, texts=texts: a[0].split()[1] in texts,
                "text after setText %s" % uhx(units)[:60])
        # RTF takes the UTF-8 form; nothing is stored when it cannot be made.
        s.op("new")
        s.op("setrtf " + uhx(units))
        m = ref.Clipboard()
        m.set_rtf(units)
        s.dump(m, "setRTF %s" % uhx(units)[:60])
        exp = m.rtf_text()
        s.query("rtftext", 1, lambda a, e=exp: a[0].split()[1] in (
            uhx(e) if e is not None else "null", uhx(e[1:]) if e else "x"), "rtfText")
    s.op("new")
    s.op("setrtf -")
    m = ref.Clipboard()
    m.set_rtf(None)
    s.dump(m, "setRTF null")
    s.run()


def read_cases(rnd):
    """(utf8, ext, le) data for the three text types: None absent, "p" promise."""
    utf8s = [None, "p", b"", b"abc", "\u00e9\U0001F600\x00z".encode(), b"\xef\xbb\xbfab",
             b"\xff", b"a\x80", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
             b"\xf8\x88\x80\x80\x80", b"\xc3", b"ab\xe2\x82"]
    exts = [None, "p", b"", b"\x00", b"\xff\xfe", b"\xff\xfeA\x00", b"\xfe\xff\x00A", b"\x00A",
            b"\x00A\x00", b"\xff\xfeA\x00B", b"\xd8\x00", b"A\x00", b"\xfe"]
    les = [None, "p", b"", b"A\x00", b"A\x00B", b"\x00\xd8", b"\xff\xfeA\x00", b"\x00"]
    cases = []
    for _ in range(160):
        cases.append((rnd.choice(utf8s), rnd.choice(exts), rnd.choice(les)))
    for u in utf8s:
        cases.append((u, None, None))
    for e in exts:
        cases.append((None, e, None))
        cases.append(("p", e, b"Z\x00"))
    for le in les:
        cases.append((None, None, le))
    # Random bytes in every form.
    for _ in range(40):
        cases.append(tuple(bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 9)))
                           if rnd.random() < 0.7 else None for _ in range(3)))
    return cases


def check_read_text(rnd):
    s = Session()
    for utf8, ext, le in read_cases(rnd):
        order = [(ref.UTF8, utf8), (ref.UTF16_EXT, ext), (ref.UTF16, le)]
        rnd.shuffle(order)
        m = ref.Clipboard()
        s.op("new")
        for t, d in order:
            if d is None:
                continue
            d = None if d == "p" else d
            m.set_data(t, d)
            s.op("set %s %s" % (t, hx(d)))
        texts = set()
        for lenient in (False, True):
            for fall in (False, True):
                t = m.text(lenient, fall)
                texts.add(uhx(t) if t is not None else "null")
                if t and t[0] == 0xFEFF and m.data(ref.UTF8) is not None:
                    texts.add(uhx(t[1:]))
        s.query("text", 1, lambda a, texts=texts: a[0].split()[1] in texts,
                "text of %r" % (order,))
    # The worked examples.
    for ext, want in ((b"\xff\xfeA\x00", [0xFEFF, 0x41]), (b"\xfe\xff\x00A", [0xFEFF, 0x41]),
                      (b"\x00A", [0x41])):
        s.op("new")
        s.op("set %s %s" % (ref.UTF16_EXT, hx(ext)))
        s.query("text", 1, lambda a, w=want: a[0] == "text " + uhx(w), "external %s" % ext.hex())
    s.op("new")
    s.query("text", 1, lambda a: a[0] == "text null", "text of an empty model")
    s.run()


# ---- CF_HTML -----------------------------------------------------------------

def cf_block(html, rnd, prefix=b"", fields=None, widths=10, offsets=None, sep=b"\r\n"):
    """A CF_HTML block around html bytes; offsets (start, end) override."""
    fields = fields or HEADER_ORDER
    def header(vals):
        out = bytearray(prefix)
        for f in fields:
            if f == "Version":
                out += b"Version:0.9" + sep
            else:
                v = vals.get(f, 0)
                out += f.encode() + b":" + (b"%0*d" % (widths, v) if v >= 0 else b"%d" % v) + sep
        return bytes(out)
    vals = {}
    h = header(vals)
    start = len(h)
    frag_s = html.find(b"<!--StartFragment-->")
    frag_e = html.find(b"<!--EndFragment-->")
    vals = {"StartHTML": start, "EndHTML": start + len(html),
            "StartFragment": start + max(frag_s, 0), "EndFragment": start + max(frag_e, 0)}
    if offsets:
        vals["StartHTML"], vals["EndHTML"] = offsets
    h = header(vals)
    return h + html


def random_html(rnd):
    body = random_text(rnd, rnd.randint(0, 60)).replace("\x00", "") if rnd.random() < 0.8 \
        else random_text(rnd, 20)
    pieces = ["<html>", "\r\n", "<body>\r\n", "<!--StartFragment-->", body,
              "<!--EndFragment-->", "\r\n</body>\r\n</html>"]
    if rnd.random() < 0.3:
        pieces.insert(4, "\r\r\n\n\r")
    return "".join(pieces).encode("utf-8", "surrogatepass")


def html_cases(rnd):
    cases = []
    # Good blocks.
    for _ in range(50):
        cases.append(cf_block(random_html(rnd), rnd, widths=rnd.choice([10, 1, 0, 12])))
    cases.append(cf_block(b"", rnd))
    cases.append(cf_block(b"<b>\x00x\x00</b>\r\n", rnd))
    cases.append(cf_block(b"<p>x</p>", rnd) + b"trailing \xff bytes outside")
    cases.append(cf_block(b"<p>" + "\u00e9\U0001F600".encode() + b"</p>", rnd, sep=b"\n"))
    cases.append(cf_block(b"<p>a</p>", rnd, prefix=b"\xff\xfe junk before\r\n"))
    # Wrong offsets: inside, at the ends, past the end, reversed, negative,
    # beyond 32 bits, splitting a character.
    for _ in range(60):
        html = random_html(rnd)
        blk = cf_block(html, rnd)
        n = len(blk)
        a = rnd.choice([0, 1, n // 2, n - 1, n, n + 1, -1, -n, rnd.randint(0, n), 2 ** 31,
                        2 ** 32 + 5])
        b = rnd.choice([0, a, a + 1, n, n - 1, n + 1, rnd.randint(0, n + 3), -5, 2 ** 32 + n])
        cases.append(cf_block(html, rnd, offsets=(a, b)))
    cases.append(cf_block("\u00e9\u00e9".encode(), rnd))
    # The worked example's offsets.
    body = bytes(rnd.randrange(32, 127) for _ in range(105)) + b"<html>\r\n" + b"x" * 86 + \
        b"\r\n</h" + b"tail"
    hdr = b"Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000200\r\nStartFragment:0000000111\r\n"
    cases.append(hdr + body[len(hdr):])
    # Malformed headers.
    good = cf_block(b"<p>x</p>", rnd)
    cases += [b"", b"StartHTML:", good.replace(b"StartFragment:", b"StartFragmen:"),
              good.replace(b"EndHTML:", b"EndHtml:"), good.replace(b"StartHTML:", b"StartHtml:"),
              cf_block(b"<p>x</p>", rnd, fields=("Version", "EndHTML", "StartHTML", "StartFragment")),
              cf_block(b"<p>x</p>", rnd, fields=("StartFragment", "StartHTML", "EndHTML")),
              cf_block(b"<p>x</p>", rnd, fields=("StartHTML", "EndHTML")),
              good.replace(b"StartHTML:0", b"StartHTML: +0"),
              good.replace(b"StartHTML:0", b"StartHTML:\t0"),
              good.replace(b"StartHTML:0", b"StartHTML:x0"),
              good.replace(b"EndHTML:0", b"EndHTML:-0"),
              good.replace(b"EndHTML:", b"EndHTML:\xff"),
              good.replace(b"EndHTML:0", b"EndHTML:++0"),
              good.replace(b"\r\nEndHTML", b" x\r\nEndHTML"),
              good.replace(b"\r\nEndHTML", b"\r\nSourceURL:x\r\nEndHTML"),
              b"StartHTML:EndHTML:StartFragment:",
              good.replace(b"StartHTML:0", b"StartHTML:\x0b0"),
              good.replace(b"StartHTML:0", b"StartHTML:\x0c0"),
              good.replace(b"StartHTML:0", b"StartHTML:\xc2\xa00"),
              good.replace(b"StartHTML:0", b"StartHTML:\xe3\x80\x800"),
              good.replace(b"StartHTML:0", b"StartHTML:\x000"),
              good.replace(b"\r\nEndHTML", b"\x0b\r\nEndHTML"),
              good.replace(b"\r\nEndHTML", b"\xc2\xa0\r\nEndHTML"),
              good.replace(b"\r\nEndHTML", b"\x00\r\nEndHTML"),
              good.replace(b"StartHTML:00", b"StartHTML:+0"),
              good.replace(b"StartHTML:00", b"StartHTML:0 0"),
              good.replace(b"StartHTML:00", b"StartHTML:0x"),
              good.replace(b"EndHTML:", b"EndHTML:18446744073709551616"),
              good.replace(b"EndHTML:", b"EndHTML:-18446744073709551616"),
              good.replace(b"StartHTML:", b"StartHTML:18446744073709551616"),
              b"StartHTML:0EndHTML:28StartFragment:<p>abc</p>",
              b"xxStartHTML:2EndHTML:1StartFragment:"]
    # Invalid UTF-8 inside the range.
    for bad in (b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf8\x88\x80\x80\x80"):
        cases.append(cf_block(b"<p>" + bad + b"</p>", rnd))
    # Random flips.
    for _ in range(40):
        blk = bytearray(cf_block(random_html(rnd), rnd))
        for _ in range(rnd.randint(1, 3)):
            blk[rnd.randrange(len(blk))] = rnd.randrange(256)
        cases.append(bytes(blk[:rnd.randint(0, len(blk))] if rnd.random() < 0.3 else blk))
    return cases


def check_cfhtml(rnd):
    s = Session()
    for blk in html_cases(rnd):
        m = ref.Clipboard()
        s.op("new")
        if rnd.random() < 0.5:
            m.set_data(ref.HTML, b"old")
            s.op("set public.html 6f6c64")
        if rnd.random() < 0.5:
            m.set_text(ref.units_of("t"))
            s.op("settext 7400")
        results = []
        for lenient in (False, True):
            for wide in (0, 1, 2):
                mm = ref.Clipboard()
                mm.types = [list(e) for e in m.types]
                rc = mm.set_cfhtml(blk, lenient, wide)
                results.append((rc, expected_types(mm)))
        s.op("cfhtml " + hx(blk))
        s.query("dump", 5, lambda a, results=results:
                (int(a[0].split()[1]), Dump(*a[1:]).types) in results,
                "setCFHTML of %r expected %r" % (blk[:200], results[0]))
    s.run()


# ---- DIB -----------------------------------------------------------------------

def random_pixels(rnd, w, h, alpha):
    return [[(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256),
              rnd.randrange(256) if alpha else 255) for _ in range(w)] for _ in range(h)]


def premultiplied(rows):
    out = []
    for row in rows:
        r = bytearray(row)
        for i in range(0, len(r), 4):
            a = r[i + 3]
            for k in range(3):
                r[i + k] = (r[i + k] * a + 127) // 255
        out.append(bytes(r))
    return out


def close_enough(got, want):
    return len(got) == len(want) and all(abs(x - y) <= 1 for x, y in zip(got, want))


def check_dib(rnd):
    s = Session()
    sizes = [(1, 1), (2, 1), (1, 2), (3, 5), (17, 3), (64, 33), (300, 2)]
    for w, h in sizes:
        for ct in (2, 6, 0):
            for alpha in ((False, True) if ct == 6 else (False,)):
                px = random_pixels(rnd, w, h, alpha)
                png = ref.make_png(w, h, px, ct)
                rows = ref.expected_bgra(px, ct)
                where = rnd.choice([ref.PNG, ref.TIFF, ref.JPEG])
                m = ref.Clipboard()
                s.op("new")
                pre = rnd.random() < 0.3
                if pre:
                    s.op("set com.microsoft.dib -")
                    m.set_data(ref.DIB, None)
                s.op("set %s %s" % (where, hx(png)))
                m.set_data(where, png)
                want = m.dib_data(lambda d: (w, h, rows))
                want_pm = ref.dib_header(w, h) + b"".join(reversed(premultiplied(rows)))

                def pred(a, want=want, want_pm=want_pm):
                    got = from_hx(a[0].split()[1]) if a[0].split()[1] != "null" else None
                    return got is not None and (got == want or (
                        got[:40] == want[:40] and close_enough(got, want_pm)))
                s.query("dib", 1, pred, "DIB of a %dx%d PNG type %d alpha %s under %s" %
                        (w, h, ct, alpha, where))
                # Stored afterwards (in place of a promise), answered again.
                s.query("dump", 4, lambda a, m=m: [t for t, _ in Dump(*a).types] ==
                        [t for t, _ in m.types], "DIB stored after conversion")
                s.query("dib", 1, lambda a: True, "second dibData")
    # Order among the sources, promises and garbage.
    png = ref.make_png(2, 1, [[(1, 2, 3, 255), (4, 5, 6, 255)]], 2)
    png2 = ref.make_png(1, 1, [[(9, 8, 7, 255)]], 2)
    garbage = b"\x89PNG\r\n\x1a\nnot really"
    for tiff, pngd, jpeg, expect in (
            (png2, png, None, png), (png2, "p", None, png2), ("p", "p", png2, png2),
            (None, garbage, png2, None), ("p", None, None, None), (b"", None, png, None),
            (garbage, "p", png, None), (None, None, None, None)):
        s.op("new")
        for t, d in ((ref.TIFF, tiff), (ref.JPEG, jpeg), (ref.PNG, pngd)):
            if d is not None:
                s.op("set %s %s" % (t, hx(None if d == "p" else d)))
        if expect is None:
            s.query("dib", 1, lambda a: a[0] == "dib null", "no DIB from %r" % ((tiff, pngd, jpeg),))
            s.query("dump", 4, lambda a: ref.DIB not in [t for t, _ in Dump(*a).types],
                    "no DIB type after a failed conversion")
        else:
            px = [[(1, 2, 3, 255), (4, 5, 6, 255)]] if expect is png else [[(9, 8, 7, 255)]]
            want = ref.dib_header(len(px[0]), 1) + ref.expected_bgra(px, 2)[0]
            s.query("dib", 1, lambda a, w=want: a[0] == "dib " + hx(w),
                    "DIB source order %r" % ((tiff, pngd, jpeg),))
    # A stored DIB is handed back unchanged whatever its header says.
    for bits, comp in ((1, 0), (4, 0), (4, 2), (8, 0), (8, 1), (16, 0), (16, 3), (24, 0),
                       (32, 0), (32, 3), (0, 4), (0, 5), (7, 9)):
        w = rnd.choice([1, 3, -5, 0x7FFFFFFF, 0])
        h = rnd.choice([1, -1, 2, -0x80000000])
        hdr = struct.pack("<IiiHHIIiiII", rnd.choice([40, 12, 108, 124, 0xFFFFFFFF]), w, h, 1,
                          bits, comp, rnd.choice([0, 0xFFFFFFFF]), 0, 0,
                          rnd.choice([0, 256, 0xFFFFFFFF]), 0)
        dib = hdr + bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 30)))
        s.op("new")
        s.op("set public.png " + hx(png))
        s.op("set com.microsoft.dib " + hx(dib))
        s.query("dib", 1, lambda a, d=dib: a[0] == "dib " + hx(d), "stored DIB %d/%d" % (bits, comp))
    for d in (b"", b"\x28", b"BM"):
        s.op("new")
        s.op("set com.microsoft.dib " + hx(d))
        s.op("set com.microsoft.dibv5 " + hx(d + b"5"))
        s.query("dib", 1, lambda a, d=d: a[0] == "dib " + hx(d), "short stored DIB %r" % d)
    s.run()


# ---- type list, sizes and the fitting loop -------------------------------------

ALL_TYPES = [ref.UTF8, ref.UTF16_EXT, ref.UTF16, ref.RTF, ref.HTML, ref.PNG, ref.JPEG, ref.GIF,
             ref.TIFF, ref.BMP, ref.DIB, ref.DIBV5, ref.URL, ref.FILE_URL, ref.CONTRACT,
             ref.PROPOSAL, ref.FILES, "dyn.hv-12345678abc", "Public.PNG", "public.png.x",
             "public.utf8-plain-tex", "x"]


def check_list_ops(rnd):
    s = Session()
    for case in range(120):
        m = ref.Clipboard()
        s.op("new")
        for _ in range(rnd.randint(0, 14)):
            k = rnd.random()
            t = rnd.choice(ALL_TYPES[:-4] + ["dyn.hv-1", "x"])
            if k < 0.5:
                d = None if rnd.random() < 0.25 else bytes(rnd.randrange(256) for _ in range(
                    rnd.choice([0, 1, 2, 5, 5, 100])))
                m.set_data(t, d)
                s.op("set %s %s" % (t, hx(d)))
            elif k < 0.6:
                m.remove(t)
                s.op("remove " + t)
            elif k < 0.7:
                m.clear_data(t)
                s.op("cleardata " + t)
            elif k < 0.75:
                m.clear()
                s.op("clear")
            elif k < 0.8:
                ts = list(dict.fromkeys(rnd.sample(ALL_TYPES[:-4], rnd.randint(0, 4))))
                m.set_types(ts)
                s.op("settypes " + " ".join(ts))
            elif k < 0.85:
                u = ref.units_of(random_text(rnd, rnd.randint(0, 4)))
                m.set_text(u)
                s.op("settext " + uhx(u))
            else:
                s.query("total", 1, lambda a, n=m.total(): a[0] == "total %d" % n, "total")
                s.query("largest", 1, lambda a, t=m.largest(): a[0] == "largest %s" % (t or "null"),
                        "largest")
        s.dump(m, "type list ops case %d" % case)
        s.query("total", 1, lambda a, n=m.total(): a[0] == "total %d" % n, "total %d" % case)
        s.query("largest", 1, lambda a, t=m.largest(): a[0] == "largest %s" % (t or "null"), "largest")
        limit = rnd.choice([0, 1, 5, 50, 1000, m.total(), max(m.total() - 1, 0)])
        m.fit(limit)
        s.op("fit %d" % limit)
        s.dump(m, "fit to %d case %d" % (limit, case))
        t = rnd.choice(ALL_TYPES)
        s.query("istype " + t, 1, lambda a, t=t: a[0] == "istype " + "".join("1" if b else "0" for b in (
            t in ref.TEXT_TYPES, t == ref.RTF, t == ref.HTML, t == ref.PNG, t == ref.JPEG,
            t == ref.BMP, t == ref.DIB, t == ref.DIBV5, t == ref.TIFF, t == ref.FILES,
            t == ref.FILE_URL)), "type tests of %r" % t)
    # A new model; cleared only type stays data.
    s.op("new")
    s.query("total", 1, lambda a: a[0] == "total 0", "total of a new model")
    s.query("largest", 1, lambda a: a[0] == "largest null", "largest of a new model")
    s.dump(ref.Clipboard(), "new model")
    s.op("set public.png 00")
    s.op("cleardata public.png")
    m = ref.Clipboard()
    m.set_data(ref.PNG, b"")
    s.dump(m, "cleared only type is still data")
    s.query("largest", 1, lambda a: a[0] == "largest null", "largest with only empty data")
    # Dynamic types.
    s.op("new")
    for i in range(20):
        s.query("dyn", 1, lambda a: re.fullmatch(r"dyn dyn\.hv-[0-9a-f]{4,8}[0-9a-f]{4,8}[0-9a-f]{4,8}",
                                                 a[0]) is not None, "dynamic type form")
    s.dump(ref.Clipboard(), "makeDynamicType leaves the list alone")
    # URL and file items.
    for d, want in ((b"http://a/\xc3\xa9", "http://a/\u00e9"), (b"", ""), (b"\xff", None)):
        s.op("new")
        s.op("set public.url " + hx(d))
        exp = {uhx(ref.units_of(want)) if want is not None else "null"}
        if want is None:
            exp.add(uhx(ref.utf8_decode(d, True)) if ref.utf8_decode(d, True) is not None else "null")
        s.query("url", 1, lambda a, e=exp: a[0].split()[1] in e, "urlString %r" % d)
    s.op("new")
    s.query("url", 1, lambda a: a[0] == "url null", "urlString absent")
    s.op("set public.url -")
    s.query("url", 1, lambda a: a[0] == "url null", "urlString promise")
    s.run()


# ---- files, proposals, dictionaries ----------------------------------------------

def random_path(rnd):
    return "/" + "/".join(random_text(rnd, rnd.randint(1, 6)).replace("\x00", "a").replace(
        "/", "_").replace(" ", "_").replace("\r", "r").replace("\n", "n").replace("\t", "t")
        for _ in range(rnd.randint(1, 4)))


def check_files(rnd):
    s = Session()
    for case in range(40):
        n = rnd.choice([0, 1, 2, 3, 5])
        paths = None if rnd.random() < 0.15 else [random_path(rnd) for _ in range(n)]
        m = ref.Clipboard()
        s.op("new")
        if rnd.random() < 0.5:
            m.set_text(ref.units_of("t"))
            s.op("settext 7400")
        if rnd.random() < 0.5:
            m.set_file_paths(["/old"])
            s.op("filepaths f:" + "/old".encode().hex())
        m.set_file_paths(paths)
        s.op("filepaths " + ("-" if paths is None else " ".join(
            "f:" + p.encode().hex() for p in paths)))
        s.dump(m, "setFilePaths %r" % paths)
    # Proposals.
    for case in range(40):
        n = rnd.choice([0, 1, 2, 4])
        items = None if rnd.random() < 0.15 else [
            (rnd.random() < 0.3, random_path(rnd)) for _ in range(n)]
        m = ref.Clipboard()
        s.op("new")
        if rnd.random() < 0.6:
            m.set_text(ref.units_of("t"))
            s.op("settext 7400")
        if rnd.random() < 0.5:
            m.set_file_paths(["/kept"])
            s.op("filepaths f:" + "/kept".encode().hex())
        rc = m.set_proposal(None if items is None else [p for _, p in items])
        s.query("proposal " + ("-" if items is None else " ".join(
            ("d:" if d else "f:") + p.encode().hex() for d, p in items)), 1,
            lambda a, rc=rc: a[0] == "rc %d" % rc, "proposal result %r" % items)

        def pred(a, m=m, items=items):
            d = Dump(*a)
            if d.flags != expected_flags(m) or [t for t, _ in d.types] != [t for t, _ in m.types]:
                return False
            want_prop = ["null"] if items is None else [
                ("d" if dr else "s") + uhx(ref.units_of(p)) + ("+" if dr else "") for dr, p in items]
            if d.proposal != want_prop:
                return False
            if d.files != ["s" + uhx(ref.units_of(p)) for p in m.file_paths]:
                return False
            if not items:
                return d.types == expected_types(m)
            obj = ref.bplist_read(from_hx(d.types[0][1]))
            want = [{"path": p, "is_dir": True} if dr else p for dr, p in items]
            return obj == want
        s.query("dump", 4, pred, "proposal model %r" % items)
    # Dictionaries.
    for case in range(30):
        keys = rnd.sample(ALL_TYPES[:-4], rnd.randint(0, 6))
        collect = rnd.random() < 0.5
        entries = []
        for k in keys:
            d = None if rnd.random() < 0.3 else bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 4)))
            entries.append((k, d))
        odd = rnd.random() < 0.3
        s.op("new")
        s.op("settext 7400")
        s.op("filepaths f:2f78")
        s.op("fromdict %d " % collect + " ".join("%s=%s" % (k, hx(d)) for k, d in entries) +
             (" x.odd=!" if odd else ""))
        want = {k: ("-" if d is None else hx(d)) for k, d in entries
                if not (collect and k in (ref.FILES, ref.FILE_URL))}

        def pred(a, want=want, odd=odd):
            d = Dump(*a)
            got = dict(d.types)
            if len(got) != len(d.types) or "missing" in got.values() or d.files:
                return False
            if odd and "x.odd" in got:
                if got.pop("x.odd") != "-":
                    return False
            return got == want
        s.query("dump", 4, pred, "setFromDictionary %r collect %s" % (entries, collect))
    # The file contract and inline files, parsed by their top object.
    contract = ref.bplist_write({"paths": [{"path": "/a"}], "native_root": "/u"})
    files = ref.bplist_write([{"name": "a"}, {"name": "b"}, {"name": "c"}])
    for t, d, c, i in ((ref.CONTRACT, contract, "2", "null"), (ref.CONTRACT, files, "null", "null"),
                       (ref.FILES, files, "null", "3"), (ref.FILES, contract, "null", "null"),
                       (ref.CONTRACT, b"bplist00", "null", "null"), (ref.FILES, b"", "null", "null"),
                       (ref.FILES, None, "null", "null"), (ref.CONTRACT, contract[:-3], "null", "null")):
        s.op("new")
        s.op("set %s %s" % (t, hx(d)))
        s.query("contract", 1, lambda a, c=c: a[0] == "contract " + c, "fileContract of %r" % d)
        s.query("items", 1, lambda a, i=i: a[0] == "items " + i, "fileItems of %r" % d)
    s.op("new")
    s.op("settext 7400")
    s.op("fromdict -")
    s.dump(ref.Clipboard(), "setFromDictionary null")
    s.run()


# ---- delivery lists ------------------------------------------------------------

def check_delivery(rnd):
    s = Session()
    guids = [bytes(rnd.randrange(256) for _ in range(16)) for _ in range(6)]
    for case in range(20):
        gs = rnd.sample(guids, rnd.randint(0, 4))
        text = ref.delivery_string(gs)
        s.query("dlstr " + (" ".join(g.hex() for g in gs) if gs else ""), 1,
                lambda a, t=text: a[0] == "dlstr " + uhx(ref.units_of(t)), "deliveryListString")
        lines = [ref.guid_text(g) for g in gs]
        extra = rnd.choice(["", "not a guid", "  " + ref.guid_text(guids[0]).lower() + " ",
                            "{" + ref.guid_text(guids[1]) + "}", ref.guid_text(guids[2]) + "tail",
                            "\r", "1234"])
        lines.insert(rnd.randint(0, len(lines)), extra)
        joined = "\n".join(lines)
        want = ref.delivery_from_string(joined)
        s.query("dlfrom " + uhx(ref.units_of(joined)), 1,
                lambda a, w=want: a[0].split()[1:] == [g.hex() for g in w],
                "deliveryListFromString %r" % joined)
    s.query("dlstr -", 1, lambda a: a[0] == "dlstr _", "deliveryListString null")
    s.query("dlfrom -", 1, lambda a: a[0] == "dlfrom", "deliveryListFromString null")
    s.query("dlfrom _", 1, lambda a: a[0] == "dlfrom", "deliveryListFromString empty")
    s.op("new")
    s.query("isdel " + guids[0].hex(), 1, lambda a: a[0] == "isdel 0", "not delivered")
    s.query("mark " + guids[0].hex(), 1, lambda a: a[0] == "mark 1", "marked once")
    s.query("mark " + guids[0].hex(), 1, lambda a: a[0] == "mark 0", "marked twice")
    s.query("isdel " + guids[0].hex(), 1, lambda a: a[0] == "isdel 1", "delivered")
    s.query("isdel " + guids[1].hex(), 1, lambda a: a[0] == "isdel 0", "other not delivered")
    s.op("clear")
    s.query("isdel " + guids[0].hex(), 1, lambda a: a[0] == "isdel 1", "clear keeps deliveries")
    s.run()


def main():
    check_set_text(random.Random(101))
    check_read_text(random.Random(202))
    check_cfhtml(random.Random(303))
    check_dib(random.Random(404))
    check_list_ops(random.Random(505))
    check_files(random.Random(606))
    check_delivery(random.Random(707))
    common.finish()


main()
