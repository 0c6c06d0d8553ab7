"""Cross-check of the TLS client context, the certificate objects and the
server-trust decision against tlstrust_model.py.

Certificates are made here with the openssl command (authorities, an
intermediate, expired, not-yet-valid, wrong purpose, wildcard, IP and
CN-only names); TLS servers are Python's ssl module and openssl s_server on
127.0.0.1. tlstrust_tool drives our code.
"""
import os
import random
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tlstrust_model as M  # noqa: E402
from common import check, finish  # noqa: E402

TOOL = os.path.join(os.path.dirname(sys.argv[1]), "tlstrust_tool")
OPENSSL = shutil.which("openssl")


def hx(text):
    if text is None:
        return "-"
    return text.encode().hex() or "="


def unhx(h):
    if h == "-":
        return None
    if h == "=":
        return ""
    return bytes.fromhex(h).decode("utf-8", "replace")


def run_tool(lines, timeout=90):
    p = subprocess.run([TOOL], input="\n".join(lines + ["quit"]) + "\n",
                       capture_output=True, text=True, timeout=timeout)
    out = p.stdout.splitlines()
    if len(out) != len(lines):
        print(p.stderr[-3000:], file=sys.stderr)
    check(len(out) == len(lines), "tool answered every command (%d of %d)" % (len(out), len(lines)))
    return out + ["?"] * (len(lines) - len(out))


# --- certificates made with the openssl command --------------------------

class PKI:
    def __init__(self, root):
        self.dir = root
        self.n = 0
        os.makedirs(os.path.join(root, "new"))
        open(os.path.join(root, "index.txt"), "w").close()
        with open(os.path.join(root, "serial"), "w") as f:
            f.write("1000\n")
        self.cnf = os.path.join(root, "ca.cnf")
        with open(self.cnf, "w") as f:
            f.write("[ca]\ndefault_ca = d\n[d]\ndir = %s\ndatabase = $dir/index.txt\n"
                    "new_certs_dir = $dir/new\nserial = $dir/serial\ndefault_md = sha256\n"
                    "policy = p\nunique_subject = no\ncopy_extensions = none\n"
                    "[p]\ncommonName = optional\n[req]\ndistinguished_name = dn\n[dn]\n" % root)
        self.eckey = self.key("ec")

    def path(self, name):
        return os.path.join(self.dir, name)

    def ossl(self, *args):
        p = subprocess.run([OPENSSL, *args], capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError("openssl %s: %s" % (" ".join(args), p.stderr))
        return p.stdout

    def key(self, kind):
        self.n += 1
        path = self.path("k%d.key" % self.n)
        if kind == "ec":
            self.ossl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)
        else:
            self.ossl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % kind, "-out", path)
        return path

    def issue(self, name, subject, exts, issuer=None, start=-3600, end=30 * 86400, key=None):
        """A certificate for the subject (list of (short name, value)) with
        the extension lines, signed by the issuer (name, or None for a
        self-signed one); start/end in seconds from now."""
        key = key or self.eckey
        subj = "".join("/%s=%s" % (k, v.replace("/", "\\/").replace("+", "\\+")) for k, v in subject)
        csr = self.path(name + ".csr")
        ext = self.path(name + ".ext")
        with open(ext, "w") as f:
            f.write("[x]\n" + "\n".join(exts) + "\n")
        self.ossl("req", "-new", "-utf8", "-config", self.cnf, "-key", key, "-subj", subj, "-out", csr)
        t = time.time()
        fmt = lambda s: time.strftime("%Y%m%d%H%M%SZ", time.gmtime(t + s))
        out = self.path(name + ".pem")
        args = ["ca", "-batch", "-utf8", "-config", self.cnf, "-in", csr, "-out", out, "-notext",
                "-preserveDN", "-startdate", fmt(start), "-enddate", fmt(end),
                "-extfile", ext, "-extensions", "x"]
        if issuer is None:
            args += ["-selfsign", "-keyfile", key]
        else:
            args += ["-cert", self.path(issuer + ".pem"), "-keyfile", self.keys[issuer]]
        self.ossl(*args)
        self.keys[name] = key
        self.subjects[name] = subject
        return out

    keys = {}
    subjects = {}


