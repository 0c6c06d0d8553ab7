"""The VNC client's messages against a plain model: the bytes of every
client message for generated arguments (boundaries, negative and huge
values, floats), and the reports of the server message reader for
generated streams, whole and cut short."""
import random
import struct
import sys
import zlib

from common import batch, check, finish
import rfbmsg_reference as ref

rng = random.Random(0x5EB1)

U16S = [0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF]
U32S = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x12345678]
F64S = [0.0, -0.0, 1.0, -1.5, 1e300, -1e-300, 5e-324, float("inf"), float("-inf"), 0.1]
F32S = [0.0, -0.0, 1.0, -2.5, 3.4028234663852886e38, 1.401298464324817e-45, float("inf"), 0.1]


def u16():
    return rng.choice(U16S) if rng.random() < 0.5 else rng.randrange(0x10000)


def u32():
    return rng.choice(U32S) if rng.random() < 0.5 else rng.randrange(1 << 32)


def i32():
    return u32() - (1 << 32) if rng.random() < 0.5 else u32() & 0x7FFFFFFF


def f64():
    return rng.choice(F64S) if rng.random() < 0.6 else rng.uniform(-1e6, 1e6)


def f32():
    v = rng.choice(F32S) if rng.random() < 0.6 else rng.uniform(-1e4, 1e4)
    return struct.unpack(">f", struct.pack(">f", v))[0]


def blob(limit=40):
    n = rng.choice([0, 1, 2, rng.randrange(limit)])
    return bytes(rng.randrange(256) for _ in range(n))


def text(limit=20):
    pool = "aZ09 \t\u00e9\u4e2d\U0001F600"
    return "".join(rng.choice(pool) for _ in range(rng.randrange(limit)))


P16 = lambda v: struct.pack(">H", v & 0xFFFF)
P32 = lambda v: struct.pack(">I", v & 0xFFFFFFFF)
F32 = lambda v: struct.pack(">f", v)
F64 = lambda v: struct.pack(">d", v)


def B(b):
    return P32(len(b)) + b


def S(s):
    return P32(0xFFFFFFFF) if s is None else B(s.encode("utf-8"))


def D(b):
    return P32(0xFFFFFFFF) if b is None else B(b)


def opt_text():
    return None if rng.random() < 0.3 else text()


