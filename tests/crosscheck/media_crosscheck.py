"""Media types, media samples and sample buffers against media_model.py, a
plain Python model: types built with every value kind and decoded from
valid, repeated, missing, mistyped and cut records; equality and format
comparison; samples made every way and decoded with and without time,
bytes and attachments; pooled buffers through random take/grow/release
runs; plain and pixel-buffer buffers; the interface bases' defaults.
Everything goes through codec_tool's "media" program mode."""
import random
import struct
import sys

import media_model as m
from common import batch, check, finish

SEED = int(sys.argv[2]) if len(sys.argv) > 2 else 9101
rng = random.Random(SEED)


def hx(b):
    return b.hex() if b else "-"


def unhx(t):
    return b"" if t == "-" else bytes.fromhex(t)


def value_words(v):
    kind, x = v
    if kind == "int":
        return "int %d" % x
    if kind == "float":
        return "float " + struct.pack("<f", x).hex()
    if kind == "double":
        return "double " + struct.pack("<d", x).hex()
    return kind + " " + hx(x)


def parse_value(kind, text):
    if kind == "int":
        return ("int", int(text))
    if kind == "float":
        return ("float", struct.unpack("<f", unhx(text))[0])
    if kind == "double":
        return ("double", struct.unpack("<d", unhx(text))[0])
    return (kind, unhx(text))


def run_programs(programs):
    answers = batch("media", payloads=[p.encode() for p in programs])
    check(len(answers) == len(programs), "the tool answered every program")
    return [a.decode().split("\n") if a is not None else None for a in answers]


def keyed(lines):
    out = {}
    for ln in lines:
        if ln:
            k, _, rest = ln.partition(" ")
            out.setdefault(k, rest)
    return out


# ---------------------------------------------------------------- values

def rand_int():
    return rng.choice([0, 1, -1, 127, 128, 255, 1920, 1080, 44100, 48000, 2**31 - 1, -2**31,
                       rng.randint(-2**31, 2**31 - 1)])


def rand_int64():
    return rng.choice([2**31, -2**31 - 1, 2**32, 2**63 - 1, -2**63, rng.randint(-2**63, 2**63 - 1),
                       rand_int()])


def rand_real():
    return rng.choice([0.0, -0.0, 0.5, -1.25, 30.0, 29.97, 1e10, -7.75, rng.uniform(-1e6, 1e6)])


