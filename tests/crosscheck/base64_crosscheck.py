"""base64 against Python's base64 module: RFC 4648 section 10 vectors,
random data both ways, and text the decoder must refuse."""
import base64
import random

from common import batch, check, finish

VECTORS = [(b"", b""), (b"f", b"Zg=="), (b"fo", b"Zm8="), (b"foo", b"Zm9v"),
           (b"foob", b"Zm9vYg=="), (b"fooba", b"Zm9vYmE="), (b"foobar", b"Zm9vYmFy")]

plains = [plain for plain, _ in VECTORS]
codes = [coded for _, coded in VECTORS]
check(batch("base64-encode", payloads=plains) == codes, "encode the RFC 4648 vectors")
check(batch("base64-decode", payloads=codes) == plains, "decode the RFC 4648 vectors")

rng = random.Random(1)
samples = [bytes(rng.getrandbits(8) for _ in range(n))
           for n in list(range(0, 70)) + [1000, 4096, 65537]]
encoded = batch("base64-encode", payloads=samples)
check(len(encoded) == len(samples), "an answer for every sample")
for data, ours in zip(samples, encoded):
    check(ours == base64.b64encode(data), f"encode {len(data)} random bytes")
decoded = batch("base64-decode", payloads=[base64.b64encode(d) for d in samples])
check(decoded == samples, "decode Python's base64 of every sample")

bad = [b"Zm9v\nYmFy", b"Zm9v YmFy", b"Zm9v-mFy", b"Zm9v_mFy", b"Zm=vYmFy", "Zm9vYmé".encode()]
check(batch("base64-decode", payloads=bad) == [None] * len(bad), "refuses text outside the alphabet")

finish()
