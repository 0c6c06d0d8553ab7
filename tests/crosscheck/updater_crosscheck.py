"""Cross-check of the updater against a plain model of it
(updater_model.py): the feed's item walk and the checks of its enclosure
over thousands of generated and broken feeds, the build-number and
content-length readings, the query text, the detached signature (judged by
the openssl command), the verifier on generated archives (good, tampered,
cut, hostile), and whole checks and downloads against an HTTPS server
played here on 127.0.0.1.

Two readings are accepted where ours deliberately goes further than the
plain model, as its headers say: on Linux the feed must name an
HTTPS archive URL with a host, a decimal length up to 1 GiB and a detached
signature ("sparkle:edSignature"), an archive of another size than the
feed said fails as a failed download, and the verifier proves the maker
by a pinned public key instead of a certificate's common name; the build
number must be a plain decimal number (the plain model reads any text's
integer value, so "1.2b3" reads as build 0); the query escaping also
escapes "&", "=", "+", "?" and "#"; the content length takes no sign."""
import base64
import http.server
import io
import os
import random
import shutil
import ssl
import subprocess
import tarfile
import tempfile
import threading
import urllib.parse
import zipfile

import common
import updater_model as model
from common import check

WORK = tempfile.mkdtemp(prefix="updater-xc-")
os.environ["XDG_CONFIG_HOME"] = os.path.join(WORK, "config")
os.environ["XDG_RUNTIME_DIR"] = os.path.join(WORK, "run")
os.makedirs(os.environ["XDG_CONFIG_HOME"], mode=0o700)
os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)

accepted = {}


def accept(what):
    accepted[what] = accepted.get(what, 0) + 1


def esc(text):
    out = []
    for b in text.encode("utf-8"):
        out.append("\\x%02X" % b if b < 0x20 or b == 0x5C or b >= 0x7F else chr(b))
    return "".join(out)


def batch_text(mode, payloads):
    answers = common.batch(mode, payloads=payloads)
    check(len(answers) == len(payloads), "%s batch ran" % mode)
    return [None if a is None else a.decode("utf-8") for a in answers]


# ---------------------------------------------------------------- versions

def version_texts(rng, n):
    fixed = ["", "0", "1", "42", "007", "0042", "1.2", "1.2b3", "1.2.3", "2a", "b3", " 5", "5 ",
             "\t5\n", " +5", "-5", "+5", "- 5", "--5", "+", "-", "0x10", "12kB", "4x2",
             "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296",
             "3000000000", "18446744073709551615", "18446744073709551617",
             "18446744073709551621", "9" * 40, "0" * 60 + "7", "1" + "0" * 25,
             "\u0661\u0662", "\uff11", "12 34", " ", "\t\n\r "]
    out = list(fixed)
    for _ in range(n):
        kind = rng.randrange(8)
        if kind == 0:
            t = str(rng.randrange(0, 1 << rng.choice([4, 16, 31, 32, 40, 64, 70])))
        elif kind == 1:
            t = "0" * rng.randrange(1, 30) + str(rng.randrange(1000))
        elif kind == 2:
            t = ".".join(str(rng.randrange(30)) for _ in range(rng.randrange(1, 5)))
            if rng.random() < 0.5:
                t += rng.choice(["b", "a", "rc", "beta"]) + str(rng.randrange(10))
        elif kind == 3:
            t = rng.choice(["", "+", "-"]) + str(rng.randrange(-5, 100000))
        elif kind == 4:
            t = rng.choice([" ", "\t", "  "]) + str(rng.randrange(1000)) + rng.choice(["", " ", "\t"])
        elif kind == 5:
            t = "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 60)))
        elif kind == 6:
            t = "".join(rng.choice("0123456789abcXYZ .-+") for _ in range(rng.randrange(0, 12)))
        else:
            t = str(rng.randrange(100)) + rng.choice(["x", ".", "_", "é"]) + str(rng.randrange(9))
        out.append(t)
    return out


def parse_decimal(text):
    """Our reading of a build number or length: digits only, surrounding
    white space allowed, leading zeros too, fitting a non-negative 32-bit
    integer."""
    t = text.strip(" \t\r\n")
    if not t or any(c not in "0123456789" for c in t):
        return None
    v = int(t)
    return v if v <= 0x7FFFFFFF else None


def wraps(text):
    """Whether the digits of the text overflow 64 bits."""
    digits = text.strip(" \t\r\n").lstrip("+-")
    return digits.isdigit() and int(digits) >= 1 << 63


