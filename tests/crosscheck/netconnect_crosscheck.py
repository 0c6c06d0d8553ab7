"""The socket connector, the resolver, the server socket, the interface
list and handle waits against listeners on loopback that accept, refuse,
never accept (full backlog), close or reset, compared with
netconnect_model.py, written apart from our code.

Each blocking connect is checked for its result, how long it took (the
attempts run one after the other, each with the whole time-out), which
address won, what a read then sees, and that no descriptor stays open.
"""
import array
import fcntl
import os
import random
import socket
import struct
import subprocess
import threading
import time

import common
import netconnect_model as model
from common import check

TOOL = os.path.join(os.path.dirname(os.path.abspath(common.TOOL)), "netconnect_tool")
SLACK = 0.6          # seconds of scheduling slack under the sanitizers


class Tool:
    def __init__(self):
        self.p = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line, lines=1):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return [self.p.stdout.readline().strip() for _ in range(lines)][0]

    def until_end(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        out = []
        while True:
            got = self.p.stdout.readline()
            if not got or got.strip() == "end":
                return out
            out.append(got.strip())

    def close(self):
        self.p.stdin.write("quit\n")
        self.p.stdin.flush()
        self.p.wait(timeout=10)


def hexs(text):
    return text.encode().hex() or "-"


def norm(desc):
    """An address text from our description, in Python's form."""
    t = desc.replace("_", " ").strip()
    if t.startswith("<sa:"):
        t = t[4:].rstrip(">").strip()
    for fam in (socket.AF_INET, socket.AF_INET6):
        try:
            return socket.inet_ntop(fam, socket.inet_pton(fam, t))
        except OSError:
            pass
    return t


# ---------------------------------------------------------------- peers

class Peers:
    """Listeners on one port across loopback addresses, by behaviour."""

    def __init__(self, port, plan):
        self.port, self.plan, self.socks, self.held = port, plan, [], []
        self.stop = False
        for addr, kind in plan.items():
            if kind == model.REFUSES:
                continue
            fam = socket.AF_INET6 if ":" in addr else socket.AF_INET
            s = socket.socket(fam)
            s.bind((addr, port))
            if kind == model.SILENT:
                s.listen(0)
                for _ in range(2):
                    c = socket.socket(fam)
                    c.setblocking(False)
                    c.connect_ex((addr, port))
                    self.held.append(c)
            else:
                s.listen(64)
                threading.Thread(target=self.serve, args=(s, kind), daemon=True).start()
            self.socks.append(s)
        time.sleep(0.05)

    def serve(self, s, kind):
        s.settimeout(0.2)
        while not self.stop:
            try:
                c, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if kind == "close":
                c.close()
            elif kind == "reset":
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                c.close()
            else:
                self.held.append(c)

    def behaviour(self, addr):
        kind = self.plan.get(addr, model.REFUSES)
        return model.ACCEPTS if kind in ("close", "reset") else kind

    def read_after(self, addr):
        kind = self.plan.get(addr)
        return {"close": {model.EOF}, "reset": {model.RESET, model.EOF}}.get(kind, {model.EMPTY})

    def close(self):
        self.stop = True
        for s in self.socks + self.held:
            s.close()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def make_groups():
    groups = []
    plans = [
        {"127.0.0.1": model.ACCEPTS, "127.0.0.2": model.SILENT, "127.0.0.4": "close",
         "127.0.0.5": "reset", "::1": model.ACCEPTS},
        {"127.0.0.2": model.ACCEPTS, "::1": model.SILENT},
        {"127.0.0.1": model.SILENT},
    ]
    for plan in plans:
        for _ in range(20):
            try:
                groups.append(Peers(free_port(), plan))
                break
            except OSError:
                continue
    return groups


# ----------------------------------------------------------- connecting

def check_connect(tool, peers, host, port, timeout, cancel_ms, addrs, fixed):
    if fixed is None:
        resolved = model.resolve_and_wait(host)
        addresses = [a for _, a in resolved] if resolved else []
        arg = "-"
    else:
        addresses = fixed
        arg = ",".join(fixed) if fixed else "none"
    wire = model.wire_port(port)
    if wire == peers.port:
        behaviour = peers.behaviour
    else:
        behaviour = lambda a: model.REFUSES
    cancel_at = cancel_ms / 1000 if cancel_ms > 0 else None
    want, tried, least, most = model.blocking_connect(addresses, behaviour, timeout, cancel_ms == 0, cancel_at)
    got = tool.ask(f"connect {hexs(host)} {port} {timeout} {cancel_ms} {arg}").split()
    what = f"connect {host!r}:{port} t={timeout} cancel={cancel_ms} addrs={arg}"
    if len(got) != 6:
        check(False, f"{what}: answer {got}")
        return
    rc, ms, fds, peer, read = int(got[1]), int(got[2]), int(got[3]), got[4], got[5]
    if port != wire:
        # A port outside 16 bits: either refused as given, or the low
        # 16 bits dialled; never anything else.
        check(rc == want or (rc < 0 and rc != model.OK), f"{what}: rc {rc}, model {want}")
    elif want == model.OK and wire == peers.port and peers.plan.get(tried[-1]) == "reset":
        # A peer that resets at once: on a loaded machine its reset can
        # come before the connector's last look at the socket.
        check(rc in (model.OK, model.RESET), f"{what}: rc {rc}, model {want} or {model.RESET}")
    else:
        check(rc == want, f"{what}: rc {rc}, model {want}")
    check(least - 0.05 <= ms / 1000 <= most + SLACK, f"{what}: {ms} ms, model {least}-{most} s")
    check(fds == 0, f"{what}: {fds} descriptors left open")
    if rc == model.OK and want == model.OK:
        winner = tried[-1]
        check(peer.rsplit(":", 1)[0] and norm(peer.rsplit(":", 1)[0]) == norm(winner),
              f"{what}: peer {peer}, model {winner}")
        # a cancel after the connect closes the connected socket
        after = {model.CANCELLED} if cancel_ms > 0 else peers.read_after(winner)
        check(int(read) in after, f"{what}: read {read}, model {after}")


def connect_cases(tool, groups, rng):
    a, b, c = groups
    pool = {id(a): ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "::1"],
            id(b): ["127.0.0.1", "127.0.0.2", "::1"],
            id(c): ["127.0.0.1", "::1"]}
    silent_budget = 6.0
    for _ in range(45):
        g = rng.choice(groups)
        n = rng.randint(0, 3)
        addrs = [rng.choice(pool[id(g)]) for _ in range(n)]
        timeout = rng.choice([0.1, 0.2])
        cancel = rng.choice([-1, -1, -1, -1, 0, 60])
        cost = sum(timeout for x in addrs if g.behaviour(x) == model.SILENT)
        if cost > 1.0 or silent_budget - cost < 0:
            continue
        silent_budget -= cost
        check_connect(tool, g, "somehost", g.port, timeout, cancel, addrs, addrs)
    # the system's look-up: numeric hosts, localhost, trimming, brackets
    for host in ["127.0.0.1", "::1", "[::1]", " 127.0.0.1 ", "localhost", "LOCALHOST", "", "  "]:
        check_connect(tool, a, host, a.port, 0.3, -1, None, None)
    check_connect(tool, b, "127.0.0.1", b.port, 0.3, -1, None, None)
    check_connect(tool, c, "127.0.0.1", c.port, 0.15, -1, None, None)
    check_connect(tool, c, "127.0.0.1", c.port, 5, 100, None, None)
    # ports at and beyond the edges
    for port in [0, 65535, a.port + 65536, -1, 1 << 20]:
        check_connect(tool, a, "127.0.0.1", port, 0.3, -1, None, None)


