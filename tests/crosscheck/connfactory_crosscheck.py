"""Cross-check of the remote-connection factory, the base's option queries,
idle limit, event lists and modifier keys, and the connector's target
choice, against connfactory_model.py, through codec_tool connfactory.

Two fake implementations (A, B) are registered after the program's own; a
record's name decides which fakes accept it. A few connects go to listeners
on 127.0.0.1 only."""
import os
import random
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import connfactory_model as M  # noqa: E402
from common import check, finish, run  # noqa: E402

TYPES = ["connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP", "connectionTypeSSH",
         "connectionTypeUnknown", "connectionTypeFoo", None]
FAKES = [("FakeA", {"A", "AB"}), ("FakeB", {"B", "AB"})]
# The tool links the VNC connection only.
LINKED = {"RFBSettings": "RFBConnection"}


def program(lines):
    rc, out = run("connfactory", data=("\n".join(lines) + "\n").encode())
    check(rc == 0, "connfactory program ran (rc %d)" % rc)
    return out.decode().split("\n")[:-1] if rc == 0 else []


def hx(s):
    return s.encode().hex() or "="


# ---------------------------------------------------------------- factory

def check_factory(rnd):
    lines, expect = [], []
    timeouts = [-1.0, -0.5, 0.0, 0.3, 0.999, 1.0, 1.5, 59.99, 60.0, 3600.5, -3600.0, 1e11,
                2147.483647, 4294.967296]
    for ctype in TYPES:
        for name in ["x", "A", "B", "AB"]:
            for _ in range(3):
                opts = rnd.choice([0, 0xFFFFFFFF, 1 << rnd.randrange(32),
                                   rnd.getrandbits(32)])
                t = rnd.choice(timeouts)
                lines.append("rec %s %s" % (ctype or "-", name))
                lines.append("factory %d %r" % (opts, t))
                expect.append((ctype, name, opts, t))
    # No record at all: every implementation refuses it.
    lines += ["norec", "factory 0 1"]
    out = program(lines)
    check(out[-1:] == ["factory - created 2 alive 0"], "factory without a record: %s" % out[-1:])
    out = out[:-1]
    check(len(out) == len(expect), "factory answers %d of %d" % (len(out), len(expect)))
    for got, (ctype, name, opts, t) in zip(out, expect):
        what = "factory %s %s opts %#x timeout %r: %s" % (ctype, name, opts, t, got)
        record = M.attachment(ctype)
        chosen = M.factory(record, LINKED)
        tried = 0
        if chosen is None:
            for fake, names in FAKES:
                tried += 1
                if name in names:
                    chosen = fake
                    break
        w = got.split()
        check(w[:6] == ["factory", chosen or "-", "created", str(tried), "alive",
                        "1" if chosen in ("FakeA", "FakeB") else "0"], what)
        if chosen is None or len(w) < 14:
            check(chosen is None and len(w) == 6, what)
            continue
        limit = M.idle_limit(t)
        idle = int(w[7])
        check(idle == limit if limit > 0 else idle <= 0, what + " (idle limit)")
        q = "".join("1" if b else "0" for b in M.option_queries(opts))
        check(w[9] == q, what + " (option queries)")
        # The copy of a plain record takes the attachment its type names.
        if record != "RFBServerSettings":
            check(w[11] == record and w[13] == "1", what + " (settings copy)")


# ------------------------------------------------------------ event lists

