"""Independent model of the TLS client context, certificate details and the
server-trust decision, used by tlstrust_crosscheck.py.

Pure functions only: the script feeds them facts about a generated chain and
compares the outcome with what our code answers.
"""

import hashlib

# Result codes of the TLS layer.
NEGOTIATION_FAILED = -12000
CHAIN_UNVERIFIED = -12001
CN_MISMATCH = -12002
SELF_SIGNED = -12003
SAN_MISMATCH = -12004

# OpenSSL chain-check codes the decision looks at.
X509_V_OK = 0
X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT = 18

# Operating-system verdicts.
TRUST_PROCEED = 0
TRUST_DENY = 1
TRUST_UNSPECIFIED = 2
TRUST_RECOVERABLE = 3
TRUST_FATAL = 4
TRUST_OTHER = 5

FLAG_ANON = 0x01
FLAG_NO_COMPRESSION = 0x02
FLAG_NO_EMPTY_FRAGMENTS = 0x08
FLAG_NO_VERIFY = 0x10
FLAG_ALL_CIPHERS = 0x20
FLAG_NO_TLS10 = 0x200
FLAG_NO_TLS11 = 0x400
FLAG_NO_LEGACY_RENEG = 0x800


def host_match(pattern, host):
    """Right-to-left label walk; '*' swallows whatever is left of the host,
    and a pattern that runs out first matches."""
    if pattern is None or host is None or pattern == "":
        return False
    p = pattern.split(".")
    h = host.split(".")
    while p and h:
        pl = p.pop()
        hl = h.pop()
        if pl == hl:
            continue
        if pl == "*":
            return True
        return False
    return not p


def internal_result(verify_code, has_peer_cert, flags, sans, cn, host):
    """Outcome of the check against the embedded anchors and the host name.
    Returns (result, returned_at_once)."""
    if verify_code != X509_V_OK:
        if verify_code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return SELF_SIGNED, False
        return CHAIN_UNVERIFIED, False
    if not has_peer_cert:
        if flags & FLAG_ANON:
            return 0, True
        return NEGOTIATION_FAILED, False
    if sans:
        return (0 if any(host_match(s, host) for s in sans) else SAN_MISMATCH), False
    if cn is None or host is None or cn != host:
        return CN_MISMATCH, False
    return 0, False


def verify(verify_code, has_peer_cert, flags, sans, cn, host,
           system_available, chain_sent, evaluate_rc=0, verdict=None):
    """Whole decision after a client handshake (flag 0x10 not set)."""
    res, at_once = internal_result(verify_code, has_peer_cert, flags, sans, cn, host)
    if at_once or res >= 0:
        return res
    if not system_available:
        return res
    if not chain_sent:
        return res
    if evaluate_rc < 0:
        return evaluate_rc
    if verdict not in (TRUST_PROCEED, TRUST_UNSPECIFIED):
        return -1
    return evaluate_rc


def handshake_result(flags, verify_outcome):
    """Result of the blocking handshake when the TLS handshake itself worked."""
    if flags & FLAG_NO_VERIFY:
        return 0
    return verify_outcome


def cipher_choice(flags):
    """Cipher list the client context asks for, and whether TLS 1.3 stays on."""
    if flags & FLAG_ALL_CIPHERS:
        return "ALL", True
    if flags & FLAG_ANON:
        return "@SECLEVEL=0:ADH:AECDH", False
    return None, True


def context_options(flags):
    """Option names the client context adds (beyond OpenSSL's defaults)."""
    opts = set()
    _, tls13 = cipher_choice(flags)
    if not tls13:
        opts.add("NO_TLSv1_3")
    if flags & FLAG_NO_TLS11:
        opts.add("NO_TLSv1_1")
    if flags & FLAG_NO_TLS10:
        opts.add("NO_TLSv1")
    if flags & FLAG_NO_COMPRESSION:
        opts.add("NO_COMPRESSION")
    if flags & FLAG_NO_EMPTY_FRAGMENTS:
        opts.add("DONT_INSERT_EMPTY_FRAGMENTS")
    return opts


def clears_legacy_server_connect(flags):
    return bool(flags & FLAG_NO_LEGACY_RENEG)


# --- certificate details -------------------------------------------------

def fingerprint(der):
    return hashlib.sha1(der).digest()


def fingerprint_text(der):
    return ":".join("%02x" % b for b in fingerprint(der))


def _der_read(buf, pos):
    tag = buf[pos]
    pos += 1
    ln = buf[pos]
    pos += 1
    if ln & 0x80:
        n = ln & 0x7F
        ln = int.from_bytes(buf[pos:pos + n], "big")
        pos += n
    return tag, buf[pos:pos + ln], pos + ln


def _der_children(body):
    out = []
    pos = 0
    while pos < len(body):
        tag, val, pos = _der_read(body, pos)
        out.append((tag, val))
    return out


def public_key(der):
    """Key in the form OpenSSL's i2d_PublicKey gives: for RSA the PKCS #1
    structure, for EC the encoded point - both are the content of the
    subjectPublicKeyInfo bit string."""
    _, cert, _ = _der_read(der, 0)
    tbs = _der_children(cert)[0][1]
    fields = _der_children(tbs)
    i = 1 if fields[0][0] == 0xA0 else 0  # explicit version
    spki = fields[i + 5][1]
    _, bits = _der_children(spki)
    return bits[1][1:]  # drop the unused-bits count


ONELINE_SHORT = {
    "2.5.4.6": "C", "2.5.4.8": "ST", "2.5.4.7": "L", "2.5.4.10": "O",
    "2.5.4.11": "OU", "2.5.4.3": "CN", "1.2.840.113549.1.9.1": "emailAddress",
}


def oneline(entries):
    """OpenSSL one-line form of a name given as [(short name, text)], for
    plain values (no characters that would need escaping)."""
    return ", ".join("%s = %s" % (k, v) for k, v in entries)


def first_cn(entries):
    for k, v in entries:
        if k == "CN":
            return v
    return None


def dns_alt_names(san_entries):
    """Only DNS entries, in order; None when there are none."""
    names = [v for k, v in san_entries if k == "DNS"]
    return names or None
