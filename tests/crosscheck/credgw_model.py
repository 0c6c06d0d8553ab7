"""Model of the shared credential, RD Gateway settings, SSH tunnel settings
and server information records, written from their description alone.

Values are plist-typed Python values: str, int, float, bool, bytes, list,
dict; None stands for null. A keychain is a dict service -> item, an item a
dict with "account" (str, optional) and "data" (bytes, optional).
"""
import base64
import binascii
import hashlib
import plistlib
import struct

# ---------------------------------------------------------------- helpers


def guid_text(b16):
    b = b16
    return ("%02X%02X%02X%02X-%02X%02X-%02X%02X-" % (b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6])
            + "%02X%02X-" % (b[8], b[9]) + "".join("%02X" % x for x in b[10:16]))


def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, str)


def num_i64(v):
    """The 64-bit signed value of a number."""
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, float):
        return int(v)  # truncation, as a C cast
    return int(v)


def num_bool(v):
    return bool(v) if is_num(v) else False


def string(v):
    return v if isinstance(v, str) else None


def number(v):
    return v if is_num(v) else None


def data(v):
    return v if isinstance(v, bytes) else None


def utf8(s):
    return s.encode("utf-8", "surrogatepass")


def decode_utf8(b):
    if isinstance(b, dict):
        return None  # a binary property list of a dictionary is never UTF-8
    try:
        return b.decode("utf-8")
    except UnicodeDecodeError:
        return None


def b64decode(text):
    """Data, or None when a character lies outside the alphabet (length and
    padding faults are judged by the caller)."""
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None


class Keychain:
    def __init__(self, items=None):
        self.items = {k: dict(v) for k, v in (items or {}).items()}

    def attributes(self, service):
        return self.items.get(service)

    def data(self, service):
        item = self.items.get(service)
        return item.get("data") if item else None

    def set(self, service, account, data_):
        item = {}
        if account is not None:
            item["account"] = account
        if data_ is not None:
            item["data"] = data_
        self.items[service] = item

    def remove(self, service):
        self.items.pop(service, None)


def finding(key, message):
    return [key, message]


def item(type_, **kw):
    d = {"type": type_}
    for k, v in kw.items():
        if v is None or v is False:
            continue
        d[k] = v
    return d


# ---------------------------------------------------------- credentials

CRED_PREFIX = "Halvane Credentials: "


class Credential:
    def __init__(self, dictionary, keychain):
        self.d = dict(dictionary)
        self.kc = keychain
        self.load_secrets()

    def uid(self):
        return string(self.d.get("uid"))

    def service(self):
        return CRED_PREFIX + (self.uid() or "")

    def load_secrets(self):
        if self.kc is None:
            return
        attrs = self.kc.attributes(self.service())
        if attrs is None:
            return
        if "account" in attrs:
            self.d["username"] = attrs["account"]
        blob = self.kc.data(self.service())
        if blob is not None:
            text = decode_utf8(blob)
            if text is not None:
                self.d["password"] = text

    def save_secrets(self):
        if self.kc is None:
            return
        user = string(self.d.get("username"))
        pw = string(self.d.get("password"))
        self.kc.set(self.service(), user, utf8(pw) if pw is not None else None)

    def delete_secrets(self):
        if self.kc is not None:
            self.kc.remove(self.service())

    def reload_secrets(self):
        self.d.pop("username", None)
        self.d.pop("password", None)
        self.load_secrets()

    def public(self):
        return {k: self.d[k] for k in ("uid", "name", "username", "notes") if k in self.d}

    def full(self):
        return {k: self.d[k] for k in ("uid", "name", "username", "notes", "password") if k in self.d}

    def set_values(self, dictionary):
        if dictionary is None:
            return
        for k, v in dictionary.items():
            self.d[k] = v

    def validate(self):
        out = []
        if not string(self.d.get("name")):
            out.append(finding("name", "Enter name."))
        if not string(self.d.get("password")):
            out.append(finding("password", "Enter password."))
        return out

    def items(self):
        return [
            item("sectionHeader", value="Credentials", sectionLevel=0),
            item("string", id="name", promptValue="name", localizedTitle="Display name"),
            item("string", id="username", promptValue="optional", localizedTitle="Username"),
            item("password", id="password", promptValue="Enter password.", localizedTitle="Password"),
            item("hint", value=CRED_HINT, id=CRED_HINT),
            item("sectionHeader", value="Notes", sectionLevel=0),
            item("multiline", id="notes", promptValue="optional", localizedTitle="Notes"),
        ]


