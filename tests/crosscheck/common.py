"""Runs codec_tool and counts checks for the cross-check scripts."""
import struct
import subprocess
import sys

TOOL = sys.argv[1]
_failures = []
_passed = 0


def run(*args, data=b""):
    """(exit code, stdout bytes) of codec_tool with the arguments."""
    p = subprocess.run([TOOL, *map(str, args)], input=data, capture_output=True, timeout=60)
    return p.returncode, p.stdout


def batch(*args, payloads):
    """Answers of codec_tool batch ARGS for every payload: bytes, or None for
    a refused one. An empty list when the tool itself failed."""
    data = b"".join(struct.pack(">I", len(p)) + p for p in payloads)
    rc, out = run("batch", *args, data=data)
    return batch_answers(out) if rc == 0 else []


def batch_answers(out):
    """The answers in a batch's output: bytes, or None for a refused one."""
    results, pos = [], 0
    while pos + 4 <= len(out):
        (n,) = struct.unpack(">I", out[pos:pos + 4])
        pos += 4
        if n == 0xFFFFFFFF:
            results.append(None)
        else:
            results.append(out[pos:pos + n])
            pos += n
    return results


def random_bytes(r, n):
    """bytes(r.randrange(256) for _ in range(n)): the same draws from r (the
    way randrange rejects nine-bit values above 255) at a third of the cost."""
    bits = r.getrandbits
    out = bytearray(n)
    for i in range(n):
        v = bits(9)
        while v >= 256:
            v = bits(9)
        out[i] = v
    return bytes(out)


def check(ok, what):
    global _passed
    if ok:
        _passed += 1
    else:
        _failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def finish():
    print(f"{_passed} passed, {len(_failures)} failed")
    sys.exit(1 if _failures else 0)