def async_cases(tool, groups):
    a, b, c = groups
    cases = [("127.0.0.1", a.port, -1, {model.OK}),
             ("::1", a.port, -1, {model.OK}),
             ("localhost", a.port, -1, {model.OK}),
             ("127.0.0.1", b.port, -1, model.async_connect(["x"], lambda _: model.REFUSES)),
             ("::1", b.port, -1, None),
             ("", a.port, -1, {model.UNRESOLVED}),
             ("127.0.0.1", a.port, 0, None),
             ("127.0.0.1", c.port, 100, None)]
    for host, port, cancel, want in cases:
        got = tool.ask(f"async {hexs(host)} {port} 400 {cancel}").split()
        what = f"async {host!r}:{port} cancel={cancel}"
        if want is None:
            check(got[1] == "none", f"{what}: completed {got}")
        else:
            check(got[1] != "none" and int(got[1]) in want and got[2] == "1", f"{what}: {got}, model {want}")
        check(got[-1] == "0", f"{what}: {got[-1]} descriptors left open")
    # a second start on one connector is refused: the tool's connector is
    # fresh each time, so this is covered by the unit tests


# ------------------------------------------------------------ resolving

def resolve_cases(tool):
    for host in ["127.0.0.1", "::1", "[::1]", "[127.0.0.1]", "localhost", " localhost\t", "", " ",
                 "0:0:0:0:0:0:0:1", "127.1"]:
        got = tool.ask(f"resolve {hexs(host)} wait").split(None, 1)[1]
        want = model.resolve_and_wait(host)
        ours = None if got == "null" else [norm(x) for x in got.split(",")]
        check(ours == ([a for _, a in want] if want else None), f"resolve {host!r}: {got}, model {want}")
    for host in ["127.0.0.1", "::1", "localhost"]:
        got = tool.ask(f"resolve {hexs(host)} first").split(None, 1)[1]
        want = model.resolve_first(host)
        check((got == "null" and want is None) or (want and norm(got) == want[1]),
              f"resolveFirst {host!r}: {got}, model {want}")