def as_float(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def rand_text():
    return "".join(rng.choice(["a", "Z", " ", "é", "€", "\U0001F600", "0"])
                   for _ in range(rng.randint(0, 6))).encode()


def rand_value(wide=True):
    kind = rng.choice(["int", "int", "ll", "float", "double", "data", "str"])
    if kind == "int":
        return "int", ("int", rand_int())
    if kind == "ll":
        return "ll", ("int", rand_int64() if wide else rand_int())
    if kind == "float":
        return "float", ("float", as_float(rand_real()))
    if kind == "double":
        return "double", ("double", rand_real())
    if kind == "data":
        return "data", ("data", bytes(rng.randrange(256) for _ in range(rng.randint(0, 12))))
    return "str", ("str", rand_text())


SETTER = {"int": "tint", "ll": "tll", "float": "tflt", "double": "tdbl", "data": "tdata",
          "str": "tstr"}


def setter_line(i, how, v):
    if how in ("int", "ll"):
        return "%s %d %d" % (SETTER[how], i, v[1])
    return "%s %d %s" % (SETTER[how], i, value_words(v).split(" ")[1])


FORMATS = sorted(m.FORMAT_NAMES) + [302, 303, 419, 0, 77, 999, 2**31 - 1]


# ---------------------------------------------------------------- type checks

def check_type_dump(lines, t, what):
    """Compares a tdump with the model type t; the attribute order comes
    from the encoding and must match the description's."""
    d = keyed(lines)
    check(d.get("type") == "%d %d" % (t.major, t.format), what + ": major and format " +
          str(d.get("type")))
    got = {}
    for piece in d.get("attrs", "").split(";"):
        if piece:
            i, kind, text, i64 = piece.split(" ")
            got[int(i)] = (parse_value(kind, text), int(i64))
    want_ids = sorted(t.attrs)
    check(sorted(got) == want_ids, what + ": attribute ids %s, want %s" % (sorted(got), want_ids))
    for i in want_ids:
        if i not in got:
            continue
        value, i64 = got[i]
        ok = value[0] == t.attrs[i][0] and (
            value[1] == t.attrs[i][1] if value[0] not in ("float", "double")
            else struct.pack("<d", value[1]) == struct.pack("<d", t.attrs[i][1]))
        check(ok, what + ": attribute %d is %r, want %r" % (i, value, t.attrs[i]))
        want64 = m.int64_of(t.attrs[i])
        if want64 is not None:
            check(i64 == want64, what + ": int64Attribute(%d) %d, want %d" % (i, i64, want64))
    rc, _, enc = d.get("enc", "x -").partition(" ")
    check(rc == "0", what + ": encode result " + rc)
    record = unhx(enc)
    fields = m.parse(record)
    order = []
    if fields is None or [f[:2] for f in fields] != [(0, 0), (1, 0), (2, 6)]:
        check(False, what + ": coded record layout " + enc)
    else:
        order = [f[0] for f in m.parse(fields[2][2])]
        check(sorted(order) == want_ids, what + ": coded attribute ids %s" % order)
        if sorted(order) == want_ids:
            check(record == m.type_encode(t, order), what + ": coded record " + enc)
    desc = m.type_description(t, order) if sorted(order) == want_ids else None
    if desc is not None:
        check(d.get("desc") == desc, what + ": description %r, want %r" % (d.get("desc"), desc))
    check(d.get("twin") == "1 eq", what + ": mutableCopy " + str(d.get("twin")))
    # The copy's own dictionary may enumerate in another order.
    rc, _, enc = d.get("twinenc", "x -").partition(" ")
    fields = m.parse(unhx(enc))
    if rc != "0" or fields is None or len(fields) != 3 or fields[2][1] != 6:
        check(False, what + ": mutableCopy coded " + str(d.get("twinenc")))
    else:
        twin_order = [f[0] for f in m.parse(fields[2][2])]
        check(sorted(twin_order) == want_ids and unhx(enc) == m.type_encode(t, twin_order),
              what + ": mutableCopy coded " + enc)
    check(d.get("apart") == "1", what + ": a change to the mutable copy reached the type")
    check(d.get("copy") == "null", what + ": copy " + str(d.get("copy")))
    return record


def build_case():
    """(program, model type) of a built type."""
    if rng.random() < 0.15:
        ch, rate, bits = rng.choice([1, 2, 6]), rng.choice([22050, 44100, 48000]), rng.choice([16, 32])
        prog = ["tpcm %d %d %d" % (ch, rate, bits)]
        return prog, m.pcm_type(ch, rate, bits)
    major = rng.choice([1, 2, 0, 3, 255])
    fmt = rng.choice(FORMATS)
    prog = ["tnew %d %d" % (major, fmt)]
    t = m.MediaType(major, fmt)
    if fmt in m.AUDIO_SHORT_FORMATS and rng.random() < 0.6:
        # The short audio text: any subset of rate, channels and bits.
        for i in (18, 19, 20):
            if rng.random() < 0.7:
                v = rand_int()
                prog.append("tint %d %d" % (i, v))
                t.attrs[i] = ("int", v)
    for _ in range(rng.randint(0, 9)):
        i = rng.choice(list(range(25)) + [40, 64])
        how, v = rand_value()
        prog.append(setter_line(i, how, v))
        t.attrs[i] = v
        if rng.random() < 0.1:
            prog.append("tdel %d" % i)
            del t.attrs[i]
    return prog, t


def type_build_cases():
    progs, models = [], []
    for _ in range(300):
        prog, t = build_case()
        progs.append("\n".join(prog + ["tdump"]))
        models.append(t)
    answers = run_programs(progs)
    records = []
    for n, (lines, t) in enumerate(zip(answers, models)):
        if lines is None:
            check(False, "build %d refused" % n)
            records.append(None)
            continue
        records.append(check_type_dump(lines, t, "build %d" % n))
    # Decoding the coded form gives the type back, integers as 64-bit numbers.
    progs, want = [], []
    for rec, t in zip(records, models):
        if rec is None:
            continue
        progs.append("tdec %s\ntdump" % hx(rec))
        back = m.MediaType(t.major & 0xFF, t.format, dict(t.attrs))
        want.append(back)
    for n, (lines, t) in enumerate(zip(run_programs(progs), want)):
        if lines is None:
            continue
        check(lines[0] == "rc 0", "round trip %d: %s" % (n, lines[0]))
        check_type_dump(lines[1:], t, "round trip %d" % n)


def rand_attr_field(i):
    kind = rng.choice(["int", "int", "float", "double", "data", "str"])
    if kind == "int":
        return m.f_int(i, rand_int64())
    if kind == "float":
        return m.f_float(i, as_float(rand_real()))
    if kind == "double":
        return m.f_double(i, rand_real())
    if kind == "data":
        return m.f_bytes(i, bytes(rng.randrange(256) for _ in range(rng.randint(0, 9))))
    return m.f_str(i, rand_text())


def type_record():
    """A coded type, mostly valid, sometimes damaged in one way."""
    major = rng.choice([1, 2, 0, 255, 256, -1, 7])
    fmt = rng.choice(FORMATS + [2**32 - 1, 2**32, -5])
    ids = [rng.choice(list(range(25)) + [33, 64]) for _ in range(rng.randint(0, 8))]
    attrs = [rand_attr_field(i) for i in ids]
    fault = rng.choice(["none"] * 6 + ["null", "nested", "nofield0", "nofield1", "nofield2",
                                       "wire0", "wire1", "wire2", "extra", "cut", "repeat2"])
    if fault == "null" and attrs:
        attrs.insert(rng.randrange(len(attrs) + 1), m.f_null(rng.randrange(25)))
    if fault == "nested":
        attrs.insert(rng.randrange(len(attrs) + 1), m.f_nested(rng.randrange(25), m.f_int(1, 3)))
    top = [m.f_int(0, major), m.f_int(1, fmt), m.f_nested(2, b"".join(attrs))]
    if fault == "nofield0":
        top[0] = b""
    if fault == "nofield1":
        top[1] = b""
    if fault == "nofield2":
        top[2] = b""
    if fault == "wire0":
        top[0] = m.f_double(0, 1.0)
    if fault == "wire1":
        top[1] = m.f_str(1, b"410")
    if fault == "wire2":
        top[2] = m.f_bytes(2, b"".join(attrs))
    if fault == "extra":
        top.insert(rng.randrange(4), m.f_int(rng.choice([3, 9]), 1))
    if fault == "repeat2":
        top.append(m.f_nested(2, m.f_int(1, 640)))
    if rng.random() < 0.3:
        rng.shuffle(top)
    rec = b"".join(top)
    if fault == "cut" and rec:
        rec = rec[:rng.randrange(len(rec))]
    return rec


def type_decode_cases():
    records = [type_record() for _ in range(500)]
    # Fixed shapes the description names.
    records += [
        m.f_int(0, 2) + m.f_int(1, 410) + m.f_nested(2, b""),  # no attributes
        m.f_int(0, 2) + m.f_int(1, 410) + m.f_nested(2, m.f_int(1, 640) + m.f_int(1, 1920)),
        m.f_int(0, 2) + m.f_int(1, 410),  # no field 2: -9 after major and format
        m.f_int(0, 1) + m.f_int(1, 1000) + m.f_nested(2, m.f_int(18, 48000) + m.f_null(19)),
    ]
    answers = run_programs(["tdec %s\ntdump" % hx(r) for r in records])
    for n, (rec, lines) in enumerate(zip(records, answers)):
        what = "decode %d (%s)" % (n, hx(rec))
        if lines is None:
            check(False, what + ": refused")
            continue
        rc = int(lines[0].split(" ")[1])
        if m.parse(rec) is None:
            check(rc < 0, what + ": a cut record gave %d" % rc)
            continue
        matched = False
        for reading in ("fail", "wrap"):
            m.RANGE_READING = reading
            t = m.MediaType(7, 77, {5: ("int", 55)})
            code = m.type_decode(t, rec)
            ok_code = (rc < 0) if code is None else (rc == code)
            if ok_code and keyed(lines[1:]).get("type") == "%d %d" % (t.major, t.format):
                matched = True
                break
        m.RANGE_READING = "fail"
        check(matched, what + ": result %d, model %s" % (rc, code))
        if matched:
            check_type_dump(lines[1:], t, what)


# ---------------------------------------------------------------- comparisons

def compare_cases():
    pairs = []
    for _ in range(250):
        ch, rate, bits = rng.choice([1, 2]), rng.choice([44100, 48000]), rng.choice([16, 32])
        base = {18: ("int", rate), 19: ("int", ch), 20: ("int", bits)}
        a = m.MediaType(rng.choice([1, 2]), rng.choice([1000, 1000, 410, 1103]), dict(base))
        b = m.MediaType(a.major, a.format, dict(base))
        change = rng.choice(["same", "block", "rate", "channels", "bits", "major", "format",
                             "drop", "extra", "kind", "data", "realkind"])
        if change == "block":
            b.attrs[21] = ("int", ch * bits // 8)
        elif change in ("rate", "channels", "bits"):
            i = {"rate": 18, "channels": 19, "bits": 20}[change]
            b.attrs[i] = ("int", b.attrs[i][1] + rng.choice([1, -1, 1000]))
        elif change == "major":
            b.major = 3 - a.major
        elif change == "format":
            b.format = rng.choice([1106, 400, 1001])
        elif change == "drop":
            del b.attrs[rng.choice([18, 19, 20])]
        elif change == "extra":
            i = rng.choice([1, 2, 17, 23])
            a.attrs[i] = ("data", b"\x01\x64")
            b.attrs[i] = ("data", rng.choice([b"\x01\x64", b"\x01\x65", b""]))
        elif change == "kind":
            # The same whole number as a 64-bit or real number.
            i = rng.choice([18, 19, 20])
            b.attrs[i] = (rng.choice(["int", "double", "float"]), b.attrs[i][1])
            if b.attrs[i][0] != "int":
                b.attrs[i] = (b.attrs[i][0], float(b.attrs[i][1]))
        elif change == "realkind":
            a.attrs[5] = ("double", 2.0)
            b.attrs[5] = (rng.choice(["double", "float"]), rng.choice([2.0, 2.5]))
        pairs.append((a, b))
    progs = []
    for a, b in pairs:
        prog = []
        for t in (a, b):
            prog.append("tnew %d %d" % (t.major, t.format))
            for i, v in t.attrs.items():
                if v[0] == "int":
                    prog.append("tint %d %d" % (i, v[1]))
                else:
                    prog.append(setter_line(i, v[0], v))
            prog.append("tpush")
        prog += ["tcmp 0 1", "tcmp 0 0", "tcmp 0 9"]
        progs.append("\n".join(prog))
    for n, ((a, b), lines) in enumerate(zip(pairs, run_programs(progs))):
        what = "compare %d" % n
        if lines is None:
            check(False, what + ": refused")
            continue
        eq = m.type_equal(a, b)
        same = m.same_format(a, b)
        got = lines[0].split(" ")
        if eq is not None:
            check(got[1] == ("11" if eq else "00"), what + ": isEqual %s, want %s" % (got[1], eq))
        else:
            check(got[1] in ("11", "00"), what + ": isEqual one-sided " + got[1])
        if same is not None:
            check(got[2] == ("11" if same else "00"),
                  what + ": isSameFormat %s, want %s" % (got[2], same))
        # A type equals itself; nothing equals null.
        self_same = m.same_format(a, a)
        check(lines[1].split(" ")[1] == "11", what + ": self isEqual " + lines[1])
        if self_same is not None:
            check(lines[1].split(" ")[2] == "11", what + ": self isSameFormat " + lines[1])
        check(lines[2] == "cmp 00 00", what + ": against null " + lines[2])


# ---------------------------------------------------------------- samples

PCM_TEXT = "<pcm 48000x2x16>"


def rand_attachment_value():
    kind = rng.choice(["int", "double", "float", "data", "str"])
    if kind == "int":
        return "ll", ("int", rand_int64())
    if kind == "double":
        return "double", ("double", rand_real())
    if kind == "float":
        return "float", ("float", as_float(rand_real()))
    if kind == "data":
        return "data", ("data", bytes(rng.randrange(256) for _ in range(rng.randint(0, 6))))
    return "str", ("str", rand_text())


def check_sample_dump(lines, s, what, mutable):
    d = keyed(lines)
    check(d.get("flags") == str(s.flags), what + ": flags %s, want %d" % (d.get("flags"), s.flags))
    want_time = struct.pack("<d", s.time_value()).hex()
    check(d.get("time") == want_time, what + ": time %s, want %s" % (d.get("time"), want_time))
    check(d.get("buf") == hx(s.buffer), what + ": bytes")
    order = []
    att = d.get("att", "")
    if s.attachments is None:
        check(att == "none", what + ": attachments " + att)
    else:
        count, _, pieces = att.partition(" ")
        got = {}
        for piece in pieces.split(";"):
            if piece:
                k, kind, text = piece.split(" ")
                order.append(unhx(k))
                got[unhx(k)] = parse_value(kind, text)
        check(count == str(len(s.attachments)) and got == s.attachments,
              what + ": attachments %s, want %s" % (att, s.attachments))
    desc = m.sample_description(s, PCM_TEXT, mutable)
    if desc is not None:
        check(d.get("desc") == desc, what + ": description %r, want %r" % (d.get("desc"), desc))
    if sorted(order) == sorted(s.attachments or {}):
        want = "0 " + hx(m.sample_encode(s, order))
        check(d.get("enc") == want, what + ": coded %s, want %s" % (d.get("enc"), want))
    copy = m.mutable_copy(s)
    want = "ZMutableMediaSample 0 %s sametype ownbuffer" % hx(m.sample_encode(copy, []))
    check(d.get("twin") == want, what + ": mutableCopy %s, want %s" % (d.get("twin"), want))


def sample_create_cases():
    progs, models = [], []
    for _ in range(300):
        how = rng.randrange(4)
        flags = rng.choice([0, 8, 16, 24, 64, 128, 1, 2**32 - 1, 2**32 + 16, 2**63 + 8,
                            rng.randrange(2**64)])
        time = rng.choice([-1.0, 0.0, -0.0, 1.5, -0.5, 3600.25, 1e-9, -1e9])
        data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 7, 8, 9, 100])))
        prog, atts = [], None
        if how < 2 and rng.random() < 0.6:
            prog.append("att")
            atts = {}
            for _ in range(rng.randint(0, 4)):
                key = rand_text()
                vhow, v = rand_attachment_value()
                prog.append("aput %s %s" % (hx(key), setter_line(0, vhow, v).split(" ", 2)[0]
                                            .replace("tll", "ll").replace("tdbl", "double")
                                            .replace("tflt", "float").replace("tdata", "data")
                                            .replace("tstr", "str") + " " +
                                            setter_line(0, vhow, v).split(" ", 2)[2]))
                atts[key] = v
        prog.append("snew %d %d %s %s" % (how, flags, struct.pack("<d", time).hex(), hx(data)))
        prog.append("sdump")
        progs.append("\n".join(prog))
        if how < 2:
            s = m.sample_create(data, flags, atts, time)
        else:
            s = m.mutable_sample_create(data if how == 2 else b"", flags, time)
        models.append((how, s))
    for n, ((how, s), lines) in enumerate(zip(models, run_programs(progs))):
        what = "sample %d (made by %d)" % (n, how)
        if lines is None:
            check(False, what + ": refused")
            continue
        check(lines[0] == "shared %d" % (1 if how in (0, 2) else 0), what + ": " + lines[0])
        check_sample_dump(lines[1:], s, what, how >= 2)


