"""Reference model of the cookie jar, the credential store, the idle
connection pool and the download outcomes, written apart from our code.

The jar follows RFC 6265 rather than a bare suffix and prefix match: a
suffix match without a label boundary would hand example.org's cookies to
ample.org, and Secure and expiry must be honoured. A Domain that is a public
suffix is refused, or kept host-only when it names the host itself."""
import calendar


def is_address(host):
    return all(p.isdigit() for p in host.split(".")) or ":" in host


# The public suffixes the checks use, from the list's ICANN and private
# sections; by the list's "*" rule every single label is one too.
PUBLIC_SUFFIXES = {"co.uk", "github.io"}


def is_public_suffix(domain):
    domain = domain[:-1] if domain.endswith(".") else domain
    if not domain or is_address(domain):
        return False
    return "." not in domain or domain in PUBLIC_SUFFIXES


def domain_matches(host, domain):
    if host == domain:
        return True
    return host.endswith("." + domain) and not is_address(host)


def default_path(path):
    if not path or not path.startswith("/") or path.count("/") == 1:
        return "/"
    return path[:path.rfind("/")]


def path_matches(req, cpath):
    if req == cpath:
        return True
    if req.startswith(cpath):
        return cpath.endswith("/") or req[len(cpath)] == "/"
    return False


class CookieJar:
    """A cookie store after RFC 6265 with the choices browsers share: a
    host-only and a domain cookie of one name are two cookies, one Cookie
    field carries a name once (the longest path's, then the oldest), a domain
    keeps the newest 50 and the jar 3000."""

    def __init__(self):
        self.items = []     # dicts: name value domain host_only path secure expiry

    def set(self, header, host, path, now):
        pieces = header.split(";")
        pairs = []
        for text in pieces[0].strip().split(","):
            if "=" not in text or text.index("=") == 0:
                return False
            n, v = text.split("=", 1)
            pairs.append((n, v))
        attrs = {"secure": False}
        for piece in pieces[1:]:
            piece = piece.strip()
            if piece.lower() == "secure":
                attrs["secure"] = True
                continue
            if "=" not in piece:
                continue
            n, v = piece.split("=", 1)
            attrs[n.strip().lower()] = v.strip()
        domain, host_only = host.lower(), True
        if "domain" in attrs and attrs["domain"]:
            d = attrs["domain"].lower().lstrip(".") if attrs["domain"].startswith(".") \
                else attrs["domain"].lower()
            host_l = host.lower()
            if is_public_suffix(d):
                # Refused, unless it is the host itself: then host-only.
                if d != host_l:
                    return False
            elif d == host_l or ("." in d and not is_address(host_l)
                                 and domain_matches(host_l, d)):
                domain, host_only = d, False
            else:
                return False
        cpath = attrs.get("path", "")
        if not cpath.startswith("/"):
            cpath = default_path(path)
        expiry = None
        if "max-age" in attrs:
            age = int(attrs["max-age"])
            expiry = now + age if age > 0 else -1
        elif "expires" in attrs:
            expiry = model_expires(attrs["expires"])
        for n, v in pairs[:50]:
            if len(n.encode()) + len(v.encode()) > 4096:
                continue
            c = dict(name=n, value=v, domain=domain, host_only=host_only, path=cpath,
                     secure=attrs["secure"], expiry=expiry)
            expired = expiry is not None and expiry <= now
            for i, old in enumerate(self.items):
                if (old["name"], old["domain"], old["path"], old["host_only"]) == \
                        (n, domain, cpath, host_only):
                    if expired:
                        del self.items[i]
                    else:
                        self.items[i] = c
                    break
            else:
                if not expired:
                    self.items.append(c)
                    same = [x for x in self.items if x["domain"] == domain]
                    while len(same) > 50:
                        self.items.remove(same.pop(0))
                    while len(self.items) > 3000:
                        self.items.pop(0)
        return True

    def get(self, host, path, secure, now):
        self.items = [c for c in self.items if c["expiry"] is None or c["expiry"] > now]
        if not host or not path:
            return None
        host = host.lower()
        found = []
        for c in self.items:
            ok_host = host == c["domain"] if c["host_only"] else domain_matches(host, c["domain"])
            if ok_host and path_matches(path, c["path"]) and (secure or not c["secure"]):
                found.append(c)
        if not found:
            return None
        found.sort(key=lambda c: -len(c["path"]))
        out = {}
        for c in found:
            out.setdefault(c["name"], c["value"])
        return sorted("%s=%s" % kv for kv in out.items())


def model_expires(text):
    months = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct",
              "nov", "dec"]
    _, rest = text.split(",")
    date, clock, _ = rest.strip().split(" ")
    d, mon, y = date.split("-")
    hh, mm, ss = clock.split(":")
    return calendar.timegm((int(y), months.index(mon.lower()) + 1, int(d), int(hh), int(mm),
                            int(ss)))


class CredentialStore:
    def __init__(self):
        self.spaces = {}

    def set(self, space, user, password):
        self.spaces.setdefault(space, {})[user] = password

    def get(self, space):
        d = self.spaces.get(space)
        return None if d is None else dict(d)

    def remove(self, space):
        self.spaces.pop(space, None)


class ConnectionPool:
    """Idle entries: (id, host, port, proxy, last_used). Time is given."""
    MAX_AGE = 60.0

    def __init__(self):
        self.idle = []

    def give_back(self, eid, host, port, proxy, now):
        self.idle.append((eid, host, port, proxy, now))

    def take(self, host, port, proxy, now):
        i = 0
        while i < len(self.idle):
            eid, h, p, px, t = self.idle[i]
            if h == host and p == port and px == proxy:
                del self.idle[i]
                if now - t < self.MAX_AGE:
                    return eid
                continue
            i += 1
        return None


# Download outcomes.
BAD_URL = -600
BAD_STATUS = -600
WRITE_FAILED = -500


def status_accepted(code):
    return 200 <= code <= 206