def write_case():
    """(tool input, expected writes or None) for one random client message."""
    op = rng.randrange(39)
    if op in (34, 35):
        key = bytes(rng.randrange(256) for _ in range(16))
        if op == 34:
            a = [u32(), rng.randrange(2), u32(), rng.randrange(2), u16(), u16()]
            return (P32(op) + key + P32(a[0]) + P16(a[1]) + P32(a[2]) + P16(a[3]) + P16(a[4]) +
                    P16(a[5]), ref.apple_encrypted_key(key, *a))
        b, x, y, t = rng.randrange(256), u16(), u16(), u32()
        return (P32(op) + key + P16(b) + P16(x) + P16(y) + P32(t),
                ref.apple_encrypted_pointer(key, b, x, y, t))
    if op >= 36:
        f16, f32_ = rng.choice([1, 3]), rng.choice([0, 2])
        head = P32(op) + P16(f16) + P16(f32_)
        if op == 36:
            depth = rng.choice([8, 16, 32, 0, 24, 15, 64])
            return head + P32(depth), ref.client_pixel_format(f16, f32_, depth)
        if op == 37:
            extras = rng.randrange(2)
            pool = [0, 1, 16, 1101, 1102, -223, -23, -239, 7]
            e = [rng.choice(pool) for _ in range(rng.randrange(6))]
            return (head + P16(extras) + P32(len(e)) + b"".join(P32(v) for v in e),
                    ref.client_encodings(e, extras))
        inc = rng.randrange(2)
        r = rng.choice([[0, 0, 0, 0], [u16(), u16(), 0, 0], [u16() for _ in range(4)],
                        [1, 2, 0, 5], [1, 2, 5, 0]])
        return (head + P16(inc) + b"".join(P16(v) for v in r),
                ref.client_update_request(inc, *r))
    if op == 0:
        f = bytes(rng.randrange(256) for _ in range(13)) + b"\0\0\0"
        return P32(op) + f, ref.set_pixel_format(f)
    if op == 1:
        e = [i32() for _ in range(rng.choice([0, 1, 2, 30]))]
        return P32(op) + P32(len(e)) + b"".join(P32(v) for v in e), ref.set_encodings(e)
    if op == 2:
        a = [u16() for _ in range(4)] + [rng.randrange(2)]
        return P32(op) + b"".join(P16(v) for v in a), ref.fbu_request(*a)
    if op == 3:
        k, d = u32(), rng.randrange(2)
        return P32(op) + P32(k) + P16(d), ref.key_event(k, d)
    if op == 4:
        b, x, y = rng.randrange(256), u16(), u16()
        return P32(op) + P16(b) + P16(x) + P16(y), ref.pointer_event(b, x, y)
    if op == 5:
        t = blob()
        return P32(op) + B(t), ref.client_cut_text(t)
    if op == 6:
        s = f64()
        return P32(op) + F64(s), ref.apple_set_server_scaling(s)
    if op == 7:
        m = i32()
        r = [u16() for _ in range(4)]
        return P32(op) + P32(m) + b"".join(P16(v) for v in r), ref.apple_auto_fbu(m, *r)
    if op == 8:
        m = u16()
        return P32(op) + P16(m), ref.apple_set_mode(m)
    if op == 9:
        o, r = rng.randrange(2), u32()
        return P32(op) + P16(o) + P32(r), ref.apple_clipboard_request(o, r)
    if op == 10:
        a = u16()
        t = rng.choice(["", text(), "\u00e9" * rng.randrange(250, 320), "x" * 600,
                       "\u4e2d" * rng.randrange(165, 200)])
        if rng.random() < 0.1:
            return P32(op) + P16(a) + S(None), ref.apple_change_session_visibility(a, "")
        return P32(op) + P16(a) + S(t), ref.apple_change_session_visibility(a, t)
    if op == 11:
        i, c = u32(), rng.randrange(2)
        return P32(op) + P32(i) + P16(c), ref.apple_set_display(i, c)
    if op == 12:
        i = u32()
        return P32(op) + P32(i), ref.apple_drag_event(i)
    if op == 13:
        c, lv = rng.choice([0, 1, 2, u16()]), u16()
        return P32(op) + P16(c) + P16(lv), ref.apple_set_encryption(c, lv)
    if op == 14 or op == 15:
        c = u16()
        fn = ref.apple_change_session_visibility2 if op == 14 else ref.apple_auto_pasteboard
        return P32(op) + P16(c), fn(c)
    if op == 16:
        s, o = blob(200) or b"x", rng.randrange(2)
        return P32(op) + D(s) + P16(o), ref.apple_clipboard_send(s, o)
    if op == 17:
        i, s = u32(), rng.choice([None, b"", blob(200)])
        return P32(op) + P32(i) + D(s), ref.apple_drop_event(i, s)
    if op == 18:
        v, four, three = u16(), [u32() for _ in range(4)], [u32() for _ in range(3)]
        types = bytes(rng.sample(range(256), rng.randrange(12)))
        return (P32(op) + P16(v) + b"".join(P32(x) for x in four + three) + B(types),
                ref.apple_viewer_info(v, four, three, types))
    if op == 19:
        v, c, i, p = u16(), u16(), u32(), blob()
        return P32(op) + P16(v) + P16(c) + P32(i) + B(p), ref.apple_file_copy(v, c, i, p)
    if op in (20, 21):
        s, x, y = u32(), u16(), u16()
        fn = ref.gesture_start if op == 20 else ref.gesture_end
        return P32(op) + P32(s) + P16(x) + P16(y), fn(s, x, y)
    if op in (22, 24):
        v, x, y = f64(), u16(), u16()
        fn = ref.gesture_magnify if op == 22 else ref.gesture_rotation
        return P32(op) + F64(v) + P16(x) + P16(y), fn(v, x, y)
    if op in (23, 26):
        x, y = u16(), u16()
        fn = ref.gesture_smart_magnify if op == 23 else ref.gesture_lookup
        return P32(op) + P16(x) + P16(y), fn(x, y)
    if op == 25:
        a, f, b, x, y = [i32(), i32()], [f32() for _ in range(6)], [i32(), i32()], u16(), u16()
        return (P32(op) + b"".join(P32(v) for v in a) + b"".join(F32(v) for v in f) +
                b"".join(P32(v) for v in b) + P16(x) + P16(y),
                ref.gesture_page_swipe(a, f, b, x, y))
    if op == 27:
        f, a, x, y = [f32() for _ in range(4)], [i32(), i32()], u16(), u16()
        return (P32(op) + b"".join(F32(v) for v in f) + b"".join(P32(v) for v in a) +
                P16(x) + P16(y), ref.gesture_kind8(f, a, x, y))
    if op == 28:
        s, w, a, x, y = [u16() for _ in range(3)], [u32() for _ in range(8)], [i32(), i32()], \
            u16(), u16()
        return (P32(op) + b"".join(P16(v) for v in s) + b"".join(P32(v) for v in w + a) +
                P16(x) + P16(y), ref.gesture_kind11(s, w, a, x, y))
    if op == 29:
        q, name, types = u32(), text(), [text(8) or "t" for _ in range(rng.randrange(4))]
        return (P32(op) + P32(q) + S(name) + P32(len(types)) + b"".join(S(t) for t in types),
                ref.rich_available(q, name, types))
    if op in (30, 31):
        q, a, b = u32(), opt_text(), opt_text()
        if op == 30:
            return P32(op) + P32(q) + S(a) + S(b), ref.rich_request(q, a, b)
        d = blob()
        return P32(op) + P32(q) + S(a) + S(b) + D(d), ref.rich_data(q, a, b, d)
    if op == 32:
        s = rng.randrange(256)
        return P32(op) + P16(s), ref.ultra_set_scale_factor(s)
    f, p = u32(), rng.choice([None, b"", blob()])
    return P32(op) + P32(f) + D(p), ref.ultra_extended_clipboard(f, p or b"")


