"""Cross-checks the HTTP message parser, its head stream, the chunked
decoder, multipart bodies and URLs against httpparse_reference.py, over
generated inputs cut into random pieces."""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httpparse_reference as ref  # noqa: E402
from common import batch, check, finish, random_bytes  # noqa: E402

rnd = random.Random(4102)
two_readings = {}


def note(what):
    two_readings[what] = two_readings.get(what, 0) + 1


def u32(n):
    return struct.pack(">I", n)


def unhex(v):
    return None if v == "-" else bytes.fromhex(v)


def lines(answer):
    out = {}
    multi = []
    for line in answer.decode().splitlines():
        key, _, value = line.partition(" ")
        if key in ("header", "param", "part", "feed"):
            multi.append((key, value))
        else:
            out[key] = value
    return out, multi


# --- the message parser --------------------------------------------------

TOKENS = ["Host", "Content-Type", "X-A", "x-a", "Set-Cookie", "Accept", "Via", "ETag",
          "X-Long-Name_1", "Connection", "Server", "WWW-Authenticate", "Date", "Cache-Control"]
VALUES = ["", "v", "text/html; charset=utf-8", "a, b", "sid=1; Path=/", "  spaced  ", "\tt\t",
          "close", "\"quoted\"", "x:y:z", "W/\"1\""]


def gen_head(r, response):
    """(message bytes, label)."""
    eol = r.choice([b"\r\n"] * 6 + [b"\n", b"\r\r\n"])
    label = ""
    if response:
        code = r.choice(["200", "204", "304", "404", "101", "999", "abc", "0200", "+200", "2000",
                         "", "-5", "20"])
        reason = r.choice(["OK", "", "Not Found", "A  B ", " lead"])
        start = r.choice([f"HTTP/1.1 {code} {reason}", f"HTTP/1.0 {code} {reason}",
                          f"HTTP/1.1 {code}", "HTTP/1.1", f"X {code} {reason}"])
    else:
        method = r.choice(["GET", "POST", "HEAD", "CONNECT", "M"])
        target = r.choice(["/", "/a?b=1", "http://h/x", "h:443", "*", ""])
        start = r.choice([f"{method} {target} HTTP/1.1", f"{method} {target} HTTP/1.1 extra",
                          f"{method} {target}", f"{method}"])
    out = start.encode() + eol
    fields = []
    for _ in range(r.choice([0, 1, 2, 3, 5, 8])):
        fields.append((r.choice(TOKENS), r.choice(VALUES)))
    length_style = r.random()
    body_len = r.choice([0, 1, 3, 10, 100, 1000])
    if length_style < 0.55:
        cl = str(body_len)
        form = r.random()
        if form < 0.1:
            cl = "000" + cl
        elif form < 0.15:
            cl = f"{body_len}, {body_len}"
        elif form < 0.2:
            cl = r.choice(["-1", "4294967296", "4294967295", "abc", "12abc", "+5", "", " 7 ",
                           "99999999999", "1 2", "0x10"])
        name = r.choice(["Content-Length"] * 5 + ["content-length", "CONTENT-LENGTH"])
        fields.insert(r.randrange(len(fields) + 1), (name, cl))
        if r.random() < 0.05:
            fields.append(("Transfer-Encoding", "chunked"))
        if r.random() < 0.05:
            fields.append((name, cl))
    elif length_style < 0.6:
        fields.append(("Transfer-Encoding", "chunked"))
    for name, value in fields:
        out += name.encode() + b":" + (b" " if r.random() < 0.8 else b"") + value.encode() + eol
    odd = r.random()
    if odd < 0.04:
        out += b" folded" + eol
    elif odd < 0.08:
        out += b" folded: with colon" + eol
    elif odd < 0.11:
        out += b"Bad Name: v" + eol
    elif odd < 0.13:
        out += b"X-Bin: \xc3\xa9" + eol
    elif odd < 0.15:
        out += b"X-Nul: a\x00b" + eol
    elif odd < 0.17:
        out += b"X-CR: a\rb" + eol
    elif odd < 0.19:
        out += b": empty name" + eol
    elif odd < 0.21:
        out += b"no colon" + eol
    out += eol
    body = random_bytes(r, body_len + r.choice([0, 0, 5]))
    return out + body, label


