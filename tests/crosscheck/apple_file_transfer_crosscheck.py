"""Apple file transfer: the messages a sending session writes for local
trees, and the local trees a receiving session rebuilds from server
messages, against aft_reference.py."""
import os
import random
import shutil
import stat
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import aft_reference as ref  # noqa: E402
from common import batch, check, finish  # noqa: E402

rng = random.Random(1130)
FINDER_XATTR = "user.com.apple.FinderInfo"
ENCODING_XATTR = "user.com.apple.TextEncoding"
NAMES = ["a", "b.txt", "Report.pdf", "x y.tar.gz", "caf\u00e9", "\u65e5\u672c", ".hidden", "n" * 40]


def s16(text):
    b = text.encode("utf-8")
    return struct.pack(">H", len(b)) + b


def rand_bytes(n):
    return bytes(rng.getrandbits(8) for _ in range(n)) if n < 4096 else os.urandom(n)


# ---------------------------------------------------------------- sending

def make_tree(path, depth):
    """A random local item at path; returns nothing, the disk is the model."""
    r = rng.random()
    if depth > 0 and r < 0.35:
        os.mkdir(path)
        used = set()
        for _ in range(rng.randrange(0, 4)):
            name = rng.choice(NAMES)
            if name in used:
                continue
            used.add(name)
            make_tree(os.path.join(path, name), depth - 1)
        os.chmod(path, rng.choice([0o755, 0o700, 0o750]))
    elif depth > 0 and r < 0.45:
        os.symlink(rng.choice(["target", "../x/y", "/abs/path \u00e9"]), path)
        return
    else:
        size = rng.choice([0, 1, 7, 4095, 4096, 65535, 65536, 65537, 70000, rng.randrange(300)])
        with open(path, "wb") as f:
            f.write(rand_bytes(size))
        os.chmod(path, rng.choice([0o644, 0o600, 0o755, 0o640, 0o4755]))
    if rng.random() < 0.3:
        os.setxattr(path, FINDER_XATTR, rand_bytes(32))
    if rng.random() < 0.3:
        os.setxattr(path, ENCODING_XATTR, b"UTF-8;%d" % rng.choice([0, 1, 0x08000100, 2 ** 32 - 1]))
    mtime = rng.randrange(1 - ref.EPOCH_1904, 2 ** 33)
    os.utime(path, (mtime, mtime), follow_symlinks=False)


def unix_seconds(t):
    return int(t)


def expected_item(path, level):
    """Reference NewItem payloads and data frames for a local item, with
    the creation date left as found (Linux keeps no settable birth time)."""
    st = os.lstat(path)
    name = os.path.basename(path)
    dates = [None, unix_seconds(st.st_mtime), unix_seconds(st.st_ctime),
             unix_seconds(st.st_ctime), None]
    # The attribute carries the whole mode word, type bits included.
    perms = st.st_mode & 0xFFFF
    finder = xfinder = None
    encoding = 0
    if not stat.S_ISLNK(st.st_mode):
        try:
            info = os.getxattr(path, FINDER_XATTR)
            finder, xfinder = info[:16], info[16:32]
        except OSError:
            pass
        try:
            encoding = int(os.getxattr(path, ENCODING_XATTR).split(b";")[1])
        except OSError:
            pass
    out = []
    if stat.S_ISLNK(st.st_mode):
        out.append((ref.NEW_ITEM, ref.new_item(ref.ITEM_SYMLINK, name, st.st_size, level,
                                               dates=dates, perms=perms,
                                               target=os.readlink(path))))
    elif stat.S_ISDIR(st.st_mode):
        out.append((ref.NEW_ITEM, ref.new_item(ref.ITEM_FOLDER, name, 0, level, dates=dates,
                                               perms=perms, finder=finder, xfinder=xfinder,
                                               encoding=encoding)))
        for entry in os.listdir(path):
            out += expected_item(os.path.join(path, entry), level + 1)
    else:
        out.append((ref.NEW_ITEM, ref.new_item(ref.ITEM_FILE, name, st.st_size, level,
                                               dates=dates, perms=perms, finder=finder,
                                               xfinder=xfinder, encoding=encoding)))
        with open(path, "rb") as f:
            data = f.read()
        for i in range(0, len(data), ref.CHUNK):
            out.append((ref.FILE_DATA, ref.file_data(data[i:i + ref.CHUNK])))
    return out