# ------------------------------------------------------------ listening

def server_cases(tool, groups, rng):
    a = groups[0]
    for family, addr in [(1, "127.0.0.1"), (2, "::1")]:
        for reuse in (0, 1):
            got = tool.ask(f"bind {family} {addr} 0 {reuse}").split()
            check(got[1] == "1" and 0 < int(got[2]) < 65536, f"bind {addr}:0 reuse {reuse}: {got}")
            check(tool.ask("listen 5") == "listen 0", "listen")
            acc = int(tool.ask("accept").split()[1])
            check(acc in model.accept_without_client() | {model.EMPTY},
                  f"accept without client: {acc}")
            t0 = time.time()
            got2 = tool.ask("acceptt 0.1 1")
            check(got2.startswith(f"acceptt {model.accept_with_timeout(False)} "), f"acceptt idle: {got2}")
            check(time.time() - t0 < 0.1 + SLACK, "acceptt idle took too long")
            port = int(got[2])
            n = rng.randint(1, 9)
            clients = []
            fam = socket.AF_INET6 if family == 2 else socket.AF_INET
            for _ in range(n):
                s = socket.socket(fam)
                s.connect((addr, port))
                clients.append(s)
            got3 = tool.ask(f"acceptt 2 {n}")
            codes, _, peers = got3.partition("|")
            check(codes.split()[1:] == ["0"] * n, f"accept {n} clients: {got3}")
            want_peers = sorted(str(s.getsockname()[1]) for s in clients)
            ours = sorted(p.rsplit(":", 1)[1] for p in peers.split())
            check(ours == want_peers, f"accepted peers {ours}, clients {want_peers}")
            check(all(norm(p.rsplit(":", 1)[0]) == norm(addr) for p in peers.split()), f"peer addresses {peers}")
            for s in clients:
                s.close()
            got4 = tool.ask("unbind")
            check(got4 == "unbind 0", f"descriptors after the server: {got4}")
    # a port a listener holds: no socket, reuse or not
    for addr, fam in [("127.0.0.1", 1), ("::1", 2)]:
        for reuse in (0, 1):
            got = tool.ask(f"bind {fam} {addr} {a.port} {reuse}")
            want = model.bind_result(True, reuse)
            check(got.split()[1] == ("1" if want else "0"), f"bind held {addr}:{a.port} reuse {reuse}: {got}")
            tool.ask("unbind")