def random_cuts(r, n):
    style = r.random()
    if style < 0.2 or n < 2:
        return []
    if style < 0.35 and n < 400:
        return list(range(1, n))
    return sorted(r.sample(range(1, n), min(n - 1, r.choice([1, 2, 3, 7, 20]))))


def compare_parser(answer, response, head_only, message, cuts, what, ours_only=False):
    got, multi = lines(answer)
    got_trace = [tuple(int(x) for x in v.split()) for k, v in multi if k == "feed"]
    got_headers = sorted((unhex(a), unhex(b)) for k, v in multi if k == "header"
                         for a, b in [v.split(" ")])
    readings = []
    for cls in (ref.Parser, ref.HardenedParser):
        trace, p = ref.drive(cls, response, head_only, message, cuts)
        readings.append((cls, trace, p))

    def matches(trace, p):
        if got_trace != trace:
            return False
        if p.ambiguous:
            return True
        if trace and trace[-1][0] < 0:
            return True  # the record after a failure is not described
        want_headers = sorted((k.encode(), v.encode()) for k, v in p.headers.d.items())
        fields = [
            (int(got["kind"]), p.kind), (int(got["state"]), p.state),
            (unhex(got["body"]), bytes(p.body)), (got_headers, want_headers),
        ]
        if p.state >= 1:
            if response:
                fields += [(unhex(got["version"]), p.version.encode()),
                           (int(got["status"]), p.status),
                           (unhex(got["reason"]), p.reason.encode())]
            else:
                fields += [(unhex(got["method"]), p.method.encode()),
                           (unhex(got["target"]), p.target.encode()),
                           (unhex(got["version"]), p.version.encode())]
        return all(a == b for a, b in fields)

    ok_part = matches(readings[0][1], readings[0][2])
    ok_ours = matches(readings[1][1], readings[1][2])
    if ok_part and ok_ours:
        pass
    elif ok_ours:
        note("parser: our hostile-peer rules where the written text differs")
    elif ok_part:
        note("parser: the written text where our rules differ")
    if ours_only:
        ok_part = False
    check(ok_part or ok_ours,
          f"{what}: {message[:120]!r} cuts={cuts[:8]} head_only={head_only} "
          f"got {got_trace} want {readings[0][1]} / {readings[1][1]}")