def count(path):
    """(total size, files, folders) of a local item."""
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode):
        return 0, 0, 0
    if stat.S_ISDIR(st.st_mode):
        total = files = folders = 0
        for entry in os.listdir(path):
            t, f, d = count(os.path.join(path, entry))
            total, files, folders = total + t, files + f, folders + d
        return total, files, folders + 1
    return st.st_size, 1, 0


def masked(cmd, payload):
    # The creation date is the file system's birth time, which Python
    # cannot read here; it is compared for presence only.
    if cmd == ref.NEW_ITEM and len(payload) >= 58:
        return payload[:50] + bytes(8) + payload[58:]
    return payload


def check_sending(root):
    cases, payloads = [], []
    for i in range(80):
        base = os.path.join(root, f"tx{i}")
        os.mkdir(base)
        name = rng.choice(NAMES)
        path = os.path.join(base, name)
        make_tree(path, rng.choice([0, 1, 2, 3]))
        folder = rng.choice(["/Users/me/Desktop", "", "/tmp/\u00fcber", "/" + "d" * 300])
        sid = rng.choice([0, 1, 0x7FFFFFFF, 0xFFFFFFFF, rng.getrandbits(32)])
        total, files, folders = count(path)
        expected = [(ref.START_FILE_RECEIVE, ref.start_file_receive(folder)),
                    (ref.SESSION_INFO, ref.session_info(total, files, files, folders))]
        expected += expected_item(path, 0)
        expected.append((ref.SESSION_END, b""))
        cases.append((path, sid, expected))
        payloads.append(s16(path) + s16(folder) + struct.pack(">I", sid))
    answers = batch("aft-tx", payloads=payloads)
    check(len(answers) == len(cases), "aft-tx batch answered every record")
    for (path, sid, expected), answer in zip(cases, answers):
        if answer is None:
            check(False, f"tx {path}: refused")
            continue
        (code,) = struct.unpack(">H", answer[:2])
        check(code == 0, f"tx {path}: error code {code}")
        try:
            frames = ref.parse_frames(answer[2:])
        except (AssertionError, struct.error) as e:
            check(False, f"tx {path}: bad frame {e}")
            continue
        check(all(f[1] == sid for f in frames), f"tx {path}: session id")
        got = [(c, masked(c, p)) for c, _, p in frames]
        want = [(c, masked(c, p)) for c, p in expected]
        if got != want:
            for k, (g, w) in enumerate(zip(got, want)):
                if g != w:
                    check(False, f"tx {path}: message {k} differs:\n"
                                 f"  got  {g[0]} {g[1][:120].hex()}\n"
                                 f"  want {w[0]} {w[1][:120].hex()}")
                    break
            else:
                check(False, f"tx {path}: {len(got)} messages, want {len(want)}")
        else:
            check(True, "tx")
        for c, _, p in frames:
            if c == ref.NEW_ITEM:
                item = ref.parse_new_item(p)
                check(item is not None and item["dates"][0] is not None,
                      f"tx {path}: creation date present")


# -------------------------------------------------------------- receiving

def rx_record(folder, server_path, sid, messages):
    out = s16(folder) + s16(server_path) + struct.pack(">IH", sid, len(messages))
    for cmd, payload in messages:
        out += struct.pack(">HI", cmd, len(payload)) + payload
    return out


def parse_rx_answer(answer, n):
    results = list(answer[:n])
    pos = n
    (code,) = struct.unpack(">H", answer[pos:pos + 2])
    pos += 2
    strings = []
    for _ in range(2):
        (m,) = struct.unpack(">H", answer[pos:pos + 2])
        strings.append(answer[pos + 2:pos + 2 + m].decode("utf-8"))
        pos += 2 + m
    total, done = struct.unpack(">QQ", answer[pos:pos + 16])
    return results, code, strings[0], strings[1], total, done, ref.parse_frames(answer[pos + 16:])


