"""Cross-check of our VNC client's handshake and session set-up against the
scripted server of rfbshake_model.py, written from the wire format and the
set-up's choices alone.

rfb_handshake_tool (built beside codec_tool) runs one connection per line
of settings against the server here on 127.0.0.1. The server plays
protocol versions, security-type lists, VNC authentication (it checks the
DES answer), MS-Logon II (it decrypts the fields), VeNCrypt and Vino TLS
with a throw-away certificate, SecurityResult words with and without
reasons, ServerInit in its plain and Apple forms with session select, and
checks every byte the client writes up to the first framebuffer request:
version, chosen type, answers, ClientInit, the Apple messages, SetEncodings
in order, SetPixelFormat. Each scenario is also cut short at every message
boundary and inside messages, and the tool's report (log-in result,
finished code, questions, framebuffer size, record) must match the
model."""
import os
import random
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the models are imported from the source tree

import common  # noqa: E402
from common import check  # noqa: E402
import rfbshake_model as model  # noqa: E402
from rfbshake_model import apple_name, pixel_format  # noqa: E402

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "rfb_handshake_tool")
FORMAT16, FORMAT32 = 3, 2  # the connection's internal formats: 565, BGRA
EOF_CODE = -103
# A refused certificate name (our X.509 types check the record's host).
NAME_CODES = (-12002, -12004)
# Codes an over-long or too-short field may end with: our bound (-2007),
# or the plain reading's read that the cut stream ends.
BOUNDED = (-2007, EOF_CODE)

V33, V37, V38, VAPPLE = b"RFB 003.003\n", b"RFB 003.007\n", b"RFB 003.008\n", b"RFB 003.889\n"


# ---------------------------------------------------------------- certificates

def make_certificates(directory):
    """(good, wrong): self-signed certificates for 127.0.0.1 and for
    another name, with their keys; the client trusts both."""
    paths = {}
    for name, subject, alt in (("good", "127.0.0.1", "IP:127.0.0.1"),
                               ("wrong", "other.test", "DNS:other.test")):
        key, cert = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=" + subject, "-addext", "subjectAltName=" + alt,
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        paths[name] = (cert, key)
    bundle = os.path.join(directory, "trusted.pem")
    with open(bundle, "w") as out:
        for name in ("good", "wrong"):
            out.write(open(paths[name][0]).read())
    return paths, bundle


def tls_contexts(paths):
    anon = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    anon.maximum_version = ssl.TLSVersion.TLSv1_2
    anon.set_ciphers("ADH:AECDH:@SECLEVEL=0")
    contexts = {"anon": anon}
    for name in ("good", "wrong"):
        c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        c.load_cert_chain(*paths[name])
        contexts[name] = c
    return contexts


# ---------------------------------------------------------------- scenarios

def scenario(version=V38, sec=("list", [1]), result=0, w=640, h=480, name=b"model", **extra):
    sc = {"version": version, "sec": sec, "result": result,
          "init": {"w": w, "h": h, "name": name}}
    sc["init"].update(extra.pop("init", {}))
    sc.update(extra)
    return sc


