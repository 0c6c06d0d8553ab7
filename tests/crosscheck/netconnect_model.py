"""What connecting, resolving, listening, interface listing and handle waits
should give, written from the description of the network layer alone.

Outcomes are predicted per scenario: the result code (or the set of codes
the description allows), the bound on the elapsed time, and the addresses
tried. The resolver's order is the system's, so it is taken from
getaddrinfo with the same hints.
"""
import errno
import socket

OK = 0
FAIL = -1
TIMEOUT = -2
CANCELLED = -3
IN_PROGRESS = -101
EMPTY = -102
EOF = -103
NOT_READY = -120
UNRESOLVED = -1500
PROXY_FAILED = -700

ERRNO_MAP = {
    errno.EPERM: -8, errno.ENOENT: -506, errno.EIO: -500, errno.EBADF: -14,
    errno.EACCES: -501, errno.EBUSY: -502, errno.EEXIST: -503,
    errno.EFBIG: -508, errno.ENOSPC: -509, errno.EROFS: -504,
    errno.EPIPE: -109, errno.EINPROGRESS: -101, errno.EADDRINUSE: -100,
    errno.EADDRNOTAVAIL: -113, errno.ENETDOWN: -111,
    errno.ENETUNREACH: -112, errno.ECONNRESET: -106, errno.ENOBUFS: -110,
    errno.ENOTCONN: -108, errno.ETIMEDOUT: -2, errno.ECONNREFUSED: -104,
    errno.EHOSTDOWN: -107, errno.EHOSTUNREACH: -105, errno.EDQUOT: -507,
    errno.EOPNOTSUPP: -114,
}


def from_errno(e):
    return ERRNO_MAP.get(e, -1)


REFUSED = from_errno(errno.ECONNREFUSED)
IN_USE = from_errno(errno.EADDRINUSE)
RESET = from_errno(errno.ECONNRESET)

# ------------------------------------------------------------- resolving

# Platform default hints: address-config and mapped; family unspecified,
# stream sockets, any protocol.
HINT_FLAGS = socket.AI_ADDRCONFIG | getattr(socket, "AI_V4MAPPED", 0)


def _lookup(text):
    try:
        infos = socket.getaddrinfo(text, None, socket.AF_UNSPEC, socket.SOCK_STREAM, 0, HINT_FLAGS)
    except (socket.gaierror, UnicodeError):
        return None
    out = []
    for fam, _, _, _, sa in infos:
        if fam == socket.AF_INET6:
            # address bytes only: scope and flow are dropped
            out.append(("6", socket.inet_ntop(socket.AF_INET6, socket.inet_pton(socket.AF_INET6, sa[0].split("%")[0]))))
        elif fam == socket.AF_INET:
            out.append(("4", sa[0]))
    return out or None


def resolve(host):
    """The resolver's answer for the text as given to resolve: list of
    (kind, text) in system order, or None."""
    if not host:
        return None
    if len(host) > 2 and host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    return _lookup(host)


def resolve_and_wait(host):
    """resolveAndWait trims white space before resolving."""
    return resolve(host.strip() if host is not None else host)


def resolve_first(host):
    """No bracket removal; first IPv4 or IPv6 entry."""
    if not host:
        return None
    r = _lookup(host)
    return r[0] if r else None


def is_local_host(host):
    if host is None:
        return False
    for fam in (socket.AF_INET, socket.AF_INET6):
        try:
            packed = socket.inet_pton(fam, host)
        except OSError:
            continue
        return packed in (socket.inet_pton(socket.AF_INET, "127.0.0.1"),
                          socket.inet_pton(socket.AF_INET6, "::1"))
    return host.lower() == "localhost"

# ------------------------------------------------------------ connecting

# What a peer at an address does to a connect attempt.
ACCEPTS = "accept"        # completes (also when the peer then closes or resets)
REFUSES = "refuse"        # nothing listens: refused at once
SILENT = "silent"         # full backlog: the attempt hangs


def attempt(behaviour, timeout):
    """(result, seconds) of connectWithTimeout on one address."""
    if behaviour == ACCEPTS:
        return OK, 0.0
    if behaviour == REFUSES:
        return REFUSED, 0.0
    return TIMEOUT, timeout


def wire_port(port):
    """The port as written into the socket-address form: 16 bits."""
    return port & 0xFFFF


