"""A model of the application settings store, the keychain and the cloud
keychain, written from their descriptions: typed reads of stored values,
item queries with their result codes, and the files of the cloud keychain
(info record, key block, item records, encrypted secrets)."""
import math
import plistlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
import hashlib

from varints import read_bits, varint

# --- numbers as the settings store reads them -------------------------------
# A value is modelled as (kind, python value): kinds as the number classes
# number them: 0 bool, 1 int, 2 long long, 3 float, 4 double, 5 unsigned int,
# 6 unsigned long long; other objects are ("s", text), ("d", bytes) ...


def _low32_signed(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def number_bool(kind, v):
    if kind == 0:
        return bool(v)
    if kind in (3, 4):
        return False
    return v != 0


def number_int(kind, v):
    if kind == 0:
        return int(bool(v))
    if kind in (3, 4):
        return _low32_signed(int(math.trunc(v)))
    return _low32_signed(v)


def number_long_long(kind, v):
    if kind == 0:
        return int(bool(v))
    if kind in (3, 4):
        return int(math.trunc(v))
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >> 63 else v


def number_double(kind, v):
    if kind == 0:
        return 1.0 if v else 0.0
    return float(v)


class Settings:
    """The store: a plain key -> value map. A null value removes the key."""

    def __init__(self, initial=None):
        self.values = dict(initial or {})

    def set(self, key, value):
        if value is None:
            self.values.pop(key, None)
        else:
            self.values[key] = value

    def has(self, key):
        return key in self.values

    def register_default(self, key, value):
        # Defaults never replace what is already stored.
        if key not in self.values:
            self.values[key] = value

    def typed(self, key):
        """(bool, int, long long, double, string or None) reads of the key."""
        v = self.values.get(key)
        if v is None or v[0] not in (0, 1, 2, 3, 4, 5, 6):
            num = (False, 0, 0, 0.0)
        else:
            k, x = v
            num = (number_bool(k, x), number_int(k, x), number_long_long(k, x),
                   number_double(k, x))
        text = v[1] if v is not None and v[0] == "s" else None
        return num + (text,)


# --- keychain items -----------------------------------------------------------
STRING_KEYS = ("account", "service", "server", "label", "desc")
TABLE_KEYS = ("class",) + STRING_KEYS + ("generic", "cdate", "mdate", "data")


def clean(d):
    """The keys of a query or attribute set that take part: table keys with a
    value of the right type. Values: str for strings, bytes for data,
    ("s", text) for a string "generic"."""
    out = {}
    for k, v in d.items():
        if k == "class":
            if v == "genericPassword":
                out[k] = v
        elif k in STRING_KEYS:
            if isinstance(v, str):
                out[k] = v
        elif k == "generic":
            if isinstance(v, (bytes, str)):
                out[k] = v
        elif k == "data":
            if isinstance(v, bytes):
                out[k] = v
    return out


class Keychain:
    """Generic-password items; results 0 or -1 as the primitives give them."""

    def __init__(self):
        self.items = []

    def _matches(self, query):
        q = clean(query)
        q.pop("data", None)
        return [it for it in self.items if all(it.get(k) == v for k, v in q.items())]

    @staticmethod
    def public(item):
        # A secret never comes back among the attributes.
        return {k: v for k, v in item.items() if k != "data"}

    def copy_attributes(self, query):
        m = self._matches(query)
        return (0, [self.public(i) for i in m]) if m else (-1, None)

    def copy_all(self, query):
        m = self._matches(query)
        return (0, [self.public(i) for i in m]) if m else (-1, None)

    def copy_data(self, query):
        m = self._matches(query)
        # An item without a secret may answer with empty data or fail.
        return (0, [i.get("data") for i in m]) if m else (-1, None)

    def delete(self, query):
        m = self._matches(query)
        if not m:
            return -1
        self.items = [i for i in self.items if all(i is not x for x in m)]
        return 0

    def set_item(self, query, attrs):
        m = self._matches(query)
        a = clean(attrs)
        if m:
            a.pop("class", None)
            for it in m:
                it.update(a)
            return 0
        item = a
        item.setdefault("class", "genericPassword")
        self.items.append(item)
        return 0


# --- cloud keychain files ------------------------------------------------------
KEY_SALT = b"pebko"
KEY_ROUNDS = 5000


def read_zigzag(b, pos):
    """(value, position after it); None for the value when the bytes end
    first or it runs past ten bytes. A tenth byte's high bits stay in the
    value, so they make a length no file holds."""
    r = read_bits(b, pos)
    if r is None or r[1] - pos > 10:
        return None, pos
    z, pos = r
    return (z >> 1) ^ -(z & 1), pos


def password_key(password):
    if not password:
        return None
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), KEY_SALT, KEY_ROUNDS, 32)


