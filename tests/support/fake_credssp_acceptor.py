#!/usr/bin/python3
"""A CredSSP acceptor for tests: the server side of Network Level
Authentication, standing in for a Windows host (no Debian package serves
CredSSP). It is written from the published CredSSP and NTLM descriptions with
Python's standard library only, and shares no code with the client.

One TLS connection is served, then the program exits. Every step is written
as a JSON line to the --log file; the password itself is never written, only
whether the one received matched.

    fake_credssp_acceptor.py --cert C --key K --log L --user U --password P
        [--domain D] [--version 2|5|6] [--fault NAME] [--error-code N]

It prints "READY <port>" once it listens on 127.0.0.1. Faults:
  change-version   the second TSRequest carries another version
  bad-echo         the public key proof is wrong (for versions up to 4 its
                   first byte is 0x00 where the key has another value)
  wrong-nonce      the server's last TSRequest carries another client nonce
  truncated        the CHALLENGE TSRequest is cut short, then the socket closes
  no-timestamp     the CHALLENGE's target information has no timestamp
  no-proof-reply   the public key proof is never answered (the socket closes)
The wrong-password case needs no fault: give a password the client does not
know; the server answers with --error-code (default STATUS_LOGON_FAILURE).
"""

import argparse
import hashlib
import hmac
import json
import os
import socket
import ssl
import struct
import sys
import time


# ---------------------------------------------------------------- MD4, RC4