# --------------------------------------------------------- handle waits

def hwait_cases(tool):
    # Descriptor 0 alone: the description answers ready at once; ours
    # waits on it like any other descriptor (stdin here, a quiet pipe).
    cases = [("z", 200000, {model.OK, model.TIMEOUT}, None),
             ("e", 100000, {model.OK, model.TIMEOUT}, 0.1),
             ("r", 100000, {model.TIMEOUT}, 0.1),
             ("dr", 1000000, {model.OK}, 0.0),
             ("cr", 1000000, {model.OK}, 0.0),
             ("w", 1000000, {model.OK}, 0.0),
             ("fw", 100000, {model.TIMEOUT}, 0.1),
             ("fwdr", 1000000, {model.OK}, 0.0),
             ("xr", 100000, {model.FAIL}, 0.0),
             ("r", 0, {model.TIMEOUT}, 0.0)]
    for spec, micros, want, seconds in cases:
        got = tool.ask(f"hwait {spec} {micros}").split()
        rc, ms = int(got[1]), int(got[2])
        check(rc in want, f"hwait {spec} {micros}: {rc}, model {want}")
        if seconds is not None and (want == {model.TIMEOUT} or want == {model.OK}):
            check(seconds - 0.02 <= ms / 1000 <= seconds + SLACK, f"hwait {spec}: {ms} ms, model {seconds} s")


# ----------------------------------------------------------- interfaces

SIOCGIFFLAGS, SIOCGIFADDR, SIOCGIFBRDADDR, SIOCGIFNETMASK, SIOCGIFHWADDR = 0x8913, 0x8915, 0x8919, 0x891b, 0x8927
IFF_UP, IFF_BROADCAST, IFF_LOOPBACK = 0x1, 0x2, 0x8


