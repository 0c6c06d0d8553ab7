"""The Apple Diffie-Hellman and MS-Logon II logins against a server side
written here: it picks its own group values and private key, decrypts the
client's credentials the way the login lays them out and checks them."""
import hashlib
import random
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# Newer releases moved Triple DES to the "decrepit" module and warn at the
# old name; Debian 12's release has only the old one.
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES

import common

DH, ASK, MSLOGON = 30, 31, 113


def be(value, n):
    return value.to_bytes(n, "big")


PIECES = random.Random(7)


def record(kind, user, password, server):
    """The server's bytes arrive at once or in small pieces."""
    u, p = user.encode(), password.encode()
    return (bytes([kind, PIECES.choice([0, 0, 1, 5, 64])]) + struct.pack(">H", len(u)) + u +
            struct.pack(">H", len(p)) + p + server)


def answer(raw):
    """(result code, what the client wrote)."""
    if raw is None or len(raw) < 4:
        return None, b""
    return struct.unpack(">i", raw[:4])[0], raw[4:]


# --- Diffie-Hellman: 16-bit g, 16-bit n, p and the server key in n bytes
# each; the client answers the AES-ECB credentials block (user and password
# each in a 64-byte zero-filled field, cut to 63 bytes) under MD5 of the
# shared secret in n bytes, then its own key in n bytes.

def dh_server(g, n, p, y_pub):
    return struct.pack(">HH", g, n) + be(p, n) + be(y_pub, n)


def credentials_field(text):
    raw = text.encode()[:63]
    return raw + bytes(64 - len(raw))


def dh_check(wrote, n, p, y_priv, user, password):
    """None when a server with private key y_priv accepts the reply."""
    if len(wrote) != 128 + n:
        return f"reply of {len(wrote)} bytes, not {128 + n}"
    x_pub = int.from_bytes(wrote[128:], "big")
    if x_pub >= p:
        return "client key not below p"
    key = hashlib.md5(be(pow(x_pub, y_priv, p), n)).digest()
    dec = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
    block = dec.update(wrote[:128]) + dec.finalize()
    want = credentials_field(user) + credentials_field(password)
    if block != want:
        return f"credentials {block.hex()} != {want.hex()}"
    return None


# --- MS-Logon II: g, m and the server value as 64-bit numbers; the client
# answers g^x mod m in 8 bytes, then a 256-byte user and a 64-byte password
# field, each DES-CBC encrypted with the shared key (bits of each byte
# reversed) and the key itself as the first chaining value.

def reverse_bits(b):
    return int(f"{b:08b}"[::-1], 2)


def des_cbc_decrypt(key8, data):
    k = bytes(reverse_bits(b) for b in key8)
    d = Cipher(TripleDES(k * 3), modes.CBC(key8)).decryptor()
    return d.update(data) + d.finalize()


def mslogon_field(text, size):
    raw = text.encode()[:size]
    return raw + bytes(size - len(raw))


def mslogon_check(wrote, m, s_priv, user, password):
    if len(wrote) != 8 + 256 + 64:
        return f"reply of {len(wrote)} bytes, not 328"
    (x_pub,) = struct.unpack(">Q", wrote[:8])
    if x_pub >= m:
        return "client value not below m"
    key = be(pow(x_pub, s_priv, m), 8)
    if des_cbc_decrypt(key, wrote[8:264]) != mslogon_field(user, 256):
        return "user field differs"
    if des_cbc_decrypt(key, wrote[264:]) != mslogon_field(password, 64):
        return "password field differs"
    return None


def random_text(rng):
    pick = rng.randrange(7)
    if pick == 0:
        return ""
    if pick == 1:
        return "é" * rng.randrange(28, 40)  # 2-byte characters around the 63-byte cut
    if pick == 2:
        return "x" * rng.choice([62, 63, 64, 65, 255, 256, 257, 300])
    if pick == 3:
        return "€" + "y" * 61 + "€€"  # a 3-byte character across the cut
    return "".join(rng.choice("abcXYZ019 _-.ü") for _ in range(rng.randrange(1, 40)))


def modulus(rng, n, leading_zeros=0, top=None):
    """An odd number of n bytes whose first leading_zeros bytes are 0, or
    whose top byte is top."""
    bits = 8 * (n - leading_zeros)
    if top is not None:
        return top << (8 * n - 8) | rng.getrandbits(8 * n - 8) | 1
    return rng.getrandbits(bits) | 1 << (bits - 1) | 1


def is_prime(v):
    if v < 2:
        return False
    for q in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if v % q == 0:
            return v == q
    d, r = v - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, v)
        if x in (1, v - 1):
            continue
        for _ in range(r - 1):
            x = x * x % v
            if x == v - 1:
                break
        else:
            return False
    return True


def prime(rng, n, top=None):
    """A prime of n bytes."""
    while True:
        v = modulus(rng, n, top=top)
        if is_prime(v):
            return v


