"""Cross-checks our HTTP cookie and authentication texts against the plain
model in http_reference.py: Set-Cookie parsing and both written forms,
expiry dates, the jar's choice for a request, challenge parameters and the
Digest and Basic Authorization values."""
import itertools
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import batch, check, finish  # noqa: E402
import http_reference as ref  # noqa: E402

rng = random.Random(2817)
NULL = "\x01"


def shown(text):
    if text is None:
        return "<null>"
    out = ""
    for b in text.encode("utf-8"):
        out += "\\x%02X" % b if b < 0x20 or b == 0x5C or b >= 0x7F else chr(b)
    return out


def pick(*options):
    return rng.choice(options)


def token_text(n=None):
    n = rng.randint(1, 6) if n is None else n
    return "".join(rng.choice("abcXYZ019_-.!#$&'*+^`|~%") for _ in range(n))


def valid_escapes(text):
    # Keep every "%" a well-formed escape of an ASCII byte.
    return text.replace("%", "%" + pick("41", "7E", "2D", "5F"))


def a_date():
    day = pick(rng.randint(1, 28), 0, 31, 30, 29)
    month = rng.choice(ref.MONTHS)
    month = pick(month, month.upper(), month.lower(), "Foo")
    year = pick(rng.randint(1970, 2100), 1969, 2101, 2038, 30)
    hms = [rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)]
    if rng.random() < 0.1:
        hms[rng.randrange(3)] = pick(24, 60, 99)
    day_text = pick("%02d" % day, "%d" % day)
    time_text = "%02d:%02d:%02d" % tuple(hms)
    weekday = rng.choice(ref.DAYS)
    form = rng.random()
    if form < 0.8:
        return "%s, %s-%s-%d %s GMT" % (weekday, day_text, month, year, time_text)
    return pick("%s %s-%s-%d %s GMT" % (weekday, day_text, month, year, time_text),
                "%s, %s-%s-%d  %s GMT" % (weekday, day_text, month, year, time_text),
                "%s, %s-%s-%d %s" % (weekday, day_text, month, year, time_text),
                "%s, , %s-%s-%d %s GMT" % (weekday, day_text, month, year, time_text),
                "%s,  %s-%s-%d %s GMT\t" % (weekday, day_text, month, year, time_text),
                "%s, %s-%s-%d %s:00 GMT" % (weekday, day_text, month, year, time_text))


def pad():
    return pick("", "", " ", "  ", "\t")


def attribute():
    kind = rng.randrange(9)
    name = lambda n: pick(n, n.upper(), n.capitalize())  # noqa: E731
    if kind == 0:
        return pad() + name("secure") + pad()
    if kind == 1:
        return pad() + name("httponly") + pad()
    if kind == 2:
        path = pick("/", "/a", "/a/b", "/a/", "")
        return pad() + name("path") + pad() + "=" + pad() + path + pad()
    if kind == 3:
        return pad() + name("expires") + "=" + pad() + a_date()
    if kind == 4:
        return " max-age=" + pick(str(rng.randint(-100, 10**6)), "0", "abc", "12x", "2147483647",
                                  "-2147483648", "+5", "")
    if kind == 5:
        return " comment=x"
    if kind == 6:
        return " bogus"
    if kind == 7:
        return " version=1"
    return " " + name("path") + "=/p" + token_text(2)


def set_cookie_value():
    pairs = []
    for _ in range(pick(1, 1, 1, 2, 3)):
        n = valid_escapes(token_text())
        v = valid_escapes(token_text(rng.randint(1, 8)))
        pairs.append(n + "=" + v)
    text = ",".join(pairs) + pick("", "", "", "", ",")
    attrs = [attribute() for _ in range(rng.randint(0, 4))]
    return pad() + text + pad() + "".join(";" + a for a in attrs)


def cookie_record(value, host, path):
    c = ref.parse_cookie(value, host, path, ours=True)
    if c is None:
        return "rc=-1\n"
    out = "rc=0\n"
    out += "".join(sorted("pair %s=%s\n" % (shown(n), shown(v)) for n, v in c.values.items()))
    out += "domain %s\npath %s\n" % (shown(c.domain), shown(c.path))
    out += "max-age %d\n" % c.max_age
    out += "expires %s\n" % ("-" if c.expires is None else c.expires)
    out += "secure %d httponly %d\n" % (c.secure, c.http_only)
    return out