CA_EXT = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign",
          "subjectKeyIdentifier=hash"]
LEAF = ["basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
        "extendedKeyUsage=serverAuth", "authorityKeyIdentifier=keyid"]


def san(*names):
    return ["subjectAltName=" + ",".join(names)]


def der_of(path):
    with open(path) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


def make_pki(tmp):
    pki = PKI(os.path.join(tmp, "pki"))
    root_key = pki.key("ec")
    pki.issue("root", [("C", "DE"), ("O", "XC Trust"), ("CN", "XC Root")], CA_EXT, key=root_key)
    pki.issue("inter", [("O", "XC Trust"), ("CN", "XC Intermediate")], CA_EXT + ["authorityKeyIdentifier=keyid"],
              issuer="root", key=pki.key("ec"))
    pki.issue("stranger", [("CN", "Stranger Root")], CA_EXT, key=pki.key("ec"))
    L = "inter"
    specs = {
        "good": ([("C", "DE"), ("ST", "Berlin"), ("O", "Wendrow, Test"), ("OU", "QA"), ("CN", "server.test")],
                 LEAF + san("DNS:server.test", "DNS:alt.server.test", "IP:127.0.0.1", "email:a@b.test"), L, {}),
        "wild": ([("CN", "not-the-host")], LEAF + san("DNS:*.wild.test", "DNS:w*.part.test"), L, {}),
        "cnonly": ([("O", "CN Only"), ("CN", "cn.test")], LEAF, L, {}),
        "cnip": ([("CN", "127.0.0.1")], LEAF, L, {}),
        "iponly": ([("CN", "ip")], LEAF + san("IP:127.0.0.1", "IP:::1"), L, {}),
        "dnsip": ([("CN", "x")], LEAF + san("DNS:127.0.0.1"), L, {}),
        "upper": ([("CN", "Mixed.Case.TEST")], LEAF + san("DNS:Mixed.Case.TEST"), L, {}),
        "idn": ([("CN", "xn--bcher-kva.test")], LEAF + san("DNS:xn--bcher-kva.test", "DNS:*.xn--bcher-kva.test"), L, {}),
        "parent": ([("CN", "b.c")], LEAF + san("DNS:b.c", "DNS:*.c"), L, {}),
        "expired": ([("CN", "server.test")], LEAF + san("DNS:server.test"), L,
                    {"start": -40 * 86400, "end": -86400}),
        "future": ([("CN", "server.test")], LEAF + san("DNS:server.test"), L,
                   {"start": 86400 * 2, "end": 40 * 86400}),
        "client": ([("CN", "server.test")], ["basicConstraints=CA:FALSE", "extendedKeyUsage=clientAuth"]
                   + san("DNS:server.test"), L, {}),
        "foreign": ([("CN", "server.test")], LEAF + san("DNS:server.test"), "stranger", {}),
        "self": ([("CN", "self.test")], ["basicConstraints=CA:FALSE"] + san("DNS:self.test"), None, {}),
        "utf8": ([("O", "Bücher & Söhne"), ("CN", "ümlaut.test")], LEAF + san("DNS:utf8.test"), L, {}),
        "special": ([("O", "a+b;c<d>"), ("CN", " lead#")], LEAF + san("DNS:special.test"), L, {}),
        "twocn": ([("CN", "first.test"), ("CN", "second.test")], LEAF, L, {}),
        "nocn": ([("O", "No Name")], LEAF + san("DNS:nocn.test"), L, {}),
    }
    for name, (subject, exts, issuer, dates) in specs.items():
        pki.issue(name, subject, exts, issuer=issuer, **dates)
    pki.issue("rsa", [("CN", "rsa.test")], LEAF + san("DNS:rsa.test"), issuer=L, key=pki.key(2048))
    pki.specs = specs
    return pki


def openssl_oneline(path):
    """Subject and issuer as the openssl command prints them in its
    one-line form."""
    p = subprocess.run([OPENSSL, "x509", "-noout", "-subject", "-issuer", "-nameopt", "oneline", "-in", path],
                       capture_output=True, text=True)
    lines = p.stdout.splitlines()
    return {k: v for k, _, v in (line.partition("=") for line in lines)}