def base_cases():
    """(label, scenario, settings, acceptable other outcomes)."""
    cases = []

    def add(label, sc, st=None, also=()):
        cases.append((label, sc, dict(st or {}), also))

    # Versions: what the client answers, what it records, what it refuses.
    for v in (V33, V37, V38, VAPPLE, b"RFB 004.001\n", b"RFB 005.000\n", b"RFB 003.005\n",
              b"RFB 003.006\n", b"RFB 003.009\n", b"RFB 003.010\n", b"RFB  03.008\n",
              b"RFB+03.8   \n", b"RFB 3.8\n\n\n\n\n", b"RFB 003.0081", b"RFB -03.008\n"):
        add(f"version {v!r}", scenario(v, ("old", 1) if v in (V33, b"RFB 003.005\n", b"RFB 003.006\n")
                                       else ("list", [1]), name=apple_name(0, [])
                                       if v == VAPPLE else b"v"))
    for v in (b"RFB 003.002\n", b"RFB 002.000\n", b"RFB 000.000\n", b"RFB 003.xyz\n",
              b"XFB 003.008\n", b"RFB.003.008\n", b"\0" * 12, b"rfb 003.008\n", b"RFB \0\0\0.008\n"):
        add(f"bad version {v!r}", scenario(v))
    for kind, v in (("apple", V38), ("apple", V33), ("apple", b"RFB 004.001\n"),
                    ("x11vnc", V38), ("ultra", V38), ("serverType.auto", VAPPLE)):
        add(f"recorded {kind} meets {v!r}",
            scenario(v, ("old", 1) if v == V33 else ("list", [1]),
                     name=apple_name(0, []) if v == VAPPLE else b"k"), {"serverType": kind})

    # Security types and the choice.
    add("none only", scenario(sec=("list", [1])))
    add("VNC password stored", scenario(sec=("list", [2])), {"securityType": 2, "vncPassword": "secret"})
    add("VNC long password", scenario(sec=("list", [1, 2])),
        {"securityType": 2, "vncPassword": "longer than eight"})
    add("VNC unicode password", scenario(sec=("list", [2])),
        {"securityType": 2, "vncPassword": "\u00e9t\u00e9\u20ac"})
    add("VNC asks, answered", scenario(sec=("list", [2])), {"answer": (2, "", "pw")})
    add("VNC asks, unanswered", scenario(sec=("list", [2])))
    add("VNC stored type without password asks", scenario(sec=("list", [2])),
        {"securityType": 2, "answer": (2, "", "x")})
    add("asks, answer not offered", scenario(sec=("list", [1, 2])), {"answer": (30, "u", "p")})
    add("only unknown types asks", scenario(sec=("list", [16, 5, 200])), {"answer": (1, "", "")})
    add("offered list filtered", scenario(sec=("list", [16, 1, 2, 30, 5, 113])), {"answer": (1, "", "")})
    add("stored type not offered, only None", scenario(sec=("list", [1, 16])), {"securityType": 2})
    # Our client does not speak the Apple pre-authentication: it needs the
    # Apple server's own key. It ends with "not supported" after the type.
    add("Apple pre-authentication alone", scenario(sec=("list", [34])), also=(("finished", -114),))
    add("Apple DH with stored login", scenario(sec=("list", [2, 30])),
        {"securityType": 30, "apple.username": "u", "apple.password": "p"})
    add("Apple DH without user asks", scenario(sec=("list", [2, 30])),
        {"securityType": 30, "vncPassword": "x", "apple.password": "p"})
    add("Apple DH stored empty password", scenario(sec=("list", [30])),
        {"securityType": 30, "apple.username": "u", "apple.password": "", "needStoreAuth": True})
    add("Apple ask-for-permission asks", scenario(sec=("list", [31, 32])),
        {"securityType": 31, "answer": (32, "", "")})
    add("MS-Logon stored", scenario(sec=("list", [113, 2])),
        {"securityType": 113, "ultra.username": "admin", "ultra.password": "pw"})
    add("MS-Logon long fields", scenario(sec=("list", [113])),
        {"securityType": 113, "ultra.username": "u" * 300, "ultra.password": "p" * 70})
    add("Ultra flag", scenario(sec=("list", [17, 1])))
    add("credential Apple wins", scenario(sec=("list", [30, 113])), {"cred.user": "cu", "cred.password": "cp"})
    add("credential Apple wins late", scenario(sec=("list", [113, 2, 30])),
        {"cred.user": "cu", "cred.password": "cp"})
    add("credential MS-Logon", scenario(sec=("list", [2, 113, 1])), {"cred.user": "cu", "cred.password": "cp"})
    add("credential password VNC", scenario(sec=("list", [1, 2])), {"cred.password": "cp"})
    add("credential fits nothing", scenario(sec=("list", [1, 2])), {"cred.user": "cu", "cred.password": "cp"})
    add("credential password, no VNC", scenario(sec=("list", [1])), {"cred.password": "cp"})
    add("credential refused", scenario(sec=("list", [2]), result=1), {"cred.password": "cp"})
    add("credential too many", scenario(sec=("list", [2]), result=2), {"cred.password": "cp"})
    for word in (1, 2, 0x1000000, 0x170040, 0xFFFFFFFF, 7, 0x80000000):
        for v in (V38, VAPPLE, b"RFB 004.001\n", V37):
            add(f"result {word:#x} from {v!r}",
                scenario(v, ("list", [2]), result=word, result_reason=b"bad password",
                         name=apple_name(0, []) if v == VAPPLE else b"r"),
                {"securityType": 2, "vncPassword": "pw"})
    add("result reason empty", scenario(sec=("list", [2]), result=1, result_reason=b""),
        {"securityType": 2, "vncPassword": "pw"})
    add("refused with reason", scenario(sec=("reason", b"go away")))
    add("refused, management open", scenario(sec=("reason", model.MANAGEMENT_OPEN)))
    add("refused, empty reason", scenario(sec=("reason", b"")))
    add("refused 3.3", scenario(V33, ("reason", b"no")))
    add("refused 3.3, management open", scenario(V33, ("reason", model.MANAGEMENT_OPEN)))
    add("3.3 unknown word", scenario(V33, ("old", 5)))
    add("3.3 VNC stored", scenario(V33, ("old", 2)), {"securityType": 2, "vncPassword": "pw"})
    add("3.3 VNC asks", scenario(V33, ("old", 2)), {"answer": (2, "", "pw")})
    add("3.3 MS-Logon", scenario(V33, ("old", 0xFFFFFFFA)),
        {"securityType": 113, "ultra.username": "a", "ultra.password": "b"})
    add("3.3 VNC failed", scenario(V33, ("old", 2), result=1), {"securityType": 2, "vncPassword": "pw"})
    add("3.7 None", scenario(V37, ("list", [1])))
    add("3.7 VNC", scenario(V37, ("list", [2, 1])), {"securityType": 2, "vncPassword": "pw"})

    # VeNCrypt and Vino TLS.
    def vc(subtypes, **more):
        return dict({"subtypes": subtypes}, **more)
    add("VeNCrypt TLSNone", scenario(sec=("list", [19]), vencrypt=vc([257])))
    add("VeNCrypt TLSVnc", scenario(sec=("list", [19, 1]), vencrypt=vc([258])),
        {"securityType": 2, "vncPassword": "pw"})
    add("VeNCrypt TLSPlain", scenario(sec=("list", [19]), vencrypt=vc([259, 257])),
        {"securityType": 259, "plain.username": "user", "plain.password": "p\u00e4ss"})
    add("VeNCrypt credential Plain", scenario(sec=("list", [19]), vencrypt=vc([258, 259])),
        {"cred.user": "cu", "cred.password": "cp"})
    add("VeNCrypt asks", scenario(sec=("list", [19]), vencrypt=vc([258, 257, 262])),
        {"answer": (1, "", "")})
    add("VeNCrypt X509None", scenario(sec=("list", [19]), vencrypt=vc([257, 260])))
    add("VeNCrypt X509Vnc", scenario(sec=("list", [19]), vencrypt=vc([261, 258])),
        {"securityType": 2, "vncPassword": "pw"})
    add("VeNCrypt X509Plain wrong name", scenario(sec=("list", [19]), vencrypt=vc([262], cert="wrong")),
        {"securityType": 259, "plain.username": "u", "plain.password": "p"})
    add("VeNCrypt version 0.1", scenario(sec=("list", [19]), vencrypt=vc([257], version=(0, 1))))
    add("VeNCrypt version 0.0", scenario(sec=("list", [19]), vencrypt=vc([257], version=(0, 0))))
    add("VeNCrypt version 0.3", scenario(sec=("list", [19]), vencrypt=vc([257], version=(0, 3))))
    add("VeNCrypt version refused", scenario(sec=("list", [19]), vencrypt=vc([257], ack=1)))
    add("VeNCrypt no sub-types", scenario(sec=("list", [19]), vencrypt=vc([])))
    add("VeNCrypt only 256", scenario(sec=("list", [19]), vencrypt=vc([256, 2, 30])))
    add("VeNCrypt sub-type refused", scenario(sec=("list", [19]), vencrypt=vc([257], suback=0)))
    add("VeNCrypt sub-type answer 2", scenario(sec=("list", [19]), vencrypt=vc([257], suback=2)))
    add("VeNCrypt result failed", scenario(sec=("list", [19]), vencrypt=vc([257]), result=1,
                                           result_reason=b"nope"))
    add("Vino None", scenario(sec=("list", [18, 19]), vino_sec=("list", [1])))
    add("Vino VNC", scenario(sec=("list", [2, 18]), vino_sec=("list", [2])),
        {"securityType": 2, "vncPassword": "pw"})
    add("Vino refused inside", scenario(sec=("list", [18]), vino_sec=("reason", b"inner")))

    # ServerInit.
    for w, h in ((1, 1), (16384, 1), (1, 16384), (1, 2000), (1920, 1080)):
        add(f"size {w}x{h}", scenario(w=w, h=h))
    # Our framebuffer holds at most 16384 pixels a side (the renderer's
    # texture limit): beyond, the set-up ends with an overflow.
    for w, h in ((16385, 1), (65535, 1), (1, 65535), (65535, 65535)):
        add(f"size {w}x{h}", scenario(w=w, h=h), also=(("finished", -4),))
    for w, h in ((0, 480), (640, 0), (0, 0)):
        add(f"bad size {w}x{h}", scenario(w=w, h=h))
    for pf in (pixel_format(8, 0, 0), pixel_format(16, 1, 0), bytes(16), bytes(range(16)),
               b"\xff" * 16):
        add(f"server format {pf.hex()}", scenario(init={"pf": pf}))
    for name in (b"", b"x", "caf\u00e9 \u65e5\u672c".encode(), b"a" * 255, b"n" * 4096,
                 b"m" * 65536, b"before\0after", b"\xff\xfe"):
        add(f"name of {len(name)}", scenario(name=name))
    add("name over 64 KiB", scenario(name=b"o" * 65537), also=(("finished", -2007),))
    add("name length huge", scenario(name=b"abc", init={"name_length": 0xFFFFFFF0}),
        also=(("finished", -2007),))
    add("Apple block short", scenario(VAPPLE, name=b"\0\0\0\0\0\4"), also=(("finished", -2007),))
    add("Apple block on 3.8", scenario(name=apple_name(7, [10, 33, 20])))
    for flags, commands, options, st in (
            (0, [33], 0, {}), (0, [33], 7, {}), (3, [33, 10], 0x40, {}),
            (0, [10, 21], 1, {"clipboard.isAutoSyncEnabled": True}),
            (0, [21], 1, {"clipboard.isAutoSyncEnabled": False}),
            (0, [21], 1 | 0x80, {}),
            (0, [21, 33], 1, {"apple.keyboardModeSendClipboard": True}),
            (1, [14, 32, 34, 20], 7, {"apple.encryptionMode": "apple.encryptionMode.allData"}),
            (2, list(range(14, 128, 3)), 3, {})):
        st = dict(st, options=options)
        add(f"Apple init flags {flags} commands {commands[:6]} options {options:#x}",
            scenario(VAPPLE, name=apple_name(flags, commands, b"Mac mini")), st)
    for allowed, options in ((3, 0), (1, 0), (2, 0), (3, 0x100), (1, 0x100), (0, 0), (4, 0)):
        add(f"session select allowed {allowed} options {options:#x}",
            scenario(VAPPLE, name=apple_name(4, [33]), init={"allowed": allowed, "console": b"jo"}),
            {"options": options})
    add("session select ack 84", scenario(VAPPLE, name=apple_name(4, []), init={"ack_length": 84}))
    add("session select ack 10", scenario(VAPPLE, name=apple_name(4, []), init={"ack_length": 10}),
        also=(("finished", -2007),))

    # Encodings and pixel formats.
    for st in ({"generic.preferredBpp": 8}, {"generic.preferredBpp": 32},
               {"wantsCursorBitmap": False, "wantsCursorPosition": False},
               {"wantsCursorPosition": False, "options": 1},
               {"generic.preferredEncodings": []},
               {"generic.preferredEncodings": [("Ultra", True), ("RRE", False), ("Tight", True)]}):
        add(f"settings {st}", scenario(), st)
    for q in list(model.APPLE_QUALITY) + ["bogus"]:
        for extra in ({}, {"wantsCursorBitmap": False, "options": 1}):
            add(f"Apple quality {q} {extra}", scenario(VAPPLE, name=apple_name(0, [])),
                dict({"apple.qualityLevel": q, "generic.preferredBpp": 8}, **extra))
    return cases