def parser_checks():
    cases = []
    r = random.Random(1)
    for i in range(1500):
        response = r.random() < 0.7
        msg, _ = gen_head(r, response)
        if r.random() < 0.15:
            msg += b"HTTP/1.1 200 OK\r\n\r\n"  # a second message
        head_only = r.random() < 0.2
        cases.append((response, head_only, msg, random_cuts(r, len(msg))))
    # Edge cases of the description.
    e = [
        (True, False, b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", []),
        (True, False, b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
         list(range(1, 40))),
        (True, False, b"HTTP/1.1 200\r\n\r\n", []),
        (True, False, b"HTTP/1.1 200 \r\n\r\n", []),
        (True, False, b"HTTP/1.1 200 OK\nA: b\n\nrest", []),
        (True, False, b"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", []),
        (True, False, b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", []),
        (True, False, b"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", []),
        (True, False, b"HTTP/1.1 200 OK\r\n" + b"a" * 131073, []),
        (True, False, b"HTTP/1.1 200 OK\r\n" + b"a" * 131072, []),
        (True, False, b"HTTP/1.1 200 OK\r\nX: " + b"a" * 131072, [10, 50000, 131000]),
        (True, False, b"HTTP/1.1 200 OK\r\nX: " + b"a" * 100000 + b"\r\n\r\n", []),
        (True, False, b"HTTP/1.1 200 OK\r\nX: " + b"a" * 100000 + b"\r\n\r\n", [30000, 90000]),
        (True, True, b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", []),
        (False, False, b"GET /x HTTP/1.1\r\nHost: a:81\r\n\r\n", []),
        (True, False, b"HTTP/1.1 200 OK\r\n" + b"X-F: v\r\n" * 129 + b"\r\n", []),
        (True, False, b"HTTP/1.1 200 OK\r\n" + b"X-F: v\r\n" * 128 + b"\r\n", []),
    ]
    cases += e
    # Where our reading is the one that holds: folds joined, lengths past
    # 32 bits taken.
    status = b"HTTP/1.1 200 OK\r\n"
    fold = status + b"X-A: a\r\n \t b \t\r\n\tc\r\nVia: v\r\nVia:\r\n w\r\n \r\n\r\n"
    pinned = [
        (True, False, fold, []),
        (True, False, fold, list(range(1, len(fold)))),
        (False, True, b"GET / HTTP/1.1\r\nHost:\r\n  h:1\r\n\r\n", []),
        (True, False, status + b" folded\r\nX-A: a\r\n\r\n", []),
        (True, False, status + b"Content-Length: 3\r\n 3\r\n\r\nabc", []),
        (True, False, status + b"Content-Length:\r\n 3\r\n\r\nabc", []),
        (True, False, status + b"Transfer-Encoding: a\r\n chunked\r\nContent-Length: 1\r\n\r\n",
         []),
        (True, False, status + b"X-A: a\r\n" + b"X-F: v\r\n" * 126 + b" b\r\n\r\n", []),
        (True, False, status + b"X-A: a\r\n" + b"X-F: v\r\n" * 126 + b" b\r\n \r\n\r\n", []),
        (True, False, status + b"Content-Length: 5368709120\r\n\r\nabc", []),
        (True, False, status + b"Content-Length: 4294967296, 4294967296\r\n\r\n", []),
        (True, True, status + b"Content-Length: 9223372036854775807\r\n\r\n", []),
        (True, True, status + b"Content-Length: 9223372036854775808\r\n\r\n", []),
        (True, True, status + b"Content-Length: 00000000009223372036854775807\r\n\r\n", []),
        (True, True, status + b"Content-Length: 18446744073709551617\r\n\r\n", []),
    ]
    cases += pinned
    payloads = []
    for response, head_only, msg, cuts in cases:
        payloads.append(bytes([response, head_only]) + u32(len(cuts)) +
                        b"".join(u32(c) for c in cuts) + msg)
    answers = batch("hp-feed", payloads=payloads)
    check(len(answers) == len(cases), "hp-feed batch ran")
    for k, ((response, head_only, msg, cuts), answer) in enumerate(zip(cases, answers)):
        if answer is None:
            check(False, f"hp-feed refused {msg[:60]!r}")
            continue
        compare_parser(answer, response, head_only, msg, cuts, "hp-feed",
                       ours_only=k >= len(cases) - len(pinned))
    # The joined values themselves, spelled out apart from the model.
    got, multi = lines(answers[len(cases) - len(pinned)])
    headers = dict((unhex(a), unhex(b)) for key, v in multi if key == "header"
                   for a, b in [v.split(" ")])
    check(headers == {b"X-A": b"a b c", b"Via": b"v, w"}, f"hp-feed folds joined: {headers}")


def segments_of(r, data):
    cuts = random_cuts(r, len(data))
    bounds = [0] + cuts + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def pack_segments(segs):
    return u32(len(segs)) + b"".join(u32(len(s)) + s for s in segs)


def stream_checks():
    """The head read through a message stream over a pausing source, then
    every following byte read through the stream itself."""
    r = random.Random(2)
    cases = []
    for _ in range(300):
        response = r.random() < 0.7
        msg, _ = gen_head(r, response)
        cases.append((response, msg, segments_of(r, msg)))
    answers = batch("hp-stream", payloads=[bytes([resp]) + pack_segments(segs)
                                           for resp, _, segs in cases])
    check(len(answers) == len(cases), "hp-stream batch ran")
    for (response, msg, segs), answer in zip(cases, answers):
        got, _ = lines(answer)
        result = int(got["result"])
        verdicts = []
        for cls in (ref.Parser, ref.HardenedParser):
            p = cls(response)
            rr, used = p.feed(msg, True)
            if rr == 0 and p.state < 2:
                rr = -103  # the source ends before the head does
            verdicts.append((rr, msg[used:] if rr == 0 else None))
        want = [v for v in verdicts if v[0] == result]
        ok = bool(want)
        if ok and result == 0:
            ok = unhex(got["rest"]) == want[0][1]
        check(ok, f"hp-stream {msg[:80]!r}: got {result} want {verdicts}")


# --- the chunked decoder -------------------------------------------------

def gen_chunked(r):
    """(encoded bytes, kind): kind 'ok', 'garbage' (a size line the
    description reads past but ours refuses) or 'bad'."""
    out = bytearray()
    kind = "ok"
    for _ in range(r.choice([0, 1, 2, 3, 6])):
        n = r.choice([1, 2, 5, 16, 26, 255, 300, 4096, 9000])
        size = r.choice(["%x", "%X", "000%x"]) % n
        ext = r.choice([""] * 6 + [";name=value", "; a=b", " ", ";q=\"x;y\"", "\t;x"])
        out += (size + ext).encode() + b"\r\n" + random_bytes(r, n) + b"\r\n"
    out += r.choice([b"0", b"000", b"0;end=1"]) + b"\r\n"
    if r.random() < 0.2:
        for _ in range(r.choice([1, 2])):
            out += r.choice([b"X-Sum: abc", b"Expires: 0", b"T:"]) + b"\r\n"
    out += b"\r\n"
    fault = r.random()
    if fault < 0.08:
        cut = r.randrange(len(out))
        out = out[:cut]
        kind = "cut"
    elif fault < 0.13:
        i = out.find(b"\r\n")
        out = out[:i] + b"\n" + out[i + 2:]
        kind = "bad"
    elif fault < 0.17:
        out = b"4x\r\nWiki\r\n0\r\n\r\n"
        kind = "garbage"
    elif fault < 0.2:
        out = r.choice([b"\r\nabc", b";x\r\n", b"80000000\r\n", b"7fffffff\r\nab", b"4\r\nWikiX\r\n",
                        b"4\r\nWiki\rX", b"4\r\nWiki\r\n0\r\nX-A: b\n\r\n",
                        b"1" * 20 + b"\r\n", b"4 \r\nWiki\r\n0\r\n\r\n",
                        b"4\r\nWiki\r\n0\r\nbad trailer\r\n\r\n"])
        kind = "bad"
    return bytes(out), kind


class Source:
    def __init__(self, segs):
        self.segs = [bytes(s) for s in segs] or [b""]
        self.i = 0
        self.at = 0  # read so far of segs[i]

    def next(self):
        seg = self.segs[self.i]
        if self.at == len(seg):
            if self.i + 1 == len(self.segs):
                return ("fail", -103)
            self.i += 1
            self.at = 0
            return "block"
        self.at += 1
        return seg[self.at - 1]

    def take(self, n):
        """Up to n bytes left in the current segment, as that many next()
        calls would give them."""
        got = self.segs[self.i][self.at:self.at + n]
        self.at += len(got)
        return got

    def rest(self):
        return self.segs[self.i][self.at:] + b"".join(self.segs[self.i + 1:])

    def drained(self):
        return self.at == len(self.segs[self.i]) and not any(self.segs[self.i + 1:])


def model_chunked(segs, sizes, strict=False):
    src = Source(segs)
    dec = ref.Chunked(strict)
    data = bytearray()
    result = 0
    empty = 0
    i = 0
    while empty < 4:
        result, got = dec.read(src, sizes[i % len(sizes)])
        i += 1
        data += got
        if result < 0 and result != -102:
            break
        empty = empty + 1 if not got and src.drained() else 0
    return result, dec.finished, bytes(data), src.rest(), dec.ambiguous


def chunked_checks():
    r = random.Random(3)
    cases = []
    for _ in range(700):
        enc, kind = gen_chunked(r)
        tail = b"" if r.random() < 0.5 else b"HTTP/1.1 200 OK\r\n"
        data = enc + tail if kind == "ok" else enc
        segs = segments_of(r, data)
        sizes = r.choice([[1], [3], [8192], [r.randrange(1, 100) for _ in range(5)]])
        cases.append((data, kind, segs, sizes))
    payloads = [pack_segments(segs) + u32(len(sizes)) + b"".join(u32(s) for s in sizes)
                for _, _, segs, sizes in cases]
    answers = batch("hp-chunked", payloads=payloads)
    check(len(answers) == len(cases), "hp-chunked batch ran")
    for (data, kind, segs, sizes), answer in zip(cases, answers):
        got, _ = lines(answer)
        end, finished = int(got["end"]), got["finished"] == "1"
        gdata, grest = unhex(got["data"]), unhex(got["rest"])
        want = model_chunked(segs, sizes)
        part = model_chunked(segs, sizes, strict=True)

        def same(w):
            if w[4]:
                return True
            if w[0] < 0 and w[0] != -103:
                # A failing read may drop the bytes it made.
                return end == w[0] and w[2].startswith(gdata)
            return (end, finished, gdata, grest) == (w[0], w[1], w[2], w[3])

        ok = same(want)
        if not ok and same(part):
            note("chunked: the written text where our rules differ")
            ok = True
        if not ok and kind == "garbage" and end == -1:
            note("chunked: a size line with bytes that are no digits fails")
            ok = True
        elif ok and not same(part):
            note("chunked: trailers dropped or a bare LF refused")
        check(ok, f"hp-chunked {data[:80]!r} sizes={sizes[:3]} got end={end} fin={finished} "
                  f"data={len(gdata)} want {want[:2]} data={len(want[2])}")


# --- URLs ----------------------------------------------------------------

def gen_url(r):
    if r.random() < 0.15:
        return "".join(r.choice("ab:/?#@[]%2F5. é+=&") for _ in range(r.randrange(1, 24)))
    scheme = r.choice(["http", "https", "ws", "wss", "vnc", "ssh", "rdp", "ftp", "HTTP", "x-y",
                       "", "file"])
    sep = r.choice(["://"] * 12 + [":", ":/", ":///"])
    user = r.choice([""] * 5 + ["u@", "u:p@", ":p@", "u:@", "a@b@", "u:p@ss@", "u%40:x@",
                               "us?er@", "u:p#w@"])
    host = r.choice(["host", "h.example.org", "10.0.0.1", "[::1]", "[fe80::1%25eth0]", "",
                     "[", "[::1", "a:b", "[]", "[a]x", "é.test", "h?st"])
    port = r.choice([""] * 5 + [":", ":80", ":443", ":5900", ":5901", ":0", ":65535",
                               ":65536", ":99999", ": 80", ":+80", ":-1", ":ab", ":8080",
                               ":18446744073709551696"])
    path = r.choice([""] * 3 + ["/", "/a/b", "/a%20b", "/a%zz", "/%C3%A9", "/%FF", "/%2F",
                               "/p?x=1", "/a/", "/%", "/a%2", "/~u/@x", "/é", "/%00"])
    query = r.choice([""] * 4 + ["?", "?a=1&b=2", "?x?y", "?a=1?b=2", "?k=v+w%21", "?a=%zz",
                                "?flag&a=1"])
    frag = r.choice([""] * 5 + ["#", "#f", "#a#b", "#a=2&b=3", "#x?y"])
    return scheme + sep + user + host + port + path + query + frag


def url_checks():
    r = random.Random(4)
    texts = [gen_url(r) for _ in range(3000)]
    texts += ["vnc://u:p@h:5901/", "vnc://u:p@h:5900/", "ws://host", "wss://host:443/x",
              "ws://host:8080", "ws://[::1]:8080/a", "ws://[::1]/a", "ws://[::1",
              "rdp://a:b:81/", "ws://host/a%20b", "ws://host/a%zz", "ws://host/p?x=1?y=2",
              "ws://host/p#a#b", "mailto:someone", "file:/x", "no colon", "file:///tmp/a",
              "ws://host:ab/", "http://h/?", "http://h/#", "ws://host?x=1#f"]
    answers = batch("hp-url", payloads=[t.encode() for t in texts])
    check(len(answers) == len(texts), "hp-url batch ran")
    for text, answer in zip(texts, answers):
        got, multi = lines(answer)
        u = ref.parse_url(text)
        part = ref.parse_url(text, ours=False)
        if u != part:
            note("url: last at sign, query after the path, port range")
        if "18446744073709551696" in text and "null" in got:
            note("url: a port past 64 bits is refused, not wrapped")
            continue
        if u is None:
            check("null" in got, f"hp-url {text!r}: parsed, want null")
            continue
        if "null" in got:
            check(False, f"hp-url {text!r}: null, want {u}")
            continue
        ok = True
        for k in ("scheme", "user", "password", "host", "path", "query", "fragment"):
            want = None if u[k] is None else u[k].encode()
            if unhex(got[k]) != want:
                ok = False
        if got["port"] != ("-" if u["port"] is None else str(u["port"])):
            ok = False
        if unhex(got["absolute"]).decode() != ref.absolute_string(u):
            ok = False
        if unhex(got["pathquery"]).decode() != ref.path_query_string(u):
            ok = False
        params = ref.url_parameters(u)
        if params is None:
            ok = ok and "noparameters" in got
        else:
            pairs = sorted((unhex(a).decode(), unhex(b).decode())
                           for k, v in multi if k == "param" for a, b in [v.split(" ")])
            ok = ok and "parameters" in got and pairs == sorted(params.items())
        again = ref.parse_url(ref.absolute_string(u))
        want_equal = again is not None and ref.absolute_string(again) == ref.absolute_string(u)
        ok = ok and (got["equal"] == "1") == want_equal
        check(ok, f"hp-url {text!r}: got {got} want {u}")


def params_checks():
    r = random.Random(5)
    texts = ["a=1&b&c=x+y%21&a=2", "", "=", "&&", "a=%zz", "%41=%42", "k=v=w", "+=+",
             "a=%C3%A9&b=%FF"]
    for _ in range(600):
        texts.append("&".join("".join(r.choice("ab=+%2041é&zZ") for _ in range(r.randrange(6)))
                              for _ in range(r.randrange(1, 5))))
    answers = batch("hp-params", payloads=[t.encode() for t in texts])
    check(len(answers) == len(texts), "hp-params batch ran")
    for text, answer in zip(texts, answers):
        _, multi = lines(answer)
        pairs = sorted((unhex(a).decode(), unhex(b).decode()) for k, v in multi if k == "param"
                       for a, b in [v.split(" ")])
        check(pairs == sorted(ref.parameters_from_string(text).items()),
              f"hp-params {text!r}: {pairs}")

    chars = [chr(c) for c in range(32, 127)] + ["é", "\u20ac", "\t"]
    dicts = [[("k", "")], [("a b", "c/d:e")]]
    for _ in range(400):
        d = {}
        for _ in range(r.randrange(1, 4)):
            d["".join(r.choice(chars) for _ in range(r.randrange(1, 6)))] = \
                "".join(r.choice(chars) for _ in range(r.randrange(0, 6)))
        dicts.append(list(d.items()))
    answers = batch("hp-query", payloads=["\0".join(k + "\0" + v for k, v in d).encode()
                                          for d in dicts])
    check(len(answers) == len(dicts), "hp-query batch ran")
    for d, answer in zip(dicts, answers):
        text = unhex(answer.decode()).decode()
        check(sorted(text.split("&")) == ref.query_pieces(d), f"hp-query {d!r}: {text!r}")
        back = ref.parameters_from_string(text)
        check(all(back.get(k) == v for k, v in d if v), f"hp-query {d!r} reads back")


# --- multipart bodies ----------------------------------------------------

NAME_CHARS = "abcXYZ09 _-.;=/\\"


def gen_parts(r):
    parts = []
    for _ in range(r.choice([1, 1, 2, 3, 5])):
        name = "".join(r.choice(NAME_CHARS) for _ in range(r.randrange(0, 8)))
        filename = r.choice([None, None, "f.txt", "a b.bin", "x;y.z",
                             "".join(r.choice(NAME_CHARS) for _ in range(4))])
        ctype = r.choice([None, "text/plain; charset=utf-8", "application/octet-stream"])
        data = r.choice([b"", b"hi", b"--", b"\r\n--\r\n\r\n", bytes(range(256)),
                         random_bytes(r, r.randrange(300))])
        parts.append((name, filename, ctype, data))
    return parts


def mime_checks():
    r = random.Random(6)
    sets = [[("note", None, "text/plain; charset=utf-8", b"hi")]] + \
        [gen_parts(r) for _ in range(300)]

    def field(v):
        return b"\x01" if v is None else v.encode() if isinstance(v, str) else v
    payloads = [b"\0".join(field(x) for p in ps for x in p) for ps in sets]
    answers = batch("hp-mime-write", payloads=payloads)
    check(len(answers) == len(sets), "hp-mime-write batch ran")
    bodies = []
    for ps, answer in zip(sets, answers):
        if any(b"\0" in p[3] for p in ps):
            continue  # the tool's fields are NUL-separated
        got, _ = lines(answer)
        boundary = unhex(got["boundary"]).decode()
        body = unhex(got["body"])
        check(len(boundary) == 8 and all("a" <= c <= "y" for c in boundary) and
              not any(boundary.encode() in p[3] for p in ps), f"boundary {boundary!r}")
        check(body == ref.multipart_body(ps, boundary), f"hp-mime-write {ps!r}")
        bodies.append((boundary, body))

    cases = list(bodies)
    for boundary, body in bodies[:150]:
        for _ in range(3):
            b = bytearray(body)
            k = r.random()
            if k < 0.25:
                b = b[:r.randrange(len(b))]
            elif k < 0.4:
                b[r.randrange(len(b))] ^= 1 << r.randrange(8)
            elif k < 0.5:
                b = b[:-6] + b"--"
            elif k < 0.6:
                b = b"preamble\r\n" + b
            elif k < 0.7:
                b = b.replace(b"Content-Type: ", b"Content-Type ", 1)
            elif k < 0.8:
                b = b.replace(b"\r\n\r\n", b"\r\nX-\xc3\xa9: 1\r\n\r\n", 1)
            elif k < 0.9:
                b = b.replace(b"--" + boundary.encode() + b"\r\n",
                              b"--" + boundary.encode() + b"XY", 1)
            else:
                b = b.replace(b'form-data; name="', r.choice(
                    [b'form-data; names="q"; name="', b"form-data; name=plain; x=\"",
                     b'form-data ; filename="a;b"; name="']), 1)
            cases.append((boundary, bytes(b)))
    cases += [("b", b"--b\r\n\r\nA\r\n--b--\r\n"), ("b", b"x--b\r\n\r\nA\r\n--b--\r\n"),
              ("b", b"--b\r\n\r\nA\r\n--b--"), ("b", b"--b\r\n\r\n\r\n--b--\r\n"),
              ("b", b"--b\r\nA: 1\r\n\r\nx\r\n--b\r\n\r\ny\r\n--b--\r\n")]
    answers = batch("hp-mime-parse", payloads=[b.encode() + b"\0" + body for b, body in cases])
    check(len(answers) == len(cases), "hp-mime-parse batch ran")
    for (boundary, body), answer in zip(cases, answers):
        want = ref.parse_multipart(body, boundary.encode())
        text = answer.decode()
        if want == "ambiguous" or (want is not None and not all(
                body[i:i + 2] == b"\r\n" for i in delimiter_ends(body, boundary.encode()))):
            note("multipart: bytes after a delimiter other than CR LF, or a non-ASCII header")
            continue
        if want is None:
            check(text == "null\n", f"hp-mime-parse {body[:80]!r}: want null, got {text[:80]}")
            continue
        got_parts = []
        for line in text.splitlines():
            key, _, value = line.partition(" ")
            if key == "part":
                n, f, d = value.split(" ")
                got_parts.append([unhex(n), unhex(f), unhex(d), []])
            elif key == "header":
                k, v = value.split(" ")
                got_parts[-1][3].append((unhex(k), unhex(v)))
        want_parts = [[None if n is None else n.encode(), None if f is None else f.encode(), d,
                       sorted((k.encode(), v.encode()) for k, v in h.items())]
                      for h, d, n, f in want]
        for g in got_parts:
            g[3].sort()
        check(got_parts == want_parts, f"hp-mime-parse {body[:80]!r}: {got_parts} want {want_parts}")


def delimiter_ends(body, boundary):
    """Offsets right after every delimiter the description's parse visits."""
    D, E = b"--" + boundary, b"\r\n--" + boundary
    out, t = [len(D)], len(D)
    while True:
        e = body.find(E, t)
        if e < 0:
            return out
        t = e + len(E)
        if body[t:t + 4] == b"--\r\n" or body[t:t + 2] == b"--":
            return out
        out.append(t)


parser_checks()
stream_checks()
chunked_checks()
url_checks()
params_checks()
mime_checks()
for what, n in sorted(two_readings.items()):
    print(f"two readings accepted: {what} ({n})")
finish()