def main():
    rng = random.Random(20261216)

    # Sound logins over many group sizes, names and passwords.
    cases, payloads = [], []
    sizes = [1, 2, 3, 8, 15, 16, 17, 31, 64, 96, 127, 128] + [rng.randrange(1, 129) for _ in range(40)]
    for n in sizes:
        zeros = rng.choice([0, 0, 0, 1, 2]) if n > 4 else 0
        p = modulus(rng, n, zeros)
        if p < 3:
            continue
        g = rng.choice([2, 3, 5, rng.randrange(2, 65536)]) % p or 2
        y = rng.randrange(1, p)
        user, password = random_text(rng), random_text(rng)
        cases.append((DH, n, p, y, user, password))
        payloads.append(record(DH, user, password, dh_server(g, n, p, pow(g, y, p))))
    for _ in range(6):
        n = rng.choice([16, 64, 128])
        p = modulus(rng, n)
        y = rng.randrange(1, p)
        cases.append((ASK, n, p, y, "Halvane", ""))
        payloads.append(record(ASK, "", "", dh_server(2, n, p, pow(2, y, p))))
    for _ in range(40):
        m = rng.choice([rng.randrange(3, 1 << 16), rng.randrange(1 << 31, 1 << 32),
                        rng.randrange(3, 1 << 32)])
        g = rng.randrange(2, m) if m > 2 else 1
        s = rng.randrange(1, 1 << 31)
        user, password = random_text(rng), random_text(rng)
        cases.append((MSLOGON, 8, m, s, user, password))
        payloads.append(record(MSLOGON, user, password,
                               struct.pack(">QQQ", g, m, pow(g, s, m))))
    answers = common.batch("apple-login", payloads=payloads)
    common.check(len(answers) == len(payloads), "apple-login batch ran")
    for (kind, n, p, priv, user, password), raw in zip(cases, answers):
        code, wrote = answer(raw)
        what = f"login {kind} n={n} p={p:x} user={user!r}"
        common.check(code == 0, f"{what}: result {code}")
        if code != 0:
            continue
        if kind == MSLOGON:
            err = mslogon_check(wrote, p, priv, user, password)
        else:
            err = dh_check(wrote, n, p, priv, user, password)
        common.check(err is None, f"{what}: {err}")

    # A shared secret shorter than the key length is hashed with its leading
    # zero bytes: under a prime whose top byte is 1 most secrets are.
    cases, payloads = [], []
    for n in [2, 3, 16, 64, 128] * 4:
        p = prime(rng, n, top=1) if n <= 3 else modulus(rng, n, top=1)
        y = rng.randrange(2, p - 1)
        cases.append((n, p, y))
        payloads.append(record(DH, "short", "secret", dh_server(2, n, p, pow(2, y, p))))
    answers = common.batch("apple-login", payloads=payloads)
    short = 0
    for (n, p, y), raw in zip(cases, answers):
        code, wrote = answer(raw)
        err = dh_check(wrote, n, p, y, "short", "secret") if code == 0 else f"result {code}"
        common.check(err is None, f"secret under p={p:x}: {err}")
        if err is None:
            short += pow(int.from_bytes(wrote[128:], "big"), y, p) < 1 << (8 * (n - 1))
    common.check(short >= 5, f"only {short} secrets had a leading zero byte")

    # Refusals and cut-short exchanges: a failure code, nothing crashes.
    good_dh = dh_server(2, 16, modulus(rng, 16), 5)
    good_ms = struct.pack(">QQQ", 5, 0xFFFFFFFB, 77)
    bad = [
        ("key length 0", record(DH, "u", "p", struct.pack(">HH", 2, 0))),
        ("key length 129", record(DH, "u", "p", struct.pack(">HH", 2, 129) + bytes(258))),
        ("key length 65535", record(DH, "u", "p", struct.pack(">HH", 2, 65535) + bytes(1000))),
        ("prime 0", record(DH, "u", "p", struct.pack(">HH", 2, 16) + bytes(32))),
        ("MS-Logon modulus 0", record(MSLOGON, "u", "p", struct.pack(">QQQ", 5, 0, 7))),
    ]
    bad += [(f"DH cut at {k}", record(DH, "u", "p", good_dh[:k]))
            for k in range(0, len(good_dh))]
    bad += [(f"MS-Logon cut at {k}", record(MSLOGON, "u", "p", good_ms[:k]))
            for k in range(0, len(good_ms))]
    answers = common.batch("apple-login", payloads=[b for _, b in bad])
    common.check(len(answers) == len(bad), "refusal batch ran (no crash)")
    for (what, _), raw in zip(bad, answers):
        code, _ = answer(raw)
        common.check(code is not None and code < 0, f"{what}: result {code}, want a failure")

    common.finish()


main()