def cookie_lines(text):
    """Our answer split into the parsed fields and the two written forms."""
    lines = text.split("\n")
    fields = [l for l in lines if not l.startswith(("cookie ", "set-cookie "))]
    written = {l.split(" ", 1)[0]: l.split(" ", 1)[1] for l in lines
               if l.startswith(("cookie ", "set-cookie "))}
    return "\n".join(fields).rstrip("\n"), written


def check_cookies(count):
    cases = []
    for _ in range(count):
        host = pick("example.org", "www.example.org", ".example.org", "h")
        cases.append((set_cookie_value(), host, pick("/", "/a/b", "/x")))
    answers = batch("http-cookie", payloads=["\0".join(c).encode() for c in cases])
    check(len(answers) == len(cases), "http-cookie answers every case")
    for (value, host, path), ours in zip(cases, answers):
        if ours is None:
            check(False, "cookie %r refused by the tool" % value)
            continue
        fields, written = cookie_lines(ours.decode())
        want = cookie_record(value, host, path)
        check(fields == want.rstrip("\n"), "cookie %r from %s:\n ours %r\n want %r"
              % (value, host, fields, want))
        c = ref.parse_cookie(value, host, path, ours=True)
        if c is None or fields != want.rstrip("\n"):
            continue
        # Ours joins the pairs with "; " as RFC 6265 writes them.
        pairs = sorted(written["cookie"].split("; "))
        check(pairs == sorted(shown(p) for p in ref.cookie_pairs(c)),
              "Cookie form of %r: %r" % (value, written["cookie"]))
        # The pairs come in the dictionary's order, each with all attributes.
        items = [shown(i) for i in ref.set_cookie_items(c)]
        check(any(written["set-cookie"] == ",".join(p) for p in itertools.permutations(items)),
              "Set-Cookie form of %r: %r want %r" % (value, written["set-cookie"], items))


def check_expires(count):
    texts = [a_date() for _ in range(count)]
    texts += ["Thu, 01-Jan-2030 00:00:00 GMT", "Thu, 01-Jan-30 00:00:00 GMT", "", ",", "a,b,c",
              "Sat, 31-Feb-2020 10:00:00 GMT", "Sat, 00-Mar-2020 00:00:00 GMT",
              "Fri, 31-Dec-2100 23:59:59 GMT", "Thu, 01-Jan-1970 00:00:00 GMT",
              "Thu, 1a-Jan-2030 00:00:00 GMT", "Thu, 01-Jan-2030 00:00:00 XYZ",
              "Thu, 01-Jan-2030 00:00:00 GMT,", "Thu, 01-Jan-2030 00:00:00 GMT,,"]
    answers = batch("http-expires", payloads=[t.encode() for t in texts])
    check(len(answers) == len(texts), "http-expires answers every case")
    for text, ours in zip(texts, answers):
        want = ref.parse_expires(text)
        check(ours == ("-" if want is None else str(want)).encode(),
              "expiry %r: ours %r want %r" % (text, ours, want))


def check_challenges(count):
    # The shapes servers send: names and values of token characters, values
    # bare or quoted, parameters apart by commas (white space before a name
    # allowed) or, without commas, by single spaces. Quoted values with
    # commas, spaces, "=" or escapes, empty quoted values and white space
    # after "=" are read more carefully by us than by the plain rule.
    cases = []
    for _ in range(count):
        n = rng.randint(0, 5)
        commas = n >= 2 and rng.random() < 0.8
        params = []
        for _ in range(n):
            name = pick("realm", "nonce", "qop", "algorithm", "stale", "opaque", "Realm")
            value = pick(token_text().replace("%", "a"), '"%s"' % token_text().replace("%", "a"),
                         '"a"', "")
            if not commas and value == "":
                value = "x"
            params.append((pad() + name + pad() if commas else name) + "=" + value)
        sep = pick(",", ", ", ",\t") if commas else " "
        cases.append("Digest " + (pad() if commas else "") + sep.join(params))
    answers = batch("http-challenge", payloads=[c.encode() for c in cases])
    check(len(answers) == len(cases), "http-challenge answers every case")
    for text, ours in zip(cases, answers):
        want = "".join(sorted("pair %s=%s\n" % (shown(n), shown(v))
                              for n, v in ref.challenge_parameters(text).items()))
        check(ours == want.encode(), "challenge %r:\n ours %r\n want %r" % (text, ours, want))