def aes_ecb(key, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def pad16(b, fill):
    n = (-len(b)) % 16
    return b + bytes(fill(n)) if n else b


def key_block(marker, master, fill):
    return pad16(varint(len(marker)) + marker + varint(len(master)) + master, fill)


def info_record(password, marker, master, fill, version=1, keytype="aes256"):
    secret = aes_ecb(password_key(password), key_block(marker, master, fill), True)
    return plistlib.dumps({"version": version, "keytype": keytype, "secret": secret},
                          fmt=plistlib.FMT_BINARY), secret


def open_info(data, password):
    """(version, marker, master key) of an info record, or a failure text."""
    try:
        root = plistlib.loads(data)
    except Exception:
        return "not a property list"
    if not isinstance(root, dict):
        return "root not a dictionary"
    if root.get("keytype") != "aes256" or not isinstance(root.get("secret"), bytes):
        return "bad key type or secret"
    secret = root["secret"]
    if len(secret) % 16:
        return "secret not whole blocks"
    plain = aes_ecb(password_key(password), secret, False)
    n, pos = read_zigzag(plain, 0)
    if n is None or n < 0 or pos + n > len(plain):
        return "bad marker field"
    marker = plain[pos:pos + n]
    pos += n
    m, pos = read_zigzag(plain, pos)
    if m != 32 or pos + m > len(plain):
        return "bad key field"
    return (root.get("version"), marker, plain[pos:pos + m], len(plain))


def encrypt_secret(master, secret, fill):
    return aes_ecb(master, pad16(varint(len(secret)) + secret, fill), True)


def decrypt_secret(master, data):
    if len(data) % 16 or not data:
        return None
    plain = aes_ecb(master, data, False)
    n, pos = read_zigzag(plain, 0)
    if n is None or n < 0 or pos + n > len(plain):
        return None
    return plain[pos:pos + n]


CLOUD_STRING_KEYS = ("service", "server", "account", "label")


def cloud_form(attrs):
    """The cloud attributes of a keychain attribute set (without the secret)."""
    out = {}
    for k, v in attrs.items():
        if k == "class" and v == "genericPassword":
            out[k] = v
        elif k in CLOUD_STRING_KEYS and isinstance(v, str):
            out[k] = v
        elif k == "generic" and isinstance(v, bytes):
            out[k] = v
    return out


def item_record(attrs, master, secret, fill):
    d = cloud_form(attrs)
    if secret is not None:
        d["data"] = encrypt_secret(master, secret, fill)
        d["isEncrypted"] = True
    return plistlib.dumps(d, fmt=plistlib.FMT_BINARY)


def read_item_record(data, master):
    """(cloud attributes without the secret, secret or None), or a text."""
    try:
        root = plistlib.loads(data)
    except Exception:
        return "not a property list"
    if not isinstance(root, dict):
        return "root not a dictionary"
    secret = None
    if "data" in root:
        secret = decrypt_secret(master, root["data"]) if root.get("isEncrypted") else root["data"]
    return ({k: v for k, v in root.items() if k not in ("data", "isEncrypted")}, secret)


def cloud_state(availability, secret, password_key_held, master, version):
    """The state number for the store's availability and the keys held."""
    if availability is None or availability == 0:
        return 0
    if availability in (1, 2):
        return availability
    if master is not None:
        return 6
    if secret is not None:
        return 5 if password_key_held else 4
    if version is not None and version >= 2:
        return 7
    return 3