def noisy(payload):
    """A NewItem with the fields a receiver ignores filled in: the byte at
    1, the 8 bytes at 34, the date fractions and the level's high half."""
    b = bytearray(payload)
    if rng.random() < 0.5:
        b[1] = rng.randrange(256)
        b[34:42] = rand_bytes(8)
        for i in range(5):
            at = 50 + 8 * i
            if any(b[at:at + 6]):
                b[at + 6:at + 8] = rand_bytes(2)
        b[90:92] = rand_bytes(2)
    return bytes(b)


def random_items(depth_limit):
    """(messages after SessionInfo, expected tree, total size) for a random
    top item. The tree maps a relative path to ('file', bytes, perms, mtime),
    ('dir', perms, mtime) or ('link', target)."""
    messages, tree = [], {}
    compressor = [None]
    total = [0]

    def data_messages(data):
        out, pos = [], 0
        while pos < len(data):
            n = min(len(data) - pos, rng.choice([1, 100, 65536, 4000]))
            chunk = data[pos:pos + n]
            if rng.random() < 0.4:
                if compressor[0] is None:
                    compressor[0] = zlib.compressobj()
                z = compressor[0].compress(chunk) + compressor[0].flush(zlib.Z_SYNC_FLUSH)
                # A payload longer than its compressed size is logged and used.
                extra = b"" if rng.random() < 0.8 else rand_bytes(rng.randrange(1, 5))
                out.append((ref.COMPRESSED_FILE_DATA,
                            ref.compressed_file_data(rng.randrange(65536), len(chunk), z) + extra))
            else:
                out.append((ref.FILE_DATA, ref.file_data(chunk)))
            pos += n
        return out

    def item(rel, name, level, depth):
        mtime = rng.randrange(1 - ref.EPOCH_1904, 2 ** 33)
        dates = [rng.choice([None, mtime - 5]), mtime, None, rng.choice([None, mtime]), None]
        r = rng.random()
        if depth > 0 and r < 0.35:
            perms = rng.choice([0o755, 0o700, 0o750])
            finder = rng.choice([None, rand_bytes(16)])
            messages.append((ref.NEW_ITEM, noisy(ref.new_item(ref.ITEM_FOLDER, name, 0, level,
                                                              dates=dates, perms=perms,
                                                              finder=finder))))
            tree[rel] = ("dir", perms, None if finder is None else finder + bytes(16))
            used = set()
            for _ in range(rng.randrange(0, 4)):
                child = rng.choice(NAMES)
                if child in used:
                    continue
                used.add(child)
                item(rel + "/" + child, child, level + 1, depth - 1)
        elif depth > 0 and r < 0.45:
            # Targets that stay inside the item: ours refuses the others.
            target = rng.choice(["target", "t\u00e9 st", "x/y/z"])
            messages.append((ref.NEW_ITEM, noisy(ref.new_item(ref.ITEM_SYMLINK, name, len(target),
                                                              level, dates=dates,
                                                              target=target))))
            tree[rel] = ("link", target)
        else:
            size = rng.choice([0, 1, 7, 4096, 65536, 65537, rng.randrange(300)])
            data = rand_bytes(size)
            perms = rng.choice([0o644, 0o600, 0o755, 0o640])
            finder = rng.choice([None, None, rand_bytes(16)])
            xfinder = rng.choice([None, None, rand_bytes(16)])
            messages.append((ref.NEW_ITEM, noisy(ref.new_item(ref.ITEM_FILE, name, size, level,
                                                              dates=dates, perms=perms,
                                                              finder=finder, xfinder=xfinder))))
            messages.extend(data_messages(data))
            total[0] += size
            info = (finder or bytes(16)) + (xfinder or bytes(16))
            # Writing the data moves the modification date on.
            tree[rel] = ("file", data, perms, mtime if not data else None,
                         info if any(info) else None)
            if depth_limit and rng.random() < 0.2:
                # An item type the receiver does not know is skipped.
                messages.append((ref.NEW_ITEM, ref.new_item(rng.choice([0, 4, 255]), "skip", 0,
                                                            level)))

    return messages, tree, total, item