def our_form(value, qop, algorithm):
    """Two choices of ours on top of the listed parameters: a challenge's
    algorithm is echoed at the end, and without a qop the older form goes
    without cnonce, nc and qop."""
    if value is None:
        return None
    if qop is None:
        head, response = value.split(", cnonce=")[0], value.split(", response=")[1]
        value = head + ", response=" + response
    if algorithm is not None:
        value += ", algorithm=" + algorithm
    return value


def check_digest(count):
    cases = []
    for _ in range(count):
        cases.append([pick("realm@host", "r", NULL, "testrealm@host.com"),
                      pick("auth", "auth", NULL, "auth-int", "auth,auth-int", "AUTH"),
                      pick(token_text(12), "dcd98b7102dd2f0e8b11d0f600bfb0c093", NULL),
                      pick(NULL, "MD5", "md5", "MD5-sess", "md5-SESS", "SHA-256"),
                      pick("GET", "POST"), pick("/dir/index.html", "/", "/a?b=c"),
                      pick("Mufasa", "u", "ü", NULL), pick("Circle Of Life", "", "p", NULL),
                      pick("0a4f113b", "C5E2D5A0-0000-4000-8000-000000000001"),
                      str(pick(1, 2, 10, 17))])
    answers = batch("http-digest", payloads=["\0".join(c).encode() for c in cases])
    check(len(answers) == len(cases), "http-digest answers every case")
    for case, ours in zip(cases, answers):
        args = [None if f == NULL else f for f in case]
        want = ""
        for nc in range(1, int(case[9]) + 1):
            value = our_form(ref.digest(*args[:8], nc, args[8]), args[1], args[3])
            want += "rc=-1 <null>\n" if value is None else "rc=0 %s\n" % shown(value)
        got = (ours or b"").decode()
        check(got == want, "digest %r:\n ours %r\n want %r" % (case, got, want))


def check_basic():
    cases = [("Aladdin", "open sesame"), ("u", ""), ("", "p"), ("ü", "ß"), ("a", NULL),
             (NULL, "b"), ("a:b", "c")]
    answers = batch("http-basic", payloads=["\0".join(c).encode() for c in cases])
    for (user, password), ours in zip(cases, answers):
        value = ref.basic(None if user == NULL else user, None if password == NULL else password)
        want = "rc=-1 <null>\n" if value is None else "rc=0 %s\n" % value
        check(ours == want.encode(), "basic %r %r: ours %r want %r" % (user, password, ours, want))


def check_jar(count):
    # One cookie per jar, asked for by the host that set it: where our
    # storage model (one cookie per name, domain and path, every matching
    # one sent, host-only cookies) and the plain one meet.
    scripts = []
    for n in range(count):
        host = pick("example.org", "www.example.org", "h")
        lines = ["S c%d=v%d%s\t%s\t%s" % (n, n, pick("", "; Path=/a", "; Path=/", "; Path=/a/b"),
                                           host, pick("/", "/a/b", "/x/y"))]
        for _ in range(rng.randint(1, 4)):
            lines.append("Q %s\t%s" % (host, pick("/", "/a", "/a/b/c", "/ab", "/x", "/x/y/z", "")))
        scripts.append("\n".join(lines))
    answers = batch("http-jar", payloads=[s.encode() for s in scripts])
    check(len(answers) == len(scripts), "http-jar answers every case")
    for script, ours in zip(scripts, answers):
        jar, want = ref.Jar(), ""
        for line in script.split("\n"):
            f = line[2:].split("\t")
            if line[0] == "S":
                jar.set_cookie(ref.parse_cookie(*f, ours=True))
            else:
                c = jar.cookie_for(*f)
                want += ("-" if c is None else ",".join(ref.cookie_pairs(c))) + "\n"
        check(ours == want.encode(), "jar %r:\n ours %r\n want %r" % (script, ours, want))


def split_wire(wire):
    """(start line, {name: value}, body or None) of our bytes."""
    head, _, body = wire.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        fields[name] = value
    return lines[0], fields, body