def check_events(rnd):
    rounds = []
    for round_ in range(80):
        lines = ["rec connectionTypeVNC A", "fake 0 -1"]
        model = {live: M.Events(live) for live in (True, False)}
        expect = []
        for _ in range(rnd.randrange(5, 40)):
            k = rnd.random()
            obs = rnd.randrange(1, 7)
            lst = rnd.choice([1, 2, 4, 7, 11, rnd.randrange(1, 14)])
            if k < 0.4:
                lines.append("on %d %d" % (obs, lst))
                for m in model.values():
                    m.add(lst, obs)
            elif k < 0.5:
                lines.append("off %d" % obs)
                for m in model.values():
                    m.remove(obs)
                    m.compact()
            elif k < 0.7:
                act = rnd.choice([["add", str(rnd.randrange(1, 14)), str(rnd.randrange(1, 7))],
                                  ["add", str(lst), str(rnd.randrange(1, 7))],
                                  ["off", str(rnd.randrange(1, 7))], ["clear"]])
                lines.append("react %d %d %s" % (obs, lst, " ".join(act)))
                for m in model.values():
                    m.reactions.setdefault((obs, lst), []).append(
                        [act[0]] + [int(a) for a in act[1:]])
            elif k < 0.97:
                lines.append("fire %d" % lst)
                calls = {live: m.fire(lst) for live, m in model.items()}
                expect.append((lst, calls))
            else:
                lines.append("cancel")
                for m in model.values():
                    m.clear()
                    m.compact()
        # Every list once more, after a cancel in half the rounds: nothing
        # may reach an observer after it.
        if round_ % 2:
            lines.append("cancel")
            for m in model.values():
                m.clear()
                m.compact()
        for lst in range(1, M.LISTS + 1):
            lines.append("fire %d" % lst)
            expect.append((lst, {live: m.fire(lst) for live, m in model.items()}))
        lines.append("fire 99")
        rounds.append((lines, expect))
    answers = program([x for lines, _ in rounds for x in lines])
    outs, cur = [], []
    for x in answers:
        if x.startswith("fire 99"):
            outs.append(cur)
            cur = []
        elif x.startswith("fire"):
            cur.append(x)
    check(len(outs) == len(rounds), "event rounds answered")
    for round_, ((lines, expect), out) in enumerate(zip(rounds, outs)):
        check(len(out) == len(expect), "events round %d: %d answers" % (round_, len(out)))
        fits = {True: True, False: True}
        for got, (lst, calls) in zip(out, expect):
            for live in fits:
                want = "fire %d:%s" % (lst, "".join(" %d" % o for o in calls[live]))
                fits[live] = fits[live] and got == want
        check(fits[True] or fits[False],
              "events round %d: deliveries fit neither reading\n%s\n%s" %
              (round_, "\n".join(lines), "\n".join(out)))


# -------------------------------------------------------------- modifiers

NAMES = ["modifier_alt", "modifier_alt_right", "modifier_ctrl", "modifier_ctrl_right",
         "modifier_shift", "modifier_shift_right", "modifier_win", "modifier_win_right",
         "modifier_cmd", "modifier_cmd_right", "modifier_bogus"]


def lookups():
    table = {}
    for mode in ("pc", "mac"):
        out = program(["rec connectionTypeVNC A", "fake 0 -1", "kmode " + mode] +
                      ["lookup " + n for n in NAMES])
        table[mode] = {}
        for line in out:
            _, name, ks = line.split()
            table[mode][name] = None if int(ks) < 0 else int(ks)
    return table


def key_answer(r, keys):
    ev = ",".join("%d:%d" % (k, 1 if d else 0) for k, d, _ in keys.events) or "-"
    keys.events = []
    return "r %d keys %s held %s" % (r, ev, ",".join(str(k) for k in keys.sent) or "-")


def chord_tokens(items):
    out = []
    for it in items:
        if isinstance(it, list):
            out += ["["] + chord_tokens(it) + ["]"]
        elif isinstance(it, int):
            out.append(str(it))
        else:
            out.append("x")
    return out


def random_chord(rnd, pool, depth=0):
    items = []
    for _ in range(rnd.randrange(0 if depth else 1, 4)):
        k = rnd.random()
        if k < 0.65:
            items.append(rnd.choice(pool))
        elif k < 0.85 and depth < 2:
            items.append(random_chord(rnd, pool, depth + 1))
        else:
            items.append("x")
    return items