def finder_info(path):
    try:
        return os.getxattr(path, FINDER_XATTR)
    except OSError:
        return None


def disk_tree(path, rel, out):
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode):
        out[rel] = ("link", os.readlink(path))
    elif stat.S_ISDIR(st.st_mode):
        out[rel] = ("dir", stat.S_IMODE(st.st_mode), finder_info(path))
        for entry in os.listdir(path):
            disk_tree(os.path.join(path, entry), rel + "/" + entry, out)
    else:
        with open(path, "rb") as f:
            data = f.read()
        out[rel] = ("file", data, stat.S_IMODE(st.st_mode), int(st.st_mtime) if not data else None,
                    finder_info(path))


def check_receiving(root):
    cases, payloads = [], []
    for i in range(80):
        folder = os.path.join(root, f"rx{i}")
        os.mkdir(folder)
        name = rng.choice(NAMES[:6])
        server_path = rng.choice(["/Users/me/", "/", "/srv/a.b/"]) + name
        clashes = rng.choice([0, 0, 1, 2])
        candidates = ref.unique_candidates(name)
        for _ in range(clashes):
            open(os.path.join(folder, next(candidates)), "wb").close()
        final = next(candidates)
        sid = rng.getrandbits(32)
        messages, tree, total, item = random_items(3)
        item("", name, 0, rng.choice([0, 1, 2, 3]))
        files = sum(1 for v in tree.values() if v[0] == "file")
        folders = sum(1 for v in tree.values() if v[0] == "dir")
        messages.insert(0, (ref.SESSION_INFO, ref.session_info(total[0], files, files, folders)))
        messages.append((ref.SESSION_END, b""))
        if rng.random() < 0.3:
            # Messages a receiver takes without effect.
            k = rng.randrange(1, len(messages))
            messages.insert(k, rng.choice([(ref.CANCEL, b""),
                                           (ref.START_FILE_SEND, ref.start_file_send("/x")),
                                           (ref.START_FILE_RECEIVE, ref.start_file_receive("/y"))]))
        cases.append((folder, server_path, name, final, sid, messages, tree, total[0]))
        payloads.append(rx_record(folder, server_path, sid, messages))
    answers = batch("aft-rx", payloads=payloads)
    check(len(answers) == len(cases), "aft-rx batch answered every record")
    for (folder, server_path, name, final, sid, messages, tree, total), answer in zip(cases,
                                                                                       answers):
        what = f"rx {folder} {server_path}"
        if answer is None:
            check(False, f"{what}: refused")
            continue
        results, code, rname, reveal, got_total, done, frames = parse_rx_answer(answer,
                                                                               len(messages))
        check(results == [0] * len(messages), f"{what}: results {results}")
        check(code == 0, f"{what}: error code {code}")
        check(rname == ("" if final == name else final), f"{what}: result name {rname!r}")
        check(reveal == os.path.join(folder, final), f"{what}: reveal path {reveal!r}")
        check(got_total == total and done == total, f"{what}: sizes {got_total} {done} {total}")
        check([(c, s, p) for c, s, p in frames]
              == [(ref.START_FILE_SEND, sid, ref.start_file_send(server_path))],
              f"{what}: client messages {frames}")
        got = {}
        disk_tree(os.path.join(folder, final), "", got)
        if got != tree:
            diff = sorted(k for k in set(got) | set(tree) if got.get(k) != tree.get(k))
            k = diff[0]
            check(False, f"{what}: tree differs at {k!r}: got {str(got.get(k))[:100]} want "
                         f"{str(tree.get(k))[:100]}")
        else:
            check(True, "rx tree")
        leftovers = [e for e in os.listdir(folder) if e.endswith(".hvdownload")]
        check(not leftovers, f"{what}: container left {leftovers}")