def check_requests(count):
    cases = []
    for _ in range(count):
        host = pick("h", "example.org", "10.0.0.1")
        port = pick("", "", ":8080", ":80", ":443")
        path = pick("", "/", "/a", "/a/b.html", "/a?b=1", "?q=2", "/x/?y=z&w=1")
        url = pick("http", "https") + "://" + host + port + path
        method = pick("GET", "POST", "PUT", "HEAD", "DELETE")
        if rng.random() < 0.1:
            method = pick("CONNECT", "connect")
            url = "http://" + host + pick(":443", ":8080")
        body = pick(None, None, "", "hello", "x" * rng.randint(1, 300))
        headers = []
        for name in rng.sample(["Accept", "X-A", "User-Agent", "Content-Type", "Cookie",
                                "Content-Length"], rng.randint(0, 4)):
            value = token_text() if name != "Content-Length" else pick("0", "5", "1000", "-3", "x")
            headers.append((name, value))
        cases.append((url, method, pick("0", "1"), body, headers))
    payloads = ["\0".join([u, m, p, NULL if b is None else b, "\n".join("%s: %s" % h for h in hs)])
                .encode() for u, m, p, b, hs in cases]
    answers = batch("http-request", payloads=payloads)
    check(len(answers) == len(cases), "http-request answers every case")
    for (url, method, proxied, body, headers), ours in zip(cases, answers):
        start, fields, want_body = ref.request_wire(url, method, proxied == "1", body, headers)
        # Our URLs fill in the scheme's default port, so a stated default
        # port is not told apart from none and is left out; and the
        # absolute form is the origin form after the URL's scheme and
        # authority (so an empty path is written "/").
        scheme = url.split("://")[0]
        default = {"http": ":80", "https": ":443"}[scheme]
        if fields["Host"].endswith(default) and method.upper() != "CONNECT":
            fields["Host"] = fields["Host"][:-len(default)]
        if proxied == "1" and method.upper() != "CONNECT":
            origin = ref.request_wire(url, method, False, body, headers)[0].split(" ")[1]
            start = "%s %s://%s%s HTTP/1.1" % (method, scheme, fields["Host"], origin)
        if body is not None and dict(headers).get("Content-Length") not in (None, str(len(body))):
            # Ours writes the body's own length over a caller's wrong one.
            fields["Content-Length"] = str(len(body))
        if body is None:
            # and never writes one without a body.
            fields.pop("Content-Length", None)
        got = split_wire(ours) if ours is not None else None
        want = (start, fields, (want_body or "").encode())
        check(got == want, "request %r %r %s %r %r:\n ours %r\n want %r"
              % (url, method, proxied, body, headers, got, want))


def check_responses(count):
    cases = []
    for _ in range(count):
        status = pick(rng.choice(list(ref.REASONS)), rng.randint(100, 599), 0, 999)
        body = pick(None, "", "hello", "x" * rng.randint(1, 300))
        headers = [(n, token_text() if n != "Content-Length" else pick("0", "5", "1000"))
                   for n in rng.sample(["Server", "X-A", "Content-Type", "Set-Cookie",
                                        "Content-Length"], rng.randint(0, 3))]
        cases.append((status, pick(NULL, "Own Phrase"), body, headers))
    payloads = ["\0".join([str(c), r, NULL if b is None else b,
                           "\n".join("%s: %s" % h for h in hs)]).encode()
                for c, r, b, hs in cases]
    answers = batch("http-response", payloads=payloads)
    check(len(answers) == len(cases), "http-response answers every case")
    for (status, reason, body, headers), ours in zip(cases, answers):
        start, fields, want_body = ref.response_wire(status, body, headers)
        if body is not None:
            # Ours never lets the set's own Content-Length misstate a body.
            fields["Content-Length"] = str(len(body))
        got = split_wire(ours) if ours is not None else None
        want = (start, fields, (want_body or "").encode())
        check(got == want, "response %r %r %r %r:\n ours %r\n want %r"
              % (status, reason, body, headers, got, want))


MODES = sys.argv[2].split(",") if len(sys.argv) > 2 else ["cookie", "expires", "challenge",
                                                          "digest", "basic", "jar",
                                                          "request", "response"]
if "cookie" in MODES:
    check_cookies(1500)
if "expires" in MODES:
    check_expires(1500)
if "challenge" in MODES:
    check_challenges(800)
if "digest" in MODES:
    check_digest(400)
if "basic" in MODES:
    check_basic()
if "jar" in MODES:
    check_jar(300)
if "request" in MODES:
    check_requests(600)
if "response" in MODES:
    check_responses(400)
finish()