def check_writer(count):
    cases = [write_case() for _ in range(count)]
    answers = batch("rfbmsg-write", payloads=[c[0] for c in cases])
    check(len(answers) == len(cases), "writer: tool answered every record")
    for (inp, writes), got in zip(cases, answers):
        op = struct.unpack(">I", inp[:4])[0]
        if got is None:
            check(False, f"writer op {op}: refused input {inp.hex()}")
            continue
        code = struct.unpack(">i", got[:4])[0]
        if writes is None:
            check(code < 0 and got[4:] == b"", f"writer op {op}: fails without writing")
            continue
        want = b"".join(writes)
        check(code >= 0 and got[4:] == want,
              f"writer op {op} {inp[4:].hex()}: code {code}\n got  {got[4:].hex()}\n want "
              f"{want.hex()}")


# ---- the reader


def be(fmt, *v):
    return struct.pack(">" + fmt, *v)


def rect(x, y, w, h, enc):
    return be("HHHHi", x, y, w, h, enc)


def display_info_rect():
    count = rng.randrange(4)
    w, h = rng.choice([(64, 48), (1920, 1080), (u16(), u16())])
    rw, rh = rng.choice([(0, 10), (10, 0), (rng.randrange(1, 3000), rng.randrange(1, 3000))])
    recs = b""
    for _ in range(count):
        dw, dh = rng.choice([(w, h), (u16(), u16())])
        recs += be("IHHI", u32(), dw, dh, u32()) + bytes(rng.randrange(256) for _ in range(16))
    return rect(rng.randrange(64), 0, rw, rh, 1101) + be("HHIH", w, h, rng.choice(
        [0, 1, u32()]), count) + recs