def failing_cases():
    """(name, messages, index of the first message that must fail) after a
    valid SessionInfo and, from index 2 on, a valid file item."""
    item = ref.new_item(ref.ITEM_FILE, "f", 4, 0)
    link = ref.new_item(ref.ITEM_SYMLINK, "l", 0, 0, target="abcdef")
    info = (ref.SESSION_INFO, ref.session_info(4, 1, 1, 0))
    cases = [
        ("SessionEnd first", [(ref.SESSION_END, b"")], 0),
        ("EndStatus to a receiver", [(ref.END_STATUS, ref.end_status(0, "x"))], 0),
        ("ReceiverStatus to a receiver", [(ref.RECEIVER_STATUS, ref.receiver_status(0.5))], 0),
        ("unknown command", [(999, b"")], 0),
        ("unknown command 0", [(0, b"")], 0),
        ("empty SessionInfo", [(ref.SESSION_INFO, b"")], 0),
        ("short SessionInfo", [(ref.SESSION_INFO, info[1][:47])], 0),
        ("FileData length overruns", [info, (ref.NEW_ITEM, item),
                                      (ref.FILE_DATA, struct.pack(">I", 5) + b"abcd")], 2),
        ("FileData length huge", [info, (ref.NEW_ITEM, item),
                                  (ref.FILE_DATA, struct.pack(">I", 0xFFFFFFFF) + b"abcd")], 2),
        ("FileData without length", [info, (ref.NEW_ITEM, item), (ref.FILE_DATA, b"ab")], 2),
        ("symlink target overruns", [info, (ref.NEW_ITEM, link[:-1])], 1),
        ("compressed without header", [info, (ref.NEW_ITEM, item),
                                       (ref.COMPRESSED_FILE_DATA, b"\x00\x00\x00\x00")], 2),
        ("compressed size overruns",
         [info, (ref.NEW_ITEM, item),
          (ref.COMPRESSED_FILE_DATA, struct.pack(">HII", 0, 4, 100) + zlib.compress(b"abcd"))],
         2),
        ("compressed huge uncompressed size",
         [info, (ref.NEW_ITEM, item),
          (ref.COMPRESSED_FILE_DATA, ref.compressed_file_data(0, 0xFFFFFFFF,
                                                              zlib.compress(b"abcd")))], 2),
        ("compressed garbage", [info, (ref.NEW_ITEM, item),
                                (ref.COMPRESSED_FILE_DATA, ref.compressed_file_data(
                                    0, 4, b"\xff\xff\xff\xff\xff"))], 2),
    ]
    for cut in sorted({0, 1, 2, 50, 90, 100, 103, 104}):
        cases.append((f"NewItem cut to {cut}", [info, (ref.NEW_ITEM, item[:cut])], 1))
    named = ref.new_item(ref.ITEM_FILE, "long name.txt", 0, 0)
    for cut in (105, 110, len(named) - 2):
        cases.append((f"NewItem name cut to {cut}", [info, (ref.NEW_ITEM, named[:cut])], 1))
    return cases


def check_refusals(root):
    cases, payloads = [], []
    for i, (name, messages, bad) in enumerate(failing_cases()):
        folder = os.path.join(root, f"bad{i}")
        os.mkdir(folder)
        # Whatever follows a failure is ignored by the cancelled session.
        messages = messages + [(ref.FILE_DATA, ref.file_data(b"late")), (ref.SESSION_END, b"")]
        sid = 77 + i
        cases.append((name, folder, messages, bad, sid))
        payloads.append(rx_record(folder, "/srv/f", sid, messages))
    answers = batch("aft-rx", payloads=payloads)
    check(len(answers) == len(cases), "aft-rx refusal batch answered every record")
    for (name, folder, messages, bad, sid), answer in zip(cases, answers):
        if answer is None:
            check(False, f"refusal {name}: tool refused")
            continue
        results, code, _, _, _, _, frames = parse_rx_answer(answer, len(messages))
        want = [0] * bad + [1] + [0] * (len(messages) - bad - 1)
        check(results == want, f"refusal {name}: results {results}, want {want}")
        check(code == 5, f"refusal {name}: error code {code}")
        check([(c, s, p) for c, s, p in frames]
              == [(ref.START_FILE_SEND, sid, ref.start_file_send("/srv/f")),
                  (ref.CANCEL, sid, b"")],
              f"refusal {name}: client messages {frames}")
        check(os.listdir(folder) == [], f"refusal {name}: left {os.listdir(folder)}")


