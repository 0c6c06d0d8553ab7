"""base64 against Python's base64 module: RFC 4648 section 10 vectors,
random data both ways, and text the decoder must refuse."""
import base64
import random

from common import check, finish, run

VECTORS = [(b"", b""), (b"f", b"Zg=="), (b"fo", b"Zm8="), (b"foo", b"Zm9v"),
           (b"foob", b"Zm9vYg=="), (b"fooba", b"Zm9vYmE="), (b"foobar", b"Zm9vYmFy")]

for plain, coded in VECTORS:
    check(run("base64-encode", data=plain) == (0, coded), f"encode {plain!r}")
    check(run("base64-decode", data=coded) == (0, plain), f"decode {coded!r}")

rng = random.Random(1)
for n in list(range(0, 10)) + [57, 1000, 65537]:
    data = bytes(rng.getrandbits(8) for _ in range(n))
    rc, ours = run("base64-encode", data=data)
    check(rc == 0 and ours == base64.b64encode(data), f"encode {n} random bytes")
    rc, back = run("base64-decode", data=base64.b64encode(data))
    check(rc == 0 and back == data, f"decode {n} random bytes")

for bad in [b"Zm9v\nYmFy", b"Zm9v YmFy", b"Zm9v-mFy", b"Zm9v_mFy", b"Zm=vYmFy", "Zm9vYmé".encode()]:
    check(run("base64-decode", data=bad)[0] != 0, f"refuses {bad!r}")

finish()
