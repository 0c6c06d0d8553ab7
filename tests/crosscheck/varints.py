"""Zig-zag varints as the tagged records and byte buffers write them: a
signed 64-bit value zig-zagged, then seven bits a byte, low bits first, the
top bit saying another byte follows. One home for the cross-check models,
which are written apart from the C++ code; what a reader does with an
over-long varint is each model's own policy, so the reader here leaves it to
the caller."""

M64 = (1 << 64) - 1


def signed64(z):
    """The low 64 bits as a two's complement value."""
    z &= M64
    return z - (1 << 64) if z >> 63 else z


def zigzag(v):
    """The zig-zag form of a signed 64-bit value: small magnitudes, small
    numbers."""
    return ((v << 1) ^ (v >> 63)) & M64


def unzigzag(z):
    """The signed 64-bit value of a zig-zag form, taken to 64 bits."""
    z &= M64
    return (z >> 1) ^ -(z & 1)


def varint(v):
    """The bytes of a signed 64-bit value as a zig-zag varint."""
    z = zigzag(v)
    out = bytearray()
    while z >= 0x80:
        out.append(z & 0x7F | 0x80)
        z >>= 7
    out.append(z)
    return bytes(out)


def read_bits(data, pos, end=None):
    """(zig-zag bits, position after the varint) of the varint at pos, or
    None when the bytes (up to end) stop before it does. Bytes past the tenth
    add no bits; a tenth byte's bits past the 64th are kept."""
    end = len(data) if end is None else end
    z, shift, p = 0, 0, pos
    while True:
        if p >= end:
            return None
        b = data[p]
        p += 1
        if shift < 64:
            z |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return z, p