CRED_HINT = ("For a Windows domain, enter the username in the form domain\\username. "
             "For a TEVO access code, enter it in the password field.")
assert len(CRED_HINT) == 125

# ---------------------------------------------------------- RD Gateway

RDG_PREFIX = "Halvane RD Gateway: "
RDG_EXPORT = [("uid", "rdpTsg.UID"), ("host", "rdp.tsgHost"), ("port", "rdp.tsgPort"),
              ("domain", "rdp.tsgDomain"), ("bypass_local", "rdp.tsgBypassLocal"),
              ("use_same_credentials", "rdp.tsgUseSameCredentials"),
              ("username", "rdp.tsgUsername"), ("password", "rdp.tsgPassword")]
RDG_PUBLIC = ["rdpTsg.UID", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgDomain",
              "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"]


class Gateway:
    def __init__(self, dictionary, keychain):
        self.d = dict(dictionary)
        self.kc = keychain
        self.load_secrets()

    def same(self):
        return num_bool(self.d.get("rdp.tsgUseSameCredentials"))

    def uid(self):
        return string(self.d.get("rdpTsg.UID"))

    def service(self):
        return RDG_PREFIX + (self.uid() or "")

    def set(self, key, v):
        if v is None:
            self.d.pop(key, None)
        else:
            self.d[key] = v

    def load_secrets(self):
        if self.same() or self.kc is None:
            return
        attrs = self.kc.attributes(self.service())
        if attrs is None:
            return
        if "account" in attrs:
            self.set("rdp.tsgUsername", attrs["account"])
        blob = self.kc.data(self.service())
        if blob is not None:
            text = decode_utf8(blob)
            if text is not None:
                self.set("rdp.tsgPassword", text)

    def save_secrets(self):
        if self.same() or self.kc is None:
            return
        user = string(self.d.get("rdp.tsgUsername"))
        pw = string(self.d.get("rdp.tsgPassword"))
        self.kc.set(self.service(), user, utf8(pw) if pw is not None else None)

    def delete_secrets(self):
        if self.kc is not None:
            self.kc.remove(self.service())

    def reload_secrets(self):
        self.d.pop("rdp.tsgUsername", None)
        self.d.pop("rdp.tsgPassword", None)
        self.load_secrets()

    def settings_dictionary(self):
        return {k: self.d[k] for k in RDG_PUBLIC if k in self.d}

    def export(self):
        return {n: self.d[k] for n, k in RDG_EXPORT if k in self.d}

    def import_(self, ex):
        for n, k in RDG_EXPORT:
            self.set(k, ex.get(n))

    def fingerprint(self):
        h = hashlib.sha256()
        host = string(self.d.get("rdp.tsgHost"))
        if host is not None:
            h.update(utf8(host))
        port = number(self.d.get("rdp.tsgPort"))
        if port is not None:
            h.update(struct.pack("<Q", num_i64(port) & 0xFFFFFFFFFFFFFFFF))
        for k in ("rdp.tsgUsername", "rdp.tsgPassword", "rdp.tsgDomain"):
            s = string(self.d.get(k))
            if s is not None:
                h.update(utf8(s))
        h.update(bytes([1 if num_bool(self.d.get("rdp.tsgBypassLocal")) else 0]))
        h.update(bytes([1 if self.same() else 0]))
        return guid_text(h.digest()[:16])

    def display(self):
        out = ""
        user = string(self.d.get("rdp.tsgUsername"))
        if user:
            out += user + "@"
        host = string(self.d.get("rdp.tsgHost"))
        if host is not None:
            out += host
        port = number(self.d.get("rdp.tsgPort"))
        if port is not None:
            out += ":" + str(num_i64(port))
        return out

    def validate(self):
        out = []
        if not string(self.d.get("rdp.tsgHost")):
            out.append(finding("rdp.tsgHost", "Enter RD gateway host."))
        port = number(self.d.get("rdp.tsgPort"))
        if port is not None and not 1 <= num_i64(port) <= 65535:
            out.append(finding("rdp.tsgPort", "Invalid port specified"))
        return out

    def items(self):
        out = [item("sectionHeader", value="RD gateway", sectionLevel=0),
               item("string", id="rdp.tsgHost", promptValue="address"),
               item("int", id="rdp.tsgPort", promptValue="promptTSGPort"),
               item("bool", id="rdp.tsgUseSameCredentials")]
        if not self.same():
            out += [item("string", id="rdp.tsgUsername", promptValue="username", isFirstResponder=True),
                    item("password", id="rdp.tsgPassword", promptValue="password"),
                    item("string", id="rdp.tsgDomain", promptValue="optional")]
        out.append(item("bool", id="rdp.tsgBypassLocal"))
        return out


