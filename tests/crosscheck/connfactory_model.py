"""Model of the remote-connection base and factory and of the connector's
target choice, written from the documented behaviour alone.

Everything here is plain data in, plain data out, so the cross-check can
compare our code with it line for line."""

# ---------------------------------------------------------------- factory

# The record attachment each implementation accepts. The RDP and HVP
# connections are built elsewhere; a program that links only the VNC one
# passes its own table.
ALL_IMPLEMENTATIONS = {
    "RFBSettings": "RFBConnection",
    "RDPSettings": "RDPConnection",
    "HVPSettings": "HVRemoteConnectionHVP",
}
ATTACHMENT_FOR_TYPE = {
    "connectionTypeVNC": "RFBSettings",
    "connectionTypeRDP": "RDPSettings",
    "connectionTypeHVP": "HVPSettings",
}


def attachment(connection_type):
    """The record class the settings factory makes for a type; without a
    type only the plain record accepts."""
    return ATTACHMENT_FOR_TYPE.get(connection_type, "RFBServerSettings")


def factory(record_class, implementations=None):
    """Class name of the connection the factory answers, or None."""
    return (implementations or ALL_IMPLEMENTATIONS).get(record_class)


# ------------------------------------------------------------------- init

OPT_REPORT_OFF = 0x80000


def option_queries(options):
    """clipboard, drag and drop, file transfer, clipboard auto sync, sleep
    notification."""
    return [bool(options & 0x1), bool(options & 0x2), bool(options & 0x4),
            not options & 0x80, not options & 0x200]


def idle_limit(seconds):
    """Microseconds; the fraction goes first (toward zero)."""
    return int(seconds) * 1000000


def wants_report(options, connection_type):
    return not options & OPT_REPORT_OFF and connection_type != "connectionTypeHVP"


def idle_expired(paused, limit, idle_us):
    return not paused and limit > 0 and idle_us > limit


TRANSPORTS = {1: "TCP", 2: "UDP", 3: "Relay"}


def transport_name(mode):
    """By the connector's Hyper connection's mode; None without one."""
    return TRANSPORTS.get(mode) if mode is not None else None


# ------------------------------------------------------------ event lists

LISTS = 13


class Events:
    """The thirteen lists. An observer may act once when called: add an
    entry, remove every entry of a target, or cancel (which empties every
    list). A removed entry is never called afterwards (the lists do not
    retain their targets). Whether entries added during a delivery are
    reached by it is open: `live` True reaches them, False does not."""

    def __init__(self, live):
        self.lists = {n: [] for n in range(1, LISTS + 1)}  # entries [target, alive]
        self.live = live
        self.reactions = {}  # (observer, list) -> actions, used once

    def add(self, lst, target):
        self.lists[lst].append([target, True])

    def remove(self, target):
        for entries in self.lists.values():
            for e in entries:
                if e[0] == target:
                    e[1] = False

    def clear(self):
        for entries in self.lists.values():
            for e in entries:
                e[1] = False

    def compact(self):
        for n in self.lists:
            self.lists[n] = [e for e in self.lists[n] if e[1]]

    def fire(self, lst):
        entries = self.lists[lst]
        order = entries if self.live else list(entries)
        called = []
        i = 0
        while i < len(order):
            e = order[i]
            i += 1
            if not e[1]:
                continue
            called.append(e[0])
            for act in self.reactions.pop((e[0], lst), []):
                if act[0] == "add":
                    self.add(act[1], act[2])
                elif act[0] == "off":
                    self.remove(act[1])
                elif act[0] == "clear":
                    self.clear()
        self.compact()
        return called


# -------------------------------------------------------------- modifiers

CAPS_LOCK = 0xFFE5

FUNCTION_KEYSYMS = set([0x20, 0xFF08, 0xFF09, 0xFF0D, 0xFF13, 0xFF14, 0xFF1B,
                        0xFF61, 0xFF63, 0xFF6A, 0xFF7F, 0xFF8D, 0xFFFF]
                       + list(range(0xFF50, 0xFF59)) + list(range(0xFFBE, 0xFFD6)))
assert len(FUNCTION_KEYSYMS) == 46


def is_function_keysym(ks):
    return ks in FUNCTION_KEYSYMS