def check_keys(rnd, table):
    rounds = []
    for round_ in range(300):
        mode = rnd.choice(["pc", "mac"])
        look = table[mode].get
        fail = sorted(rnd.sample(range(30), rnd.choice([0, 0, 1, 2])))
        keys = M.Keys(lambda n, look=look: look(n), {}, fail)
        lines = ["rec connectionTypeVNC A", "fake 0 -1", "kmode " + mode]
        if fail:
            lines.append("failat " + " ".join(map(str, fail)))
        expect = []
        pool = [ks for ks in table[mode].values() if ks] + [0x63, 0x76, 0xFF09, 0x20]
        for _ in range(rnd.randrange(3, 16)):
            k = rnd.random()
            if k < 0.08:
                a, b = rnd.choice(NAMES), rnd.choice(NAMES + ["modifier_null"])
                lines.append("map %s %s" % (a, b))
                keys.map[a] = b
                continue
            if k < 0.35:
                n = rnd.choice(NAMES[:-1] if rnd.random() < 0.9 else NAMES)
                d = rnd.random() < 0.6
                lines.append("chg %s %d" % (n, d))
                r = keys.change(n, d)
            elif k < 0.5:
                names = rnd.sample(NAMES, rnd.randrange(0, 4))
                names = [n for n in names if n != "modifier_bogus" or rnd.random() < 0.3]
                lines.append("setmods " + " ".join(names))
                r = keys.set_pressed(names)
            elif k < 0.7:
                c = random_chord(rnd, pool)
                lines.append("chord " + " ".join(chord_tokens(c)))
                r = keys.chord(c)
            elif k < 0.8:
                d, a, w = (rnd.random() < 0.5 for _ in range(3))
                lines.append("caps %d %d %d" % (d, a, w))
                r = keys.caps_lock(d, a, w)
            elif k < 0.86:
                lines.append("release")
                keys.release_all()
                r = 0
            elif k < 0.9:
                lines.append("any")
                expect.append("any %d" % keys.any_pressed())
                continue
            elif k < 0.95:
                n = rnd.choice(NAMES)
                lines.append("ispressed " + n)
                expect.append("ispressed %d" % keys.is_pressed(n))
                continue
            else:
                edge = rnd.randrange(-1, 6)
                size = None if rnd.random() < 0.15 else (rnd.choice([0, 1, 2, 3, 1920, 1366,
                                                                     rnd.randrange(5000)]),
                                                         rnd.choice([0, 1, 2, 1080, 767,
                                                                     rnd.randrange(5000)]))
                lines.append("dock %d %s" % (edge, "-" if size is None else "%d %d" % size))
                moves, r = M.dock_bounce(keys, edge, size)
                expect.append("dock %d moves %s" % (r, ",".join("%d:%d" % p for p in moves)
                                                    or "-"))
                continue
            expect.append(key_answer(r, keys))
        lines.append("fkey 0")
        rounds.append((mode, lines, expect))
    answers = program([x for _, lines, _ in rounds for x in lines])
    outs, cur = [], []
    for x in answers:
        if x.startswith("fkey"):
            outs.append(cur)
            cur = []
        else:
            cur.append(x)
    check(len(outs) == len(rounds), "key rounds answered")
    for round_, ((mode, lines, expect), out) in enumerate(zip(rounds, outs)):
        check(out == expect, "keys round %d (%s)\n%s\ngot:\n%s\nwant:\n%s" %
              (round_, mode, "\n".join(lines), "\n".join(out), "\n".join(expect)))


def check_function_keys():
    keysyms = list(range(0, 0x120)) + list(range(0xFE00, 0x10002)) + [0x1000020, 0xFFFFFFFF,
                                                                     0x1FF08]
    out = program(["rec connectionTypeVNC A", "fake 0 -1"] + ["fkey %d" % k for k in keysyms])
    check(len(out) == len(keysyms), "function keysyms answered")
    bad = [hex(k) for k, got in zip(keysyms, out)
           if got != "fkey %d" % M.is_function_keysym(k)]
    check(not bad, "function keysyms differ: %s" % bad[:10])


# ------------------------------------------------------- connector target

def random_value(rnd, kind):
    if kind == "port":
        return ("i", rnd.choice([1, 22, 443, 3389, 5900, 65535, 0, -1, 65536, 70000, 2**31,
                                 2**32 + 443, -2**40, rnd.randrange(1, 65536)]))
    if kind == "bool":
        return rnd.choice([("b", True), ("b", False), ("i", 2), ("i", 0), ("s", "1")])
    return ("s", rnd.choice(["", "pc.example", "10.1.2.3", "gw.example", "::1", "ssh.example",
                             "h\u00e9te"]))


def encode(kind, v):
    if kind == "s":
        return "s %s" % hx(v)
    if kind == "b":
        return "b %d" % v
    return "i %d" % v


def stored(kind, v):
    """The model's view of a stored value: ints for numbers (booleans as
    0/1), texts as texts."""
    if kind == "b":
        return 1 if v else 0
    return v