def sample_record():
    flags = rng.choice([0, 8, 16, 24, 64 | 8, 128, 2**32 - 1, rng.randrange(2**32),
                        2**32, -1, 2**40 + 8])
    top = [m.f_int(0, flags)]
    if rng.random() < 0.8:
        t = rand_real()
        top.append(m.f_float(1, as_float(t)) if rng.random() < 0.2 else m.f_double(1, t))
    top.append(m.f_bytes(3, bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 5, 300])))))
    if rng.random() < 0.6:
        pairs = []
        for k in range(rng.randint(0, 4)):
            _, v = rand_attachment_value()
            pairs.append(m.f_str(2 * k, rng.choice([rand_text(), b"k%d" % k, b"dup"])))
            pairs.append(m.f_value(2 * k + 1, v))
        fault = rng.choice(["none"] * 5 + ["odd", "nokey", "keytype", "null", "nested",
                                           "shuffle", "gap"])
        if fault == "odd":
            pairs.append(m.f_str(2 * len(pairs) // 2 + 0, b"tail") if False else
                         m.f_str(len(pairs), b"tail"))
        elif fault == "nokey" and pairs:
            pairs[0] = m.f_str(41, b"x")
        elif fault == "keytype" and pairs:
            pairs[0] = m.f_int(0, 5)
        elif fault == "null" and pairs:
            pairs[1] = m.f_null(1)
        elif fault == "nested" and pairs:
            pairs[1] = m.f_nested(1, m.f_int(0, 1))
        elif fault == "shuffle":
            rng.shuffle(pairs)
        elif fault == "gap" and pairs:
            pairs.append(m.f_int(9, 9))
            pairs.append(m.f_int(11, 9))
        top.append(m.f_nested(4, b"".join(pairs)))
        if rng.random() < 0.1:
            top.append(m.f_nested(4, m.f_str(0, b"later") + m.f_int(1, 2)))
    fault = rng.choice(["none"] * 8 + ["no0", "no1", "no3", "wire3", "wire4", "cut", "shuffle"])
    if fault == "no0":
        top = top[1:]
    elif fault == "no1":
        top = [f for f in top if m.parse(f)[0][0] != 1]
    elif fault == "no3":
        top = [f for f in top if m.parse(f)[0][0] != 3]
    elif fault == "wire3":
        top = [m.f_str(3, b"abc") if m.parse(f)[0][0] == 3 else f for f in top]
    elif fault == "wire4":
        top = [f for f in top if m.parse(f)[0][0] != 4] + [m.f_bytes(4, b"\x02\x00")]
    elif fault == "shuffle":
        rng.shuffle(top)
    rec = b"".join(top)
    if fault == "cut" and rec:
        rec = rec[:rng.randrange(len(rec))]
    return rec


def sample_decode_cases():
    records = [sample_record() for _ in range(500)]
    records += [
        m.f_int(0, 0) + m.f_bytes(3, b""),  # empty buffer
        m.f_int(0, 16) + m.f_double(1, 2.5) + m.f_bytes(3, b"ab"),  # time carried, not set
        m.f_int(0, 0) + m.f_bytes(3, b"x") + m.f_nested(4, b""),  # empty attachments
        m.f_int(0, 8) + m.f_bytes(3, b"x"),  # time missing
        m.f_int(0, 0) + m.f_bytes(3, b"x") + m.f_nested(4, m.f_str(0, b"a") + m.f_int(1, 1) +
                                                        m.f_str(2, b"b")),  # odd count
    ]
    answers = run_programs(["sdec %s\nsdump" % hx(r) for r in records])
    for n, (rec, lines) in enumerate(zip(records, answers)):
        what = "sample decode %d (%s)" % (n, hx(rec)[:120])
        if lines is None:
            check(False, what + ": refused")
            continue
        rc = int(lines[0].split(" ")[1])
        if m.parse(rec) is None:
            # A cut record fails; how much was read before is the coding's.
            check(rc < 0, what + ": a cut record gave %d" % rc)
            continue
        found = None
        for reading in [("fail", "fail"), ("wrap", "fail"), ("fail", "keep"), ("wrap", "keep")]:
            m.RANGE_READING, m.MISSING_FLAGS_READING = reading
            s = m.Sample()
            code = m.sample_decode(s, rec)
            ok_code = (rc < 0) if code is None else (rc == code)
            if ok_code and keyed(lines[1:]).get("flags") == str(s.flags) and \
                    keyed(lines[1:]).get("buf") == hx(s.buffer):
                found = s
                break
        m.RANGE_READING, m.MISSING_FLAGS_READING = "fail", "fail"
        check(found is not None, what + ": result %d, model %s" % (rc, code))
        if found is not None:
            check_sample_dump(lines[1:], found, what, True)


# ---------------------------------------------------------------- buffers

def pool_cases():
    progs, expects = [], []
    for _ in range(120):
        pool = m.Pool()
        m.PooledBuffer._next = 0
        seen = {}
        slots = {}
        prog, want = ["pnew"], []
        for _ in range(rng.randint(1, 40)):
            op = rng.choice(["get", "get", "rel", "len", "app", "q", "free"])
            s = rng.randrange(5)
            if op == "get":
                # The new buffer is taken before the slot's old one goes back.
                prog.append("pget %d" % s)
                new = pool.get()
                if s in slots:
                    pool.give_back(slots.pop(s))
                slots[s] = new
            elif op == "rel" and s in slots:
                prog.append("prel %d" % s)
                pool.give_back(slots.pop(s))
            elif op == "len" and s in slots:
                n = rng.choice([0, 1, 7, 8, 9, 10, 1000, 1024, 1025, rng.randrange(5000)])
                prog.append("plen %d %d" % (s, n))
                slots[s].set_length(n)
            elif op == "app" and s in slots:
                n = rng.randrange(300)
                prog.append("papp %d %d" % (s, n))
                slots[s].set_length(slots[s].length + n)
            elif op == "q" and s in slots:
                b = slots[s]
                seen.setdefault(b.ident, len(seen))
                prog.append("pq %d" % s)
                want.append("buf %d %d %d %d" % (s, seen[b.ident], b.length, b.capacity))
            elif op == "free":
                prog.append("pfree")
                want.append("free %d" % len(pool.free))
        # The last outside reference to the pool goes while buffers are out;
        # they return (and the pool goes) afterwards.
        prog += ["pdrop"] + ["prel %d" % s for s in list(slots)]
        progs.append("\n".join(prog))
        expects.append(want)
    # pq numbers buffers in order of first sight, as the model's seen map does;
    # the model's identities are its own objects, renumbered the same way.
    for n, (want, lines) in enumerate(zip(expects, run_programs(progs))):
        if lines is None:
            check(False, "pool %d refused" % n)
            continue
        got = [ln for ln in lines if ln]
        check(got == want, "pool run %d: %s, want %s" % (n, got, want))


def plain_buffer_cases():
    progs, expects = [], []
    for _ in range(150):
        exact = rng.random() < 0.4
        data = []  # byte values, None where undefined
        if exact:
            prog = ["bempty"]
        else:
            data = [rng.randrange(256) for _ in range(rng.choice([0, 1, 8, 9, 33, 600]))]
            prog = ["bnew " + hx(bytes(data))]
        want = []
        for _ in range(rng.randint(1, 8)):
            op = rng.choice(["set", "app", "len", "q"])
            if op == "set":
                data = [rng.randrange(256) for _ in range(rng.choice([0, 3, 17, 200]))]
                prog.append("bset " + hx(bytes(data)))
            elif op == "app":
                extra = [rng.randrange(256) for _ in range(rng.choice([0, 1, 5, 40]))]
                prog.append("bapp " + hx(bytes(extra)))
                data = data + extra
            elif op == "len":
                n = rng.choice([0, 2, 9, 100])
                prog.append("blen %d" % n)
                data = data[:n] + [None] * max(0, n - len(data))
            else:
                prog.append("bq")
                want.append((list(data), exact))
        progs.append("\n".join(prog))
        expects.append(want)
    for n, (want, lines) in enumerate(zip(expects, run_programs(progs))):
        if lines is None:
            check(False, "plain buffer %d refused" % n)
            continue
        got = [ln.split(" ") for ln in lines if ln]
        check(len(got) == len(want), "plain buffer %d: %d answers" % (n, len(got)))
        for g, (data, exact) in zip(got, want):
            cap, body = int(g[2]), unhx(g[3])
            ok = int(g[1]) == len(data) and len(body) == len(data) and all(
                v is None or v == b for v, b in zip(data, body))
            check(ok, "plain buffer %d: %s, want %s" % (n, g, data))
            if exact:
                check(cap == len(data), "plain buffer %d: exact capacity %d for %d" %
                      (n, cap, len(data)))
            elif data:
                check(cap >= len(data) and cap >= 8 and cap & (cap - 1) == 0,
                      "plain buffer %d: capacity %d for %d" % (n, cap, len(data)))


def fixed_cases():
    lines = run_programs(["cv 4 3", "cv 1 1", "ifaces"])
    for ln in lines[:2]:
        # Not locked until used; length 0 locks once; bytes gives the base
        # address without locking again; no write access; unlocked at the end.
        check(ln is not None and ln[0] == "cv 0 0 1 base 1 nomutable 0",
              "pixel-buffer buffer: %s" % ln)
    want = ["inputTypes 1 <pcm 44100x2x16>",
            "volume -1.000000 setVolume -1 setDevice -7 device null",
            "inputs 025 outputs 124",
            "device ZAudioDevice: name: ZAudioDevice|nouid -7 -7",
            "transform -7 -7 null null", ""]
    check(lines[2] == want, "interface defaults: %s" % lines[2])
    # The description's own examples.
    progs = ["tnew 2 410\ntint 1 1920\ntint 2 1080\ntdump", "tpcm 2 48000 16\ntdump",
             "tnew 2 409\ntdump"]
    out = run_programs(progs)
    check("enc 0 " + hx(m.f_int(0, 2) + m.f_int(1, 410) + m.f_nested(2, m.f_int(1, 1920) +
                                                                     m.f_int(2, 1080))) in out[0]
          or "enc 0 " + hx(m.f_int(0, 2) + m.f_int(1, 410) +
                           m.f_nested(2, m.f_int(2, 1080) + m.f_int(1, 1920))) in out[0],
          "the 1920 x 1080 example: %s" % out[0])
    check("desc <pcm 48000x2x16>" in out[1], "the PCM text: %s" % out[1])
    # A value the coding cannot write fails the encoding, and the attribute
    # record is not written.
    bad = run_programs(["tnew 2 410\ntint 1 1920\ntarr 3\ntdump"])[0]
    enc = keyed(bad).get("enc", "0 -").split(" ")
    check(int(enc[0]) < 0 and unhx(enc[1]) == m.f_int(0, 2) + m.f_int(1, 410),
          "an unwritable attribute: %s" % enc)
    check("desc <kZMediaTypeRFBDiff >" in out[2], "format 409: %s" % out[2])


def check_model():
    """The model against the description's worked examples."""
    t = m.MediaType(2, 410, {1: ("int", 1920), 2: ("int", 1080)})
    rec = m.type_encode(t, [1, 2])
    back = m.MediaType()
    check(m.type_decode(back, rec) == 0 and m.type_equal(back, t), "model: type round trip")
    check(m.type_description(m.pcm_type(2, 48000, 16), []) == "<pcm 48000x2x16>", "model: pcm")
    half = m.MediaType()
    check(m.type_decode(half, m.f_int(0, 2) + m.f_int(1, 410)) == -9 and half.format == 410,
          "model: missing attributes")
    a, b = m.pcm_type(2, 48000, 16), m.pcm_type(2, 48000, 16)
    b.attrs[21] = ("int", 4)
    check(not m.type_equal(a, b) and m.same_format(a, b), "model: block align")
    s = m.sample_create(b"", 0, None, -1.0)
    check(s.flags == 0 and m.sample_encode(s, []) == m.f_int(0, 0) + m.f_bytes(3, b""),
          "model: untimed sample")
    p = m.Pool()
    x, y = p.get(), p.get()
    x.set_length(1000)
    x.set_length(10)
    p.give_back(x)
    z = p.get()
    check(z is x and z.length == 0 and z.capacity == 1024, "model: pool reuse")


check_model()
type_build_cases()
type_decode_cases()
compare_cases()
sample_create_cases()
sample_decode_cases()
pool_cases()
plain_buffer_cases()
fixed_cases()
finish()
