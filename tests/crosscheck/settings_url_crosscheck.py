"""Cross-checks the import of connection URLs: the URL's parts and
parameters as a property dictionary, and the record (or the error) made from
it: connection type, name, address, agent kind, cloud service URL, connect
token and the file-transfer flag. The reference below is written apart from
our code; URLs are made from every scheme, user information, host form, port,
path and parameter the import treats differently, with a fixed seed.

Where our code deliberately takes less than the plain reading, the checks
follow our choice and say so (LOCAL):
- URLs take only ports 1 to 65535;
- a host (or a machine id) must look like a host name or address, else the
  import fails; an IPv6 host names the record without its brackets.
Inputs whose reading is open (a "@" inside the user information, a "/" in
the query or fragment of a URL without a path) are not made."""
import random

import common

DEFAULT_PORTS = {"http": 80, "ws": 80, "https": 443, "wss": 443, "vnc": 5900, "ssh": 22,
                 "rdp": 3389}
PRODUCT_SCHEMES = ("halvane", "zidazezaviredo", "vorovozizirera", "zezodaduvudero2")
WORDS = {"vnc": ("connectionTypeVNC", 0), "rdp": ("connectionTypeRDP", 0),
         "hvp": ("connectionTypeHVP", 0), "tevo": ("connectionTypeHVP", 0),
         "hvp_ft": ("connectionTypeHVP", 4), "ft": ("connectionTypeHVP", 4)}


class Bad(Exception):
    """A text that is no URL."""


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "%":
            h = text[i + 1:i + 3]
            if len(h) != 2 or any(ch not in "0123456789abcdefABCDEF" for ch in h):
                raise Bad("escape")
            out.append(int(h, 16))
            i += 3
        else:
            out += c.encode()
            i += 1
    try:
        return out.decode("utf-8")
    except UnicodeDecodeError:
        raise Bad("utf8")


def read_long(text):
    """Decimal integer reading: white space around, an optional sign. The value is
    not cut to 64 bits: our ports are checked against 1 .. 65535 anyway."""
    ws = "\t\n\r "
    s = text.rstrip(ws)
    j = len(s)
    while j > 0 and s[j - 1] in "0123456789":
        j -= 1
    if j == len(s):
        raise Bad("port")
    value = int(s[j:])
    if j > 0 and s[j - 1] in "+-":
        if s[j - 1] == "-":
            value = -value
        j -= 1
    if s[:j].strip(ws):
        raise Bad("port")
    return value


def parse_url(text):
    """dict of the parts, or None when the text is no URL."""
    try:
        colon = text.index(":")
    except ValueError:
        return None
    u = dict(scheme=text[:colon], user=None, password=None, host=None, port=None, path=None,
             query=None, fragment=None)
    rest = text[colon + 1:]
    if "#" in rest:
        k = rest.rindex("#")
        u["fragment"], rest = rest[k + 1:], rest[:k]
    if "?" in rest:
        k = rest.rindex("?")
        u["query"], rest = rest[k + 1:], rest[:k]
    if not rest.startswith("//"):
        return None
    rest = rest[2:]
    try:
        if "/" in rest:
            k = rest.index("/")
            authority, u["path"] = rest[:k], unescape(rest[k:])
        else:
            authority, u["path"] = rest, ""
        if "@" in authority:
            k = authority.index("@")
            info, authority = authority[:k], authority[k + 1:]
            if ":" in info:
                k = info.index(":")
                u["user"], u["password"] = info[:k], info[k + 1:]
            else:
                u["user"] = info
        port_text = None
        if len(authority) >= 3 and authority.startswith("["):
            if "]" not in authority:
                return None
            k = authority.index("]")
            u["host"] = authority[:k + 1]
            if authority[k + 1:k + 2] == ":":
                port_text = authority[k + 2:]
        elif ":" in authority:
            k = authority.rindex(":")
            u["host"], port_text = authority[:k], authority[k + 1:]
        else:
            u["host"] = authority
        if port_text is None:
            u["port"] = DEFAULT_PORTS.get(u["scheme"])
        else:
            u["port"] = read_long(port_text)
    except Bad:
        return None
    return u


def params_from_string(text):
    d = {}
    for piece in text.split("&"):
        if "=" not in piece:
            continue
        k = piece.index("=")
        key = unescape(piece[:k].replace("+", " "))
        d[key] = unescape(piece[k + 1:].replace("+", " "))
    return d