# ---------------------------------------------------------- SSH tunnel

SSH_PREFIX = "Halvane SSH Tunnel: "
PW = "ssh.tunnelAuthType.passwordOrInteractive"
PK = "ssh.tunnelAuthType.publickey"
SSH_PUBLIC = ["ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername",
              "ssh.tunnelAuthType"]


class Tunnel:
    def __init__(self, dictionary, keychain):
        self.d = dict(dictionary)
        self.kc = keychain
        self.logs = []
        self.load_secrets()

    def set(self, key, v):
        if v is None:
            self.d.pop(key, None)
        else:
            self.d[key] = v

    def uid(self):
        return string(self.d.get("ssh.tunnelUID"))

    def service(self):
        return SSH_PREFIX + (self.uid() or "")

    def host(self):
        return string(self.d.get("ssh.tunnelHost"))

    def username(self):
        return string(self.d.get("ssh.tunnelUsername"))

    def password(self):
        return string(self.d.get("ssh.tunnelPassword"))

    def passphrase(self):
        return string(self.d.get("ssh.tunnelPublicKeyPassphrase"))

    def port_number(self):
        return number(self.d.get("ssh.tunnelPort"))

    def port(self):
        p = self.port_number()
        return 22 if p is None else num_i64(p)

    def auth_type_raw(self):
        s = string(self.d.get("ssh.tunnelAuthType"))
        return PW if s is None else s

    def private_key(self):
        return data(self.d.get("ssh.tunnelPrivateKeyPathContent")) if self.auth_type_raw() == PK else None

    def load_secrets(self):
        if self.kc is None:
            return
        attrs = self.kc.attributes(self.service())
        if attrs is None:
            return
        if isinstance(attrs.get("account"), str):
            self.set("ssh.tunnelUsername", attrs["account"])
        blob = self.kc.data(self.service())
        if self.auth_type_raw() == PW:
            if blob is not None:
                text = decode_utf8(blob)
                if text is not None:
                    self.set("ssh.tunnelPassword", text)
            return
        if blob is None:
            return
        if isinstance(blob, dict):
            obj = blob
        else:
            try:
                obj = plistlib.loads(blob, fmt=plistlib.FMT_BINARY)
            except Exception:
                obj = Ellipsis
        if obj is Ellipsis:
            self.logs.append("old school private key passphase")
            text = decode_utf8(blob)
            if text is not None:
                self.set("ssh.tunnelPublicKeyPassphrase", text)
            return
        if isinstance(obj, dict):
            self.set("ssh.tunnelPublicKeyPassphrase", string(obj.get("privateKeyPassphrase")))
            self.set("ssh.tunnelPrivateKeyPathContent", data(obj.get("privateKey")))

    def secret_blob(self):
        """The keychain data as a value to compare: bytes for the password
        type, else the dictionary inside the property list."""
        if self.auth_type_raw() == PW:
            pw = self.password()
            return utf8(pw) if pw is not None else None
        d = {}
        if self.passphrase() is not None:
            d["privateKeyPassphrase"] = self.passphrase()
        if self.private_key() is not None:
            d["privateKey"] = self.private_key()
        return d

    def save_secrets(self):
        if self.kc is None:
            return
        # A property-list secret stays a dictionary: it is compared parsed.
        blob = self.secret_blob()
        self.kc.set(self.service(), self.username(), blob)

    def remove_secrets(self):
        if self.kc is not None:
            self.kc.remove(self.service())

    def reload_secrets(self):
        for k in ("ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPathContent"):
            self.d.pop(k, None)
        self.load_secrets()

    def public(self):
        return {k: self.d[k] for k in SSH_PUBLIC if k in self.d}

    def exchange(self):
        out = {}
        if self.uid() is not None:
            out["uid"] = self.uid()
        if self.host() is not None:
            out["host"] = self.host()
        if self.port_number() is not None:
            out["port"] = self.port_number()
        if self.username() is not None:
            out["username"] = self.username()
        at = self.auth_type_raw()
        if at == PW:
            out["auth_type"] = "password"
            if self.password() is not None:
                out["password"] = self.password()
        else:
            # Any other type is no password type: the key form.
            out["auth_type"] = "public_key"
            if self.passphrase() is not None:
                out["passphrase"] = self.passphrase()
            if self.private_key() is not None:
                out["private_key"] = base64.b64encode(self.private_key()).decode("ascii")
        return out

    def take_exchange(self, ex):
        self.set("ssh.tunnelUID", ex.get("uid"))
        self.set("ssh.tunnelHost", ex.get("host"))
        self.set("ssh.tunnelPort", ex.get("port"))
        self.set("ssh.tunnelUsername", ex.get("username"))
        if ex.get("auth_type") == "password":
            self.set("ssh.tunnelAuthType", PW)
            self.set("ssh.tunnelPassword", ex.get("password"))
        else:
            self.set("ssh.tunnelAuthType", PK)
            self.set("ssh.tunnelPublicKeyPassphrase", ex.get("passphrase"))
            if "private_key" in ex:
                pk = ex["private_key"]
                self.set("ssh.tunnelPrivateKeyPathContent",
                         b64decode(pk) if isinstance(pk, str) else None)

    def content_uid(self, absent_auth="none"):
        """absent_auth: what follows for a record without an auth type
        ("none" or "password")."""
        h = hashlib.sha256()
        if self.host() is not None:
            h.update(utf8(self.host()))
        if self.port_number() is not None:
            h.update(struct.pack("<Q", num_i64(self.port_number()) & 0xFFFFFFFFFFFFFFFF))
        if self.username() is not None:
            h.update(utf8(self.username()))
        at = string(self.d.get("ssh.tunnelAuthType"))
        if at is not None:
            h.update(utf8(at))
        if at == PW or (at is None and absent_auth == "password"):
            if self.password() is not None:
                h.update(utf8(self.password()))
        elif at == PK:
            pk = data(self.d.get("ssh.tunnelPrivateKeyPathContent"))
            if pk is not None:
                h.update(pk)
            if self.passphrase() is not None:
                h.update(utf8(self.passphrase()))
        return guid_text(h.digest()[:16])

    def display(self):
        out = ""
        if self.username() is not None:
            out += self.username() + "@"
        out += self.host() if self.host() is not None else "<empty host>"
        if self.port_number() is not None:
            out += ":" + str(num_i64(self.port_number()))
        return out

    def validate(self):
        out = []
        if not self.host():
            out.append(finding("ssh.tunnelHost", "Enter SSH host."))
        if not self.username():
            out.append(finding("ssh.tunnelUsername", "Enter SSH username."))
        if self.auth_type_raw() == PK and self.private_key() is None:
            out.append(finding("ssh.tunnelPrivateKeyPathContent", "Import SSH private key."))
        if not 1 <= self.port() <= 65535:
            out.append(finding("ssh.tunnelPort", "Invalid SSH port specified"))
        return out

    def items(self):
        out = [item("sectionHeader", value="SSH server", sectionLevel=0),
               item("string", id="ssh.tunnelHost", promptValue="required", localizedTitle="Host"),
               item("int", id="ssh.tunnelPort", promptValue="22", localizedTitle="Port"),
               item("string", id="ssh.tunnelUsername", promptValue="required", localizedTitle="Username"),
               item("sectionHeader", value="Authentication", sectionLevel=0),
               {"id": "ssh.tunnelAuthType", "values": [PW, PK], "type": "select"}]
        at = self.auth_type_raw()
        if at == PW:
            out.append(item("password", id="ssh.tunnelPassword", promptValue="password",
                            localizedTitle="Password", isFirstResponder=True))
        elif at == PK:
            out.append(item("privatekey", id="ssh.tunnelPrivateKeyPathContent",
                            promptValue="Select a private key file."))
            out.append(item("password", id="ssh.tunnelPublicKeyPassphrase", promptValue="passphrase",
                            localizedTitle="Passphrase", isFirstResponder=True))
        return out


