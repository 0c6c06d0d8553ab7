"""Cross-checks socket addresses and endpoints (numeric texts, text forms
both ways, checks, system forms, ordering, numeric resolution) against the
model in sockaddr_reference.py, on generated texts with fixed seeds."""
import ipaddress
import random
import socket
import struct

import common
import sockaddr_reference as ref

AF_UNIX, AF_INET, AF_INET6 = socket.AF_UNIX, socket.AF_INET, socket.AF_INET6


def flags(addr):
    kind, val = addr
    six = kind == ref.IPV6
    mc = kind == ref.IPV4 and ref.is_multicast_ipv4(val)
    bits = [ref.is_loopback(addr), ref.is_private(addr), ref.is_any_ipv4(addr),
            six and ref.is_mapped(val), six and ref.is_compatible(val), mc]
    return "".join("1" if b else "0" for b in bits)


def form(addr, port):
    # The system's own layout here: a native 16-bit family, no length byte.
    kind, val = addr
    if not 0 <= port <= 65535:
        return None
    if kind == ref.IPV4:
        return struct.pack("=H", AF_INET) + struct.pack(">H", port) + val + bytes(8)
    return struct.pack("=H", AF_INET6) + struct.pack(">H", port) + bytes(4) + val + bytes(4)


def expect_text(text, port):
    addr = ref.from_string(text)
    if addr is None:
        return ["null"]
    t = ref.address_text(addr)
    m = ref.mapped_ipv4(addr[1]) if addr[0] == ref.IPV6 else None
    out = [str(addr[0]), t, flags(addr), "%d.%d.%d.%d" % tuple(m) if m else "-",
           "<sa: %s>" % t, ref.endpoint_description(addr, port)]
    f = form(addr, port)
    if f is None:
        return out + ["noform"]
    return out + [f.hex(), str(addr[0]), t, str(port), "same"]


def rand_ipv6(rng):
    groups = [rng.choice([0, 0, 0, rng.randrange(1, 0x10000), rng.randrange(1, 0x100)])
              for _ in range(8)]
    return b"".join(struct.pack(">H", g) for g in groups)


def ipv6_spellings(rng, b):
    a = ipaddress.IPv6Address(b)
    forms = [a.compressed, a.exploded, a.compressed.upper()]
    # embedded dotted tail
    head = a.exploded.rsplit(":", 2)[0]
    forms.append(head + ":%d.%d.%d.%d" % tuple(b[12:]))
    return forms


def mutate(rng, t):
    if not t:
        return "."
    i = rng.randrange(len(t))
    op = rng.randrange(4)
    if op == 0:
        return t[:i]
    if op == 1:
        return t[:i] + rng.choice(":.0fgx%[] 9") + t[i + 1:]
    if op == 2:
        return t[:i] + rng.choice(":.0fx") + t[i:]
    return t[:i] + t[i + 1:]


def texts():
    rng = random.Random(104)
    out = ["10.1.2.3", "::ffff:1.2.3.4", "example.com", "localhost", "", "127.0.0.1",
           "127.0.0.2", "0.0.0.0", "255.255.255.255", "172.31.255.255", "172.32.0.0",
           "172.15.255.255", "172.16.0.0", "192.168.0.1", "192.167.255.255", "192.169.0.0",
           "10.0.0.0", "9.255.255.255", "11.0.0.0", "224.0.0.251", "224.0.0.255",
           "224.0.1.0", "224.0.1.1", "239.255.255.250", "239.255.255.255", "240.0.0.0",
           "223.255.255.255", "1:0:2:0:3:0:0:4", "2001:db8::1", "::1", "::", "fe80::",
           "fe80::1", "1::", "::2:3", "0:0:1::", "1:0:0:2:0:0:0:3", "1:0:0:0:2:0:0:3",
           "::ffff:0.0.0.0", "::1.2.3.4", "::ffff:127.0.0.1", "fd00::1", "fc00::1",
           "fdff:ffff::", "1.2.3", "1.2.3.4.5", "256.0.0.0", "01.2.3.4", "1.2.3.04",
           "0x7f.0.0.1", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4.", "127.1", "1:2:3:4:5:6:7:8:9",
           ":::", "1::2::3", "[::1]", "fe80::1%25eth0", "fe80::1%lo", "::ffff:1.2.3",
           "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4:5:6:1.2.3.4", "12345::",
           "g::", "1.2.3.-4", "+1.2.3.4", "１.2.3.4", "1.2.3.4\u00e9"]
    for _ in range(700):
        out.append("%d.%d.%d.%d" % tuple(rng.choice([0, 1, 10, 127, 172, 192, 224, 255,
                                                      rng.randrange(256)]) for _ in range(4)))
    for _ in range(700):
        b = rand_ipv6(rng)
        if rng.random() < 0.1:
            b = bytes(10) + b"\xff\xff" + b[12:]
        if rng.random() < 0.05:
            b = b"\xfd" + b[1:]
        out += ipv6_spellings(rng, b)
    for t in list(out):
        if rng.random() < 0.6:
            out.append(mutate(rng, t))
    return out