def properties(u):
    """The property dictionary: key -> ("s", text) or ("n", number)."""
    p = {}
    if u["query"] is not None:
        p.update(params_from_string(u["query"]))
    if u["fragment"] is not None:
        p.update(params_from_string(u["fragment"]))
    p = {k: ("s", v) for k, v in p.items()}
    for key, part in (("urlScheme", "scheme"), ("urlHost", "host"), ("urlUser", "user"),
                      ("urlPassword", "password"), ("urlPath", "path")):
        if u[part] is not None:
            p[key] = ("s", u[part])
    if u["port"] is not None:
        p["urlPort"] = ("n", u["port"])
    return p


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


rc, out = common.run("settings-host-suffixes")
CLOUD, MAKER = out.decode().split("\n")[:2]

SCHEMES = ["vnc", "rdp", "ssh", "http", "https", "ws", "vanto", "halvane", "zidazezaviredo",
           "vorovozizirera", "zezodaduvudero2", "hvp", "tevo", "hvp_ft", "ft", "ftp", "VNC",
           "Vanto", "x-custom", ""]
USERINFO = [None, "u", "user.name", "", "u:p", "u:", ":p", "u:p:q", "u%40x:p%3A"]
HOSTS = ["host", "a.b-c_d.example", "10.0.0.1", "255.255.255.255", "[::1]", "[fe80::1%25en0]",
         "[2001:db8::a:b]", "", "m1" + CLOUD, CLOUD, "m1" + MAKER, MAKER,
         "a" + CLOUD + CLOUD, "x" + MAKER + CLOUD, "x" + CLOUD + "y" + CLOUD, "wéb.local"]
PORTS = [None, "1", "5900", "443", "3389", "65535", "+80", " 81"]
BAD_PORTS = ["0", "65536", "-1", "99999999999999999999", "18446744073709551617", "", "ab", "1a"]
PATHS = [None, "/", "/a/b", "/a%20b", "/%C3%A9t%C3%A9", "/x+y"]
BAD_PATHS = ["/%zz", "/%FF", "/%2"]
PARAMS = ["type=vnc", "type=rdp", "type=hvp", "type=tevo", "type=hvp_ft", "type=ft", "type=VNC",
          "type=", "type=ssh", "host=other", "host=", "host=[::2]", "machineuid=M7",
          "machineuid=", "machineuid=m-1_2", "token=T1", "token=", "token=a%2Bb+c",
          "urlHost=evil", "urlScheme=rdp", "urlPort=7", "urlPath=p", "urlUser=z", "x=1",
          "a+b=c%21", "noeq", "", "=v", "k=%E2%82%AC"]


def make_url(rng):
    text = rng.choice(SCHEMES) + "://"
    info = rng.choice(USERINFO)
    if info is not None:
        text += info + "@"
    text += rng.choice(HOSTS)
    port = rng.choice(PORTS if rng.random() < 0.9 else BAD_PORTS)
    if port is not None:
        text += ":" + port
    path = rng.choice(PATHS if rng.random() < 0.95 else BAD_PATHS)
    if path is not None:
        text += path
    for mark in "?#":
        if rng.random() < 0.6:
            text += mark + "&".join(rng.choice(PARAMS) for _ in range(rng.randint(0, 4)))
    return text


def port_in_range(u):
    """False for a port written in the text outside 1 .. 65535 (LOCAL)."""
    return u["port"] is None or 1 <= u["port"] <= 65535


def plausible(host):
    """LOCAL: letters, digits, . - _ and non-ASCII, or an IPv6 address in brackets."""
    if not host or len(host) > 255:
        return False
    if host[0] == "[":
        if len(host) < 3 or host[-1] != "]":
            return False
        body, _, zone = host[1:-1].partition("%")
        return (all(c in "0123456789abcdefABCDEF:." for c in body) and
                all(c.isascii() and c.isalnum() or c in ".-_" or ord(c) > 0x7F for c in zone))
    return all(c.isascii() and c.isalnum() or c in ".-_" or ord(c) > 0x7F for c in host)