def model_target(values, record, ssh, aliases):
    ctype = values.get("connectionType")
    if ssh is not None:
        host = ssh.get("ssh.tunnelHost")
        if not isinstance(host, str) or not host:
            host = values.get("address")
        port = ssh.get("ssh.tunnelPort")
        ports = {22} if not isinstance(port, int) else {M.s32(port)}
        if isinstance(port, int) and not 1 <= port <= 65535:
            ports.add(-1)  # no port: refused before connecting
    elif ctype == "connectionTypeRDP" and isinstance(values.get("rdp.tsgEnabled"), int) \
            and values.get("rdp.tsgEnabled") != 0:
        host = values.get("rdp.tsgHost")
        host = host if isinstance(host, str) else None
        port = values.get("rdp.tsgPort")
        ports = {0, -1} if not isinstance(port, int) else {M.s32(port)}
        if isinstance(port, int) and not 1 <= port <= 65535:
            ports.add(-1)
    else:
        host = values.get("address")
        host = host if isinstance(host, str) else None
        ports = {M.record_port(record, values)}
        key = M.PORT_KEY.get(record)
        if isinstance(values.get(key), int) and not 1 <= values[key] <= 65535:
            ports.add(-1)  # no port rather than a cut one
    hosts = {host}
    if aliases is not None and isinstance(host, str) and host in aliases:
        entry = aliases[host]
        if entry and isinstance(entry[0], str):
            if entry[0]:
                hosts = {entry[0]}
            else:
                hosts.add("")  # an empty alias: taken, or left for the host
    return hosts, ports


def check_targets(rnd):
    lines, expect = [], []
    for _ in range(400):
        ctype = rnd.choice(TYPES[:4] + [None])
        record = M.attachment(ctype)
        lines.append("rec %s x" % (ctype or "-"))
        values = {"address": "", "connectionType": ctype or "connectionTypeVNC"}
        keys = {"address": "text", "port": "port", "rdp.port": "port", "hvp.port": "port",
                "rdp.tsgEnabled": "bool", "rdp.tsgHost": "text", "rdp.tsgPort": "port"}
        for key, kind in keys.items():
            if rnd.random() < 0.5:
                continue
            if key == "address" and rnd.random() < 0.2:
                lines.append("set address x")
                values.pop("address")
                continue
            t, v = random_value(rnd, kind)
            lines.append("set %s %s" % (key, encode(t, v)))
            values[key] = stored(t, v)
        ssh = None
        if rnd.random() < 0.25:
            ssh = {}
            lines.append("ssh")
            for key, kind in (("ssh.tunnelHost", "text"), ("ssh.tunnelPort", "port")):
                if rnd.random() < 0.6:
                    t, v = random_value(rnd, kind)
                    lines.append("sshset %s %s" % (key, encode(t, v)))
                    ssh[key] = stored(t, v)
        aliases = None
        if rnd.random() < 0.4:
            aliases = {}
            for host in rnd.sample(["pc.example", "10.1.2.3", "gw.example", "ssh.example",
                                    "other", ""], rnd.randrange(1, 4)):
                k = rnd.random()
                if k < 0.15:
                    lines.append("aliasnum %s" % hx(host))
                    aliases[host] = [7]
                else:
                    addrs = rnd.sample(["127.0.0.1", "192.0.2.7", "", "::1"],
                                       rnd.choice([0, 1, 1, 2]))
                    lines.append("alias %s %s" % (hx(host), " ".join(hx(a) for a in addrs)))
                    aliases[host] = addrs
        lines.append("target")
        expect.append((model_target(values, record, ssh, aliases), list(lines[-12:])))
    out = program(lines)
    check(len(out) == len(expect), "target answers")
    for got, ((hosts, ports), ctx) in zip(out, expect):
        w = got.split()
        host = None if w[1] == "-" else bytes.fromhex("" if w[1] == "=" else w[1]).decode()
        check(host in hosts and int(w[2]) in ports,
              "target %s, want host %s port %s\n%s" % (got, hosts, ports, "\n".join(ctx)))