def check_sender_status(root):
    """EndStatus and ReceiverStatus reach a sending session that waits to
    send its data: the server's code and name are kept, a cut-short
    EndStatus fails the session."""
    path = os.path.join(root, "status.bin")
    with open(path, "wb") as f:
        f.write(bytes(100))
    cases = []
    for _ in range(40):
        code = rng.choice([0, 1, 5, 1000, 0xFFFF, rng.getrandbits(16)])
        name = rng.choice(["", "a", "Report 1.pdf", "caf\u00e9 2", "n" * 300])
        status = ref.end_status(code, name)
        kind = rng.random()
        if kind < 0.3:
            k = rng.randrange(len(status))
            cases.append(([(ref.END_STATUS, status[:k])], [1], 5, ""))
        elif kind < 0.5:
            messages = [(ref.RECEIVER_STATUS, ref.receiver_status(rng.random())),
                        (ref.END_STATUS, status)]
            cases.append((messages, [0, 0], code, name))
        elif kind < 0.6:
            # Messages only a receiver takes fail at a sender (whether the
            # sender then stops is left open).
            bad = rng.choice([(ref.SESSION_INFO, ref.session_info(0, 0, 0, 0)),
                              (ref.FILE_DATA, ref.file_data(b"x")), (ref.SESSION_END, b""),
                              (ref.NEW_ITEM, ref.new_item(ref.ITEM_FILE, "f"))])
            cases.append(([bad], [1], None, ""))
        else:
            cases.append(([(ref.END_STATUS, status)], [0], code, name))
    payloads = [s16(path) + s16("/srv") + struct.pack(">IH", 3, len(m))
                + b"".join(struct.pack(">HI", c, len(p)) + p for c, p in m)
                for m, _, _, _ in cases]
    answers = batch("aft-tx-status", payloads=payloads)
    check(len(answers) == len(cases), "aft-tx-status answered every record")
    for (messages, results, code, name), answer in zip(cases, answers):
        what = f"tx status {[(c, p[:20]) for c, p in messages]}"
        if answer is None:
            check(False, f"{what}: refused")
            continue
        n = len(messages)
        (got_code, m) = struct.unpack(">HH", answer[n:n + 4])
        check(list(answer[:n]) == results, f"{what}: results {list(answer[:n])}")
        check(code is None or got_code == code, f"{what}: error code {got_code}, want {code}")
        check(answer[n + 4:n + 4 + m].decode("utf-8") == name, f"{what}: name")


def flip(payload):
    b = bytearray(payload)
    for _ in range(rng.randrange(1, 4)):
        if b:
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
    if b and rng.random() < 0.3:
        del b[rng.randrange(len(b)):]
    return bytes(b)


