"""The HVP Diffie-Hellman login against an agent side written here: it
picks the group and its own secret, recomputes the key from the client's
public value and opens the credential block with python3-cryptography."""
import hashlib
import os
import random
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import common

TOOL = os.path.join(os.path.dirname(sys.argv[1]), "hvp_login_tool")

# Odd moduli of 64, 96 and 128 bytes (the last the 1024-bit group of RFC 2409).
GROUPS = [
    (2, int("D498C47C92F04747B900C37C09FEDF090BE7D1F68F5D23712577DA101C445680"
            "FA774544E26BFEB605B609898606057463650E10E2FCFF8AAA008BC9EF76F387", 16), 64),
    (5, int("EC8384DE119A726E67F0ED042DEC291BBD761911D43AC73C24D3BA89FBCDE0C6"
            "021F0748D0A0C74ACDEA63F7684C667E32E23FB18017BBAA5FED0CDAC6EE08A2"
            "105AA7CDCB91946BA46C6B4F3AF5D05687C1C717AE789D759F5A7B4BE0797A7D", 16), 96),
    (2, int("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
            "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
            "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
            "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16), 128),
]

R = random.Random(88)


def zigzag_text(block, at):
    """(text bytes, next position) of a varint-counted text."""
    z, shift = 0, 0
    while True:
        byte = block[at]
        at += 1
        z |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    n = (z >> 1) ^ -(z & 1)
    n = max(n, 0)
    return block[at:at + n], at + n


def agent_open(answer, g, p, length, b):
    """(user, password, block length) as the agent reads them."""
    block, a = answer[:-length], int.from_bytes(answer[-length:], "big")
    k = pow(a, b, p)
    secret = k.to_bytes((k.bit_length() + 7) // 8, "big").ljust(length, b"\0")
    key = hashlib.md5(secret).digest()
    plain = Cipher(algorithms.AES(key), modes.ECB()).decryptor().update(block)
    user, at = zigzag_text(plain, 0)
    password, at = zigzag_text(plain, at)
    return user, password, len(block), at


def line(g, length, p, pub, user, password):
    hexa = lambda v: v.to_bytes(length, "big").hex()
    u = "-" if user is None else (user.hex() or ".")
    return f"{g} {length} {hexa(p)} {hexa(pub)} {u} {password.hex() or '.'}"


def main():
    rows, expect = [], []
    for g, p, length in GROUPS:
        for user, password in [(b"alice", b"correct horse"), (None, bytes([0x5A]) * 64),
                               (b"u" * 200, b"0123456789"), (b"", b""),
                               ("bénédicte".encode(), "пароль".encode())]:
            b = R.randrange(2, p - 2)
            pub = pow(g, b, p)
            rows.append(line(g, length, p, pub, user, password))
            expect.append(("ok", g, p, length, b, user or b"", password))
        # Refused challenges: B = 1, B = p - 1, g = 1, an even modulus.
        for bad_g, bad_p, pub in [(g, p, 1), (g, p, p - 1), (1, p, 7), (g, p - 1, 7)]:
            rows.append(line(bad_g, length, bad_p, pub, b"u", b"p"))
            expect.append(("err",))
    # L = 129 and L = 63 are refused too.
    rows.append(f"2 129 {'ff' * 129} {'07'.rjust(258, '0')} 75 70")
    expect.append(("err",))
    rows.append(f"2 63 {'ff' * 63} {'07'.rjust(126, '0')} 75 70")
    expect.append(("err",))
    # The same challenge twice: a fresh exponent each time.
    g, p, length = GROUPS[0]
    pub = pow(g, 12345, p)
    rows += [line(g, length, p, pub, b"u", b"p")] * 2

    out = subprocess.run([TOOL], input="\n".join(rows) + "\n", capture_output=True, text=True,
                         timeout=60).stdout.splitlines()
    common.check(len(out) == len(rows), f"{len(out)} answers for {len(rows)} rows")
    for row, answer, want in zip(rows, out, expect):
        if want[0] == "err":
            common.check(answer == "ERR -1", f"refused challenge answered: {row[:40]} -> {answer[:20]}")
            continue
        _, g, p, length, b, user, password = want
        if answer.startswith("ERR"):
            common.check(False, f"login refused: {answer}")
            continue
        got_user, got_password, block, used = agent_open(bytes.fromhex(answer), g, p, length, b)
        common.check(got_user == user, f"user {got_user!r} != {user!r}")
        common.check(got_password == password, f"password {got_password!r} != {password!r}")
        common.check(block % 128 == 0 and block - used < 128 and block >= used,
                     f"block of {block} bytes for {used} used")
    twice = out[-2:]
    common.check(len(twice) == 2 and twice[0][-128:] != twice[1][-128:],
                 "the same challenge gave the same public value twice")
    common.finish()


main()