def display_info2_rect():
    count = rng.randrange(4)
    ids = rng.sample(range(1, 1 << 32), count)
    did = rng.choice(ids + [u32()])
    hdr = be("HHHHHHIIH", u16(), u16(), u16(), u16(), u16(), u16(), did,
             rng.choice([0, 1, u32()]), count)
    recs = b""
    for i in range(count):
        top, left = rng.randrange(0x8000), rng.randrange(0x8000)
        bottom, right = top + rng.randrange(0x8000), left + rng.randrange(0x8000)
        stop, sleft = rng.randrange(0x8000), rng.randrange(0x8000)
        sbottom, sright = stop + rng.randrange(0x8000), sleft + rng.randrange(0x8000)
        recs += (be("ddI", f64(), f64(), ids[i]) +
                 be("8H", top, left, bottom, right, stop, sleft, sbottom, sright) +
                 be("I", u32()) + bytes(rng.randrange(256) for _ in range(16)))
    return rect(u16(), u16(), u16(), u16(), 1105) + hdr + recs


def user_info_rect():
    w, h = rng.choice([(0, 0), (0, 5), (3, 2), (1025, 10), (10, 1025), (1024, 1), (2, 2)])
    name = rng.choice([b"", text().encode("utf-8"), b"n" * 1025, b"u" * 1024])
    body = be("H", len(name)) + name
    if w and h:
        kind = rng.randrange(7)
        if kind == 0:
            body += be("II", 0, rng.choice([0, 6, 9]))
        elif kind == 1 and w * h <= 64:
            body += be("II", w * h * 4, 0) + bytes(w * h * 4)
        elif kind == 2 and w * h <= 64:
            z = zlib.compress(bytes(rng.randrange(4) for _ in range(w * h * 4)))
            body += be("II", len(z), 6) + z
        elif kind == 3:
            skip = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 30)))
            body += be("II", len(skip), rng.choice([1, 5, 7])) + skip
        elif kind == 5:
            size = rng.randrange(1, w * h * 4 + 1)
            body += be("II", size, 0) + bytes(size)
        elif kind == 6:
            body += be("II", 5, 6) + b"\x00\x01bad"
        else:
            body += be("II", rng.choice([0x200000, 0xFFFFFFFF]), 0)
    return rect(0, 0, w, h, 1102) + body