def check_texts():
    rng = random.Random(3104)
    items = []
    for t in texts():
        port = rng.choice([0, 1, 80, 5900, 65535, rng.randrange(65536)])
        if rng.random() < 0.02:
            port = rng.choice([-1, 65536, 1 << 40])
        items.append((t, port))
    payloads = [("text\t%d\t%s" % (p, t)).encode() for t, p in items]
    answers = common.batch("sockaddr", payloads=payloads)
    common.check(len(answers) == len(items), f"text answered {len(answers)} of {len(items)}")
    for (t, p), got in zip(items, answers):
        want = "\t".join(expect_text(t, p))
        common.check(got is not None and got.decode("utf-8", "replace") == want,
                     f"text {t!r} port {p}: ours {got!r}, model {want!r}")


def expect_form(b):
    if len(b) < 2:
        return "null"
    (fam,) = struct.unpack("=H", b[:2])
    if fam == AF_UNIX:
        raw = b[2:2 + 108].split(b"\0")[0]
        try:
            path = raw.decode("utf-8")
        except UnicodeDecodeError:
            path = ""
        return "3\t%s\t-2" % path
    # Forms too short to hold the address are refused.
    if fam == AF_INET6 and len(b) >= 24:
        return "2\t%s\t%d" % (ref.ipv6_text(b[8:24]), struct.unpack(">H", b[2:4])[0])
    if fam == AF_INET and len(b) >= 8:
        return "1\t%d.%d.%d.%d\t%d" % (tuple(b[4:8]) + struct.unpack(">H", b[2:4]))
    return "null"


def check_forms():
    rng = random.Random(1104)
    forms = [b"", b"\x02", b"\x1e\x00" + bytes(26)]
    for _ in range(600):
        fam = rng.choice([AF_UNIX, AF_INET, AF_INET6, 30, 0, rng.randrange(65536)])
        n = rng.choice([2, 3, 7, 8, 16, 23, 24, 28, 110, rng.randrange(2, 120)])
        body = bytes(rng.choice([0, rng.randrange(256), 0x41 + rng.randrange(26)])
                     for _ in range(n - 2))
        forms.append(struct.pack("=H", fam) + body)
    answers = common.batch("sockaddr", payloads=[b"form\t" + f.hex().encode() for f in forms])
    common.check(len(answers) == len(forms), f"form answered {len(answers)} of {len(forms)}")
    for f, got in zip(forms, answers):
        want = expect_form(f)
        common.check(got is not None and got.decode("utf-8", "replace") == want,
                     f"form {f.hex()}: ours {got!r}, model {want!r}")


