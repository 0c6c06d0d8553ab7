"""A plain model of the VNC client's messages: the bytes each client message
is written as, and what each server message reads and reports."""
import struct
import zlib

be = struct.pack


def u8(v):
    return be(">B", v & 0xFF)


def u16(v):
    return be(">H", v & 0xFFFF)


def u32(v):
    return be(">I", v & 0xFFFFFFFF)


def f32(v):
    return be(">f", v)


def f64(v):
    return be(">d", v)


# ---- client messages: each returns the list of separate writes, or None
# for a message that sends nothing and fails.

def set_pixel_format(fmt16):
    return [b"\x00\x00\x00\x00" + fmt16]


def set_encodings(encs):
    if not encs:
        return None
    return [b"\x02\x00" + u16(len(encs)) + b"".join(u32(e) for e in encs)]


def fbu_request(x, y, w, h, inc):
    return [u8(3) + u8(inc) + u16(x) + u16(y) + u16(w) + u16(h)]


def key_event(key, down):
    return [u8(4) + u8(down) + b"\0\0" + u32(key)]


def pointer_event(buttons, x, y):
    return [u8(5) + u8(buttons) + u16(x) + u16(y)]


def client_cut_text(text):
    return [b"\x06\0\0\0" + u32(len(text)), text]


def apple_set_server_scaling(scale):
    return [b"\x08\0" + f64(scale)]


def apple_auto_fbu(mode, x, y, w, h):
    return [b"\x09\0" + u16(1) + u32(mode - 1) + u16(x) + u16(y) + u16(w) + u16(h)]


def apple_set_mode(mode):
    return [b"\x0a\0" + u16(mode)]


def apple_clipboard_request(only_promises, request_id):
    return [u8(11) + u8(only_promises) + b"\0\0" + u32(request_id)]


def apple_change_session_visibility(action, text):
    t = text.encode("utf-8")[:512]
    out = [u8(12) + b"\0" + u16(action) + u16(len(t))]
    if t:
        out.append(t)
    return out


def apple_set_display(display_id, combine):
    return [u8(13) + u8(combine) + b"\0\0" + u32(display_id)]


def apple_drag_event(session_id):
    return [u8(14) + b"\0\0\0" + u32(session_id)]


def apple_set_encryption(command, level):
    if command == 1:
        return [u8(18) + b"\0" + u16(command) + u16(level) + u16(1) + u32(1)]
    return [u8(18) + b"\0" + u16(command) + u16(level) + u16(0)]


def apple_change_session_visibility2(command):
    return [u8(20) + b"\0" + u16(4) + u16(0) + u16(command)]


def apple_auto_pasteboard(command):
    return [u8(21) + b"\0" + u16(command) + b"\0" * 4]


def deflate_sync(data):
    c = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION)
    return c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)


def apple_clipboard_send(scrap, only_promises):
    z = deflate_sync(scrap)
    return [u8(31) + b"\0" + u8(only_promises) + b"\0" * 5 + u32(len(scrap)) + u32(len(z)), z]


def apple_drop_event(session_id, scrap):
    if not scrap:
        return [u8(32) + b"\0\0\0" + u32(session_id) + u32(0) + u32(0)]
    z = deflate_sync(scrap)
    return [u8(32) + b"\0\0\0" + u32(session_id) + u32(len(scrap)) + u32(len(z)), z]