def random_cases(rng, count):
    names = list(model.ENCODING_NUMBERS)
    cases = []
    for i in range(count):
        rng.shuffle(names)
        st = {"generic.preferredEncodings": [(n, rng.random() < 0.7) for n in names[:rng.randint(0, 8)]],
              "generic.preferredBpp": rng.choice([8, 16, 32]),
              "wantsCursorBitmap": rng.random() < 0.5, "wantsCursorPosition": rng.random() < 0.5,
              "options": rng.choice([0, 1, 0x81, 7]),
              "securityType": 2, "vncPassword": "".join(rng.choice("abcxyz\u00e9") for _ in range(rng.randint(1, 10)))}
        apple = rng.random() < 0.3
        if apple:
            st["apple.qualityLevel"] = rng.choice(list(model.APPLE_QUALITY))
        pf = bytes(rng.randrange(256) for _ in range(16))
        name = bytes(rng.randrange(1, 256) for _ in range(rng.randint(1, 40)))
        sc = scenario(VAPPLE if apple else rng.choice([V37, V38]), ("list", [2, 1]),
                      w=rng.randint(1, 1200), h=rng.randint(1, 900),
                      name=apple_name(rng.randrange(4), [33, 10]) if apple else name, init={"pf": pf})
        cases.append((f"random {i}", sc, st, ()))
    return cases


