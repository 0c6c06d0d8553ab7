"""Apple ScrapData both ways: blocks made here are read by our clipboard
model and written back by it; the model and the written block are compared
with a reader and writer written here."""
import copy
import random
import re
import struct
import urllib.parse
import zlib

import common

MADE_UP_TAGS = {
    "public.utf8-plain-text": [("com.apple.ostype", "utf8"),
                               ("com.apple.nspboard-type", "NSStringPboardType")],
    "public.utf16-plain-text": [("com.apple.ostype", "utxt")],
    "public.jpeg": [("com.apple.ostype", "JPEG"), ("public.filename-extension", "jpeg"),
                    ("public.mime-type", "image/jpeg")],
    "public.png": [("com.apple.ostype", "PNGf"),
                   ("com.apple.nspboard-type", "Apple PNG pasteboard type"),
                   ("public.filename-extension", "png"), ("public.mime-type", "image/png")],
    "com.compuserve.gif": [("com.apple.ostype", "GIFf"), ("public.filename-extension", "gif"),
                           ("public.mime-type", "image/gif")],
    "public.tiff": [("com.apple.ostype", "TIFF"),
                    ("com.apple.nspboard-type", "NeXT TIFF v4.0 pasteboard type"),
                    ("public.filename-extension", "tif"), ("public.mime-type", "image/tiff")],
    "com.microsoft.bmp": [("com.apple.ostype", "BMP "), ("public.filename-extension", "bmp"),
                          ("public.mime-type", "image/bmp")],
    "public.rtf": [("com.apple.ostype", "RTF "),
                   ("com.apple.nspboard-type", "NeXT Rich Text Format v1.0 pasteboard type"),
                   ("public.filename-extension", "rtf"), ("public.mime-type", "text/rtf")],
    "public.file-url": [("com.apple.ostype", "furl")],
}
FILE_URL = "public.file-url"
DRAG_IMAGE = "com.apple.remotedesktop.dragimage-png"
DYNAMIC = re.compile(r"dyn\.hv-[0-9a-f]{4,8}[0-9a-f]{4,8}[0-9a-f]{4,8}")


class Malformed(Exception):
    pass


class Model:
    def __init__(self):
        self.types = []  # [type, data or None, tags or None]; nameless: ("dyn", k)
        self.paths = []
        self.image = None  # (width, height)
        self.image_data = None

    def set_data(self, t, data, tags):
        for entry in self.types:
            if entry[0] == t:
                entry[1], entry[2] = data, tags
                return
        self.types.append([t, data, tags])


def url_path(text):
    """The path of a URL text (scheme, "//", authority, path, unescaped), or
    None when the text is no URL."""
    colon = text.find(":")
    if colon < 0:
        return None
    rest = text[colon + 1:]
    if "#" in rest:
        rest = rest[:rest.rfind("#")]
    if "?" in rest:
        rest = rest[:rest.rfind("?")]
    if not rest.startswith("//"):
        return None
    rest = rest[2:]
    slash = rest.find("/")
    authority, path = (rest, "") if slash < 0 else (rest[:slash], rest[slash:])
    authority = authority[authority.find("@") + 1:]
    if ":" in authority and not authority.startswith("["):
        if not re.fullmatch(r"\d+", authority[authority.rfind(":") + 1:]):
            return None
    if re.search(r"%(?![0-9A-Fa-f]{2})", path):
        return None
    try:
        return urllib.parse.unquote(path, errors="strict")
    except UnicodeDecodeError:
        return None


def png_size(data):
    """Width and height of the PNGs this script makes; None for anything else."""
    if data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 24 and data[-12:-4] == b"\0\0\0\0IEND":
        return struct.unpack(">II", data[16:24])
    return None