def apple_viewer_info(v16, four, three, types):
    bitmap = bytearray(32)
    for n in types:
        bitmap[n // 8] |= 0x80 >> (n % 8)
    return [u8(33) + b"\0" + u16(62) + u16(v16) + b"".join(u32(v) for v in four) +
            b"".join(u32(v) for v in three) + bytes(bitmap)]


def apple_file_copy(version, command, session_id, payload):
    out = [u8(34) + b"\0" + u32(len(payload) + 8) + u16(version) + u16(command) + u32(session_id)]
    if payload:
        out.append(payload)
    return out


def gesture(kind, fields):
    body = u16(1) + u16(kind) + fields
    return [u8(23) + b"\0" + u16(len(body)) + body]


def gesture_start(subtype, x, y):
    return gesture(1, u32(subtype) + u16(x) + u16(y))


def gesture_end(subtype, x, y):
    return gesture(2, u32(subtype) + u16(x) + u16(y))


def gesture_magnify(zoom, x, y):
    return gesture(3, f64(zoom) + u16(x) + u16(y))


def gesture_smart_magnify(x, y):
    return gesture(4, u16(x) + u16(y))


def gesture_rotation(rot, x, y):
    return gesture(5, f64(rot) + u16(x) + u16(y))


def gesture_page_swipe(i2, f6, j2, x, y):
    return gesture(6, b"".join(u32(v) for v in i2) + b"".join(f32(v) for v in f6) +
                   b"".join(u32(v) for v in j2) + u16(x) + u16(y))


def gesture_lookup(x, y):
    return gesture(7, u16(x) + u16(y))


def gesture_kind8(f4, i2, x, y):
    return gesture(8, b"".join(f32(v) for v in f4) + b"".join(u32(v) for v in i2) +
                   u16(x) + u16(y))


def gesture_kind11(s3, v8, i2, x, y):
    return gesture(11, b"".join(u16(v) for v in s3) + b"".join(u32(v) for v in v8) +
                   b"".join(u32(v) for v in i2) + u16(x) + u16(y))


def _opt_string(s):
    if s is None:
        return u32(0)
    b = s.encode("utf-8")
    return u32(len(b)) + b


def rich_available(seq, name, types):
    n = name.encode("utf-8")
    t = "\t".join(types).encode("utf-8")
    return [u8(131) + b"\0\0\0" + u32(seq) + u32(len(n)) + n + u32(len(t)) + t]


def rich_request(seq, first, second):
    return [u8(132) + b"\0\0\0" + u32(seq) + _opt_string(first) + _opt_string(second)]


def rich_data(seq, first, second, data):
    return [u8(133) + b"\0\0\0" + u32(seq) + _opt_string(first) + _opt_string(second) +
            u32(len(data)) + data]


def ultra_set_scale_factor(scale):
    return [u8(8) + u8(scale) + b"\0\0"]


def ultra_extended_clipboard(flags, payload):
    out = [u8(6) + b"\0\0\0" + u32(-(len(payload) + 4)) + u32(flags)]
    if payload:
        out.append(payload)
    return out


# ---- server messages: a client at 32 bits per pixel over a framebuffer of
# FB_W x FB_H, no renderer and no settings.

FB_W, FB_H = 64, 48
FAIL = "FAIL"  # any negative code: a read that ran out


class Short(Exception):
    pass


# A message that does not hold together: the server's data was invalid.
INVALID = -1001


class Refused(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.out = []
        self.lock = None          # lock bit not yet seen
        self.complete = False
        self.dirty = None         # (x0, y0, x1, y1)
        self.closed = False

    def take(self, n):
        if n > len(self.data) - self.pos:
            self.pos = len(self.data)
            raise Short()
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def n(self, size):
        return int.from_bytes(self.take(size), "big")

    def line(self, s):
        self.out.append(s)

    def run(self):
        while True:
            update = [0]
            display = [0]
            try:
                if self.closed:
                    raise Refused(-2006)
                t = self.n(1)
                self.message(t, update, display)
                code = 0
            except Short:
                code = FAIL
            except Refused as r:
                code = r.code
            self.line(f"= {update[0]} {display[0]} {code}")
            if code != 0:
                return self.out

    def message(self, t, update, display):
        if t == 0:
            update[0] = 1
            self.fb_update(display)
        elif t == 2:
            self.line("bell")
        elif t == 3:
            self.cut_text()
        elif t == 4:
            self.take(1)
            w, h = self.n(2), self.n(2)
            self.resize(w, h)
        elif t == 20:
            self.take(1)
            self.n(2)
            self.n(2)
            code = self.n(2)
            rep = {1: "closed", 2: "pbchanged", 3: "pbneeded", 4: "tickle", 5: "S 1", 6: "S 0",
                   11: "V 0", 12: "V 1"}.get(code)
            if code == 1:
                self.closed = True
            if rep:
                self.line(rep)
        elif t == 30:
            self.take(3)
            sid, plen = self.n(4), self.n(4)
            if plen:
                path = self.take(plen).decode("utf-8")
                if path:
                    self.line("Q " + hx(path.encode("utf-8")))
        elif t == 31:
            self.take(3)
            rid, usize, csize = self.n(4), self.n(4), self.n(4)
            if usize:
                self.line("W")
            z = self.take(csize)
            if usize:
                # Inflated into room for the announced size: more is an error.
                try:
                    data = zlib.decompress(z)
                except zlib.error:
                    raise Refused(INVALID)
                if len(data) > usize:
                    raise Refused(INVALID)
                self.line(f"B {rid} {hx(data)}")
        elif t == 32:
            self.take(3)
            sid, usize, csize = self.n(4), self.n(4), self.n(4)
            z = self.take(csize)
            if usize == 0:
                return
            d = zlib.decompressobj()
            try:
                data = d.decompress(z, usize)
            except zlib.error:
                raise Refused(INVALID)
            self.line(f"G {sid} {hx(data)}")
        elif t == 34:
            self.take(1)
            length = self.n(4)
            self.n(2)
            cmd, sid = self.n(2), self.n(4)
            payload = self.take(length - 8)
            self.line(f"F {sid} {cmd} {hx(payload)}")
        else:
            raise Refused(INVALID)

    def resize(self, w, h):
        # An empty desktop is refused, as in ServerInit.
        if w == 0 or h == 0:
            raise Refused(-2007)
        if (w, h) != (FB_W, FB_H):
            self.line(f"R {w} {h}")

    def cut_text(self):
        self.take(3)
        length = self.n(4)
        if length & 0x80000000:
            n = (-length) & 0xFFFFFFFF
            if n >= 4:
                flags = self.n(4)
                if flags != 0xFFFFFFFF:
                    rest = len(self.data) - self.pos
                    if n - 4 > rest:
                        self.pos = len(self.data)
                        self.line(f"X {flags} {n - 4} fail")
                        # The source saw the delegate's read run out.
                        raise Short()
                    else:
                        self.line(f"X {flags} {n - 4} {hx(self.take(n - 4))}")
                else:
                    self.take(n - 4)
            else:
                self.take(n)
            return
        text = self.take(length)
        # Not UTF-8: each byte is the ISO 8859-1 character of that number
        # (without a "realvnc" server type), rather than ASCII or nothing.
        try:
            decoded = text.decode("utf-8")
        except UnicodeDecodeError:
            decoded = text.decode("latin-1")
        self.line("T " + hx(decoded.encode("utf-8")))

    def lock_bit(self, flags):
        bit = flags & 1
        if self.lock is None or bit != self.lock:
            self.lock = bit
            self.line(f"L {bit}")

    def fb_update(self, display):
        self.take(1)
        count = self.n(2)
        drew = False
        for _ in range(count):
            x, y, w, h = self.n(2), self.n(2), self.n(2), self.n(2)
            enc = int.from_bytes(self.take(4), "big", signed=True)
            if enc in (0, 1):
                self.take(w * h * 4 if enc == 0 else 4)
                drew = True
                self.add_dirty(x, y, w, h)
                if not self.complete:
                    self.line("U 0 " + self.dirty_text())
            elif enc in (1100, -232):
                self.line(f"M {x} {y}")
            elif enc == -223:
                self.resize(w, h)
            elif enc == -224:
                break
            elif enc == 1101:
                display[0] = 1
                self.display_info(w, h)
            elif enc == 1105:
                display[0] = 1
                self.display_info2(w, h)
            elif enc == 1102:
                self.user_info(w, h)
            else:
                raise Refused(INVALID)
        if drew:
            if not self.complete:
                x0, y0, x1, y1 = self.dirty
                if x0 == 0 and y0 == 0 and x1 - x0 >= FB_W - 2 and y1 - y0 >= FB_H - 2:
                    self.complete = True
                    self.add_dirty(0, 0, FB_W, FB_H)
            if self.complete:
                self.line("U 1 " + self.dirty_text())

    def add_dirty(self, x, y, w, h):
        if w == 0 or h == 0:
            return
        r = (x, y, x + w, y + h)
        if self.dirty is None:
            self.dirty = r
        else:
            d = self.dirty
            self.dirty = (min(d[0], r[0]), min(d[1], r[1]), max(d[2], r[2]), max(d[3], r[3]))

    def dirty_text(self):
        x0, y0, x1, y1 = self.dirty or (0, 0, 0, 0)
        return f"{x0} {y0} {x1 - x0} {y1 - y0}"

    def display_info(self, rw, rh):
        w, h, flags, count = self.n(2), self.n(2), self.n(4), self.n(2)
        recs = [self.take(28) for _ in range(count)]
        if rw == 0 or rh == 0:
            return
        self.lock_bit(flags)
        entries = [f"E displayId=4294967295 width={FB_W} height={FB_H}"]
        current = -1
        for r in recs:
            did, dw, dh = struct.unpack(">IHH", r[:8])
            entries.append(f"E displayId={did} width={dw} height={dh}")
            if (dw, dh) == (w, h):
                current = did
        self.line(f"D {w} {h} 0 {rw} {rh} {current}")
        self.out.extend(entries)

    def display_info2(self, rw, rh):
        (size, version, w, h, sw, sh, did, flags,
         count) = struct.unpack(">HHHHHHIIH", self.take(22))
        self.lock_bit(flags)
        entries = [f"E displayId=4294967295 width={w} height={h} scaledWidth={sw} "
                   f"scaledHeight={sh}"]
        lw, lh, cw, ch = w, h, sw, sh
        for _ in range(count):
            r = self.take(56)
            ds, sc, rid = struct.unpack(">ddI", r[:20])
            top, left, bottom, right, stop, sleft, sbottom, sright = struct.unpack(">8H", r[20:36])
            entries.append(
                f"E displayId={rid} x={left} y={top} width={right - left} "
                f"height={bottom - top} scaledX={sleft} scaledY={stop} "
                f"scaledWidth={sright - sleft} scaledHeight={sbottom - stop} "
                f"displayScale={g17(ds)} scale={g17(sc)}")
            if rid == did:
                lw, lh = right - left, bottom - top
                cw, ch = sright - sleft, sbottom - stop
        self.line(f"D {lw} {lh} 1 {cw} {ch} {did}")
        self.out.extend(entries)

    def user_info(self, w, h):
        if w > 1024 or h > 1024:
            raise Refused(-2007)
        nlen = self.n(2)
        if nlen > 1024:
            raise Refused(-2007)
        name = self.take(nlen).decode("utf-8")
        picture = 0
        if w and h:
            size, enc = self.n(4), self.n(4)
            if size > 0x1FFFFF:
                raise Refused(-2007)
            if size:
                data = self.take(size)
                if enc == 0:
                    picture = 1
                elif enc == 6:
                    try:
                        zlib.decompress(data)
                    except zlib.error:
                        raise Refused(-130)
                    picture = 1
        self.line(f"I {hx(name.encode('utf-8'))} {picture}")


def g17(v):
    return "%.17g" % v


def hx(b):
    return b.hex() if b else "-"


def read_server(data):
    return Reader(data).run()


# ---- encrypted input events and what the client object itself sends

def _ecb(key, block):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()


def apple_encrypted_key(key, sym, down, time, has_type, kbd_type, code):
    block = u8(0xFF) + u8(down) + u32(sym) + u32(time) + b"\0\0"
    block += (u16(kbd_type) + u16(code)) if has_type else b"\0" * 4
    return [u8(16) + u8(1 if has_type else 0) + _ecb(key, block)]


def apple_encrypted_pointer(key, buttons, x, y, time):
    block = b"\0" * 6 + u32(time) + u8(0xFF) + u8(buttons) + u16(x) + u16(y)
    return [u8(16) + u8(0) + _ecb(key, block)]


def pixel_format(bpp, depth, maxes, shifts):
    return (u8(bpp) + u8(depth) + u8(0) + u8(1) + b"".join(u16(m) for m in maxes) +
            bytes(shifts) + b"\0\0\0")


def client_pixel_format(format16, format32, depth):
    if depth == 8:
        f = pixel_format(8, 8, (7, 7, 3), (0, 3, 6))
    elif depth == 16:
        f = pixel_format(16, 16, (31, 31, 31), (10, 5, 0)) if format16 == 1 else \
            pixel_format(16, 16, (31, 63, 31), (11, 5, 0))
    elif depth == 32:
        f = pixel_format(32, 24, (255, 255, 255), (0, 8, 16)) if format32 == 0 else \
            pixel_format(32, 24, (255, 255, 255), (16, 8, 0))
    else:
        return None
    return set_pixel_format(f)


def client_encodings(encs, apple_extras):
    e = list(encs)
    if apple_extras:
        for extra in (1101, 1102):
            if extra not in e:
                e.append(extra)
    if -223 not in e:
        e.append(-223)
    e.append(-23)
    return set_encodings(e)


def client_update_request(inc, x, y, w, h):
    if w == 0 and h == 0:
        return fbu_request(0, 0, FB_W, FB_H, inc)
    return fbu_request(x, y, w, h, inc)