def fb_update():
    rects = []
    for _ in range(rng.randrange(5)):
        k = rng.randrange(9)
        if k == 0:
            x, y = rng.randrange(64), rng.randrange(48)
            w, h = rng.randrange(1, 65 - x), rng.randrange(1, 49 - y)
            if w * h > 400:
                w, h = 64 - x, max(1, min(h, 400 // (64 - x)))
            rects.append(rect(x, y, w, h, 0) + bytes(rng.randrange(256) for _ in range(w * h * 4)))
        elif k == 1 and rng.random() < 0.5:
            rects.append(rect(0, 0, 62, 46, 0) + bytes(62 * 46 * 4))
        elif k == 1:
            x, y = rng.randrange(64), rng.randrange(48)
            w, h = rng.randrange(1, 65 - x), rng.randrange(1, 49 - y)
            rects.append(rect(x, y, w, h, 1) + be("HH", rng.randrange(65 - w),
                                                  rng.randrange(49 - h)))
        elif k == 2:
            rects.append(rect(u16(), u16(), u16(), u16(), rng.choice([1100, -232])))
        elif k == 3:
            rects.append(rect(0, 0, rng.choice([64, 65, u16()]), rng.choice([48, 47, u16()]),
                              -223))
        elif k == 4:
            rects.append(display_info_rect())
        elif k == 5:
            rects.append(display_info2_rect())
        elif k == 6:
            rects.append(user_info_rect())
        elif k == 7 and rng.random() < 0.3:
            # The count may announce more; nothing of them follows.
            rects.append(rect(0, 0, 0, 0, -224))
            return b"\0\0" + be("H", len(rects) + rng.randrange(3)) + b"".join(rects)
        elif k == 8 and rng.random() < 0.1:
            rects.append(rect(0, 0, 1, 1, rng.choice([3, 9, -1, 1106, 0x7FFFFFFF])))
    return b"\0\0" + be("H", len(rects)) + b"".join(rects)


def server_message():
    k = rng.randrange(14)
    if k in (0, 10, 11, 12, 13):
        return fb_update()
    if k == 1:
        return b"\x02"
    if k == 2:
        if rng.random() < 0.6:
            t = text(30).encode("utf-8") if rng.random() < 0.8 else b"ab\xff\xfe\xc3"
            return b"\x03\0\0\0" + be("I", len(t)) + t
        n = rng.choice([1, 2, 3, 4, 5, 12, 40])
        flags = rng.choice([0, 1, 0xFFFFFFFF, u32()])
        body = be("I", flags) + bytes(rng.randrange(256) for _ in range(n - 4)) if n >= 4 \
            else bytes(n)
        return b"\x03\0\0\0" + be("I", (-n) & 0xFFFFFFFF) + body
    if k == 3:
        return b"\x04\0" + be("HH", rng.choice([64, 65, u16()]), rng.choice([48, 1, u16()]))
    if k == 4:
        return b"\x14\0" + be("HHH", u16(), u16(), rng.choice(
            [1, 2, 3, 4, 5, 6, 11, 12, 0, 7, 13, 0xFFFF]))
    if k == 5:
        p = rng.choice([b"", text().encode("utf-8")])
        return b"\x1e" + bytes(rng.randrange(256) for _ in range(3)) + be("II", u32(), len(p)) + p
    if k == 6:
        data = blob(300)
        z = zlib.compress(data) if data else rng.choice([b"", b"junk"])
        if rng.random() < 0.1:
            z = b"\x00\x01garbage"
        usize = len(data)
        if data and rng.random() < 0.3:
            usize = rng.choice([1, len(data) - 1, len(data) + 5])
        return b"\x1f\0\0\0" + be("III", u32(), usize, len(z)) + z
    if k == 7:
        data = blob(300)
        z = zlib.compress(data) if data else rng.choice([b"", b"junk"])
        usize = len(data)
        if data and rng.random() < 0.3:
            usize = rng.choice([1, len(data) - 1, len(data) + 5])
        return b"\x20\0\0\0" + be("III", u32(), usize, len(z)) + z
    if k == 8:
        p = blob()
        return b"\x22\0" + be("IHHI", len(p) + 8, 1, u16(), u32()) + p
    if k == 9 and rng.random() < 0.3:
        return bytes([rng.choice([1, 5, 15, 19, 33, 35, 130, 134, 200, 255])]) + bytes(8)
    return b"\x02"


def normalise(lines, want):
    """The tool's lines, with a read failure's own code shown as FAIL where the
    model only knows the read ran out."""
    out = []
    for got, exp in zip(lines, want + [None] * len(lines)):
        if exp and exp.endswith(" FAIL") and got.startswith("= "):
            parts = got.split(" ")
            if len(parts) == 4 and parts[3].lstrip("-").isdigit() and int(parts[3]) < 0:
                got = " ".join(parts[:3] + ["FAIL"])
        out.append(got)
    return out


def check_reader(count):
    streams = []
    for i in range(count):
        s = b"".join(server_message() for _ in range(rng.randrange(1, 5)))
        if i % 3 == 2 and len(s) > 1:
            s = s[:rng.randrange(1, len(s))]
        streams.append(s)
    answers = batch("rfbmsg-read", payloads=streams)
    check(len(answers) == len(streams), "reader: tool answered every record")
    for s, got in zip(streams, answers):
        want = ref.read_server(s)
        lines = got.decode("utf-8", "replace").splitlines() if got is not None else ["refused"]
        lines = normalise(lines, want)
        if lines != want:
            first = next((i for i, (a, b) in enumerate(zip(lines, want)) if a != b),
                         min(len(lines), len(want)))
            check(False, f"reader stream {s.hex()}\n at line {first}:\n got  "
                  f"{lines[first:first + 3]}\n want {want[first:first + 3]}")
        else:
            check(True, "")


check_writer(int(sys.argv[2]) if len(sys.argv) > 2 else 3000)
check_reader(int(sys.argv[3]) if len(sys.argv) > 3 else 1500)
finish()