def expected(text):
    """Lines our tool should answer for the URL, or None when we compare nothing."""
    u = parse_url(text)
    if u is None:
        return ["nourl"]
    if not port_in_range(u):
        return ["nourl"]
    p = properties(u)
    lines = []
    for key in sorted(p):
        kind, value = p[key]
        lines.append(f"prop\t{key}\t{kind}\t{value}")
    host = p.get("urlHost", ("s", ""))[1] or p.get("host", ("s", None))[1]
    machine = p.get("machineuid", ("s", None))[1]
    if host is not None and not plausible(host):
        return lines, "Host is not valid"
    if host and machine and not (host.endswith(CLOUD) or host.endswith(MAKER)) and (
            not plausible(machine) or machine[0] == "["):
        return lines, "Invalid Computer ID"
    result = import_record(p, CLOUD, MAKER)
    if result[0] == "error":
        return lines, result[1]
    _, ctype, name, address, agent, gsurl, token, flags = result
    if name.startswith("["):
        name = address = name[1:-1]
    rec = [f"type\t{ctype}", f"name\t{name}", f"address\t{address}", f"agent\t{agent}",
           f"gsurl\t{gsurl if gsurl is not None else '(null)'}",
           f"token\t{token if token is not None else '(null)'}", f"flags\t{flags}"]
    return lines + rec, None


def import_record(p, cloud, maker):
    """("error", message) or ("record", type, name, address, agent, gsurl, token, flags)."""
    def string(key):
        v = p.get(key)
        return v[1] if v and v[0] == "s" else None
    # A URL without a host of its own (an empty one) takes the "host" parameter.
    host = string("urlHost") or string("host")
    if host is None:
        return ("error", "Host is not set")
    mid, gsurl, is_cloud = None, None, False
    if host.endswith(cloud) or host.endswith(maker):
        mid = host.replace(cloud if host.endswith(cloud) else maker, "")
        if not mid:
            return ("error", "Invalid Computer ID")
        is_cloud = True
    else:
        m = string("machineuid")
        if m:
            mid, is_cloud = m, True
            gsurl = "https://" + (string("urlHost") or "")
            port = p.get("urlPort")
            if port is not None and port[0] == "n" and port[1] != 443:
                gsurl += ":%d" % s32(port[1])
            gsurl += string("urlPath") or ""
    scheme = string("urlScheme")
    if scheme is None or scheme in PRODUCT_SCHEMES:
        word = string("type")
    elif scheme == "vanto":
        word = "rdp"
    else:
        word = scheme
    if word is None:
        return ("error", "URL must contain 'type' parameter")
    if word not in WORDS:
        return ("error", "Unknown connection type '%s'" % word)
    ctype, flags = WORDS[word]
    if is_cloud:
        rec = [ctype, mid, mid + cloud, "agent.useCloud", gsurl]
    else:
        rec = [ctype, host, host, "agent.useAgentNone", None]
    return ("record", *rec, string("token"), flags)


rng = random.Random(5107)
urls = ["vnc://host", "vanto://h", "halvane://h?type=hvp_ft", "halvane://h", "ftp://h/x",
        "halvane://?host=h&type=vnc", "vnc://" + CLOUD, "vnc://h?machineuid=M",
        "halvane://h?type=vnc&machineuid=M", "vnc://h/p?x=1?y=2", "vnc://h/p#a#b=c",
        "vnc://[::1", "vnc:/h", "vnc:h", "novalue", "file:///tmp/a", "rdp://a:b:81/"]
urls += [make_url(rng) for _ in range(3000)]
answers = common.batch("settings-url", payloads=[u.encode() for u in urls])
common.check(len(answers) == len(urls), "settings-url answered every URL")
for url, answer in zip(urls, answers):
    want = expected(url)
    got = answer.decode().split("\n")[:-1]
    if want == ["nourl"]:
        common.check(got == want, f"{url!r}: {got}, want no URL")
        continue
    lines, error = want
    if error is not None:
        got_error = [g.split("\t")[1] for g in got if g.startswith("error\t")]
        rest = [g.split("\t")[2:] for g in got if g.startswith("error\t")]
        got = [g for g in got if not g.startswith("error\t")]
        common.check(got_error == [error] and rest == [["-1", "0"]],
                     f"{url!r}: error {got_error} {rest}, want {error!r}")
    common.check(got == lines, f"{url!r}: {got}, want {lines}")

common.finish()