# ---------------------------------------------------------------- running

def tool_line(st):
    items = []
    for key, value in st.items():
        if key in ("format16", "format32"):
            continue
        if key == "answer":
            value = ",".join(map(str, value))
        elif key == "generic.preferredEncodings":
            value = ",".join(f"{n}:{int(on)}" for n, on in value)
        elif isinstance(value, bool):
            value = int(value)
        items.append(f"{key}={value}")
    return "\t".join(items) + "\n"


def parse_report(line):
    out = {}
    for item in line.rstrip("\n").split("\t"):
        key, _, value = item.partition("=")
        out[key] = value
    return out


def codes(text):
    return [int(c) for c in text.split(",") if c]


class Runner:
    def __init__(self, tls, bundle):
        self.tls = tls
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(30)
        env = dict(os.environ, SSL_CERT_FILE=bundle, SSL_CERT_DIR=os.path.dirname(bundle))
        self.tool = subprocess.Popen([TOOL, str(self.listener.getsockname()[1])], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=open(os.environ.get("RFBSHAKE_LOG", os.devnull), "w"), env=env,
                                     text=True, encoding="utf-8")
        self.readings = set()

    def run(self, label, sc, st, also=(), budget=None):
        """Plays one connection; returns the server's total bytes sent."""
        st = dict(st, format16=FORMAT16, format32=FORMAT32)
        line = tool_line(st)
        self.tool.stdin.write(line)
        self.tool.stdin.flush()
        conn, _ = self.listener.accept()
        conn.settimeout(5)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        tls = dict(self.tls, cert=self.tls[sc.get("vencrypt", {}).get("cert", "good")])
        peer = model.Peer(conn, budget)
        self.current = sc
        what = f"{label} (cut at {budget})" if budget is not None else label
        mismatch = None
        try:
            outcome = model.play(peer, sc, st, tls)
        except model.Mismatch as e:
            # Fine only when the client ended as one of the other readings.
            mismatch = str(e)
            outcome = model.Outcome()
            outcome.result = ("mismatch",)
        except (OSError, ssl.SSLError) as e:
            outcome = model.Outcome()
            outcome.result = ("tls", str(e))
        expected = outcome.result if outcome else None
        if expected[0] in ("finished", "auth", "closed", "cancelled", "tls"):
            # The client ends the connection; it must send nothing more.
            extra = b""
            if expected[0] in ("closed", "tls"):
                self._close(peer)
            try:
                while expected[0] not in ("closed", "tls"):
                    chunk = peer.sock.recv(4096)
                    if not chunk:
                        break
                    extra += chunk
            except (OSError, ssl.SSLError):
                pass
            check(not extra, f"{what}: client sent more after {expected}: {extra[:32].hex()}")
        self._close(peer)
        report = parse_report(self.tool.stdout.readline())
        if os.environ.get("RFBSHAKE_ONLY"):
            print(what, expected, mismatch, report)
        self.readings |= outcome.readings
        self.compare(what, expected, outcome, report, st, also, mismatch, peer.tls)
        self.boundaries = peer.boundaries
        return peer.sent

    @staticmethod
    def _close(peer):
        try:
            peer.sock.close()
        except OSError:
            pass

    def compare(self, what, expected, outcome, report, st, also, mismatch, tls):
        auth, finished = codes(report.get("auth", "")), codes(report.get("finished", ""))
        got = None
        if "timeout" in report or "error" in report:
            got = ("tool", report.get("timeout"), report.get("error"))
        elif report.get("certificate") == "1" and not auth and not finished:
            # A certificate the check refused is put to the user, and the
            # attempt ends without a failure until it is answered.
            got = ("certificate",)
        elif auth and auth[0] != 0:
            got = ("auth", auth[0]) if len(auth) == 1 and not finished else ("auth+", auth, finished)
        elif auth == [0]:
            got = ("run",) if finished else ("run-no-end", finished)
        elif not auth and len(finished) == 1:
            got = ("finished", finished[0])
        elif not auth and not finished:
            got = ("cancelled",)
        else:
            got = ("odd", auth, finished)
        want = expected
        if expected[0] == "run":
            want = ("run",)
            check(report.get("fb") == f"{expected[1]}x{expected[2]}",
                  f"{what}: framebuffer {report.get('fb')}, model {expected[1]}x{expected[2]}")
            apple = st["serverType"] == "apple"
            local = model.server_depth(st, apple) if apple else (
                32 if st.get("generic.preferredBpp", 16) == 32 else 16)
            check(report.get("format") == str(FORMAT16 if local == 16 else FORMAT32),
                  f"{what}: internal format {report.get('format')} for depth {local}")
            # The log line holding the name is cut at about 1000 bytes.
            name, logged = expected_name(self.current), bytes.fromhex(report.get("name", ""))
            check(logged == name[:len(logged)] and len(logged) >= min(len(name), 1000),
                  f"{what}: server name {logged[:40]!r}... of {len(logged)}")
        elif expected[0] == "closed":
            # An unannounced end inside TLS reads as a reset.
            want = ("finished", EOF_CODE)
            if tls and got == ("finished", -106):
                want = got
        elif expected[0] == "mismatch":
            want = ("mismatch", mismatch)
            if "wrong name" in what and got == ("certificate",):
                want = got
                self.readings.add("X.509 name checked")
        elif expected[0] == "tls":
            # Only a refused certificate name may end the TLS handshake; it
            # is put to the user.
            want = ("finished", NAME_CODES[0])
            if "wrong name" in what and got == ("certificate",):
                want = got
                self.readings.add("X.509 name checked")
        ok = got in also or (want[0] != "mismatch" and got == want)
        if got in also and expected != got:
            self.readings.add(f"{what.split(' (cut')[0]}: {got}")
        check(ok, f"{what}: client reported {got} ({report}), model expects {want}")
        if want[0] == "mismatch":
            return
        asked = codes(report.get("asked", ""))
        want_asked = outcome.asked or []
        check(asked == want_asked, f"{what}: asked {asked}, model {want_asked}")
        if ok and expected[0] != "closed":
            check(report.get("serverType") == st.get("serverType", "serverType.auto"),
                  f"{what}: serverType {report.get('serverType')}, model {st.get('serverType')}")
            check(int(report.get("securityType", "-9")) == st.get("securityType", -1),
                  f"{what}: securityType {report.get('securityType')}, model {st.get('securityType', -1)}")
            self.compare_record(what, expected, report, st)

    def compare_record(self, what, expected, report, st):
        """What the handshake stored in the record, and the failure text."""
        if "hostOS" in st:
            check(report.get("hostOS") == st["hostOS"], f"{what}: hostOS {report.get('hostOS')}, model {st['hostOS']}")
        if "supportedEncodings" in st:
            check(codes(report.get("encodings", "")) == st["supportedEncodings"],
                  f"{what}: supported encodings {report.get('encodings')}")
        for key, field in (("isDraggingAvailable", "dnd"), ("fileTransfer.isFileTransferAvailable", "fileTransfer"),
                           ("apple.displayTypeSupported", "displayType"), ("apple.appleServer10_4", "server10_4")):
            if expected[0] == "run" or st.get(key):
                check(report.get(field) == str(int(st.get(key, False))),
                      f"{what}: {field} {report.get(field)}, model {st.get(key, False)}")
        reason = st.get("reason") or None
        got = report.get("reason")
        got = None if got in (None, "none") else bytes.fromhex(got)
        if expected == ("finished", -2002) and got == model.MANAGEMENT_OPEN:
            # Kept or not: the code says it all.
            got = None
        if expected[0] in ("auth", "finished"):
            check(got == reason, f"{what}: failure text {got!r}, model {reason!r}")