def blocking_connect(addresses, behaviour_of, timeout, cancelled_before=False,
                     cancel_at=None):
    """Blocking connect over the resolved addresses, one at a time, each
    with the full time-out. behaviour_of maps an address to a behaviour.
    cancel_at: seconds after the start at which cancel arrives (None: never).
    Returns (result, tried addresses, least seconds, most seconds)."""
    if not addresses:
        return (CANCELLED if cancelled_before else UNRESOLVED), [], 0.0, 0.0
    if cancelled_before:
        return CANCELLED, [], 0.0, 0.0
    tried, clock, result = [], 0.0, None
    for a in addresses:
        tried.append(a)
        r, t = attempt(behaviour_of(a), timeout)
        if cancel_at is not None and clock + t > cancel_at:
            return CANCELLED, tried, cancel_at, cancel_at
        clock += t
        result = r
        if r == OK:
            break
    return result, tried, clock, clock


def async_connect(addresses, behaviour_of):
    """Asynchronous connect: all addresses at once, first to connect wins;
    no time-out of its own. Returns the set of allowed results, or None
    when the completion may never come (only silent peers)."""
    if not addresses:
        return {UNRESOLVED}
    kinds = [behaviour_of(a) for a in addresses]
    if ACCEPTS in kinds:
        return {OK}
    if SILENT in kinds:
        return None
    # a refused connect reports the error or the closed bit, or fails at
    # once with the mapped refusal
    return {FAIL, EOF, REFUSED}

# -------------------------------------------------------------- listening


def bind_result(port_taken_by_listener, reuse):
    """createBoundServerSocket: null when bind fails. Reuse does not let a
    second socket bind beside a listener (the system's rule)."""
    return not port_taken_by_listener


def accept_without_client():
    """accept with nothing pending: EAGAIN is outside the map."""
    return {from_errno(errno.EAGAIN), from_errno(errno.EWOULDBLOCK)}


def accept_with_timeout(client_waiting):
    return OK if client_waiting else TIMEOUT

# ----------------------------------------------------------- handle waits


def handle_wait(read_fds, write_fds, readable, writable, bad):
    """ZMultipleHandleWait.wait: 0 when one is ready, -2 time-out,
    -1 on a select error (a closed descriptor). The largest descriptor
    being 0 answers 0 at once. readable/writable: sets of ready fds."""
    largest = max(list(read_fds) + list(write_fds), default=0)
    if largest == 0:
        return {OK}
    if any(fd in bad for fd in list(read_fds) + list(write_fds)):
        return {FAIL}
    if any(fd in readable for fd in read_fds) or any(fd in writable for fd in write_fds):
        return {OK}
    return {TIMEOUT}

# ------------------------------------------------------------- interfaces


def interface_records(entries, sc_known=None):
    """Interface records from getifaddrs-like entries, in order:
    (name, family '4'/'6'/'link'/'other', address text, netmask text,
    broadcast text or None, flags set of 'up','loopback','broadcast',
    hardware bytes or None). sc_known: name -> link-active flag of the
    system configuration (none on this platform)."""
    sc_known = sc_known or {}
    records, by_name = [], {}
    for name, fam, addr, mask, bcast, flags, hw in entries:
        rec = by_name.get(name)
        if rec is None:
            rec = {"name": name, "orderIndex": len(records)}
            by_name[name] = rec
            records.append(rec)
        if fam == "4":
            rec["address"] = addr
            rec.setdefault("addresses", []).append(addr)
            rec["netmask"] = mask
            if "broadcast" in flags and bcast is not None:
                rec["bcast"] = bcast
        elif fam == "6":
            rec.setdefault("addresses", []).append(addr)
            rec["address_v6"] = addr
        elif fam == "link" and hw is not None:
            rec["ether"] = hw[:6]
        if name in sc_known:
            rec["isLinkActive"] = sc_known[name]
        else:
            rec["isLinkActive"] = "address" in rec and "loopback" not in flags
        if "up" in flags:
            rec["up"] = True
        if "loopback" in flags:
            rec["loopback"] = True
    return records


def is_active(rec):
    return bool(rec.get("isLinkActive")) and ("address" in rec or "address_v6" in rec)


def all_addresses(records):
    out = []
    for r in records:
        if not is_active(r):
            continue
        out.extend(r.get("addresses") or ([r["address"]] if "address" in r else []))
    return out


def primary_interface_name(records):
    best = None
    for r in records:
        if is_active(r) and r["orderIndex"] < 9999 and (best is None or r["orderIndex"] < best["orderIndex"]):
            best = r
    return best["name"] if best else None