# ---------------------------------------------------------- server info

TYPES = {"vnc": "connectionTypeVNC", "rdp": "connectionTypeRDP", "hvp": "connectionTypeHVP",
         "ssh": "connectionTypeSSH"}
INT64_MAX = (1 << 63) - 1


def rank(type_, port):
    if type_ == "connectionTypeVNC":
        return 0 if port == 5900 else 1
    if type_ == "connectionTypeRDP":
        return 100 if port == 3389 else 101
    if type_ == "connectionTypeSSH":
        return 200 if port == 22 else 201
    return 0


class ServerInfo:
    def __init__(self, name, host, suffix):
        self.name, self.host, self.suffix = name, host, suffix
        self.conns = []  # [type, port, tcp]
        self.available = self.cloud = self.local = False
        self.chat = self.reporting = self.actions = False

    def add(self, type_, port, tcp=True):
        self.conns.append([type_, port, tcp])
        # A stable sort is one reading; an unstable one may reorder equal
        # ranks, so callers compare ranks per position as well.
        self.conns.sort(key=lambda c: rank(c[0], c[1]))

    def screen(self):
        return [c for c in self.conns
                if c[0] in ("connectionTypeVNC", "connectionTypeRDP", "connectionTypeHVP")]

    def index_of_type(self, type_):
        for i, c in enumerate(self.conns):
            if c[0] == type_:
                return i
        return INT64_MAX

    def index_of(self, type_, port):
        for i, c in enumerate(self.conns):
            if c[0] == type_ and c[1] == port:
                return i
        return INT64_MAX

    def cloud_id(self):
        if self.host is not None and self.host.endswith(self.suffix):
            return self.host[:len(self.host) - len(self.suffix)]
        return None

    def is_available(self):
        if self.cloud_id() is not None:
            return self.cloud or self.available
        return self.local or self.available or len(self.conns) > 0

    def set_capabilities(self, caps):
        self.chat = caps is not None and "chat" in caps

    def set_permissions(self, perms):
        perms = perms or {}
        self.reporting = num_bool(perms.get("allow_system_reporting"))
        self.actions = num_bool(perms.get("allow_system_actions"))