def _rotl(x, n):
    x &= 0xFFFFFFFF
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def md4(message):
    """MD4 as RFC 1320 describes it (OpenSSL 3 keeps it out of hashlib)."""
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    length_bits = (len(message) * 8) & 0xFFFFFFFFFFFFFFFF
    padded = message + b"\x80" + b"\x00" * ((55 - len(message)) % 64)
    padded += struct.pack("<Q", length_bits)

    def f(x, y, z):
        return (x & y) | (~x & z)

    def g(x, y, z):
        return (x & y) | (x & z) | (y & z)

    def h(x, y, z):
        return x ^ y ^ z

    for block in range(0, len(padded), 64):
        x = struct.unpack("<16I", padded[block:block + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in (0, 4, 8, 12):
            a = _rotl(a + f(b, c, d) + x[i], 3)
            d = _rotl(d + f(a, b, c) + x[i + 1], 7)
            c = _rotl(c + f(d, a, b) + x[i + 2], 11)
            b = _rotl(b + f(c, d, a) + x[i + 3], 19)
        for i in (0, 1, 2, 3):
            a = _rotl(a + g(b, c, d) + x[i] + 0x5A827999, 3)
            d = _rotl(d + g(a, b, c) + x[i + 4] + 0x5A827999, 5)
            c = _rotl(c + g(d, a, b) + x[i + 8] + 0x5A827999, 9)
            b = _rotl(b + g(c, d, a) + x[i + 12] + 0x5A827999, 13)
        for i in (0, 2, 1, 3):
            a = _rotl(a + h(b, c, d) + x[i] + 0x6ED9EBA1, 3)
            d = _rotl(d + h(a, b, c) + x[i + 8] + 0x6ED9EBA1, 9)
            c = _rotl(c + h(d, a, b) + x[i + 4] + 0x6ED9EBA1, 11)
            b = _rotl(b + h(c, d, a) + x[i + 12] + 0x6ED9EBA1, 15)
        a = (a + aa) & 0xFFFFFFFF
        b = (b + bb) & 0xFFFFFFFF
        c = (c + cc) & 0xFFFFFFFF
        d = (d + dd) & 0xFFFFFFFF
    return struct.pack("<4I", a, b, c, d)


class RC4:
    """The RC4 key schedule and generator as published."""

    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(len(data))
        for n, byte in enumerate(data):
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out[n] = byte ^ s[(s[i] + s[j]) & 0xFF]
        self.i, self.j = i, j
        return bytes(out)


def hmac_md5(key, data):
    return hmac.new(key, data, "md5").digest()


# ---------------------------------------------------------------- DER

class DerError(Exception):
    pass


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, content):
    return bytes([tag]) + der_length(len(content)) + content


def der_integer(value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=False)
    return der(0x02, body)


def der_read(data, pos):
    """One TLV at pos: (tag, content start, content end). Bounded by data."""
    if pos + 2 > len(data):
        raise DerError("header past the end")
    tag = data[pos]
    first = data[pos + 1]
    pos += 2
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            raise DerError("bad length form")
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise DerError("content past the end")
    return tag, pos, pos + length


def der_children(data, start, end):
    items = []
    pos = start
    while pos < end:
        tag, cstart, cend = der_read(data[:end], pos)
        items.append((tag, cstart, cend))
        pos = cend
    return items


def der_uint(data, start, end):
    if end - start < 1 or end - start > 8:
        raise DerError("integer size")
    return int.from_bytes(data[start:end], "big", signed=True)


def parse_ts_request(data):
    tag, start, end = der_read(data, 0)
    if tag != 0x30 or end != len(data):
        raise DerError("TSRequest is no SEQUENCE filling the message")
    fields = {}
    for ctag, cstart, cend in der_children(data, start, end):
        number = ctag & 0x1F
        if ctag & 0xE0 != 0xA0:
            raise DerError("unexpected tag %02x" % ctag)
        itag, istart, iend = der_read(data[:cend], cstart)
        if number in (0, 4):
            if itag != 0x02:
                raise DerError("[%d] is no INTEGER" % number)
            fields[number] = der_uint(data, istart, iend)
        elif number == 1:
            if itag != 0x30:
                raise DerError("negoTokens is no SEQUENCE")
            tokens = []
            for stag, sstart, send in der_children(data, istart, iend):
                t0, s0, e0 = der_read(data[:send], sstart)
                t1, s1, e1 = der_read(data[:e0], s0)
                if stag != 0x30 or t0 != 0xA0 or t1 != 0x04:
                    raise DerError("bad NegoData item")
                tokens.append(data[s1:e1])
            fields[1] = tokens
        elif number in (2, 3, 5):
            if itag != 0x04:
                raise DerError("[%d] is no OCTET STRING" % number)
            fields[number] = data[istart:iend]
        else:
            raise DerError("unknown field [%d]" % number)
    if 0 not in fields:
        raise DerError("no version")
    return fields


def build_ts_request(version, token=None, auth_info=None, pub_key_auth=None,
                     error_code=None, nonce=None):
    body = der(0xA0, der_integer(version))
    if token is not None:
        body += der(0xA1, der(0x30, der(0x30, der(0xA0, der(0x04, token)))))
    if auth_info is not None:
        body += der(0xA2, der(0x04, auth_info))
    if pub_key_auth is not None:
        body += der(0xA3, der(0x04, pub_key_auth))
    if error_code is not None:
        # NTSTATUS values travel as 32-bit signed integers.
        body += der(0xA4, der(0x02, struct.pack(">I", error_code & 0xFFFFFFFF)))
    if nonce is not None:
        body += der(0xA5, der(0x04, nonce))
    return der(0x30, body)


def subject_public_key(cert_der):
    """The subjectPublicKey BIT STRING's bytes (the RSAPublicKey)."""
    _, cstart, cend = der_read(cert_der, 0)
    _, tstart, tend = der_read(cert_der[:cend], cstart)
    items = der_children(cert_der, tstart, tend)
    if items and items[0][0] == 0xA0:
        items = items[1:]
    # serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo
    _, sstart, send = items[5]
    (_, _, _), (btag, bstart, bend) = der_children(cert_der, sstart, send)
    if btag != 0x03 or cert_der[bstart] != 0:
        raise DerError("no public key bits")
    return cert_der[bstart + 1:bend]


# ---------------------------------------------------------------- NTLM

NEGOTIATE_UNICODE = 0x1
REQUEST_TARGET = 0x4
NEGOTIATE_SIGN = 0x10
NEGOTIATE_SEAL = 0x20
NEGOTIATE_NTLM = 0x200
ALWAYS_SIGN = 0x8000
TARGET_TYPE_SERVER = 0x20000
EXTENDED_SESSION_SECURITY = 0x80000
TARGET_INFO = 0x800000
NEGOTIATE_VERSION = 0x2000000
NEGOTIATE_128 = 0x20000000
KEY_EXCH = 0x40000000
NEGOTIATE_56 = 0x80000000

SIGNATURE = b"NTLMSSP\x00"


def utf16(text):
    return text.encode("utf-16-le")


def av_pair(av_id, value):
    return struct.pack("<HH", av_id, len(value)) + value


def parse_av_pairs(blob):
    pairs = []
    pos = 0
    while True:
        if pos + 4 > len(blob):
            raise ValueError("AV pairs run past their buffer")
        av_id, av_len = struct.unpack_from("<HH", blob, pos)
        pos += 4
        if pos + av_len > len(blob):
            raise ValueError("AV pair value past its buffer")
        if av_id == 0:
            return pairs
        pairs.append((av_id, blob[pos:pos + av_len]))
        pos += av_len


def message_field(message, at):
    length, _, offset = struct.unpack_from("<HHI", message, at)
    if offset + length > len(message):
        raise ValueError("field at %d past the message" % at)
    return message[offset:offset + length], offset


class NtlmAcceptor:
    def __init__(self, user, domain, password, log, with_timestamp=True):
        self.user, self.domain, self.password = user, domain, password
        self.log = log
        self.with_timestamp = with_timestamp
        self.server_challenge = os.urandom(8)
        self.negotiate = self.challenge = None

    def read_negotiate(self, message):
        if message[:8] != SIGNATURE or struct.unpack_from("<I", message, 8)[0] != 1:
            raise ValueError("no NEGOTIATE")
        self.negotiate = message
        self.client_flags = struct.unpack_from("<I", message, 12)[0]
        self.log("negotiate", length=len(message), flags="%08x" % self.client_flags)

    def write_challenge(self):
        flags = (NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_SIGN | NEGOTIATE_SEAL |
                 NEGOTIATE_NTLM | ALWAYS_SIGN | TARGET_TYPE_SERVER |
                 EXTENDED_SESSION_SECURITY | TARGET_INFO | NEGOTIATE_VERSION |
                 NEGOTIATE_128 | KEY_EXCH | NEGOTIATE_56)
        target_name = utf16("FAKEHOST")
        info = (av_pair(2, utf16("FAKEDOMAIN")) + av_pair(1, utf16("FAKEHOST")) +
                av_pair(4, utf16("fake.test")) + av_pair(3, utf16("fakehost.fake.test")))
        if self.with_timestamp:
            filetime = int(time.time()) * 10000000 + 116444736000000000
            info += av_pair(7, struct.pack("<Q", filetime))
        info += av_pair(0, b"")
        payload_at = 56
        message = SIGNATURE + struct.pack("<I", 2)
        message += struct.pack("<HHI", len(target_name), len(target_name), payload_at)
        message += struct.pack("<I", flags) + self.server_challenge + b"\x00" * 8
        message += struct.pack("<HHI", len(info), len(info), payload_at + len(target_name))
        message += bytes([6, 1]) + struct.pack("<H", 7601) + b"\x00\x00\x00\x0f"
        message += target_name + info
        self.challenge = message
        return message

    def read_authenticate(self, message):
        """Checks the response. Returns True when the password matched."""
        if message[:8] != SIGNATURE or struct.unpack_from("<I", message, 8)[0] != 3:
            raise ValueError("no AUTHENTICATE")
        lm, lm_at = message_field(message, 12)
        nt, nt_at = message_field(message, 20)
        domain, domain_at = message_field(message, 28)
        user, user_at = message_field(message, 36)
        workstation, ws_at = message_field(message, 44)
        key_field, key_at = message_field(message, 52)
        flags = struct.unpack_from("<I", message, 60)[0]
        payload_start = min(o for o, v in ((lm_at, lm), (nt_at, nt), (domain_at, domain),
                                           (user_at, user), (ws_at, workstation),
                                           (key_at, key_field)) if v)
        has_mic = payload_start >= 88
        self.log("authenticate", length=len(message), flags="%08x" % flags,
                 user=user.decode("utf-16-le"), domain=domain.decode("utf-16-le"),
                 workstation=workstation.decode("utf-16-le"), mic=has_mic,
                 payload_start=payload_start)
        if len(nt) < 16 + 28:
            raise ValueError("NtChallengeResponse too short for NTLMv2")
        nt_hash = md4(utf16(self.password))
        response_key = hmac_md5(nt_hash, utf16(self.user.upper() + self.domain))
        proof, temp = nt[:16], nt[16:]
        if temp[0] != 1 or temp[1] != 1:
            raise ValueError("temp does not start 01 01")
        client_info = parse_av_pairs(temp[28:])
        self.log("client-target-info", ids=[i for i, _ in client_info])
        if hmac_md5(response_key, self.server_challenge + temp) != proof:
            self.log("password", matched=False)
            return False
        session_base_key = hmac_md5(response_key, proof)
        if flags & KEY_EXCH:
            if len(key_field) != 16:
                raise ValueError("no encrypted session key")
            exported = RC4(session_base_key).crypt(key_field)
        else:
            exported = session_base_key
        if has_mic:
            mic = message[72:88]
            zeroed = message[:72] + b"\x00" * 16 + message[88:]
            expected = hmac_md5(exported, self.negotiate + self.challenge + zeroed)
            self.log("mic", matched=(mic == expected))
            if mic != expected:
                raise ValueError("MIC does not match")
        self.log("password", matched=True,
                 identity_matched=(user.decode("utf-16-le") == self.user and
                                   domain.decode("utf-16-le") == self.domain))

        def key(text):
            return hashlib.md5(exported + text + b"\x00").digest()

        self.client_sign = key(b"session key to client-to-server signing key magic constant")
        self.server_sign = key(b"session key to server-to-client signing key magic constant")
        self.client_seal = RC4(key(b"session key to client-to-server sealing key magic constant"))
        self.server_seal = RC4(key(b"session key to server-to-client sealing key magic constant"))
        return True

    def unseal(self, blob, sequence):
        """blob = signature (16) ‖ sealed data, as CredSSP carries it."""
        if len(blob) < 16:
            raise ValueError("sealed message shorter than its signature")
        signature, sealed = blob[:16], blob[16:]
        data = self.client_seal.crypt(sealed)
        seq = struct.pack("<I", sequence)
        checksum = self.client_seal.crypt(hmac_md5(self.client_sign, seq + data)[:8])
        expected = struct.pack("<I", 1) + checksum + seq
        if signature != expected:
            raise ValueError("signature of sealed message %d does not match" % sequence)
        return data

    def seal(self, data, sequence):
        seq = struct.pack("<I", sequence)
        digest = hmac_md5(self.server_sign, seq + data)
        sealed = self.server_seal.crypt(data)
        checksum = self.server_seal.crypt(digest[:8])
        return struct.pack("<I", 1) + checksum + seq + sealed


# ---------------------------------------------------------------- CredSSP

CLIENT_SERVER_MAGIC = b"CredSSP Client-To-Server Binding Hash\x00"
SERVER_CLIENT_MAGIC = b"CredSSP Server-To-Client Binding Hash\x00"


def parse_ts_credentials(data):
    tag, start, end = der_read(data, 0)
    if tag != 0x30:
        raise DerError("TSCredentials is no SEQUENCE")
    items = der_children(data, start, end)
    if len(items) != 2 or items[0][0] != 0xA0 or items[1][0] != 0xA1:
        raise DerError("TSCredentials fields")
    ttag, tstart, tend = der_read(data[:items[0][2]], items[0][1])
    cred_type = der_uint(data, tstart, tend)
    otag, ostart, oend = der_read(data[:items[1][2]], items[1][1])
    if otag != 0x04:
        raise DerError("credentials is no OCTET STRING")
    creds = data[ostart:oend]
    ptag, pstart, pend = der_read(creds, 0)
    if ptag != 0x30 or pend != len(creds):
        raise DerError("TSPasswordCreds is no SEQUENCE")
    values = {}
    for ctag, cstart, cend in der_children(creds, pstart, pend):
        vtag, vstart, vend = der_read(creds[:cend], cstart)
        if vtag != 0x04:
            raise DerError("credential field is no OCTET STRING")
        values[ctag & 0x1F] = creds[vstart:vend].decode("utf-16-le")
    return cred_type, values.get(0, ""), values.get(1, ""), values.get(2, "")


def read_ts_request(conn):
    """One whole TSRequest from the stream, or None at the end."""
    head = b""
    while len(head) < 2:
        chunk = conn.recv(2 - len(head))
        if not chunk:
            return None
        head += chunk
    if head[0] != 0x30:
        raise DerError("stream does not start a SEQUENCE")
    if head[1] < 0x80:
        length, extra = head[1], b""
    else:
        count = head[1] & 0x7F
        if count == 0 or count > 3:
            raise DerError("bad length form")
        extra = b""
        while len(extra) < count:
            chunk = conn.recv(count - len(extra))
            if not chunk:
                return None
            extra += chunk
        length = int.from_bytes(extra, "big")
    body = b""
    while len(body) < length:
        chunk = conn.recv(min(65536, length - len(body)))
        if not chunk:
            return None
        body += chunk
    return head + extra + body


def serve(args):
    log_file = open(args.log, "a", buffering=1)

    def log(event, **fields):
        fields["event"] = event
        log_file.write(json.dumps(fields) + "\n")
        if event == "done":
            print("DONE %s" % fields.get("result"), flush=True)

    # The file holds the server's certificate first, then its chain.
    end_marker = "-----END CERTIFICATE-----"
    with open(args.cert) as f:
        first = f.read().split(end_marker)[0] + end_marker + "\n"
    cert_der = ssl.PEM_cert_to_DER_cert(first)
    public_key = subject_public_key(cert_der)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(args.timeout)
    print("READY %d" % listener.getsockname()[1], flush=True)

    raw, _ = listener.accept()
    raw.settimeout(args.timeout)
    conn = context.wrap_socket(raw, server_side=True)
    log("tls", version=conn.version())
    version = args.version
    ntlm = NtlmAcceptor(args.user, args.domain, args.password, log,
                        with_timestamp=(args.fault != "no-timestamp"))
    received = 0

    def receive(step):
        nonlocal received
        message = read_ts_request(conn)
        if message is None:
            log("closed", step=step)
            return None
        received += 1
        fields = parse_ts_request(message)
        log("tsrequest", step=step, version=fields[0], length=len(message),
            fields=sorted(k for k in fields))
        return fields

    def linger_after_failure(reason):
        # Whatever the client sends after our failure answer is a fault of
        # the client: count it until it closes.
        log("failure-sent", reason=reason)
        extra = 0
        try:
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                extra += len(chunk)
        except (OSError, ssl.SSLError):
            pass
        log("after-failure", bytes=extra)

    try:
        first = receive("negotiate")
        if first is None:
            log("done", result="no-request", received=received)
            return
        nonce = first.get(5)
        ntlm.read_negotiate(first[1][0])
        challenge = ntlm.write_challenge()
        reply = build_ts_request(version, token=challenge)
        if args.fault == "truncated":
            conn.sendall(reply[:len(reply) - 7])
            # The rest never comes: the sending side closes.
            conn.shutdown(socket.SHUT_WR)
            linger_after_failure("truncated")
            log("done", result="truncated", received=received)
            return
        conn.sendall(reply)

        third = receive("authenticate")
        if third is None:
            log("done", result="closed", received=received)
            return
        nonce = third.get(5, nonce)
        log("client-version", version=third[0], nonce_length=len(nonce or b""))
        if not ntlm.read_authenticate(third[1][0]):
            if version >= 3:
                conn.sendall(build_ts_request(version, error_code=args.error_code))
            linger_after_failure("password")
            log("done", result="wrong-password", received=received)
            return
        proof = ntlm.unseal(third[3], 0)
        if version <= 4:
            proof_ok = proof == public_key
        else:
            proof_ok = (nonce is not None and
                        proof == hashlib.sha256(CLIENT_SERVER_MAGIC + nonce + public_key).digest())
        log("client-proof", matched=proof_ok)
        if not proof_ok:
            conn.sendall(build_ts_request(version, error_code=0xC000035B))
            linger_after_failure("client-proof")
            log("done", result="bad-client-proof", received=received)
            return
        if args.fault == "no-proof-reply":
            log("done", result="no-proof-reply", received=received)
            return

        if version <= 4:
            echo = bytearray(public_key)
            for i in range(len(echo)):
                echo[i] = (echo[i] + 1) & 0xFF
                if echo[i] != 0:
                    break
            if args.fault == "bad-echo":
                echo[0] = 0x00
            answer = bytes(echo)
        reply_nonce = None
        if args.fault == "wrong-nonce":
            reply_nonce = bytes(b ^ 0x5A for b in nonce) if nonce else os.urandom(32)
        if version > 4:
            # With another nonce the hash is made over that nonce, as a
            # server would that replays an old exchange.
            answer = hashlib.sha256(SERVER_CLIENT_MAGIC + (reply_nonce or nonce) +
                                    public_key).digest()
            if args.fault == "bad-echo":
                answer = bytes([answer[0] ^ 1]) + answer[1:]
        reply_version = version + 1 if args.fault == "change-version" else version
        conn.sendall(build_ts_request(reply_version, pub_key_auth=ntlm.seal(answer, 0),
                                      nonce=reply_nonce))
        if args.fault in ("bad-echo", "change-version", "wrong-nonce"):
            linger_after_failure(args.fault)
            log("done", result=args.fault, received=received)
            return

        last = receive("credentials")
        if last is None:
            log("done", result="closed", received=received)
            return
        credentials = ntlm.unseal(last[2], 1)
        cred_type, domain, user, password = parse_ts_credentials(credentials)
        log("credentials", cred_type=cred_type, user=user, domain=domain,
            user_matched=(user == args.user), domain_matched=(domain == args.domain),
            password_matched=(password == args.password), password_empty=(password == ""))
        log("done", result="ok", received=received)
    except (DerError, ValueError, struct.error, IndexError, KeyError) as error:
        log("malformed", reason=str(error))
        log("done", result="malformed", received=received)
    except (OSError, ssl.SSLError) as error:
        log("socket", reason=str(error))
        log("done", result="socket", received=received)
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--domain", default="")
    parser.add_argument("--password", required=True)
    parser.add_argument("--version", type=int, default=6)
    parser.add_argument("--fault", default="")
    parser.add_argument("--error-code", type=lambda s: int(s, 0), default=0xC000006D)
    parser.add_argument("--timeout", type=float, default=30.0)
    serve(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