def check_int_values(rng):
    texts = version_texts(rng, 600)
    answers = batch_text("updater-int", [t.encode() for t in texts])
    for t, got in zip(texts, answers):
        want = model.int_value(t)
        if got != str(want) and got == "0" and wraps(t):
            # The plain parse wraps at 64 bits, so that some huge numbers
            # read as small ones; ours takes them as too large.
            accept("number beyond 64 bits read as out of range, not wrapped")
            continue
        check(got == str(want), "intValue %r: ours %s, model %d" % (t, got, want))


def check_lengths(rng):
    values = version_texts(rng, 300) + ["\x01"]
    answers = batch_text("updater-length", [v.encode() for v in values])
    for v, got in zip(values, answers):
        want = model.expected_length(None if v == "\x01" else v)
        if got is None:
            check(False, "length %r refused" % v)
            continue
        ours = int(got)
        if ours == want:
            continue
        if ours == -1 and wraps(v):
            accept("number beyond 64 bits read as out of range, not wrapped")
            continue
        # Ours takes no sign (a length is never negative) and no line break
        # (a field value cannot hold one).
        t = v.strip(" \t\r\n")
        if ours == -1 and (t[:1] in "+-" or any(c in v for c in "\r\n")):
            accept("content length with a sign or a line break read as unknown")
            continue
        check(False, "expectedLength %r: ours %d, model %d" % (v, ours, want))


# ---------------------------------------------------------------- query

def check_query(rng):
    alphabet = ("abcXYZ019-_.!~*'();@$,:/&=+?#% \"<>[]{}|\\^`\t\n" + "éß€日\U0001F600")
    payloads, cases = [], []
    for i in range(500):
        pairs = {}
        for _ in range(rng.randrange(1, 4)):
            k = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 8)))
            v = "" if rng.random() < 0.1 else "".join(
                rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))
            pairs[k] = v
        cases.append(pairs)
        flat = []
        for k, v in pairs.items():
            flat += [k.encode(), v.encode()]
        payloads.append(b"\0".join(flat))
    answers = batch_text("updater-query", payloads)
    for pairs, got in zip(cases, answers):
        if got is None:
            check(False, "query %r refused" % pairs)
            continue
        pieces = got.split("&")
        ok = len(pieces) == len(pairs)
        left = list(pieces)
        for k, v in pairs.items():
            match = [p for p in left if model.query_pair_ok(p, k, v)]
            if not match:
                ok = False
                break
            left.remove(match[0])
        check(ok, "query %r: ours %r" % (pairs, got))
        # What a server reads back is what was set.
        back = dict(urllib.parse.parse_qsl(got, keep_blank_values=True))
        check(back == pairs, "query %r reads back as %r" % (pairs, back))


# ---------------------------------------------------------------- feeds