def check_compare():
    rng = random.Random(2104)
    pool = ["0.0.0.0", "1.2.3.4", "1.2.3.5", "128.0.0.0", "255.255.255.255", "::", "::1",
            "::0.0.0.1", "8000::", "ffff::", "1:2::", "::ffff:1.2.3.4", "0.0.0.1"]
    for _ in range(60):
        pool.append(str(ipaddress.ip_address(rng.choice([rng.getrandbits(32),
                                                          rng.getrandbits(128)]))))
    items = []
    for _ in range(1500):
        a, b = rng.choice(pool), rng.choice(pool)
        if rng.random() < 0.2:
            b = a
        items.append((a, rng.choice([0, 1, 80]), b, rng.choice([0, 1, 80])))
    payloads = [("cmp\t%s\t%d\t%s\t%d" % it).encode() for it in items]
    answers = common.batch("sockaddr", payloads=payloads)
    common.check(len(answers) == len(items), f"cmp answered {len(answers)} of {len(items)}")
    for (a, pa, b, pb), got in zip(items, answers):
        x, y = ref.from_string(a), ref.from_string(b)
        c = ref.compare(x, y)
        eq = x == y
        ec = ref.endpoint_compare(x, pa, y, pb)
        parts = (got or b"").decode().split("\t")
        ok = (len(parts) == 4 and parts[0] == str(c) and parts[1][0] == "01"[eq]
              and parts[2] == str(ec) and parts[3][0] == "01"[eq and pa == pb]
              # equal objects hash alike
              and (not eq or parts[1][1] == "1") and (not (eq and pa == pb) or parts[3][1] == "1"))
        common.check(ok, f"cmp {a} {pa} {b} {pb}: ours {got!r}, model {c} {eq} {ec}")


def inet_aton(text):
    """The classic numeric IPv4 forms (1 to 4 parts, octal, hex), or None."""
    parts = text.split(".")
    if not 1 <= len(parts) <= 4:
        return None
    vals = []
    for p in parts:
        try:
            if p[:2].lower() == "0x":
                v = int(p[2:], 16) if p[2:] else 0
            elif p.startswith("0") and len(p) > 1:
                v = int(p[1:], 8)
            else:
                v = int(p, 10)
        except ValueError:
            return None
        if not p or not p[0].isdigit():
            return None
        vals.append(v)
    last_bits = 32 - 8 * (len(vals) - 1)
    if any(v > 255 for v in vals[:-1]) or vals[-1] >= 1 << last_bits:
        return None
    n = 0
    for v in vals[:-1]:
        n = n << 8 | v
    n = n << last_bits | vals[-1]
    return struct.pack(">I", n)


def check_resolve():
    # Numeric hosts only: nothing here may reach a name server.
    hosts = ["127.0.0.1", "127.1", "0x7f.0.0.1", "0177.0.0.1", "10.1.2.3", "1.2.3.4",
             "::1", "[::1]", "[127.0.0.1]", "::ffff:1.2.3.4", "fe80::1%lo", "2001:db8::1",
             "[fe80::1%25lo]", ""]
    answers = common.batch("sockaddr", payloads=[("resolve\t" + h).encode() for h in hosts])
    common.check(len(answers) == len(hosts), f"resolve answered {len(answers)} of {len(hosts)}")
    for h, got in zip(hosts, answers):
        inner = h[1:-1] if len(h) > 2 and h[0] == "[" and h[-1] == "]" else h
        inner = inner.split("%")[0]
        if not h:
            wants = {"null"}
        elif inet_aton(inner) is not None:
            wants = {"%d.%d.%d.%d" % tuple(inet_aton(inner))}
        else:
            six = ref.ipv6_text(socket.inet_pton(AF_INET6, inner))
            # The system may leave out IPv6 answers on a host without IPv6
            # (address-configuration hint), so "null" is a valid answer too.
            wants = {six, "null"}
        text = got.decode() if got is not None else None
        # Each address may come once per socket type the system reports.
        ok = text is not None and (text in wants or set(text.split(",")) <= wants)
        common.check(ok, f"resolve {h!r}: ours {got!r}, model one of {wants}")


def check_unbracket():
    # The brackets of a URL's IPv6 literal go before lookup; short texts stay.
    hosts = ["[]", "[", "]", "[x]", "[::1]", "::1", "[::1", "::1]", "[[]]", "", "a[]"]
    answers = common.batch("sockaddr", payloads=[("unbracket\t" + h).encode() for h in hosts])
    common.check(len(answers) == len(hosts), f"unbracket answered {len(answers)} of {len(hosts)}")
    for h, got in zip(hosts, answers):
        want = h[1:-1] if len(h) > 2 and h[0] == "[" and h[-1] == "]" else h
        common.check(got == want.encode(), f"unbracket {h!r}: ours {got!r}, model {want!r}")


check_texts()
check_forms()
check_unbracket()
check_compare()
check_resolve()
common.finish()