class Keys:
    """Modifier bookkeeping over a key sender. `lookup(name)` gives the
    keysym of a modifier name or None; `fail_at` is a set of send indices
    (0-based, counted over the connection's life) that fail with -5."""

    def __init__(self, lookup, modifier_map=None, fail_at=()):
        self.lookup = lookup
        self.map = modifier_map or {}
        self.fail_at = set(fail_at)
        self.pressed = []
        self.sent = []
        self.caps = False
        self.events = []  # (keysym, down, result)
        self.count = 0

    def send(self, ks, down):
        r = -5 if self.count in self.fail_at else 0
        self.count += 1
        self.events.append((ks, down, r))
        return r

    def sync(self):
        desired = []
        for name in self.pressed:
            name = self.map.get(name, name)
            # The keyboard profile's name for a key kept on the local side.
            if name == "modifier_null":
                continue
            ks = self.lookup(name)
            if ks is None:
                return -1
            if ks not in desired:
                desired.append(ks)
        for ks in desired:
            if ks not in self.sent:
                r = self.send(ks, True)
                if r < 0:
                    return r
        for ks in self.sent:
            if ks not in desired:
                r = self.send(ks, False)
                if r < 0:
                    return r
        self.sent = desired
        return 0

    def change(self, name, down):
        if down and name not in self.pressed:
            self.pressed.append(name)
        elif not down and name in self.pressed:
            self.pressed.remove(name)
        return self.sync()

    def set_pressed(self, names):
        self.pressed = list(names)
        return self.sync()

    def chord(self, items):
        """items: ints (keysyms), lists (nested chords) or other values
        (given as strings here)."""
        if not items:
            return -1
        result = 0
        for it in items:
            if isinstance(it, int):
                if it not in self.sent:
                    r = self.send(it, True)
                    if r < 0:
                        return r
                    result = r
            elif isinstance(it, list):
                result = self.chord(it)
            else:
                result = -1
        for it in reversed(items):
            if isinstance(it, int) and it not in self.sent:
                r = self.send(it, False)
                result = r
                if r < 0:
                    break
        return result

    def caps_lock(self, down, active, will_send_up):
        if will_send_up:
            return self.send(CAPS_LOCK, down)
        if active == self.caps:
            return 0
        self.caps = active
        r = self.send(CAPS_LOCK, True)
        if r < 0:
            return r
        return self.send(CAPS_LOCK, False)

    def release_all(self):
        for ks in self.sent:
            self.send(ks, False)
        self.pressed = []
        self.sent = []

    def is_pressed(self, name):
        ks = self.lookup(name)
        return ks is not None and ks in self.sent

    ANY = ["modifier_alt", "modifier_alt_right", "modifier_ctrl", "modifier_ctrl_right",
           "modifier_win", "modifier_win_right", "modifier_cmd", "modifier_cmd_right"]

    def any_pressed(self):
        return any(self.is_pressed(n) for n in self.ANY)


def dock_bounce(keys, edge, size):
    """Pointer moves (x, y) tried and the result, for a desktop size or None
    without a delegate. Moves count as sends of `keys` (its failures)."""
    if size is None:
        return [], -1
    w, h = size
    if edge == 0:
        pts = [(w // 2, 0)]
    elif edge == 1:
        pts = [(0, h // 2)]
    elif edge == 3:
        pts = [(w // 2, h - 1), (w // 2, h - 2), (w // 2, h - 1)]
    else:
        pts = [(w - 1, h // 2)]
    tried = []
    for p in pts:
        tried.append(p)
        r = -5 if keys.count in keys.fail_at else 0
        keys.count += 1
        if r < 0:
            return tried, r
    return tried, 0


# ------------------------------------------------------- connector target

DEFAULT_PORT = {"RFBSettings": 5900, "RDPSettings": 3389, "HVPSettings": 5850,
                "RFBServerSettings": 0}
PORT_KEY = {"RFBSettings": "port", "RDPSettings": "rdp.port", "HVPSettings": "hvp.port"}


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def record_port(record_class, values):
    key = PORT_KEY.get(record_class)
    if key is None:
        return 0
    v = values.get(key)
    if not isinstance(v, int):
        return DEFAULT_PORT[record_class]
    return s32(v)


def target(record_class, values, ssh, aliases):
    """(host, port) of a TCP attempt. `values` is the record's dictionary
    (ints and texts); `ssh` the tunnel settings' dictionary or None;
    `aliases` a dict host -> list or None. The port may be given back as a
    set of acceptable values where the text leaves it open."""
    ctype = values.get("connectionType")
    if ssh is not None:
        host = ssh.get("ssh.tunnelHost")
        if not isinstance(host, str) or not host:
            host = values.get("address")
        port = ssh.get("ssh.tunnelPort")
        port = 22 if not isinstance(port, int) else s32(port)
    elif ctype == "connectionTypeRDP" and record_class == "RDPSettings" \
            and values.get("rdp.tsgEnabled") is True:
        host = values.get("rdp.tsgHost")
        port = values.get("rdp.tsgPort")
        # Absent: the integer read answers 0; the rule's start value is -1.
        port = {0, -1} if not isinstance(port, int) else s32(port)
    else:
        host = values.get("address")
        port = record_port(record_class, values)
    if aliases is not None and isinstance(host, str):
        entry = aliases.get(host)
        if isinstance(entry, list) and entry and isinstance(entry[0], str):
            host = entry[0]
    return host, port


def self_connection(agent_kind, peer_port, peer_is_local):
    """-1503 for a direct VNC connection to this machine's own screen."""
    if (agent_kind in (None, "agent.useAgentNone")) and peer_port == 5900 and peer_is_local:
        return -1503
    return 0