def expected_name(sc):
    name = sc["init"]["name"]
    if name[:1] == b"\0":
        name = name[22:]
    return name.split(b"\0")[0]


def main():
    rng = random.Random(20261216)
    with tempfile.TemporaryDirectory() as directory:
        paths, bundle = make_certificates(directory)
        runner = Runner(tls_contexts(paths), bundle)
        started = time.time()
        cases = base_cases() + random_cases(rng, 20)
        only = os.environ.get("RFBSHAKE_ONLY")
        if only:
            cases = [c for c in cases if only in c[0]]
        cut_cases = 0
        for label, sc, st, also in cases:
            total = runner.run(label, sc, st, also)
            # Cut short at the message boundaries the run passed and at a
            # few points inside them.
            points = sorted({p for p in (rng.choice(runner.boundaries), rng.randrange(max(total, 1)))
                             if 0 <= p < total})
            if only:
                points = []
            if label.startswith("random"):
                points = []
            for p in points:
                runner.run(label, sc, st, also + (("finished", -2007),) if "name" in label else also,
                           budget=p)
                cut_cases += 1
        runner.tool.stdin.close()
        runner.tool.wait(timeout=30)
        print(f"{len(cases)} scenarios, {cut_cases} cut runs, {time.time() - started:.1f} s; "
              f"readings seen: {sorted(runner.readings)}")
    common.finish()


if __name__ == "__main__":
    main()