def read(data):
    """(model, alternative): for a block that runs past its end the model
    keeps the flavors read before the bad one, the alternative only the
    groups before the bad group; the alternative is None for a sound block."""
    m = Model()
    pos = 0

    def u32():
        nonlocal pos
        if pos + 4 > len(data):
            raise Malformed()
        pos += 4
        return struct.unpack(">I", data[pos - 4:pos])[0]

    def raw(n):
        nonlocal pos
        if n > len(data) - pos:
            raise Malformed()
        pos += n
        return data[pos - n:pos]

    def string():
        n = u32()
        return raw(n).decode() if n else None

    nameless = 0
    at_group = copy.deepcopy(m)
    try:
        while pos < len(data):
            at_group = copy.deepcopy(m)
            for _ in range(u32()):
                t = string()
                if t is None:
                    nameless += 1
                    t = ("dyn", nameless)
                u32()
                count = u32()
                tags = [(string(), string()) for _ in range(count)] if count else None
                n = u32()
                body = raw(n) if n else None
                if t == FILE_URL:
                    try:
                        path = url_path(body.decode()) if body is not None else None
                    except UnicodeDecodeError:
                        path = None
                    if path:
                        m.paths.append(path)
                elif t == DRAG_IMAGE:
                    if body is not None:
                        m.image = png_size(body)
                        m.image_data = body if m.image else None
                else:
                    m.set_data(t, body, tags)
    except Malformed:
        return m, at_group
    return m, None


def field(s):
    b = s.encode()
    return struct.pack(">I", len(b)) + b


def write(m):
    out = struct.pack(">I", len(m.types))
    for t, data, tags in m.types:
        out += struct.pack(">I", 0) if isinstance(t, tuple) or t.startswith("dyn.") else field(t)
        out += struct.pack(">I", 0)
        pairs = tags or MADE_UP_TAGS.get(t, [])
        out += struct.pack(">I", len(pairs))
        out += b"".join(field(c) + field(v) for c, v in pairs)
        out += struct.pack(">I", len(data)) + data if data else struct.pack(">I", 0)
    return out


# --- The tool's answer: result, types, paths, drag image, written block.

def parse_answer(raw):
    pos = 0

    def u32():
        nonlocal pos
        pos += 4
        return struct.unpack(">I", raw[pos - 4:pos])[0]

    def string():
        nonlocal pos
        n = u32()
        if n == 0xFFFFFFFF:
            return None
        pos += n
        return raw[pos - n:pos]

    result = struct.unpack(">i", raw[:4])[0]
    pos = 4
    types = []
    for _ in range(u32()):
        t = string().decode()
        has = raw[pos]
        pos += 1
        data = string() if has else None
        count = u32()
        tags = None
        if count != 0xFFFFFFFF:
            tags = []
            for _ in range(count):
                c, v = string(), string()
                tags.append((c and c.decode(), v and v.decode()))
        types.append([t, data, tags])
    paths = [string().decode() for _ in range(u32())]
    w, h = u32(), u32()
    has_image_data = raw[pos]
    pos += 1
    image_data = string()
    written = string()
    return result, types, paths, None if w == 0xFFFFFFFF else (w, h), \
        image_data if has_image_data else None, written


def same_model(model, got):
    """Compares a model with the tool's answer; the names of nameless
    flavors must be new dynamic types, each its own."""
    _, types, paths, image, image_data, _ = got
    if len(types) != len(model.types):
        return f"{len(types)} types, not {len(model.types)}"
    dynamic = set()
    for (t, data, tags), (gt, gdata, gtags) in zip(model.types, types):
        if isinstance(t, tuple):
            if not DYNAMIC.fullmatch(gt) or gt in dynamic:
                return f"nameless flavor listed as {gt!r}"
            dynamic.add(gt)
        elif gt != t:
            return f"type {gt!r} != {t!r}"
        if gdata != data:
            return f"data of {t} differs"
        if gtags != tags:
            return f"tags of {t}: {gtags} != {tags}"
    if paths != model.paths:
        return f"paths {paths} != {model.paths}"
    if image != model.image or image_data != model.image_data:
        return f"drag image {image} != {model.image}"
    return None


# --- Blocks.

