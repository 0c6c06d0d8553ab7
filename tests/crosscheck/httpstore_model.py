"""Reference model of the cookie jar, the credential store, the idle
connection pool and the expected outcomes of queued downloads, written
from the description of behaviour alone."""


def normalize_path(p):
    while '//' in p:
        p = p.replace('//', '/')
    if len(p) >= 2 and p.endswith('/'):
        p = p[:-1]
    return p


def path_components(p):
    p = normalize_path(p)
    if p == '':
        return []
    out = []
    if p.startswith('/'):
        out.append('/')
        p = p[1:]
        if p == '':
            return out
    out.extend(p.split('/'))
    return out


def parent_path(p):
    """Path without its last component; None where the result is left
    open (a relative path whose last '/' sits at index 1)."""
    p = normalize_path(p)
    if p in ('/', '\\'):
        return p
    i = p.rfind('/')
    if i < 0:
        return ''
    if i == 0:
        return '/'
    return p[:i]


def domain_ok(cookie_domain, host):
    if cookie_domain is None or host is None:
        return False
    i = cookie_domain.find(host)
    return i >= 0 and i + len(host) == len(cookie_domain)


def path_ok(cookie_path, path):
    if cookie_path is None or path is None:
        return False
    cc = path_components(cookie_path)
    pc = path_components(path)
    if len(cc) > len(pc):
        return False
    return all(cc[i] == pc[i] for i in range(len(cc)))


class CookieJar:
    """Entries are (domain, path, tag); tag identifies the stored cookie."""

    def __init__(self):
        self.items = []

    def match(self, host, path):
        for idx, (d, p, _t) in enumerate(self.items):
            if domain_ok(d, host) and path_ok(p, path):
                return idx
        return -1

    def set_cookie(self, domain, path, tag):
        idx = self.match(domain, path)
        if idx >= 0:
            self.items[idx] = (domain, path, tag)
        else:
            self.items.append((domain, path, tag))

    def cookie_for(self, host, path, limit=64):
        """Returns the tag or None."""
        if path is None:
            return None
        for _ in range(limit):
            idx = self.match(host, path)
            if idx >= 0:
                return self.items[idx][2]
            if path in ('/', ''):
                return None
            path = parent_path(path)
        return None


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