def unescape_msb(text):
    """The one-line form with its \\XX byte escapes turned back into UTF-8."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "\\" and i + 2 < len(text) + 1 and all(c in "0123456789ABCDEF" for c in text[i + 1:i + 3]):
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out += text[i].encode()
            i += 1
    return out.decode("utf-8", "replace")


# --- certificate details ---------------------------------------------------

def check_details(pki):
    names = sorted(pki.subjects)
    answers = run_tool(["cert " + pki.path(n + ".pem") for n in names]
                       + ["cert " + pki.path("root.key"), "cert " + pki.cnf])
    for name, line in zip(names, answers):
        f = line.split()
        got = dict(zip(f[0::2], f[1::2]))
        der = der_of(pki.path(name + ".pem"))
        subject = pki.subjects[name]
        check(got.get("der") == der.hex(), "%s: DER form" % name)
        check(got.get("fp") == M.fingerprint(der).hex(), "%s: fingerprint" % name)
        check(got.get("fptext") == M.fingerprint_text(der), "%s: fingerprint text %s" % (name, got.get("fptext")))
        check(got.get("pub") == M.public_key(der).hex(), "%s: public key" % name)
        check(unhx(got.get("cn", "-")) == M.first_cn(subject), "%s: subject common name" % name)
        spec = pki.specs.get(name)
        if spec:
            sans = [tuple(e.split(":", 1)) for ext in spec[1] if ext.startswith("subjectAltName=")
                    for e in ext.split("=", 1)[1].split(",")]
            want = M.dns_alt_names(sans)
            have = None if got.get("san") == "-" else [unhx(h) for h in got.get("san", "").split(",")]
            check(have == want, "%s: DNS alternative names %r, want %r" % (name, have, want))
            issuer = spec[2]
            want_icn = M.first_cn(pki.subjects[issuer]) if issuer else M.first_cn(subject)
            check(unhx(got.get("icn", "-")) == want_icn, "%s: issuer common name" % name)
        refs = openssl_oneline(pki.path(name + ".pem"))
        for which, key in (("subject", "subject"), ("issuer", "issuer")):
            have = unhx(got.get(key, "-"))
            ref = refs.get(which)
            # Plain ASCII names: the model's own one-line form must agree.
            if which == "subject" and all(v.isascii() and v.replace(" ", "").replace(".", "").replace("-", "").isalnum()
                                          for _, v in subject):
                check(ref == M.oneline(subject), "%s: model one-line form agrees with openssl" % name)
            # Non-ASCII values: OpenSSL's form escapes each UTF-8 byte as \XX;
            # our text keeps them as UTF-8. Both readings are accepted.
            check(have in (ref, unescape_msb(ref)), "%s: %s %r, openssl %r" % (name, which, have, ref))
    check(answers[len(names)] == "none", "a PEM file without a certificate gives no object")
    check(answers[len(names) + 1] == "none", "a text file gives no object")


# --- host names --------------------------------------------------------------

def rfc6125_pattern(pattern, host):
    """OpenSSL-style DNS name match: case-insensitive, one '*' in the
    left-most label only, at least two labels after it, not across dots."""
    p, h = pattern.lower(), host.lower()
    if "*" not in p:
        return p == h
    labels = p.split(".")
    if p.count("*") != 1 or "*" not in labels[0] or len(labels) < 3:
        return p == h
    hl = h.split(".")
    if len(hl) != len(labels) or hl[1:] != labels[1:]:
        return False
    pre, suf = labels[0].split("*")
    first = hl[0]
    if len(first) < len(pre) + len(suf) or not first.startswith(pre) or not first.endswith(suf):
        return False
    if labels[0] == "*":
        return first != ""
    return not first.startswith("xn--")


def is_ip(host):
    for fam in (socket.AF_INET, socket.AF_INET6):
        try:
            socket.inet_pton(fam, host)
            return True
        except (OSError, ValueError):
            pass
    return False


def safe_match(sans_dns, sans_ip, cn, host):
    """The standard reading our code follows: IP hosts against IP entries
    only; DNS hosts against the DNS entries, else the common name."""
    if not host or host.startswith("."):
        return M.SAN_MISMATCH if (sans_dns or (is_ip(host or "x") and sans_ip)) else M.CN_MISMATCH
    if is_ip(host):
        packed = lambda a: socket.inet_pton(socket.AF_INET6 if ":" in a else socket.AF_INET, a)
        if any((":" in ip) == (":" in host) and packed(ip) == packed(host) for ip in sans_ip):
            return 0
        return M.SAN_MISMATCH if (sans_dns or sans_ip) else M.CN_MISMATCH
    if sans_dns:
        return 0 if any(rfc6125_pattern(s, host) for s in sans_dns) else M.SAN_MISMATCH
    return 0 if cn is not None and rfc6125_pattern(cn, host) else M.CN_MISMATCH


def part_match(sans_dns, cn, host):
    if sans_dns:
        return 0 if any(M.host_match(s, host) for s in sans_dns) else M.SAN_MISMATCH
    return 0 if cn is not None and host is not None and cn == host else M.CN_MISMATCH


HOSTS = ["server.test", "alt.server.test", "x.server.test", "SERVER.test", "server.test.", "erver.test",
         "a.wild.test", "a.b.wild.test", "wild.test", ".wild.test", "wx.part.test", "w.part.test",
         "x.part.test", "cn.test", "Cn.Test", "x.cn.test", "not-the-host", "127.0.0.1", "::1",
         "0:0:0:0:0:0:0:1", "[::1]", "127.0.0.2", "127.000.000.001", "mixed.case.test",
         "Mixed.Case.TEST", "xn--bcher-kva.test", "bücher.test", "a.xn--bcher-kva.test",
         "b.c", "a.b.c", "x.c", "c", "first.test", "second.test", "nocn.test", "ip", "", None,
         "ümlaut.test", "self.test", "rsa.test", "a..b.c", "*.wild.test"]


def check_host_names(pki):
    names = ["good", "wild", "cnonly", "cnip", "iponly", "dnsip", "upper", "idn", "parent", "twocn", "nocn", "self"]
    cmds, cases = [], []
    for name in names:
        subject, exts = pki.specs[name][0], pki.specs[name][1]
        sans = [tuple(e.split(":", 1)) for ext in exts if ext.startswith("subjectAltName=")
                for e in ext.split("=", 1)[1].split(",")]
        dns = [v for k, v in sans if k == "DNS"]
        ips = [v for k, v in sans if k == "IP"]
        cn = M.first_cn(subject)
        for host in HOSTS:
            cmds.append("match %s %s" % (pki.path(name + ".pem"), hx(host)))
            exact = host is not None and (host in dns if dns else host == cn)
            cases.append((name, host, safe_match(dns, ips, cn, host), part_match(dns, cn, host), exact))
    answers = run_tool(cmds)
    differ = 0
    for (name, host, safe, part, exact), got in zip(cases, answers):
        if safe == part:
            check(got == str(safe), "%s host %r: %s, want %d" % (name, host, got, safe))
        elif part == 0 and not exact:
            # The label walk would accept a parent domain, a wildcard over
            # several labels, or an address written as a DNS name; the safe
            # reading refuses, and so must we.
            differ += 1
            check(got == str(safe), "%s host %r: %s, want the safe %d" % (name, host, got, safe))
        else:
            # Case-insensitive names, IP alternative names, and an address
            # written as a name that equals the host: either reading.
            differ += 1
            check(got in (str(safe), str(part)), "%s host %r: %s, want %d or %d" % (name, host, got, safe, part))
    check(differ > 0, "host-name table reaches the readings' differences")
    # The label walk itself, as the examples of its description give it.
    for p, h, want in (("*.b.c", "x.a.b.c", True), ("*.b.c", "a.b.c", True), ("b.c", "a.b.c", True),
                       ("a.b.c", "b.c", False), ("", "a", False), ("a.b", "a.b", True), ("x.b", "a.b", False)):
        check(M.host_match(p, h) == want, "model label walk %r %r" % (p, h))


# --- system trust --------------------------------------------------------------

def check_system_trust(pki, tmp):
    root = pki.path("root.pem")
    empty = os.path.join(tmp, "empty.pem")
    open(empty, "w").close()
    selfanchor = os.path.join(tmp, "self-anchor.pem")
    with open(selfanchor, "w") as f:
        f.write(open(root).read() + open(pki.path("self.pem")).read())
    broken = os.path.join(tmp, "broken.pem")
    der = bytearray(der_of(pki.path("good.pem")))
    der[-5] ^= 0x40  # inside the signature
    with open(broken, "w") as f:
        f.write(ssl.DER_cert_to_PEM_cert(bytes(der)))
    P = pki.path
    R3 = (M.TRUST_RECOVERABLE,)
    cases = [
        (root, "server.test", ["good", "inter"], (M.TRUST_UNSPECIFIED,)),
        (root, "alt.server.test", ["good", "inter"], (M.TRUST_UNSPECIFIED,)),
        (root, "127.0.0.1", ["good", "inter"], (M.TRUST_UNSPECIFIED,)),
        (root, "a.wild.test", ["wild", "inter"], (M.TRUST_UNSPECIFIED,)),
        (root, "cn.test", ["cnonly", "inter"], (M.TRUST_UNSPECIFIED,)),
        (root, "wrong.test", ["good", "inter"], R3),
        (root, "server.test", ["good"], R3),                      # intermediate missing
        (root, "server.test", ["expired", "inter"], R3),
        (root, "server.test", ["future", "inter"], R3),
        (root, "server.test", ["foreign", "stranger"], R3),       # unknown root
        (root, "self.test", ["self"], R3),
        (root, "server.test", ["client", "inter"], (M.TRUST_RECOVERABLE, M.TRUST_FATAL)),
        (empty, "server.test", ["good", "inter"], R3),
        (selfanchor, "self.test", ["self"], (M.TRUST_PROCEED,)),
        (selfanchor, "other.test", ["self"], R3),
        (selfanchor, "server.test", ["good", "inter"], (M.TRUST_UNSPECIFIED,)),
    ]
    cmds, want = [], []
    current = None
    for anchors, host, chain, verdicts in cases:
        if anchors != current:
            cmds.append("anchors " + anchors)
            want.append(("ok",))
            current = anchors
        cmds.append("evaluate %s %s" % (hx(host), " ".join(P(c + ".pem") for c in chain)))
        want.append(tuple("0 %d" % v for v in verdicts))
    cmds += ["anchors " + root, "evaluate %s %s %s" % (hx("server.test"), broken, P("inter.pem")),
             "evaluate %s %s %s" % (hx(""), P("good.pem"), P("inter.pem")),
             "evaluate - %s %s" % (P("good.pem"), P("inter.pem")),
             "evaluate %s" % hx("server.test")]
    want += [("ok",), ("0 3", "0 4"),
             # Without a host name there is nothing to judge against; the
             # description leaves the outcome open, a verdict of trust is wrong.
             ("-1 -1", "0 3", "0 4", "0 5"), ("-1 -1", "0 3", "0 4", "0 5"),
             ("-1 -1", "0 3", "0 4", "0 5")]
    for c, w, got in zip(cmds, want, run_tool(cmds)):
        check(got in w, "%s: %s, want one of %s" % (c.replace(tmp, ""), got, w))


# --- client context ------------------------------------------------------------

OPT_NO_TLSv1 = 0x04000000
OPT_NO_TLSv1_1 = 0x10000000
OPT_NO_TLSv1_3 = 0x20000000
OPT_NO_COMPRESSION = 0x00020000
OPT_DONT_INSERT_EMPTY_FRAGMENTS = 0x00000800
OPT_LEGACY_SERVER_CONNECT = 0x00000004
NAME_OPT = {"NO_TLSv1_3": OPT_NO_TLSv1_3, "NO_TLSv1_1": OPT_NO_TLSv1_1, "NO_TLSv1": OPT_NO_TLSv1,
            "NO_COMPRESSION": OPT_NO_COMPRESSION, "DONT_INSERT_EMPTY_FRAGMENTS": OPT_DONT_INSERT_EMPTY_FRAGMENTS}


def check_context():
    rng = random.Random(161)
    flag_words = [0, 0x01, 0x02, 0x08, 0x10, 0x20, 0x21, 0x200, 0x400, 0x800, 0xD0, 0xD1, 0x1E, 0xE00, 0xFFFFFFFF]
    flag_words += [rng.getrandbits(12) for _ in range(12)]
    answers = run_tool(["initclient %x" % f for f in flag_words])
    for f, line in zip(flag_words, answers):
        parts = line.split()
        if len(parts) != 3:
            check(False, "initclient %x: %r" % (f, line))
            continue
        rc, ciphers, opts = parts[0], parts[1].split(":"), int(parts[2], 16)
        check(rc == "0", "initclient %x result %s" % (f, rc))
        want = M.context_options(f)
        for name, bit in NAME_OPT.items():
            if name in want:
                check(opts & bit, "flags %x: option %s set" % (f, name))
            elif name == "NO_TLSv1" and f & M.FLAG_NO_TLS11:
                # With TLS 1.1 off, TLS 1.0 goes too: OpenSSL would otherwise
                # offer nothing above TLS 1.0.
                check(opts & bit, "flags %x: option NO_TLSv1 set with NO_TLSv1_1" % f)
            elif name != "NO_COMPRESSION":  # the library's own default
                check(not opts & bit, "flags %x: option %s not set" % (f, name))
        if M.clears_legacy_server_connect(f):
            check(not opts & OPT_LEGACY_SERVER_CONNECT, "flags %x: legacy server connect cleared" % f)
        lst, tls13 = M.cipher_choice(f)
        has13 = any(c.startswith("TLS_") for c in ciphers)
        check(has13 == tls13, "flags %x: TLS 1.3 suites offered %s, want %s" % (f, has13, tls13))
        anon = all(c.startswith(("ADH-", "AECDH-")) for c in ciphers)
        check(anon == (lst == "@SECLEVEL=0:ADH:AECDH"), "flags %x: anonymous suites only: %s" % (f, anon))
        check(lst != "ALL" or any("CCM" in c or "ARIA" in c for c in ciphers),
              "flags %x: the 'ALL' list is wider than the default" % f)


# --- handshakes ------------------------------------------------------------------

class PyServer:
    """A Python ssl server on 127.0.0.1 that answers each client with one
    line: protocol version, cipher and ALPN choice."""

    def __init__(self, certfile, keyfile, ciphers=None, maxver=None):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(certfile, keyfile)
        if ciphers:
            self.ctx.set_ciphers(ciphers)
        if maxver:
            self.ctx.maximum_version = maxver
        self.ctx.set_alpn_protocols(["h2", "http/1.1"])
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(10)
            try:
                with self.ctx.wrap_socket(conn, server_side=True) as s:
                    s.sendall(("%s %s %s\n" % (s.version(), s.cipher()[0], s.selected_alpn_protocol())).encode())
                    try:
                        s.recv(1)
                    except (OSError, ssl.SSLError):
                        pass
            except (OSError, ssl.SSLError):
                conn.close()

    def close(self):
        self.stop = True
        self.sock.close()
        self.thread.join(5)


def chain_file(pki, tmp, name, with_inter=True):
    path = os.path.join(tmp, "chain-%s-%d.pem" % (name, with_inter))
    with open(path, "w") as f:
        f.write(open(pki.path(name + ".pem")).read())
        if with_inter and pki.specs[name][2] == "inter":
            f.write(open(pki.path("inter.pem")).read())
        if with_inter and pki.specs[name][2] == "stranger":
            f.write(open(pki.path("stranger.pem")).read())
    return path


def verify_code(pki, name, with_inter, extra_anchor):
    """OpenSSL's chain result for the session when the context's store
    holds the root (extra_anchor) or only the built-in anchor."""
    spec = pki.specs[name]
    if spec[2] is None:
        return M.X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    if not extra_anchor or spec[2] == "stranger":
        return 20 if not (spec[2] == "stranger" and with_inter) else 19
    if not with_inter:
        return 20
    if name == "client":
        return 26  # the session checks the chain for the server purpose
    if name == "expired":
        return 10
    if name == "future":
        return 9
    return M.X509_V_OK


def system_verdict(pki, name, with_inter, host, anchors_self):
    spec = pki.specs[name]
    sans = [tuple(e.split(":", 1)) for ext in spec[1] if ext.startswith("subjectAltName=")
            for e in ext.split("=", 1)[1].split(",")]
    host_ok = safe_match([v for k, v in sans if k == "DNS"], [v for k, v in sans if k == "IP"],
                         M.first_cn(spec[0]), host) == 0
    if spec[2] is None:
        return M.TRUST_PROCEED if (anchors_self and host_ok) else M.TRUST_RECOVERABLE
    ok = spec[2] == "inter" and with_inter and name not in ("expired", "future", "client") and host_ok
    return M.TRUST_UNSPECIFIED if ok else M.TRUST_RECOVERABLE


def check_handshakes(pki, tmp):
    root = pki.path("root.pem")
    selfanchor = os.path.join(tmp, "self-anchor.pem")
    servers = {}
    cases = []  # (server key, name, with_inter, host, flags)
    for name, hosts in (("good", ["server.test", "alt.server.test", "wrong.test", "127.0.0.1"]),
                        ("cnonly", ["cn.test", "x.cn.test"]), ("wild", ["a.wild.test", "a.b.wild.test"]),
                        ("expired", ["server.test"]), ("future", ["server.test"]), ("client", ["server.test"]),
                        ("foreign", ["server.test"]), ("self", ["self.test", "other.test"])):
        for with_inter in ((True, False) if name == "good" else (True,)):
            key = (name, with_inter)
            servers[key] = PyServer(chain_file(pki, tmp, name, with_inter), pki.keys[name])
            for host in hosts:
                flag_words = [0]
                if name in ("self", "expired", "foreign") or host == "wrong.test":
                    flag_words.append(0x10)  # no check at all
                if name == "good" and with_inter and host == "server.test":
                    flag_words.append(0xE00)
                for flags in flag_words:
                    cases.append((key, name, with_inter, host, flags))
    cmds, want = [], []
    for anchors, anchors_self in ((root, False), (selfanchor, True)):
        cmds.append("anchors " + anchors)
        want.append(None)
        for key, name, with_inter, host, flags in cases:
            if anchors_self and (name not in ("self", "good") or flags):
                continue
            port = servers[key].port
            code = verify_code(pki, name, with_inter, False)
            spec = pki.specs[name]
            sans = [tuple(e.split(":", 1)) for ext in spec[1] if ext.startswith("subjectAltName=")
                    for e in ext.split("=", 1)[1].split(",")]
            verdict = system_verdict(pki, name, with_inter, host, anchors_self)
            result = M.handshake_result(flags, M.verify(code, True, flags, M.dns_alt_names(sans),
                                                        M.first_cn(spec[0]), host, True, True, 0, verdict))
            fp = M.fingerprint_text(der_of(pki.path(name + ".pem")))
            cmds.append("connect %d %s %x" % (port, hx(host), flags))
            want.append(("stream", name, host, flags, anchors_self, result, fp))
            # The built-in check with the root added to the context's store,
            # and the whole verification after it.
            code2 = verify_code(pki, name, with_inter, True)
            internal, _ = M.internal_result(code2, True, flags, M.dns_alt_names(sans), M.first_cn(spec[0]), host)
            safe_internal = internal
            if code2 == M.X509_V_OK:
                safe_internal = safe_match([v for k, v in sans if k == "DNS"], [v for k, v in sans if k == "IP"],
                                           M.first_cn(spec[0]), host)
            # The built-in result stands when it is a pass; else the
            # system's verdict decides.
            fallback = 0 if verdict in (M.TRUST_PROCEED, M.TRUST_UNSPECIFIED) else -1
            whole = safe_internal if safe_internal >= 0 else fallback
            check(M.verify(code2, True, flags, M.dns_alt_names(sans), M.first_cn(spec[0]), host, True, True, 0,
                           verdict) in (internal if internal >= 0 else fallback,), "model whole verification")
            cmds.append("check %d %s %x %s" % (port, hx(host), flags, root))
            want.append(("check", name, host, flags, anchors_self, (internal, safe_internal), whole))
    # Anonymous key exchange: a server without a certificate.
    anon = AnonServer(tmp)
    try:
        for flags, ok in ((0x01, True), (0xD1, True), (0x0, False), (0x10, False), (0x21, False)):
            cmds.append("connect %d %s %x 0" % (anon.port, hx("vnc.test"), flags))
            want.append(("anon", flags, ok))
        # A server offering both kinds: with 0x01 the client asks only for
        # anonymous suites and TLS 1.2 at most; 0x21 keeps TLS 1.3.
        both = PyServer(chain_file(pki, tmp, "good"), pki.keys["good"], ciphers="ALL:@SECLEVEL=0")
        for flags, version, anon_suite in ((0x01, "TLSv1.2", True), (0x11, "TLSv1.2", True),
                                           (0x31, "TLSv1.3", False), (0x10, "TLSv1.3", False),
                                           # Switching off the old versions
                                           # keeps the newer ones.
                                           (0x410, "TLSv1.3", False), (0x210, "TLSv1.3", False),
                                           (0x610, "TLSv1.3", False), (0xE10, "TLSv1.3", False)):
            cmds.append("connect %d %s %x" % (both.port, hx("server.test"), flags))
            want.append(("both", flags, version, anon_suite))
        try:
            answers = run_tool(cmds, timeout=120)
        finally:
            both.close()
    finally:
        anon.close()
        for s in servers.values():
            s.close()
    for c, w, got in zip(cmds, want, answers):
        f = got.split()
        if w is None:
            check(got == "ok", c)
        elif w[0] == "stream":
            _, name, host, flags, aself, result, fp = w
            line = unhx(f[2]) if len(f) == 3 else None
            what = "stream %s host %r flags %x self-anchor %s" % (name, host, flags, aself)
            check(f[0] == str(result), "%s: result %s, want %d" % (what, f[0], result))
            check(len(f) == 3 and f[1] == fp, "%s: peer fingerprint" % what)
            if result == 0 and line:
                check(line.startswith("TLSv1.3 ") and line.endswith(" None"),
                      "%s: server saw %r (TLS 1.3, no ALPN offered)" % (what, line))
            elif result == 0:
                check(False, "%s: no line from the server" % what)
        elif w[0] == "check":
            _, name, host, flags, aself, internals, whole = w
            what = "check %s host %r flags %x self-anchor %s" % (name, host, flags, aself)
            check(f[0] == "ok", "%s: handshake %s" % (what, got))
            if len(f) == 3:
                check(f[1] in {str(i) for i in internals}, "%s: built-in check %s, want %s" % (what, f[1], internals))
                check(f[2] == str(whole), "%s: verification %s, want %d" % (what, f[2], whole))
        elif w[0] == "anon":
            _, flags, ok = w
            if ok:
                check(f[0] == "0" and f[1] == "-", "anonymous server, flags %x: %s" % (flags, got))
            else:
                check(f[0] == str(M.NEGOTIATION_FAILED), "anonymous server, flags %x: %s, want -12000" % (flags, got))
        elif w[0] == "both":
            _, flags, version, anon_suite = w
            line = unhx(f[2]) if len(f) == 3 else ""
            check(f[0] == "0", "mixed server, flags %x: result %s" % (flags, got))
            check(line is not None and line.startswith(version + " "),
                  "mixed server, flags %x: version %r, want %s" % (flags, line, version))
            is_anon = line is not None and (" ADH-" in line or " AECDH-" in line)
            check(is_anon == anon_suite, "mixed server, flags %x: suite %r" % (flags, line))
            # An anonymous suite presents no certificate.
            check((f[1] == "-") == anon_suite, "mixed server, flags %x: peer certificate %s" % (flags, f[1]))


class AnonServer:
    """openssl s_server without a certificate, anonymous suites only."""

    def __init__(self, tmp):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        self.proc = subprocess.Popen(
            [OPENSSL, "s_server", "-accept", "127.0.0.1:%d" % self.port, "-nocert", "-tls1_2",
             "-cipher", "ADH:AECDH:@SECLEVEL=0", "-quiet"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def main():
    if not OPENSSL:
        print("openssl command missing: skipped")
        return
    tmp = tempfile.mkdtemp(prefix="tlstrust-")
    try:
        pki = make_pki(tmp)
        with open(os.path.join(tmp, "self-anchor.pem"), "w") as f:
            f.write(open(pki.path("root.pem")).read() + open(pki.path("self.pem")).read())
        check_details(pki)
        check_host_names(pki)
        check_context()
        check_system_trust(pki, tmp)
        check_handshakes(pki, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    finish()


main()