def make_png(rng):
    w, h = rng.randrange(1, 9), rng.randrange(1, 9)
    rows = b"".join(b"\0" + rng.randbytes(3 * w) for _ in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


TYPES = list(MADE_UP_TAGS) + ["public.html", "com.example.thing", "dyn.ah62d4rv4gu8y",
                              "public.utf16-external-plain-text", "org.ünïcode.type"]
URLS = ["file:///Users/a/b.txt", "file://localhost/tmp/x%20y", "file:///caf%C3%A9/r%C3%A9sum%C3%A9",
        "file:///a/b?q=1#frag", "not a url", "/just/a/path", "file:///bad%zz", "file:///bad%FF",
        "http://host:80/p", "file://h:x/p", "file:///"]


def text(rng):
    return "".join(rng.choice("abcXYZ09 .-_éü€") for _ in range(rng.randrange(1, 24)))


def flavor(rng, pool):
    kind = rng.randrange(10)
    if kind == 0:
        t, body = "", rng.randbytes(rng.randrange(0, 40))
    elif kind == 1:
        t, body = FILE_URL, rng.choice(URLS + [""]).encode()
    elif kind == 2:
        t, body = DRAG_IMAGE, rng.choice([make_png(rng), b"not a png", b""])
    else:
        t = rng.choice(pool)
        body = rng.randbytes(rng.choice([0, 0, 1, 2, 17, rng.randrange(0, 400)]))
    tags = [(text(rng), text(rng)) for _ in range(rng.choice([0, 0, 1, 2, 5]))]
    out = field(t) + struct.pack(">II", rng.choice([0, 0, 7, 0xFFFFFFFF]), len(tags))
    out += b"".join(field(c) + field(v) for c, v in tags)
    return out + struct.pack(">I", len(body)) + body


def block(rng):
    pool = rng.sample(TYPES, 5)  # a few types, so repeats happen
    out = b""
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        flavors = [flavor(rng, pool) for _ in range(rng.choice([0, 1, 2, 3, 6, 10]))]
        out += struct.pack(">I", len(flavors)) + b"".join(flavors)
    return out


def main():
    rng = random.Random(22102)
    blocks = [b"", b"\0\0\0\0"] + [block(rng) for _ in range(400)]
    # Cut short at every kind of place, and counts far beyond the bytes.
    for _ in range(200):
        b = block(rng)
        blocks.append(b[:rng.randrange(1, len(b))] if len(b) > 1 else b"\0")
    for count in (1, 2, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF):
        blocks.append(struct.pack(">I", count) + field("public.rtf") + bytes(8) + b"\0\0\0\x02hi")
        blocks.append(struct.pack(">I", 1) + field("t") + struct.pack(">II", 0, count) + field("c"))
        blocks.append(struct.pack(">I", 1) + struct.pack(">I", count) + b"typ")
        blocks.append(struct.pack(">I", 1) + field("t") + bytes(8) + struct.pack(">I", count) + b"x")

    answers = common.batch("apple-scrap", payloads=blocks)
    common.check(len(answers) == len(blocks), "apple-scrap batch ran")
    for i, (b, raw) in enumerate(zip(blocks, answers)):
        model, alternative = read(b)
        got = parse_answer(raw)
        what = f"block {i} ({len(b)} bytes)"
        if alternative is None:
            common.check(got[0] == 0, f"{what}: result {got[0]}")
            err = same_model(model, got)
            common.check(err is None, f"{what}: {err}")
            if err is None:
                common.check(got[5] == write(model), f"{what}: written block differs")
            continue
        # Runs past its end: a failure code or 0, and the flavors before the
        # bad one or only the whole groups before it.
        errs = [same_model(model, got), same_model(alternative, got)]
        common.check(None in errs, f"{what}: cut short: {errs}")
        # What was kept is written as any model is.
        kept = model if errs[0] is None else alternative
        common.check(got[5] == write(kept), f"{what}: cut short: written block differs")

    # Models that reading never makes: text in its three forms, and file
    # paths (the type holds the last one).
    models, wants = [], []
    for i in range(40):
        if i % 2 == 0:
            t = "".join(rng.choice("ab é€\U0001F600\n") for _ in range(rng.randrange(0, 30)))
            m = Model()
            m.types = [["public.utf8-plain-text", t.encode() or None, None],
                       ["public.utf16-external-plain-text", t.encode("utf-16-be") or None, None],
                       ["public.utf16-plain-text", t.encode("utf-16-le") or None, None]]
            models.append(b"\0" + t.encode())
        else:
            paths = ["/" + text(rng).replace("\n", "") for _ in range(rng.randrange(1, 4))]
            m = Model()
            m.types = [[FILE_URL, paths[-1].encode(), None]]
            models.append(b"\1" + "\n".join(paths).encode())
        wants.append(write(m))
    answers = common.batch("apple-scrap-model", payloads=models)
    common.check(len(answers) == len(models), "apple-scrap-model batch ran")
    for raw, want in zip(answers, wants):
        common.check(raw[4:] == want, f"model written as {raw[4:80]!r}, want {want[:76]!r}")

    common.finish()


main()