def attr(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def text_node(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def gen_enclosure(rng, versions):
    attrs = []
    if rng.random() < 0.9:
        attrs.append(("url", rng.choice([
            "https://dl.example.com/Client-%d.zip" % rng.randrange(100),
            "https://dl.example.com/a%20b/c.tar.gz?x=1&y=2",
            "http://dl.example.com/plain.zip", "https:///nohost.zip", "ftp://h/x",
            "HTTPS://Dl.Example.com/UP.zip", "", "not a url", "https://h:8443/u.zip",
            "https://user:pw@h/u.zip", "file:///etc/passwd", "https://h"])))
    if rng.random() < 0.9:
        attrs.append(("length", rng.choice(versions + [
            str(rng.randrange(1, 1 << 20)), "1073741824", "1073741825", "0"])))
    if rng.random() < 0.9:
        attrs.append(("sparkle:version", rng.choice(versions)))
    if rng.random() < 0.9:
        attrs.append(("sparkle:shortVersionString", rng.choice([
            "1.0", "2.1.0", "", "3.0 beta", "é-ü", "a&b<c", "x" * 300])))
    if rng.random() < 0.85:
        attrs.append(("sparkle:edSignature", rng.choice([
            "", base64.b64encode(rng.randbytes(64)).decode(), "A" * 4096, "A" * 4097,
            "  c2ln  "])))
    for extra in ("type", "sparkle:os", "sparkle:dsaSignature", "Length", "URL"):
        if rng.random() < 0.15:
            attrs.append((extra, "v%d" % rng.randrange(9)))
    rng.shuffle(attrs)
    s = "<enclosure" + "".join(' %s="%s"' % (k, attr(v)) for k, v in attrs)
    r = rng.random()
    if r < 0.7:
        return s + "/>"
    if r < 0.85:
        return s + "></enclosure>"
    return s + ">" + rng.choice(["  ", "text", "<x>inner</x>", "\n"]) + "</enclosure>"


def gen_child(rng, versions):
    r = rng.random()
    if r < 0.3:
        return gen_enclosure(rng, versions)
    name = rng.choice(["title", "sparkle:releaseNotesLink", "description", "pubDate",
                       "link", "sparkle:version", "guid", "x:y", "Enclosure", "item"])
    body = rng.choice([
        "", "https://notes.example.com/r.html", " padded ", "a &amp; b", "&#x41;&#66;",
        "<![CDATA[<b>raw</b>]]>", "before<b>bold</b>after", "<inner>only</inner>",
        "é€日", "\n  multi\n  line\n", "<!-- c -->x", "x<?pi y?>z"])
    if body == "" and rng.random() < 0.5:
        return "<%s/>" % name
    return "<%s>%s</%s>" % (name, body, name)


def gen_item(rng, versions):
    return "<item>%s</item>" % "".join(gen_child(rng, versions)
                                       for _ in range(rng.randrange(0, 7)))


def gen_channel(rng, versions):
    name = rng.choice(["channel"] * 6 + ["Channel", "sparkle:channel", "chan"])
    kids = []
    for _ in range(rng.randrange(0, 4)):
        r = rng.random()
        if r < 0.55:
            kids.append(gen_item(rng, versions))
        elif r < 0.8:
            kids.append("<title>feed</title>")
        else:
            kids.append("<Item><enclosure url='https://h/x' length='5' sparkle:version='9' "
                        "sparkle:shortVersionString='9' sparkle:edSignature='c2ln'/></Item>")
    return "<%s>%s</%s>" % (name, "\n ".join(kids), name)


def gen_feed(rng, versions):
    decl = rng.choice(['<?xml version="1.0" encoding="utf-8"?>\n', "",
                       '<?xml version="1.0"?>', '<?xml version="1.0" encoding="ISO-8859-1"?>'])
    root = rng.choice(["rss"] * 5 + ["feed", "x:rss"])
    chans = "".join(gen_channel(rng, versions) for _ in range(rng.randrange(0, 4)))
    if rng.random() < 0.1:
        chans = "text" + chans
    doc = '%s<%s version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">' \
          "%s</%s>" % (decl, root, chans, root)
    data = doc.encode("latin-1", "replace") if "ISO-8859-1" in decl else doc.encode("utf-8")
    r = rng.random()
    if r < 0.08:
        data = data[:rng.randrange(len(data) + 1)]
    elif r < 0.14:
        b = bytearray(data)
        for _ in range(rng.randrange(1, 4)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        data = bytes(b)
    elif r < 0.16:
        data = rng.choice([b"", b"{}", b"<rss>", b"<rss/>", b"\xef\xbb\xbf<rss><channel><item>"
                           b"<title>t</title></item></channel></rss>",
                           "<rss><channel><item><t>x</t></item></channel></rss>".encode("utf-16")])
    return data


def model_download(enc):
    """(code, reason for ours to refuse where the plain model would not)."""
    url = enc.get("url")
    length = model.int_value(enc["length"]) if "length" in enc else 0
    if url is None or length == 0:
        return 2003, None
    sig = enc.get("sparkle:edSignature")
    p = urllib.parse.urlsplit(url)
    https = url[:8].lower() == "https://" and p.hostname
    dec = parse_decimal(enc["length"])
    if not https:
        return 0, "archive URL is no HTTPS URL with a host"
    if dec is None or dec == 0 or dec > 1 << 30:
        return 0, "archive length is no decimal size up to 1 GiB"
    if sig is None or sig == "" or len(sig) > 4096:
        return 0, "no usable signature in the feed"
    return 0, None


def check_feeds(rng):
    versions = version_texts(rng, 60)
    feeds = [gen_feed(rng, versions) for _ in range(1500)]
    answers = batch_text("updater-item", feeds)
    for feed, got in zip(feeds, answers):
        if got is None:
            check(False, "feed refused: %r" % feed[:200])
            continue
        lines = got.rstrip("\n").split("\n")
        kind, value = model.appcast_item(feed)
        if kind == "error":
            check(lines == ["read %d" % value], "feed %r: ours %r, model %d"
                  % (feed[:300], lines[:3], value))
            continue
        if lines[0] != "read 0":
            check(False, "feed %r: ours %r, model an item" % (feed[:300], lines[0]))
            continue
        entries = [ln for ln in lines[1:] if ln[:2] in ("T ", "A ")]
        want = []
        for k, v in value.items():
            if isinstance(v, dict):
                want += ["A %s %s=%s" % (esc(k), esc(a), esc(b)) for a, b in v.items()]
            else:
                want.append("T %s=%s" % (esc(k), esc(v)))
        want.sort()
        if entries != want:
            _, other = model.appcast_item(feed, enclosure_text_wins=True)
            alt = sorted(["A %s %s=%s" % (esc(k), esc(a), esc(b)) for k, v in other.items()
                          if isinstance(v, dict) for a, b in v.items()] +
                         ["T %s=%s" % (esc(k), esc(v)) for k, v in other.items()
                          if not isinstance(v, dict)])
            if entries == alt:
                accept("enclosure with text read as its text")
            else:
                check(False, "feed %r: entries ours %r, model %r" % (feed[:400], entries, want))
                continue
        version = [ln for ln in lines if ln.startswith("version ")][0].split(" ")
        download = [ln for ln in lines if ln.startswith("download ")][0]
        enc = value.get("enclosure")
        enc = enc if isinstance(enc, dict) else {}
        ver, short = enc.get("sparkle:version"), enc.get("sparkle:shortVersionString")
        if ver is None or short is None:
            check(version[1] == "2003", "feed %r: version ours %r, model 2003"
                  % (feed[:300], version))
            continue
        build = model.int_value(ver)
        if version[1] == "0":
            check(version[2] == str(build) and " ".join(version[3:]) == esc(short),
                  "feed %r: version ours %r, model %d %r" % (feed[:300], version, build, short))
        elif version[1] == "2003" and parse_decimal(ver) is None:
            accept("build number that is no plain decimal number refused (2003)")
        else:
            check(False, "feed %r: version ours %r, model %d" % (feed[:300], version, build))
        code, reason = model_download(enc)
        dparts = download.split(" ")
        if code == 2003:
            check(dparts[1] == "2003", "feed %r: download ours %r, model 2003"
                  % (feed[:300], download))
        elif dparts[1] == "0":
            want = "download 0 %s %d %s" % (esc(enc["url"]), model.int_value(enc["length"]),
                                            esc(enc["sparkle:edSignature"]))
            check(reason is None and download == want,
                  "feed %r: download ours %r, model %r (%s)" % (feed[:300], download, want, reason))
        elif reason is not None:
            accept(reason)
        else:
            check(False, "feed %r: download ours %r, model fine" % (feed[:300], download))


# ---------------------------------------------------------------- signatures

def openssl(*args, data=None):
    p = subprocess.run(["openssl", *args], input=data, capture_output=True)
    return p.returncode, p.stdout


def make_key(kind, name):
    key = os.path.join(WORK, name + ".key")
    pub = os.path.join(WORK, name + ".pub")
    if kind == "ed25519":
        openssl("genpkey", "-algorithm", "ED25519", "-out", key)
    elif kind == "rsa":
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key)
    else:
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    openssl("pkey", "-in", key, "-pubout", "-out", pub)
    with open(pub) as f:
        return {"kind": kind, "key": key, "pub": pub, "pem": f.read()}


def sign(key, data):
    path = os.path.join(WORK, "to-sign")
    with open(path, "wb") as f:
        f.write(data)
    if key["kind"] == "ed25519":
        rc, out = openssl("pkeyutl", "-sign", "-rawin", "-inkey", key["key"], "-in", path)
    else:
        rc, out = openssl("dgst", "-sha256", "-sign", key["key"], path)
    return out


def openssl_verifies(key, data, sig):
    """The openssl command's judgement of the signature over the data."""
    path, sigpath = os.path.join(WORK, "to-verify"), os.path.join(WORK, "to-verify.sig")
    with open(path, "wb") as f:
        f.write(data)
    with open(sigpath, "wb") as f:
        f.write(sig)
    if key["kind"] == "ed25519":
        rc, _ = openssl("pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", key["pub"],
                        "-in", path, "-sigfile", sigpath)
    else:
        rc, _ = openssl("dgst", "-sha256", "-verify", key["pub"], "-signature", sigpath, path)
    return rc == 0


def check_signatures(rng, keys):
    payloads, cases = [], []
    for i in range(30):
        key = keys[i % len(keys)]
        data = rng.randbytes(rng.choice([1, 2, 100, 5000]))
        sig = sign(key, data)
        variant = i // len(keys) % 5
        if variant == 1 and data:
            b = bytearray(data)
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
            data = bytes(b)
        elif variant == 2:
            b = bytearray(sig)
            b[rng.randrange(len(b))] ^= 1
            sig = bytes(b)
        elif variant == 3:
            sig = sig[:rng.randrange(len(sig))]
        elif variant == 4:
            key = keys[(i + 1) % len(keys)]
        want = openssl_verifies(key, data, sig)
        pem = key["pem"].encode()
        payloads.append(len(pem).to_bytes(4, "big") + pem + len(sig).to_bytes(4, "big") + sig + data)
        cases.append((key["kind"], variant, want))
    answers = batch_text("updater-sig", payloads)
    for (kind, variant, want), got in zip(cases, answers):
        check(got == ("1" if want else "0"), "signature %s variant %d: ours %r, openssl %s"
              % (kind, variant, got, want))
    # A key that is no PEM verifies nothing.
    junk = b"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"
    got = batch_text("updater-sig", [len(junk).to_bytes(4, "big") + junk + b"\0\0\0\1x" + b"d"])
    check(got == ["0"], "signature with a broken key: %r" % got)


# ---------------------------------------------------------------- archives

BUNDLE = "Client.app"


def bundle_entries(rng):
    entries = [(BUNDLE, "dir", b""), (BUNDLE + "/bin", "dir", b"")]
    for i in range(rng.randrange(1, 4)):
        entries.append((BUNDLE + "/bin/f%d" % i, "file", rng.randbytes(rng.randrange(0, 3000))))
    if rng.random() < 0.5:
        entries.append((BUNDLE + "/current", "link", b"bin"))
    return entries


def make_archive(entries, fmt):
    buf = io.BytesIO()
    if fmt == "zip":
        with zipfile.ZipFile(buf, "w") as z:
            for name, kind, content in entries:
                if kind == "dir":
                    z.writestr(zipfile.ZipInfo(name + "/"), b"")
                elif kind == "file":
                    info = zipfile.ZipInfo(name)
                    info.external_attr = 0o100644 << 16
                    z.writestr(info, content)
                else:
                    info = zipfile.ZipInfo(name)
                    info.external_attr = 0o120777 << 16
                    z.writestr(info, content)
    else:
        with tarfile.open(fileobj=buf, mode="w:gz" if fmt == "tgz" else "w") as t:
            for name, kind, content in entries:
                info = tarfile.TarInfo(name)
                if kind == "dir":
                    info.type, info.mode = tarfile.DIRTYPE, 0o755
                    t.addfile(info)
                elif kind == "file":
                    info.size, info.mode = len(content), 0o644
                    t.addfile(info, io.BytesIO(content))
                elif kind == "hard":
                    info.type, info.linkname = tarfile.LNKTYPE, content.decode()
                    t.addfile(info)
                else:
                    info.type, info.linkname = tarfile.SYMTYPE, content.decode()
                    t.addfile(info)
    return buf.getvalue()


def safe(entries):
    """Whether every entry stays in the folder and is a plain file, folder
    or link whose target stays inside by names."""
    for name, kind, content in entries:
        parts = name.split("/")
        if name.startswith("/") or ".." in parts or kind == "hard":
            return False
        if kind == "link":
            target = content.decode()
            depth = len([p for p in parts[:-1] if p not in ("", ".")])
            if target.startswith("/"):
                return False
            for p in target.split("/"):
                if p == "..":
                    depth -= 1
                    if depth < 0:
                        return False
                elif p not in ("", "."):
                    depth += 1
    return True


def tree(folder):
    out = {}
    for base, dirs, files in os.walk(folder):
        for d in dirs:
            p = os.path.join(base, d)
            rel = os.path.relpath(p, folder)
            out[rel] = ("link", os.readlink(p).encode()) if os.path.islink(p) else ("dir", b"")
        for f in files:
            p = os.path.join(base, f)
            rel = os.path.relpath(p, folder)
            if os.path.islink(p):
                out[rel] = ("link", os.readlink(p).encode())
            else:
                with open(p, "rb") as fh:
                    out[rel] = ("file", fh.read())
    return out


def check_verifier(rng, key, other):
    cases, payloads = [], []
    folder = os.path.join(WORK, "archives")
    os.makedirs(folder)
    hostile = [("../evil", "file", b"x"), ("/abs", "file", b"x"),
               (BUNDLE + "/../../evil", "file", b"x"), (BUNDLE + "/out", "link", b"../../x"),
               (BUNDLE + "/abs", "link", b"/etc"),
               (BUNDLE + "/h", "hard", (BUNDLE + "/bin/f0").encode())]
    # Every format with every hostile entry, then random variants.
    specs = [(fmt, 5, h) for fmt in ("tar", "tgz", "zip") for h in hostile
             if not (fmt == "zip" and h[1] == "hard")]
    specs += [(("tar", "tgz", "zip")[i % 3], v, None) for i in range(24)
              for v in [(i // 3 + i % 3) % 8] if v != 5]
    for i, (fmt, variant, extra) in enumerate(specs):
        entries = bundle_entries(rng)
        if extra:
            entries.insert(rng.randrange(1, len(entries) + 1), extra)
        data = make_archive(entries, fmt)
        signed = data
        if variant == 1:  # tampered after signing
            b = bytearray(data)
            b[rng.randrange(len(b))] ^= 0x55
            data = bytes(b)
        elif variant == 2:  # cut after signing
            data = data[:rng.randrange(len(data))]
        elif variant == 3:  # cut, and the cut bytes signed
            data = data[:rng.randrange(len(data))]
            signed = data
        sig = sign(other if variant == 4 else key, signed)
        path = os.path.join(folder, "a%d" % i)
        with open(path, "wb") as f:
            f.write(data)
        if variant != 6:
            with open(path + ".sig", "w") as f:
                f.write(base64.b64encode(sig).decode() + "\n")
        bundle = BUNDLE if variant != 7 else rng.choice(["Other.app", None])
        valid = openssl_verifies(key, data, sig) and variant != 6
        cases.append((path, bundle, entries, variant, valid, fmt))
        payloads.append(b"\0".join([path.encode(), (bundle or "\x01").encode(), b"Tessory",
                                    key["pem"].encode()]))
    payloads.append(b"\0".join([b"\x01", BUNDLE.encode(), b"Tessory", key["pem"].encode()]))
    payloads.append(b"\0".join([cases[0][0].encode(), BUNDLE.encode(), b"\x01",
                                key["pem"].encode()]))
    answers = batch_text("updater-verify", payloads)
    check(answers[-2:] == ["-", "-"], "verify without a path or signer: %r" % answers[-2:])
    for (path, bundle, entries, variant, valid, fmt), got in zip(cases, answers):
        what = "verify %s variant %d (%s)" % (fmt, variant, bundle)
        if not valid:
            check(got == "-", what + ": ours %r, signature does not verify" % got)
            continue
        if bundle is None:
            check(got == path, what + ": ours %r, want the archive path" % got)
            continue
        if bundle != BUNDLE:
            check(got == "-", what + ": ours %r, no such bundle" % got)
            continue
        if variant == 3:
            # A cut archive may still hold every entry it starts with.
            if got != "-":
                have = tree(os.path.dirname(got))
                full = {n: (k, c) for n, k, c in entries}
                check(all(full.get(n) == v for n, v in have.items()),
                      what + ": cut archive passed with partial content")
                shutil.rmtree(os.path.dirname(got))
            continue
        if not safe(entries):
            check(got == "-", what + ": hostile archive passed")
            continue
        check(got != "-" and got.endswith("/" + BUNDLE), what + ": ours %r" % got)
        if got != "-":
            have = tree(os.path.dirname(got))
            want = {n: (k, c) for n, k, c in entries}
            check(have == want, what + ": extracted %r, archive %r"
                  % (sorted(have), sorted(want)))
            shutil.rmtree(os.path.dirname(got))
    accept("the maker proven by a pinned key, not a certificate name")


# ---------------------------------------------------------------- HTTPS peer

class Server:
    def __init__(self):
        self.files = {}
        self.queries = {}
        cert, key = os.path.join(WORK, "server.pem"), os.path.join(WORK, "server.key")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,digitalSignature,keyCertSign")
        self.cert = cert
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path, _, query = self.path.partition("?")
                server.queries[path] = query
                body = server.files.get(path)
                status = 200
                if isinstance(body, tuple):
                    status, body = body
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.port, path)


def feed_text(server, enc_attrs, notes):
    kids = "<title>t</title>"
    if notes is not None:
        kids += "<sparkle:releaseNotesLink>%s</sparkle:releaseNotesLink>" % notes
    enc = "".join(' %s="%s"' % (k, attr(v)) for k, v in enc_attrs.items())
    return ('<?xml version="1.0"?><rss xmlns:sparkle="s"><channel><item>%s<enclosure%s/>'
            "</item></channel></rss>" % (kids, enc)).encode()


def expected_ui(item, build, version, silent, skipped, server, notes_body, user_id):
    """The model's user-interface calls for a check, with our deviations
    resolved the way ours reads them (plain decimal numbers, HTTPS)."""
    calls = [] if silent else ["checking"]
    kind, value = item
    if kind == "error":
        if not silent:
            calls += ["error %d manual" % value, "front"]
        return calls, 0
    out = model.decide(value, build, version, silent, skipped)
    if out[0] == "error":
        return calls + ["error 2003 manual", "front"], 0
    if out[0] == "uptodate":
        return calls + (["uptodate " + esc(out[1])] if out[2] else []), 0
    if out[0] == "skipped":
        return calls, 0
    _, new, cur, url, length, notes = out
    calls += ["offer %s|%s|1" % (esc(new), esc(cur)), "front"]
    if notes is None:
        calls.append("notes No release notes available.")
    elif notes_body is None:
        calls.append("notes Release notes download failed.")
    else:
        calls.append("notes " + esc(notes_body.decode()))
    return calls, 2


def run_checks(server, scenarios):
    lines = "".join("\t".join(s["line"]) + "\n" for s in scenarios).encode()
    rc, out = common.run("updater-check", server.cert, server.key_pem, data=lines)
    check(rc == 0, "updater-check ran")
    blocks, cur = [], []
    for line in out.decode().split("\n"):
        if line == "end":
            blocks.append(cur)
            cur = []
        elif line:
            cur.append(line)
    check(len(blocks) == len(scenarios), "every check answered")
    return blocks


def check_updater(rng, key):
    server = Server()
    archive = make_archive(bundle_entries(rng), "tgz")
    sig = base64.b64encode(sign(key, archive)).decode()
    server.files["/a.tgz"] = archive
    server.files["/cut.tgz"] = archive[:len(archive) // 2]
    bad = bytearray(archive)
    bad[len(bad) // 2] ^= 1
    server.files["/bad.tgz"] = bytes(bad)
    server.files["/notes.html"] = b"<p>New &amp; better</p>"
    server.key_pem = key["pub"]
    scenarios = []

    def add(feed, build, silent, skipped=0, notes_body=None, download=None, user="-",
            path=None):
        path = path or "/feed%d.xml" % len(scenarios)
        if feed is not None:
            server.files[path] = feed
        item = model.appcast_item(feed) if feed is not None else ("error", 2000)
        scenarios.append({"line": [server.url(path), str(build), "2.0", "1" if silent else "0",
                                   str(skipped), user, "1" if download else "0"],
                          "item": item, "build": build, "silent": silent, "skipped": skipped,
                          "notes": notes_body, "download": download, "path": path,
                          "user": user})

    good = {"url": server.url("/a.tgz"), "length": str(len(archive)),
            "sparkle:version": "42", "sparkle:shortVersionString": "2.1",
            "sparkle:edSignature": sig}
    for silent in (False, True):
        for build in ((41, 42, -1) if silent else (41, 43, 0)):
            add(feed_text(server, good, server.url("/notes.html")), build, silent,
                notes_body=server.files["/notes.html"])
        add(feed_text(server, good, None), 41, silent)
        add(feed_text(server, good, server.url("/missing.html")), 41, silent)
        add(feed_text(server, good, " " + server.url("/notes.html")), 41, silent)
        add(feed_text(server, good, None), 41, silent, skipped=42)
        add(feed_text(server, good, None), 41, silent, skipped=43)
        for drop in (("url", "length") if silent else ("sparkle:version",
                                                      "sparkle:shortVersionString")):
            enc = dict(good)
            del enc[drop]
            add(feed_text(server, enc, None), 41, silent)
        enc = dict(good, length=("0", "007")[silent])
        add(feed_text(server, enc, None), 41, silent)
        for v in (("0042", " 43 ") if silent else ("2147483647", "41")):
            add(feed_text(server, dict(good, **{"sparkle:version": v}), None), 41, silent)
        add(b"<rss><channel>", 41, silent)
        add(b"<rss><channel><title/></channel><item/></rss>", 41, silent)
        add(b"<rss><channel/><channel><item><enclosure url='%s' length='%d' "
            b"sparkle:version='50' sparkle:shortVersionString='5' sparkle:edSignature='%s'/>"
            b"</item><item/></channel></rss>"
            % (good["url"].encode(), len(archive), sig.encode()), 41, silent)
        add(None, 41, silent, path="/absent%d.xml" % silent)
        # Statuses 200 to 206 carry the feed; any other fails the fetch.
        status = (206, 207)[silent]
        path = "/status%d.xml" % status
        body = feed_text(server, good, None)
        add(body, 43, False, path=path)
        server.files[path] = (status, body)
        if not model.status_accepted(status):
            scenarios[-1]["item"] = ("error", 2000)
    for i in range(4):
        versions = ["41", "42", "100", "7", "00100", "2147483647"]
        enc = dict(good, **{"sparkle:version": rng.choice(versions),
                            "sparkle:shortVersionString": rng.choice(["1", "é 2", "3<4"])})
        add(feed_text(server, enc, rng.choice([None, server.url("/notes.html")])),
            rng.choice([1, 41, 99]), rng.random() < 0.5, skipped=rng.choice([0, 100]),
            notes_body=server.files["/notes.html"], user=rng.choice(["-", "u s&e=r"]))
    # Downloads: verified, tampered, cut, missing.
    add(feed_text(server, good, None), 41, False, download="ready")
    add(feed_text(server, dict(good, url=server.url("/bad.tgz")), None), 41, False,
        download="error 2006")
    add(feed_text(server, dict(good, url=server.url("/cut.tgz")), None), 41, False,
        download="cut")
    add(feed_text(server, dict(good, url=server.url("/cut.tgz"),
                               length=str(len(archive) // 2)), None), 41, False,
        download="error 2006")
    add(feed_text(server, dict(good, url=server.url("/gone.tgz")), None), 41, False,
        download="error 2004")

    blocks = run_checks(server, scenarios)
    for s, block in zip(scenarios, blocks):
        calls = [ln[3:] for ln in block if ln.startswith("ui ")]
        state = [ln for ln in block if ln.startswith("state ")]
        want, want_state = expected_ui(s["item"], s["build"], "2.0", s["silent"], s["skipped"],
                                       server, s["notes"], s["user"])
        what = "check %s build %d silent %s" % (s["path"], s["build"], s["silent"])
        if s["download"] and want_state == 2:
            head = [c for c in calls if not c.startswith(("downloading", "verified", "progress",
                                                          "ready", "error", "front"))]
            check(head == [c for c in want if c != "front"], what + ": ours %r, model %r"
                  % (calls, want))
            tail = calls[calls.index("downloading"):] if "downloading" in calls else []
            if s["download"] == "ready":
                check(any(c == "ready 0" for c in tail) and
                      any(c.startswith("verified ") and c.endswith("/" + BUNDLE) for c in tail)
                      and state[0].startswith("state 4 "), what + ": %r %r" % (tail, state))
                check("progress %d %d" % (len(archive), len(archive)) in tail,
                      what + ": final progress %r" % tail)
            elif s["download"] == "cut":
                # The plain model finds the cut archive unverified (2006);
                # ours refuses it before, as shorter than the feed said.
                check(("error 2004 manual" in tail or "error 2006 manual" in tail)
                      and state[0].startswith("state 0 "), what + ": %r %r" % (tail, state))
                if "error 2004 manual" in tail:
                    accept("archive shorter than the feed said fails as a download (2004)")
            else:
                check(s["download"] + " manual" in tail and state[0].startswith("state 0 "),
                      what + ": %r %r, want %s" % (tail, state, s["download"]))
            continue
        check(calls == want, what + ": ours %r, model %r" % (calls, want))
        check(state and state[0].startswith("state %d " % want_state),
              what + ": ours %r, model state %d" % (state, want_state))
        if want_state == 2:
            check(state[0] == "state 2 build %d" % model.int_value(
                s["item"][1]["enclosure"]["sparkle:version"]), what + ": %r" % state)
        # The query of the check.
        q = server.queries.get(s["path"])
        check(q is not None, what + ": no request")
        if q is None:
            continue
        params = dict(urllib.parse.parse_qsl(q, keep_blank_values=True))
        check(params.get("a") == "com.example.client:2.0:%d" % s["build"],
              what + ": query a %r" % params.get("a"))
        check(params.get("bt") == "64", what + ": query bt %r" % params.get("bt"))
        check(params.get("ts", "").isdigit(), what + ": query ts %r" % params.get("ts"))
        if s["user"] != "-":
            check(params.get("uid") == s["user"], what + ": query uid %r" % params.get("uid"))
        else:
            check(bool(params.get("uid")), what + ": query uid missing")
        check(set(params) <= {"a", "uid", "ts", "ca", "bt"}, what + ": query keys %r"
              % sorted(params))
        for piece in q.split("&"):
            k, _, v = piece.partition("=")
            kk, vv = urllib.parse.unquote(k), urllib.parse.unquote(v)
            check(model.query_pair_ok(piece, kk, vv), what + ": query piece %r" % piece)


def main():
    rng = random.Random(0x0C29)
    try:
        check_int_values(rng)
        check_lengths(rng)
        check_query(rng)
        check_feeds(rng)
        keys = [make_key("ed25519", "ed"), make_key("rsa", "rsa"), make_key("ec", "ec")]
        check_signatures(rng, keys)
        check_verifier(rng, keys[0], keys[1])
        check_updater(rng, keys[0])
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    for what, n in sorted(accepted.items()):
        print("accepted (%d): %s" % (n, what))
    common.finish()


if __name__ == "__main__":
    main()