def check_damaged_streams(root):
    """Valid receiving streams with a few bits flipped or a payload cut:
    whatever is refused fails the session with a Cancel, and no container
    is left behind."""
    cases, payloads = [], []
    for i in range(60):
        folder = os.path.join(root, f"dmg{i}")
        os.mkdir(folder)
        messages, tree, total, item = random_items(2)
        item("", "f", 0, 2)
        files = sum(1 for v in tree.values() if v[0] == "file")
        messages.insert(0, (ref.SESSION_INFO, ref.session_info(total[0], files, files, 1)))
        messages.append((ref.SESSION_END, b""))
        k = rng.randrange(len(messages))
        messages[k] = (messages[k][0], flip(messages[k][1]))
        cases.append((folder, messages))
        payloads.append(rx_record(folder, "/srv/f", i, messages))
    answers = batch("aft-rx", payloads=payloads)
    check(len(answers) == len(cases), "aft-rx damaged batch answered every record")
    for (folder, messages), answer in zip(cases, answers):
        if answer is None:
            check(False, f"damaged {folder}: refused")
            continue
        results, code, _, _, _, _, frames = parse_rx_answer(answer, len(messages))
        cancels = [f for f in frames if f[0] == ref.CANCEL]
        leftovers = [e for e in os.listdir(folder) if e.endswith(".hvdownload")]
        if 1 in results:
            check(code in (5, 1000) and len(cancels) == 1 and not leftovers,
                  f"damaged {folder}: code {code}, cancels {len(cancels)}, left {leftovers}")
        else:
            check(code == 0 and not cancels and not leftovers,
                  f"damaged {folder}: accepted, code {code}, left {leftovers}")


# ------------------------------------------------- server message framing

def server_frame(command, session_id, payload, version=1):
    return struct.pack(">BBIHHI", ref.MSG_TYPE, 0, len(payload) + 8, version, command,
                       session_id) + payload


def parse_file_copy_events(b):
    """('F', session id, command, payload) reports of the reader, other
    reports as their tag, and the final result code."""
    events, pos = [], 0
    while len(b) - pos > 4:
        tag = chr(b[pos])
        pos += 1
        if tag != "F":
            events.append(tag)
            continue
        sid, cmd = struct.unpack(">IH", b[pos:pos + 6])
        (n,) = struct.unpack(">I", b[pos + 7:pos + 11])
        events.append(("F", sid, cmd, b[pos + 11:pos + 11 + n]))
        pos += 11 + n
    return events, struct.unpack(">i", b[pos:pos + 4])[0]


def check_server_messages():
    streams, wants = [], []
    for _ in range(150):
        wire, want = b"", []
        for _ in range(rng.randrange(1, 4)):
            cmd = rng.choice([ref.SESSION_INFO, ref.NEW_ITEM, ref.FILE_DATA, ref.SESSION_END,
                              ref.END_STATUS, ref.CANCEL, 0xFFFF])
            sid = rng.getrandbits(32)
            payload = rand_bytes(rng.choice([0, 1, 8, 104, 3000]))
            wire += server_frame(cmd, sid, payload, version=rng.choice([1, 1, 0, 0xFFFF]))
            want.append(("F", sid, cmd, payload))
        cut = rng.random() < 0.3
        if cut:
            wire = wire[:rng.randrange(len(wire))]
            done, pos = [], 0
            for w in want:
                n = 14 + len(w[3])
                if pos + n > len(wire):
                    break
                done.append(w)
                pos += n
            want = done
        streams.append(wire)
        wants.append((want, True))
    # A length below the fixed 8 bytes, or far beyond the input: no report.
    for length in (0, 1, 7, 0xFFFFFFFF, 0x80000000, 1 << 24):
        streams.append(struct.pack(">BBIHHI", ref.MSG_TYPE, 0, length, 1, ref.FILE_DATA, 9)
                       + b"abcdefgh")
        wants.append(([], False))
    answers = batch("aft-server-read", payloads=streams)
    check(len(answers) == len(streams), "aft-server-read answered every record")
    for wire, (want, _), answer in zip(streams, wants, answers):
        if answer is None:
            check(False, f"server read {wire[:30].hex()}: tool refused")
            continue
        events, code = parse_file_copy_events(answer)
        check(events == want, f"server read {wire[:30].hex()}: {str(events)[:200]} want "
                              f"{str(want)[:200]}")
        check(code < 0, f"server read {wire[:30].hex()}: ends with a failure")


def main():
    root = tempfile.mkdtemp(prefix="aft_xc_")
    try:
        check_sending(root)
        check_receiving(root)
        check_refusals(root)
        check_sender_status(root)
        check_damaged_streams(root)
        check_server_messages()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    finish()


main()