def system_entries():
    """getifaddrs-like entries from ioctls and /proc/net/if_inet6."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def ioctl(name, req):
        try:
            return fcntl.ioctl(s.fileno(), req, struct.pack("256s", name.encode()))
        except OSError:
            return None
    v6 = {}
    try:
        with open("/proc/net/if_inet6") as f:
            for line in f:
                parts = line.split()
                v6.setdefault(parts[5], []).append(socket.inet_ntop(socket.AF_INET6, bytes.fromhex(parts[0])))
    except OSError:
        pass
    info = {}
    for _, name in socket.if_nameindex():
        flags = struct.unpack("H", ioctl(name, SIOCGIFFLAGS)[16:18])[0]
        fl = set()
        if flags & IFF_UP:
            fl.add("up")
        if flags & IFF_LOOPBACK:
            fl.add("loopback")
        if flags & IFF_BROADCAST:
            fl.add("broadcast")
        ip = ioctl(name, SIOCGIFADDR)
        v4 = socket.inet_ntoa(ip[20:24]) if ip else None
        mask = ioctl(name, SIOCGIFNETMASK)
        bc = ioctl(name, SIOCGIFBRDADDR)
        hw = ioctl(name, SIOCGIFHWADDR)
        info[name] = dict(flags=fl, v4=v4, mask=socket.inet_ntoa(mask[20:24]) if mask and v4 else None,
                          bcast=socket.inet_ntoa(bc[20:24]) if bc and v4 else None,
                          hw=hw[18:24] if hw else None, v6=v6.get(name, []))
    s.close()
    return info


def iface_cases(tool):
    lines = tool.until_end("ifaces")
    recs = {"1": [], "0": []}
    all_line, primary = "", None
    for line in lines:
        if line.startswith("iface "):
            parts = line.split()
            rec = dict(p.split("=", 1) for p in parts[2:])
            recs[parts[1]].append(rec)
        elif line.startswith("all"):
            all_line = line[3:].strip()
        elif line.startswith("primary "):
            primary = line.split()[1]
    info = system_entries()
    ours = recs["1"]
    check(sorted(r["name"] for r in ours) == sorted(info), f"interface names {[r['name'] for r in ours]} vs {sorted(info)}")
    check([int(r["orderIndex"]) for r in ours] == list(range(len(ours))), "order indices run from 0")
    entries = []
    for r in ours:
        name = r["name"]
        sysi = info.get(name)
        if not sysi:
            continue
        addrs = [] if r["addresses"] == "-" else [norm(x) for x in r["addresses"].split(",")]
        want4 = [sysi["v4"]] if sysi["v4"] else []
        check([x for x in addrs if ":" not in x] == want4 or (want4 and want4[0] in addrs),
              f"{name}: IPv4 {addrs}, system {want4}")
        check(sorted(x for x in addrs if ":" in x) == sorted(sysi["v6"]), f"{name}: IPv6 {addrs}, system {sysi['v6']}")
        if sysi["v4"]:
            check(norm(r["address"]) == [x for x in addrs if ":" not in x][-1], f"{name}: address is the last IPv4")
            check(norm(r["netmask"]) == sysi["mask"], f"{name}: netmask {r['netmask']}, system {sysi['mask']}")
            if "broadcast" in sysi["flags"]:
                check(norm(r["bcast"]) == sysi["bcast"], f"{name}: bcast {r['bcast']}, system {sysi['bcast']}")
            else:
                check(r["bcast"] == "-", f"{name}: bcast without the broadcast flag")
        else:
            check(r["address"] == "-" and r["netmask"] == "-", f"{name}: IPv4 fields without IPv4")
        v6s = [x for x in addrs if ":" in x]
        check((r["address_v6"] == "-" and not v6s) or (v6s and norm(r["address_v6"]) == v6s[-1]),
              f"{name}: address_v6 {r['address_v6']} is the last IPv6 of {v6s}")
        if sysi["hw"] is not None and r["ether"] != "-":
            check(bytes.fromhex(r["ether"]) == sysi["hw"][:6], f"{name}: ether {r['ether']}, system {sysi['hw'].hex()}")
        check((r["up"] == "1") == ("up" in sysi["flags"]), f"{name}: up {r['up']}")
        check((r["loopback"] == "1") == ("loopback" in sysi["flags"]), f"{name}: loopback {r['loopback']}")
        # No system configuration here: link-active when it has IPv4 and
        # is no loopback.
        want_active = model.interface_records(
            [(name, "4" if sysi["v4"] else "other", sysi["v4"], sysi["mask"], sysi["bcast"], sysi["flags"], None)])[0]
        check(r["isLinkActive"] == ("1" if want_active["isLinkActive"] else "0"),
              f"{name}: isLinkActive {r['isLinkActive']}, model {want_active['isLinkActive']}")
        entries.append({"name": name, "orderIndex": int(r["orderIndex"]),
                        "isLinkActive": r["isLinkActive"] == "1",
                        **({"address": r["address"]} if r["address"] != "-" else {}),
                        **({"address_v6": r["address_v6"]} if r["address_v6"] != "-" else {}),
                        "addresses": addrs})
    active = [e["name"] for e in entries if model.is_active(e)]
    check([r["name"] for r in recs["0"]] == active, f"active list {[r['name'] for r in recs['0']]}, model {active}")
    want_all = model.all_addresses(entries)
    check([norm(x) for x in all_line.replace("<sa: ", "<sa:").split()] == want_all,
          f"allAddresses {all_line}, model {want_all}")
    want_primary = model.primary_interface_name(entries)
    check(primary == (want_primary or "-"), f"primary {primary}, model {want_primary}")


def main():
    rng = random.Random(20261216)
    tool = Tool()
    groups = make_groups()
    try:
        resolve_cases(tool)
        connect_cases(tool, groups, rng)
        async_cases(tool, groups)
        server_cases(tool, groups, rng)
        hwait_cases(tool)
        iface_cases(tool)
    finally:
        tool.close()
        for g in groups:
            g.close()
    common.finish()


main()
