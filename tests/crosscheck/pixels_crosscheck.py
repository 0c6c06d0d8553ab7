"""Bitmaps, the software canvas and the framebuffer: random bitmaps of odd
sizes and random operations (rects partly or wholly outside, negative
origins, zero and huge sizes) through codec_tool pixels, compared pixel for
pixel with pixels_model.py."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import check, finish, run  # noqa: E402
import pixels_model as pm  # noqa: E402
from pixels_model import Bitmap, Canvas, Framebuffer, bpp  # noqa: E402

FORMATS = [0, 1, 2, 3]
HUGE = [1 << 62, -(1 << 62), (1 << 63) - 1, -(1 << 63) + 1, 1 << 40]


def hx(b):
    return b.hex() if b else "-"


def rbytes(rnd, n):
    return bytes(rnd.getrandbits(8) for _ in range(n))


class Session:
    """Programs sent in one run; each answer line is checked against a list
    of acceptable texts."""

    def __init__(self):
        self.lines, self.expect = [], []

    def op(self, line, *answers, what=""):
        self.lines.append(line)
        if answers:
            self.expect.append(([a for a in answers], what or line[:60]))

    def run(self):
        rc, out = run("pixels", data=("\n".join(self.lines) + "\n").encode())
        check(rc == 0, f"pixels tool exit {rc}")
        got = out.decode().splitlines()
        check(len(got) == len(self.expect), f"answer count {len(got)} != {len(self.expect)}")
        for (answers, what), g in zip(self.expect, got):
            if g in answers:
                check(True, what)
                continue
            e = answers[0]
            at = next((i for i, (p, q) in enumerate(zip(g, e)) if p != q), min(len(g), len(e)))
            at = max(at - 2, 0) & ~1
            check(False, f"{what}: at byte {max(at - 2, 0) // 2}: got {g[at:at + 24]} expected {e[at:at + 24]}")


def dump(b):
    return "P " + hx(b.tobytes())


class Rec:
    """A canvas over b that also records its calls, so that dumps() can
    replay them under every reading."""

    def __init__(self, b):
        self.b, self.start, self.calls, self.c = b, b.copy(), [], Canvas(b)

    def __getattr__(self, name):
        def call(*args):
            self.calls.append((name, args))
            return getattr(self.c, name)(*args)
        return call

    def dumps(self):
        return readings(self.start, lambda c: [getattr(c, n)(*a) for n, a in self.calls])


def readings(b, op):
    """Dumps of b after op(Canvas) under every reading of the model; b gets
    the first."""
    saved = dict(pm.READINGS)
    pm.READINGS.seen.clear()
    probe = b.copy()
    op(Canvas(probe))
    keys = sorted(pm.READINGS.seen)   # only the readings this op depends on
    out, first = [], None
    for mask in range(1 << len(keys)):
        for i, k in enumerate(keys):
            pm.READINGS[k] = saved[k] ^ bool(mask >> i & 1)
        c = b.copy()
        op(Canvas(c))
        d = dump(c)
        if first is None:
            first = c
        if d not in out:
            out.append(d)
    pm.READINGS.update(saved)
    b.px = first.px
    return out


def coord(rnd, size):
    r = rnd.random()
    if r < 0.04:
        return rnd.choice(HUGE)
    if r < 0.25:
        return rnd.randint(-12, -1)
    return rnd.randint(0, size + 4)


def extent(rnd, size):
    r = rnd.random()
    if r < 0.04:
        return rnd.choice(HUGE)
    if r < 0.12:
        return rnd.randint(-3, 0)
    return rnd.randint(1, size + 6)


def rect(rnd, b):
    return coord(rnd, b.w), coord(rnd, b.h), extent(rnd, b.w), extent(rnd, b.h)


def small(rnd, size):
    """A blit position: mostly near or inside the bitmap."""
    return rnd.randint(-9, size + 2) if rnd.random() > 0.03 else rnd.choice(HUGE)


def new_canvas(s, rnd, fmt=None, w=None, h=None):
    fmt = rnd.choice(FORMATS) if fmt is None else fmt
    w = rnd.randint(1, 13) if w is None else w
    h = rnd.randint(1, 11) if h is None else h
    data = rbytes(rnd, w * h * bpp(fmt))
    b = Bitmap(fmt, w, h, data)
    s.op(f"new {fmt} {w} {h} {hx(data)}")
    return b


def rect_text(r):
    return " ".join(map(str, r))


def fills(s, rnd):
    for _ in range(300):
        b = new_canvas(s, rnd)
        c = Rec(b)
        kind = rnd.choice(["rgba", "native", "bgr", "8", "565", "555"])
        v = rnd.getrandbits({"8": 8, "565": 16, "555": 16}.get(kind, 32))
        r = rect(rnd, b)
        getattr(c, {"rgba": "fill_rect", "native": "fill_native", "bgr": "fill_bgr", "8": "fill_8",
                    "565": "fill_565", "555": "fill_555"}[kind])(v, r)
        s.op(f"fill {kind} {v} {rect_text(r)}")
        s.op("dump", *c.dumps(), what=f"fill {kind} fmt {b.fmt} {r}")
        cl = c.clamp(*r)
        s.op(f"clamp {rect_text(r)}", *(
            [f"C {rect_text(cl)}"] if cl else
            # Nothing inside: any rect with a zero width or height.
            [f"C {x} {y} {w} {h}" for x in range(-1, b.w + 1) for y in range(-1, b.h + 1)
             for w, h in ((0, 0), (0, 1), (1, 0))] + ["C 0 0 0 0"]), what=f"clamp {r} in {b.w}x{b.h}")


def blits(s, rnd):
    for _ in range(400):
        b = new_canvas(s, rnd)
        c = Rec(b)
        kind = rnd.choice(["rgba", "bgra", "p32", "p24", "p8", "g4", "555", "565", "mono"])
        w, h = rnd.randint(0, 9), rnd.randint(0, 7)
        flip = rnd.random() < 0.3
        x, y = small(rnd, b.w), small(rnd, b.h)
        n = {"rgba": 4, "bgra": 4, "p32": 4, "p24": 3, "p8": 1, "555": 2, "565": 2}
        tight = (w + 1) // 2 if kind == "g4" else (w + 7) // 8 if kind == "mono" else w * n[kind]
        rb = tight + rnd.choice([0, 0, 1, 2, 3, 5])
        data = rbytes(rnd, rb * h)
        if kind == "rgba":
            c.draw_rgba(data, w, h, rb, flip, x, y)
        elif kind == "bgra":
            c.draw_bgra(data, w, h, rb, flip, x, y)
        elif kind in ("555", "565"):
            c.put_16(pm.RGB555 if kind == "555" else pm.RGB565, data, w, h, rb, flip, x, y)
        elif kind == "p32":
            c.put_32(data, w, h, rb, x, y)
        elif kind == "p24":
            c.put_24(data, w, h, rb, x, y)
        elif kind == "p8":
            c.put_8(data, w, h, rb, x, y)
        elif kind == "g4":
            c.put_gray4(data, w, h, rb, x, y)
        if kind == "mono":
            fg, bg, draw = rnd.getrandbits(32), rnd.getrandbits(32), rnd.random() < 0.5
            c.put_mono(data, w, h, rb, fg, x, y, bg, draw)
            s.op(f"mono {w} {h} {rb} {fg} {bg} {int(draw)} {x} {y} {hx(data)}")
        else:
            s.op(f"blit {kind} {w} {h} {rb} {int(flip)} {x} {y} {hx(data)}")
        s.op("dump", *c.dumps(), what=f"blit {kind} {w}x{h} rb {rb} flip {flip} at {x},{y} fmt {b.fmt}")


def masks(s, rnd):
    for _ in range(200):
        b = new_canvas(s, rnd)
        c = Rec(b)
        kind = rnd.choice(["two32", "two16", "mask8", "mask32"])
        if kind == "two32" and bpp(b.fmt) != 4 or kind == "two16" and bpp(b.fmt) != 2:
            kind = "two32" if bpp(b.fmt) == 4 else "two16"
        w, h = rnd.randint(0, 9), rnd.randint(0, 6)
        x, y = small(rnd, b.w), small(rnd, b.h)
        stride = rnd.randint(0, 3)
        mask = rbytes(rnd, stride * h + (w * h + 7) // 8 + 1)
        if kind.startswith("two"):
            bits = 32 if kind == "two32" else 16
            sv, cv = rnd.getrandbits(bits), rnd.getrandbits(bits)
            c.put_two_color(mask, sv, cv, w, h, stride, x, y)
            s.op(f"{kind} {w} {h} {stride} {sv} {cv} {x} {y} {hx(mask)}")
        else:
            size = 1 if kind == "mask8" else 4
            pixels = rbytes(rnd, w * h * size)
            used = c.put_masked(size, mask, pixels, w, h, stride, x, y)
            s.op(f"{kind} {w} {h} {stride} {x} {y} {hx(mask)} {hx(pixels)}", f"U {used}",
                 what=f"{kind} used")
        s.op("dump", *c.dumps(), what=f"{kind} {w}x{h} stride {stride} at {x},{y} fmt {b.fmt}")


def copies(s, rnd):
    for _ in range(300):
        b = new_canvas(s, rnd, w=rnd.randint(1, 21), h=rnd.randint(1, 19))
        c = Rec(b)
        if rnd.random() < 0.5:
            dx, dy = coord(rnd, b.w), coord(rnd, b.h)
            r = rect(rnd, b)
            clip_copy_rect(c, dx, dy, *r)
            s.op(f"copyrect {dx} {dy} {rect_text(r)}", what="copyrect")
            s.op("dump", *c.dumps(), what=f"copyrect to {dx},{dy} from {r} in {b.w}x{b.h}")
        else:
            sx, sy, dx, dy = (small(rnd, b.w), small(rnd, b.h), small(rnd, b.w), small(rnd, b.h))
            c.copy_block(sx, sy, dx, dy)
            s.op(f"block {sx} {sy} {dx} {dy}")
            s.op("dump", *c.dumps(), what=f"block {sx},{sy} -> {dx},{dy} in {b.w}x{b.h}")


def clip_copy_rect(c, dx, dy, sx, sy, w, h):
    """copy_rect with the source cut to the bitmap first (huge rects)."""
    b = c.b
    x0, y0 = max(sx, 0, sx - dx), max(sy, 0, sy - dy)
    x1 = min(sx + w, b.w, b.w + sx - dx)
    y1 = min(sy + h, b.h, b.h + sy - dy)
    if x1 <= x0 or y1 <= y0:
        return
    c.copy_rect(dx + x0 - sx, dy + y0 - sy, x0, y0, x1 - x0, y1 - y0)


def source(s, rnd, fmt=None, w=None, h=None):
    fmt = rnd.choice(FORMATS) if fmt is None else fmt
    w = rnd.randint(1, 9) if w is None else w
    h = rnd.randint(1, 8) if h is None else h
    flip = rnd.random() < 0.3
    pad = rnd.choice([0, 0, bpp(fmt), 3 * bpp(fmt)])
    data = rbytes(rnd, w * h * bpp(fmt))
    s.op(f"src {fmt} {w} {h} {int(flip)} {pad} {hx(data)}")
    return Bitmap(fmt, w, h, data, flip)


def bitmaps(s, rnd):
    for _ in range(250):
        b = new_canvas(s, rnd)
        c = Rec(b)
        src = source(s, rnd)
        kind = rnd.random()
        if kind < 0.35:
            x, y = small(rnd, b.w), small(rnd, b.h)
            c.draw_bitmap(src, x, y)
            s.op(f"draw {x} {y}")
            what = f"drawBitmap fmt {src.fmt}->{b.fmt} flip {src.flipped} at {x},{y}"
        elif kind < 0.75:
            if rnd.random() < 0.5:
                src = source(s, rnd, fmt=b.fmt)
            sx, sy = rnd.randint(0, src.w - 1), rnd.randint(0, src.h - 1)
            sw, sh = rnd.randint(1, src.w - sx), rnd.randint(1, src.h - sy)
            if rnd.random() < 0.3:
                dw, dh = sw, sh
            else:
                dw, dh = rnd.randint(-1, 15), rnd.randint(-1, 13)
            dx, dy = small(rnd, b.w), small(rnd, b.h)
            c.draw_in_rect(src, sx, sy, sw, sh, dx, dy, dw, dh)
            s.op(f"inrect {sx} {sy} {sw} {sh} {dx} {dy} {dw} {dh}")
            what = f"inrect fmt {src.fmt}->{b.fmt} {src.w}x{src.h} ({sx},{sy},{sw},{sh}) -> ({dx},{dy},{dw},{dh})"
        elif kind < 0.87:
            src = source(s, rnd, fmt=b.fmt)
            l, t = rnd.choice([0.5, 0.5, 0.25, 0.0, 0.75]), rnd.choice([0.5, 0.5, 0.25, 0.0])
            bw, bh = rnd.choice([0, 0, 0.25, 0.5]), rnd.choice([0, 0, 0.25])
            c.nine_patch(src, l, t, bw, bh)
            s.op(f"nine {l} {t} {bw} {bh}")
            what = f"nine {l} {t} {bw} {bh} {src.w}x{src.h} -> {b.w}x{b.h}"
        else:
            src = source(s, rnd, fmt=rnd.choice([0, 2]) if bpp(b.fmt) == 4 else b.fmt)
            x, y, pre = small(rnd, b.w), small(rnd, b.h), rnd.random() < 0.5
            c.blend_bitmap(src, x, y, pre)
            s.op(f"blend {x} {y} {int(pre)}")
            what = f"blend at {x},{y} pre {pre} fmt {src.fmt}->{b.fmt}"
        s.op("dump", *c.dumps(), what=what)


def reads(s, rnd):
    for _ in range(150):
        b = new_canvas(s, rnd)
        c = Rec(b)
        kind = rnd.choice(["rgba", "bgra", "565", "555", "sub", "alpha"])
        r = (rnd.randint(-3, b.w), rnd.randint(-3, b.h), rnd.randint(0, b.w + 3), rnd.randint(0, b.h + 3))
        if kind == "sub":
            r = (rnd.randint(0, b.w - 1), rnd.randint(0, b.h - 1), 0, 0)
            r = (r[0], r[1], rnd.randint(1, b.w - r[0]), rnd.randint(1, b.h - r[1]))
            sub = Bitmap(b.fmt, r[2], r[3], b"".join(
                p.to_bytes(bpp(b.fmt), "little") for row in b.px[r[1]:r[1] + r[3]] for p in row[r[0]:r[0] + r[2]]))
            s.op(f"sub {rect_text(r)}", f"S {b.fmt} {r[2]} {r[3]} {hx(sub.tobytes())}", what=f"sub {r} fmt {b.fmt}")
        elif kind == "alpha":
            w, h = rnd.randint(0, b.w), rnd.randint(0, b.h)
            rb = (w + 7) // 8 + rnd.randint(0, 2)
            bits = rbytes(rnd, rb * h)
            c.set_alpha(bits, rb, w, h)
            s.op(f"alpha {rb} {w} {h} {hx(bits)}")
            s.op("dump", *c.dumps(), what=f"alpha {w}x{h} fmt {b.fmt}")
        else:
            s.op(f"get {kind} {rect_text(r)}", "G " + hx(c.get(kind, *r)), what=f"get {kind} {r} fmt {b.fmt}")


def framebuffers(s, rnd):
    for _ in range(250):
        fmt = rnd.choice(FORMATS)
        w, h = rnd.randint(1, 30), rnd.randint(1, 26)
        data = rbytes(rnd, w * h * bpp(fmt))
        fb = Framebuffer()
        fb.set_physical(w, h)
        fb.set_format(fmt)
        fb.bitmap = Bitmap(fmt, w, h, data)
        s.op(f"fbnew {fmt} {w} {h} {hx(data)}")
        s.op("fbinfo", f"I {fmt} {w} {h}", what="physical size set before the format")
        c = Rec(fb.bitmap)
        kind = rnd.choice(["fill", "put", "puts", "block", "above", "format", "size", "dirty"])
        b = fb.bitmap
        if kind == "fill":
            k = rnd.choice(["8", "16", "32", "color"])
            v = rnd.getrandbits({"8": 8, "16": 16}.get(k, 32))
            r = rect(rnd, b)
            if k == "8":
                c.fill_8(v, r)
            elif k == "16":
                (c.fill_555 if fmt == pm.RGB555 else c.fill_565)(v, r)
            elif k == "32":
                c.fill_native(v, r)
            else:
                c.fill_rect(v, r)
            s.op(f"fbfill {k} {v} {rect_text(r)}")
        elif kind in ("put", "puts"):
            k = rnd.choice(["1", "4", "8", "16", "24", "32", "rgba"] if kind == "put" else ["rgba", "bgra"])
            rw, rh = rnd.randint(0, 11), rnd.randint(0, 9)
            x, y = small(rnd, b.w), small(rnd, b.h)
            stride = rw + rnd.randint(0, 3)
            pitch = {"1": (rw + 7) // 8, "4": (rw + 1) // 2, "8": rw, "16": 2 * rw, "24": 3 * rw,
                     "32": 4 * rw, "rgba": 4 * rw}[k] if kind == "put" else 4 * stride
            d = rbytes(rnd, pitch * rh)
            if k == "1":
                c.put_mono(d, rw, rh, pitch, 0xFFFFFFFF, x, y, 0xFF000000, True)
            elif k == "4":
                c.put_gray4(d, rw, rh, pitch, x, y)
            elif k == "8":
                c.put_8(d, rw, rh, pitch, x, y)
            elif k == "16":
                c.put_16(pm.RGB555 if fmt == pm.RGB555 else pm.RGB565, d, rw, rh, pitch, False, x, y)
            elif k == "24":
                c.put_24(d, rw, rh, pitch, x, y)
            elif k == "32":
                c.put_32(d, rw, rh, pitch, x, y)
            elif k == "rgba":
                c.draw_rgba(d, rw, rh, pitch, False, x, y)
            else:
                c.draw_bgra(d, rw, rh, pitch, False, x, y)
            if kind == "put":
                s.op(f"fbput {k} {x} {y} {rw} {rh} {hx(d)}")
            else:
                s.op(f"fbputs {k} {stride} {x} {y} {rw} {rh} {hx(d)}")
        elif kind == "block":
            v = [rnd.randint(-9, max(b.w, b.h) + 2) if rnd.random() > 0.1 else rnd.choice([-32768, 32767])
                 for _ in range(4)]
            if min(v) >= 0:
                c.copy_block(*v)
            s.op(f"fbblock {' '.join(map(str, v))}")
        elif kind == "above":
            x, y = rnd.randint(-3, b.w + 2), rnd.randint(-3, b.h + 2)
            if x >= 0 and y >= 8:
                c.copy_block(x, y - 8, x, y)
            s.op(f"fbabove {x} {y}")
        elif kind == "format":
            f2 = rnd.choice(FORMATS)
            old = fb.bitmap
            fb.set_format(f2)
            answers = [dump(fb.bitmap)]
            if old.fmt == pm.RGB555 and f2 == pm.RGB565:
                alt = Bitmap(f2, old.w, old.h)
                answers += readings(alt, lambda c: c.draw_bitmap(old, 0, 0))
            if old.fmt == pm.RGB565 and f2 == pm.RGB555:
                # Copying the 5-6-5 words unchanged is the other reading.
                alt = Bitmap(f2, old.w, old.h, old.tobytes())
                answers.append(dump(alt))
            s.op(f"fbformat {f2}")
            s.op("fbinfo", f"I {f2} {w} {h}", what=f"fbformat {fmt}->{f2} info")
            s.op("dump", *answers, what=f"fbformat {fmt}->{f2}")
            continue
        elif kind == "size":
            nw, nh = rnd.choice([(rnd.randint(0, 40), rnd.randint(0, 40)), (w, h), (1 << 40, 5),
                                 (5, 1 << 63), (16385, 1), (2 ** 64 - 1, 2)])
            rc = fb.set_physical(nw, nh)
            s.op(f"fbsize {nw} {nh}", f"R {rc}", what=f"fbsize {nw}x{nh}")
            s.op("fbinfo", f"I {fmt} {fb.bitmap.w} {fb.bitmap.h}", what=f"fbsize {nw}x{nh} info")
            if (nw, nh) == (w, h) or rc != 0:
                s.op("dump", dump(fb.bitmap), what=f"fbsize {nw}x{nh} keeps the pixels")
            continue
        else:
            fb.dirty = (0, 0, 0, 0)
            for _ in range(rnd.randint(1, 4)):
                r = (rnd.randint(-10, w + 5), rnd.randint(-10, h + 5), rnd.randint(0, w + 8), rnd.randint(0, h + 8))
                fb.add_dirty(r)
                s.op(f"fbdirty {rect_text(r)}", "D " + rect_text(fb.dirty), what=f"dirty {r} in {w}x{h}")
            scale = rnd.choice([1.0, 2.0, 1.5, 0.5, 3.0])
            mw, mh = rnd.randint(0, 40), rnd.randint(0, 40)
            s.op(f"fblogical {scale} {mw} {mh}", "L " + rect_text(fb.logical(scale, mw, mh)),
                 what=f"logical {fb.dirty} / {scale} max {mw}x{mh}")
            s.op("fbclear")
            continue
        s.op("dump", *c.dumps(), what=f"fb {s.lines[-1][:70]} fmt {fmt} {w}x{h}")


def fixed(s):
    """The worked examples."""
    b = new_canvas(s, random.Random(1), fmt=0, w=100, h=2)
    c = Rec(b)
    c.fill_rect(0xFFFFFFFF, (-10, 0, 20, 5))
    s.op("fill rgba 4294967295 -10 0 20 5")
    s.op("dump", *c.dumps(), what="fill from a negative x")
    s.op("new 0 2 1 000000ffffffffff")
    s.op("src 0 2 1 0 0 000000ffffffffff")
    s.op("new 0 3 1 " + "00" * 12)
    s.op("inrect 0 0 2 1 0 0 3 1", what="scale 2x1 -> 3x1")
    s.op("dump", "P 000000ff7f7f7fffffffffff", what="2x1 black/white scaled to 3x1")
    s.op("new 3 1 1 0000")
    s.op("fill rgba 4294967295 0 0 1 1")
    s.op("dump", "P ffff", what="white on 5-6-5")
    s.op("new 2 1 1 00000000")
    s.op("fill rgba 255 0 0 1 1")
    s.op("dump", "P 0000ff00", what="red on BGRA")
    s.op("new 0 1 1 00000000")
    s.op("fill 8 255 0 0 1 1")
    s.op("dump", "P e0e0c0ff", what="fillRect8 0xFF")
    s.op("fbnew 0 1 1 00000000")
    s.op("fbput 16 0 0 1 1 00f8")
    s.op("dump", "P ff0000ff", what="putPixels16 0xF800")
    s.op("fbnew 1 1 1 0000")
    s.op("fbput 16 0 0 1 1 007c")
    s.op("dump", "P 007c", what="putPixels16 0x7C00 on 5-5-5")


def up8(v):
    return (v + 7) // 8 * 8


def geometry(s, rnd):
    for _ in range(60):
        f = rnd.choice(FORMATS + [5])
        w, h = rnd.choice([(100, 50), (8, 8), (0, 0), (1, 1), (0, 5)] +
                          [(rnd.randint(0, 70), rnd.randint(0, 40)) for _ in range(4)])
        n = 2 if (f & ~2) == 1 else 4
        rb = up8(w) * n
        s.op(f"geom {f} {w} {h}", f"Z 0 {rb} {rb * (up8(h) + 8)} 1", what=f"setSize {f} {w}x{h}")
        given = rnd.randint(0, w * n + 9)
        rb = max(given, w * n)
        # A pitch below the row's bytes is raised, so a second equal call
        # no longer matches and may reallocate.
        keep = ["1"] if given >= w * n else ["0", "1"]
        s.op(f"geom {f} {w} {h} {given}", *[f"Z 0 {rb} {rb * h} {k}" for k in keep],
             what=f"setSize {f} {w}x{h} pitch {given}")
        rb = w * n + rnd.randint(0, 5)
        s.op(f"wrap {f} {w} {h} {rb} 0", f"Z {rb} {rb * h} 1", what=f"wrap {f} {w}x{h}")
        s.op(f"wrap {f} {w} {h} {rb} 1", f"Z {rb} {rb * (up8(h) + 8)} 0", what=f"copy {f} {w}x{h}")
    # Sizes past what any screen needs are refused, not allocated.
    for w, h in [(1 << 40, 1), (1, 1 << 40), (-1, 4), (4, -1), ((1 << 62), (1 << 62))]:
        s.op(f"geom 0 {w} {h}", *[f"Z -1 {rb} {bs} 1" for rb in (0,) for bs in (-1, 0)],
             what=f"setSize {w}x{h} refused")
    for _ in range(80):
        src = source(s, rnd, w=rnd.randint(1, 9), h=rnd.randint(1, 6))
        pad = int(s.lines[-1].split()[5])
        if bpp(src.fmt) == 4:
            rows = src.px[::-1] if src.flipped else src.px
            data = b"".join(b"".join(p.to_bytes(4, "little") for p in r) for r in rows)
            ans = f"K {0 if src.fmt == 0 else 1} {src.w * 4 + pad} {src.w} {src.h} {hx(data)}"
        else:
            wid = pm.widen555 if src.fmt == pm.RGB555 else pm.widen565
            data = b"".join(wid(p).to_bytes(4, "little") for r in src.px for p in r)
            ans = f"K 0 {src.w * 4} {src.w} {src.h} {hx(data)}"
        s.op("cg", ans, what=f"image of fmt {src.fmt} flipped {src.flipped}")
    s.op("src 5 1 1 0 0 00000000")
    s.op("cg", "K null", what="image of format 5")


def far_sources(s, rnd):
    """Scaling and blits with source rects partly or wholly outside the
    source, and canvases without pixels: no answer is modelled, the run only
    has to stay inside its memory (checked under the sanitizers)."""
    for _ in range(60):
        b = new_canvas(s, rnd, w=rnd.choice([0, 1, 5, 9]), h=rnd.choice([0, 1, 4, 7]))
        source(s, rnd, fmt=b.fmt if rnd.random() < 0.7 else None)
        sr = [rnd.choice([-5, -1, 0, 3, 8, 1 << 40, -(1 << 40)]) for _ in range(2)] + \
             [rnd.choice([0, 1, 4, 9, 30, 1 << 40]) for _ in range(2)]
        dr = [rnd.randint(-6, 10) for _ in range(2)] + [rnd.choice([0, 1, 3, 12, 40]) for _ in range(2)]
        s.op(f"inrect {rect_text(sr)} {rect_text(dr)}")
        s.op(f"draw {rnd.randint(-6, 10)} {rnd.randint(-6, 10)}")
        s.op(f"nine 0.5 0.5 0 0")
        s.op(f"blend {rnd.randint(-6, 10)} {rnd.randint(-6, 10)} 1")
        s.op(f"copyrect {rnd.randint(-6, 10)} {rnd.randint(-6, 10)} {rect_text(sr)}")
        s.op(f"fill rgba 1 {rect_text(sr)}")
        if b.w == 0 or b.h == 0:
            s.op("dump", dump(b), what="a canvas without pixels")
    for f in FORMATS:
        s.op(f"fbnew {f} 0 0 -")
        s.op("fbfill 32 7 0 0 5 5")
        s.op("fbput 8 0 0 1 1 ff")
        s.op("fbblock 0 0 0 8")
        s.op("fbdirty 0 0 4 4", "D 0 0 0 0", what="dirty on an empty framebuffer")
        s.op("dump", "P -", what="an empty framebuffer")


def main():
    s = Session()
    fixed(s)
    for seed, gen in enumerate([fills, blits, masks, copies, bitmaps, reads, framebuffers, geometry, far_sources]):
        gen(s, random.Random(1000 + seed))
    s.run()
    finish()


main()
