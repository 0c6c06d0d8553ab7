"""Reference model of socket address text, checks and forms, written from
the format description alone (standard library only)."""
import socket
import struct

NONE, IPV4, IPV6, LOCAL = 0, 1, 2, 3


def from_string(text):
    """Numeric text: dotted IPv4 first, then IPv6 text. None when neither."""
    try:
        return (IPV4, socket.inet_pton(socket.AF_INET, text))
    except (OSError, ValueError, UnicodeError):
        pass
    try:
        return (IPV6, socket.inet_pton(socket.AF_INET6, text))
    except (OSError, ValueError, UnicodeError):
        return None


def ipv6_text(b):
    groups = [b[i:i + 2] for i in range(0, 16, 2)]
    hexs = ["%02x%02x" % (g[0], g[1]) for g in groups]
    if all(g == b"\0\0" for g in groups):
        return "::"
    best_s, best_n = -1, 0
    i = 0
    while i < 8:
        if groups[i] == b"\0\0":
            j = i
            while j < 8 and groups[j] == b"\0\0":
                j += 1
            # a run reaching the end is never chosen
            if j < 8 and (j - i) > best_n:
                best_s, best_n = i, j - i
            i = j
        else:
            i += 1
    if best_s < 0:
        return ":".join(hexs)
    return ":".join(hexs[:best_s]) + "::" + ":".join(hexs[best_s + best_n:])


def address_text(addr):
    kind, val = addr
    if kind == IPV4:
        return "%d.%d.%d.%d" % tuple(val)
    if kind == IPV6:
        return ipv6_text(val)
    if kind == LOCAL:
        return val
    return None


def is_loopback(addr):
    kind, val = addr
    if kind == IPV4:
        return val == bytes([127, 0, 0, 1])
    if kind == IPV6:
        return val == bytes(15) + b"\x01"
    return False


def is_private(addr):
    kind, val = addr
    if kind == IPV4:
        return (val[0] == 10 or (val[0] == 172 and 16 <= val[1] <= 31)
                or (val[0] == 192 and val[1] == 168))
    if kind == IPV6:
        return val[0] == 0xFD
    return False


def is_any_ipv4(addr):
    return addr[0] == IPV4 and addr[1] == bytes(4)


def is_multicast_ipv4(b4):
    v = struct.unpack(">I", b4)[0]
    return 0xE0000100 <= v <= 0xEFFFFFFF


def is_compatible(b16):
    return b16[:12] == bytes(12)


def is_mapped(b16):
    return b16[:10] == bytes(10) and b16[10:12] == b"\xff\xff"


def mapped_ipv4(b16):
    return b16[12:] if is_mapped(b16) else None


def endpoint_description(addr, port):
    if addr[0] == LOCAL:
        return address_text(addr)
    return "%s:%d" % (address_text(addr), port)


def compare(a, b):
    if a[0] != b[0]:
        return -1 if a[0] < b[0] else 1
    if a[0] in (IPV4, IPV6):
        return (a[1] > b[1]) - (a[1] < b[1])
    if a[0] == LOCAL:
        return (a[1] > b[1]) - (a[1] < b[1])
    return 0


def endpoint_compare(a, pa, b, pb):
    c = compare(a, b)
    if c:
        return c
    return (pa > pb) - (pa < pb)


def addr_hash(addr):
    kind, val = addr
    if kind == IPV4:
        return struct.unpack("<I", val)[0]  # network-order value as stored
    if kind == IPV6:
        return val[:8]  # "first 8 bytes read as an integer" (byte order open)
    return 0