def listener(port=0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    s.listen(16)
    return s


def check_connects():
    srv = listener()
    port = srv.getsockname()[1]
    closed = listener()
    closed_port = closed.getsockname()[1]
    closed.close()
    cases = [
        # (lines, acceptable results, endpoint host or None)
        (["rec connectionTypeVNC x", "set address s %s" % hx("127.0.0.1"),
          "set port i %d" % port], {0}, "127.0.0.1", port),
        (["rec connectionTypeVNC x", "set address s %s" % hx("my.computer"),
          "set port i %d" % port, "alias %s %s" % (hx("my.computer"), hx("127.0.0.1"))],
         {0}, "127.0.0.1", port),
        (["rec connectionTypeHVP x", "set address s %s" % hx("127.0.0.1"),
          "set hvp.port i %d" % port], {0}, "127.0.0.1", port),
        (["rec connectionTypeRDP x", "set address s %s" % hx("192.0.2.1"),
          "set rdp.tsgEnabled b 1", "set rdp.tsgHost s %s" % hx("gw"),
          "set rdp.tsgPort i %d" % port, "alias %s %s" % (hx("gw"), hx("127.0.0.1"))],
         {0}, "127.0.0.1", port),
        (["rec connectionTypeVNC x", "set address s %s" % hx("127.0.0.1"),
          "set port i %d" % closed_port], "neg", "127.0.0.1", closed_port),
    ]
    own = listener(5900)
    if own is not None:
        cases += [
            (["rec connectionTypeVNC x", "set address s %s" % hx("127.0.0.1")],
             {-1503}, "127.0.0.1", 5900),
            (["rec connectionTypeVNC x", "set address s %s" % hx("localhost"),
              "set agent.useAgentKind s %s" % hx("agent.useAgentNone")],
             {-1503}, "localhost", 5900),
            (["rec connectionTypeHVP x", "set address s %s" % hx("127.0.0.1"),
              "set hvp.port i 5900"], {-1503}, "127.0.0.1", 5900),
            (["rec connectionTypeVNC x", "set address s %s" % hx("127.0.0.1"),
              "set agent.useAgentKind s %s" % hx("agent.useCloud")], {0}, "127.0.0.1", 5900),
        ]
    lines = []
    for case in cases:
        lines += case[0] + ["connect"]
    out = [x for x in program(lines) if x.startswith("connect")]
    check(len(out) == len(cases), "connect answers")
    for got, (ctx, results, host, p) in zip(out, cases):
        w = got.split()
        r = int(w[1])
        ok = r < 0 if results == "neg" else r in results
        check(ok and w[2] == hx(host) and int(w[3]) == p,
              "connect %s, want %s %s:%d\n%s" % (got, results, host, p, "\n".join(ctx)))
    srv.close()
    if own is not None:
        own.close()


def check_idle_and_transport(rnd):
    lines, expect = [], []
    for t in [-1.0, -0.5, 0.0, 0.4, 0.999, 1.0, 2.5, 3.0, 60.0, 1e5]:
        limit = M.idle_limit(t)
        lines += ["rec connectionTypeVNC A", "fake 0 %r" % t]
        for delta in [0, limit - 600000, limit + 600000, 2 * limit + 10**6, 10**13]:
            for paused in (0, 1):
                lines.append("idle %d %d" % (delta, paused))
                expect.append(("idle %d" % M.idle_expired(paused, limit, delta),
                               "idle limit %r delta %d paused %d" % (t, delta, paused)))
        for mode in [1, 2, 3, 0, 4, -1, 2**31 - 1, None, 2]:
            lines.append("hyper %s" % ("-" if mode is None else mode))
            expect.append(("hyper %s" % (M.transport_name(mode) or "-"), "hyper %s" % mode))
    out = program(lines)
    check(len(out) == len(expect), "idle and transport answers")
    for got, (want, what) in zip(out, expect):
        check(got == want, "%s: %s, want %s" % (what, got, want))


def check_forms(rnd):
    """Without a registered SSH or cloud connector every form that needs
    one fails (never waits); a closed port fails; a cancelled connector
    connects nowhere."""
    closed = listener()
    port = closed.getsockname()[1]
    closed.close()
    lines, expect = [], []
    for ctype, key in [("connectionTypeVNC", "port"), ("connectionTypeRDP", "rdp.port"),
                       ("connectionTypeHVP", "hvp.port"), ("connectionTypeSSH", "port")]:
        for agent in [None, "agent.useAgentNone", "agent.useCloud"]:
            for ssh in (False, True):
                for cancel in (0, 1):
                    lines += ["rec %s x" % ctype, "set address s %s" % hx("127.0.0.1"),
                              "set %s i %d" % (key, port)]
                    if agent:
                        lines.append("set agent.useAgentKind s %s" % hx(agent))
                    if ssh:
                        lines += ["ssh", "sshset ssh.tunnelPort i %d" % port]
                    lines.append("forms %d" % cancel)
                    expect.append("%s %s ssh %d cancel %d" % (ctype, agent, ssh, cancel))
    lines += ["norec", "forms 0"]
    expect.append("no record")
    out = program(lines)
    check(len(out) == len(expect), "forms answers")
    for got, what in zip(out, expect):
        w = got.split()
        check(len(w) == 7 and all(int(x) < 0 for x in w[1:4]) and w[4:] == ["0", "0", "0"],
              "forms %s: %s" % (what, got))


def main():
    rnd = random.Random(6101)
    check_factory(rnd)
    check_events(rnd)
    check_keys(rnd, lookups())
    check_function_keys()
    check_targets(rnd)
    check_connects()
    check_idle_and_transport(rnd)
    check_forms(rnd)
    finish()


if __name__ == "__main__":
    main()
