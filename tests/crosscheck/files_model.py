"""A plain model of the file handle, the file manager, the directory
enumerator, the file searcher and the well-known folders, written from their
descriptions over the POSIX calls those descriptions name.

Programs are lists of operations (tuples); paths are bytes relative to the
tree root. Every operation answers one text line, the same line the codec
tool prints for our code, so that the two can be compared as text.
"""
import errno
import os
import stat

# POSIX errors the result codes know, by name; anything else is -1.
ERRNO_CODES = {
    "EPERM": -8, "ENOENT": -506, "EIO": -500, "EBADF": -14, "EACCES": -501,
    "EBUSY": -502, "EEXIST": -503, "EFBIG": -508, "ENOSPC": -509,
    "EROFS": -504, "EPIPE": -109, "EINPROGRESS": -101, "EADDRINUSE": -100,
    "EADDRNOTAVAIL": -113, "ENETDOWN": -111, "ENETUNREACH": -112,
    "ECONNRESET": -106, "ENOBUFS": -110, "ENOTCONN": -108, "ETIMEDOUT": -2,
    "ECONNREFUSED": -104, "EHOSTDOWN": -107, "EHOSTUNREACH": -105,
    "EDQUOT": -507, "EOPNOTSUPP": -114,
    # The same number as EOPNOTSUPP on Linux, where errno names it so.
    "ENOTSUP": -114,
}


def mapped(e):
    name = errno.errorcode.get(e.errno if isinstance(e, OSError) else e, "")
    return ERRNO_CODES.get(name, -1)


TYPES = [
    (stat.S_ISFIFO, "kZFileManagerFileTypeFIFO"),
    (stat.S_ISCHR, "kZFileManagerFileTypeCharacterSpecial"),
    (stat.S_ISDIR, "kZFileManagerFileTypeDirectory"),
    (stat.S_ISBLK, "kZFileManagerFileTypeBlockSpecial"),
    (stat.S_ISREG, "kZFileManagerFileTypeRegular"),
    (stat.S_ISLNK, "kZFileManagerFileTypeSymbolicLink"),
    (stat.S_ISSOCK, "kZFileManagerFileTypeSocket"),
]


def type_name(mode):
    for test, name in TYPES:
        if test(mode):
            return name
    return "kZFileManagerFileTypeUnknown"


def h(b):
    return b.hex() if b else "-"


def extension(name):
    """Text after the last "." of the last component, "" when none."""
    last = name.rstrip(b"/").rsplit(b"/", 1)[-1]
    return last.rsplit(b".", 1)[1] if b"." in last else b""


class Handle:
    def __init__(self, fd):
        self.fd = fd


class Model:
    """Runs programs inside root (bytes, absolute)."""

    def __init__(self, root):
        self.root = root
        self.handles = {}

    def p(self, rel):
        if rel is None:
            return None
        if rel == b"":
            return b""
        return self.root + b"/" + rel

    # ---- file handle -----------------------------------------------------
    def open_handle(self, mode, path):
        flags = {"r": os.O_RDONLY, "w": os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                 "a": os.O_WRONLY | os.O_APPEND}[mode]
        try:
            return 0, os.open(path, flags, 0o644)
        except OSError as e:
            return mapped(e), None

    def h_read(self, hd, n):
        if hd is None or hd.fd < 0:
            return "-1"
        try:
            b = os.read(hd.fd, n)
        except OSError as e:
            return f"{mapped(e)}"
        if not b:
            return "-103 0"
        return f"0 {len(b)} {h(b)}"

    def h_write(self, hd, data):
        if hd is None or hd.fd < 0:
            return "-1"
        try:
            n = os.write(hd.fd, data)
        except OSError:
            return "-1"
        return f"0 {n}"

    def seek_end(self, hd):
        if hd is None or hd.fd < 0:
            return -1
        try:
            return os.lseek(hd.fd, 0, os.SEEK_END)
        except OSError:
            return -1

    def position(self, hd):
        if hd is None or hd.fd < 0:
            return -1
        try:
            return os.lseek(hd.fd, 0, os.SEEK_CUR)
        except OSError:
            return -1

    def seek(self, hd, off):
        if hd is None or hd.fd < 0:
            return -1
        try:
            os.lseek(hd.fd, off, os.SEEK_SET)
            return 0
        except OSError:
            return -1

    def read_to_end(self, hd):
        pos = self.position(hd)
        end = self.seek_end(hd)
        if pos == -1 or end == -1 or self.seek(hd, pos) != 0:
            return None
        want = min(max(end - pos, 0), 2147483647)
        try:
            b = os.read(hd.fd, want)
        except OSError:
            return None
        if not b:
            return None
        return b

    # ---- file manager ----------------------------------------------------
    def read_file(self, path):
        code, fd = self.open_handle("r", path)
        if code:
            return code, None
        try:
            hd = Handle(fd)
            size = self.seek_end(hd)
            if size > 2147483646 or size == -1:
                return -508, None
            if size == 0:
                return 0, b""
            if self.seek(hd, 0) != 0:
                return -1, None
            try:
                b = os.read(fd, size)
            except OSError as e:
                return mapped(e), None
            if not b:
                return -103, None
            if len(b) < size:
                return -1, None
            return 0, b
        finally:
            os.close(fd)

    def write_file(self, path, data):
        if data is None:
            return -1
        code, fd = self.open_handle("w", path)
        if code:
            return -1
        try:
            n = os.write(fd, data)
        except OSError:
            return -1
        finally:
            os.close(fd)
        return 0 if n == len(data) else -1

    def exists(self, path, follow):
        if not path:
            return False, False
        try:
            st = os.stat(path) if follow else os.lstat(path)
        except OSError:
            return False, False
        return True, stat.S_ISDIR(st.st_mode)

    def create_directory(self, path, inter, mode, every=False):
        comps = components(path)
        if not comps:
            return -5
        if mode is None:
            mode = 0o777
        mode &= 0xFFFF
        if not inter:
            try:
                os.mkdir(path, mode)
                return 0
            except OSError as e:
                return mapped(e)
        cur = comps[0]
        i = 1
        while True:
            ex, isdir = self.exists(cur, True)
            if not ex or not isdir:
                break
            if i >= len(comps):
                return 0
            cur = append(cur, comps[i])
            i += 1
        ex, isdir = self.exists(cur, True)
        if ex:
            return -1
        try:
            os.mkdir(cur, mode)
        except OSError as e:
            return mapped(e)
        while i < len(comps):
            cur = append(cur, comps[i])
            i += 1
            try:
                os.mkdir(cur, mode if every else 0o777)
            except OSError as e:
                return mapped(e)
        return 0

    def remove_item(self, path):
        if not path:
            return -5
        ex, isdir = self.exists(path, True)
        if not ex:
            return -506
        if not isdir:
            try:
                os.remove(path)
                return 0
            except OSError as e:
                return mapped(e)
        # A physical walk: a link (even to a folder) is removed as a link.
        result = 0

        def walk(d):
            nonlocal result
            try:
                names = os.listdir(d)
            except OSError:
                result = -8
                return True
            for n in names:
                c = d + b"/" + n
                try:
                    st = os.lstat(c)
                except OSError:
                    result = -1
                    continue
                if stat.S_ISDIR(st.st_mode):
                    if not walk(c):
                        return False
                elif stat.S_ISREG(st.st_mode) or stat.S_ISLNK(st.st_mode):
                    try:
                        os.unlink(c)
                    except OSError as e:
                        result = mapped(e)
                        return False
            try:
                os.rmdir(d)
            except OSError as e:
                result = mapped(e)
                return False
            return True

        # The path itself may be a link to a folder: the walk starts at the
        # link's target as given, removing the link's contents and the link.
        walk(path)
        return result

    def attributes(self, path):
        try:
            st = os.lstat(path)
        except OSError as e:
            return None, mapped(e)
        return st, 0

    def list_dir(self, path):
        try:
            return os.listdir(path), 0
        except OSError as e:
            c = mapped(e)
            return None, (c if c else -1)

    def copy_item(self, src, dst):
        if not src:
            return -5
        if not dst:
            return -5
        return None  # decided by the script: see copy_expect

    def move_item(self, src, dst):
        if not src:
            return -5
        if not dst:
            return -5
        try:
            os.rename(src, dst)
            return 0
        except OSError as e:
            return mapped(e)

    def symlink(self, path, dest):
        if not path or not dest:
            return -5
        try:
            os.symlink(dest, path)
            return 0
        except OSError as e:
            return mapped(e)

    def readlink(self, path):
        if not path:
            return -1, None
        try:
            # The call reads into a 1024-byte buffer.
            return 0, os.readlink(path)[:1024]
        except OSError as e:
            return mapped(e), None


def components(path):
    """Path components of a byte path: "/" first for an absolute path, empty
    components dropped."""
    if not path:
        return []
    out = [b"/"] if path.startswith(b"/") else []
    out += [c for c in path.split(b"/") if c]
    return out


def append(base, comp):
    return base + comp if base.endswith(b"/") else base + b"/" + comp


# ---- programs ---------------------------------------------------------------
#
# Readings where our code deliberately departs from the descriptions (each
# named in files_crosscheck.py); a Model built with ours=True takes them.

def unhex(t):
    return b"" if t == "-" else bytes.fromhex(t)


def date_text(seconds):
    return "%.6f" % seconds


def stamp(ns):
    sec, nsec = divmod(ns, 10**9)
    return float(sec) + float(nsec) / 1e9


class Program(Model):
    def __init__(self, root, ours):
        super().__init__(root)
        self.ours = ours
        self.hidden = set()   # (device, inode) of items marked hidden

    def path(self, tok):
        if tok == "N":
            return None
        if tok == "E":
            return b""
        if tok == "R":
            return self.root
        return self.root + b"/" + unhex(tok)

    def attrs_text(self, path, st):
        name = path.rstrip(b"/").rsplit(b"/", 1)[-1]
        hidden = name.startswith(b".") or (st.st_dev, st.st_ino) in self.hidden
        return "%s %d %d %d %d %d %s" % (
            type_name(st.st_mode), st.st_size, st.st_mode, st.st_uid, st.st_gid,
            1 if hidden else 0, date_text(stamp(st.st_mtime_ns)))

    def run(self, lines):
        return [self.step(line.split()) for line in lines]

    def step(self, w):
        op, a = w[0], w[1:]
        if op == "write":
            data = None if a[1] == "N" else unhex(a[1])
            return str(self.write(self.path(a[0]), data))
        if op == "read":
            code, data = self.read_file(self.path(a[0]))
            return f"{code} {h(data)}" if code == 0 else str(code)
        if op == "contents":
            code, data = self.read_file(self.path(a[0]))
            return h(data) if code == 0 else "null"
        if op == "mkdir":
            mode = None if a[2] == "N" else int(a[2])
            return str(self.mkdir(self.path(a[0]), a[1] == "1", mode))
        if op in ("exists", "existsat"):
            ex, d = self.exists(self.path(a[0]), op == "existsat" or a[1] == "1")
            return ("1 1" if d else "1 0") if ex else "0"
        if op == "islink":
            p = self.path(a[0])
            try:
                return "1" if p and stat.S_ISLNK(os.lstat(p).st_mode) else "0"
            except OSError:
                return "0"
        if op == "attrs":
            p = self.path(a[0])
            if not p:
                return "null -506"
            st, code = self.attributes(p)
            return self.attrs_text(p, st) if st else f"null {code if code else -1}"
        if op == "setattr":
            return str(self.set_attributes(self.path(a[0]), a[1:]))
        if op == "remove":
            return str(self.remove(self.path(a[0])))
        if op == "copy":
            s, d = self.path(a[0]), self.path(a[1])
            if not s or not d:
                return "-5"
            return str(self.copy(s, d))
        if op == "move":
            return str(self.move_item(self.path(a[0]), self.path(a[1])))
        if op == "link":
            target = None if a[1] == "N" else b"" if a[1] == "E" else unhex(a[1])
            return str(self.symlink(self.path(a[0]), target))
        if op == "readlink":
            p = self.path(a[0])
            if not p:
                return "-1"
            try:
                t = os.readlink(p)
            except OSError as e:
                return str(mapped(e))
            if not self.ours:
                t = t[:1024]
            elif len(t) >= 4096:
                return "-1"
            return f"0 {h(t)}"
        if op == "list":
            p = self.path(a[0])
            if not p:
                return "null -506"
            names, code = self.list_dir(p)
            if names is None:
                return f"null {code}"
            return ",".join(h(n) for n in names) or "empty"
        if op in ("enum", "enumvanish"):
            return self.enum(self.path(a[0]), op == "enumvanish")
        if op == "hopen":
            p = self.path(a[2])
            code, fd = self.open_handle(a[1], p) if p else (-506, None)
            old = self.handles.get(a[0])
            if old is not None and old.fd >= 0:
                os.close(old.fd)
            self.handles[a[0]] = Handle(fd) if fd is not None else None
            return str(code)
        if op.startswith("h"):
            hd = self.handles.get(a[0])
            if hd is None:
                return "nohandle"
            return self.handle_op(op, hd, a[1:])
        return "?"

    def close_all(self):
        for hd in self.handles.values():
            if hd is not None and hd.fd >= 0:
                os.close(hd.fd)
        self.handles = {}

    def handle_op(self, op, hd, a):
        if op == "hread":
            if hd.fd < 0:
                return "-1 -7"
            try:
                b = os.read(hd.fd, int(a[0]))
            except OSError as e:
                return f"{mapped(e)} -1"
            return f"0 {len(b)} {h(b)}" if b else "-103 0"
        if op == "hwrite":
            if hd.fd < 0:
                return "-1 -7"
            try:
                return f"0 {os.write(hd.fd, unhex(a[0]))}"
            except OSError:
                return "-1 -1"
        if op == "hseek":
            return str(self.seek(hd, int(a[0])))
        if op == "hend":
            return str(self.seek_end(hd))
        if op == "hpos":
            return str(self.position(hd))
        if op == "hsync":
            if hd.fd < 0:
                return "-1"
            try:
                os.fsync(hd.fd)
                return "0"
            except OSError as e:
                return str(mapped(e))
        if op == "hclose":
            if hd.fd < 0:
                return "-1"
            os.close(hd.fd)
            hd.fd = -1
            return "0"
        if op == "hwait":
            return "-120" if hd.fd < 0 else "0"
        if op == "hall":
            if hd.fd < 0:
                return "null"
            b = self.read_to_end(hd)
            return "null" if b is None else h(b)
        return "?"

    # ---- the operations with readings ------------------------------------
    def read_file(self, path):
        if not path:
            return -506, None
        # A FIFO is never read here: without O_NONBLOCK the open would wait.
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        except OSError as e:
            return mapped(e), None
        try:
            try:
                size = os.lseek(fd, 0, os.SEEK_END)
            except OSError:
                return -508, None
            if size > 2147483646:
                return -508, None
            if size == 0:
                return 0, b""
            os.lseek(fd, 0, os.SEEK_SET)
            try:
                b = os.read(fd, size)
            except OSError as e:
                return mapped(e), None
            if not b:
                return -103, None
            return (0, b) if len(b) == size else (-1, None)
        finally:
            os.close(fd)

    def write(self, path, data):
        if data is None or not path:
            return -1
        if self.ours:
            # Atomic replacement: a link's target is replaced, a dangling
            # link itself; a new file beside the target, renamed over it.
            # Any failure is -1, as the description's.
            target = path
            if os.path.islink(path) and os.path.exists(path):
                target = os.path.realpath(path)
            try:
                old = os.stat(target)
            except OSError:
                old = None
            folder = target.rsplit(b"/", 1)[0]
            try:
                fd = os.open(folder + b"/.wz-model-temporary", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            except OSError:
                return -1
            os.write(fd, data)
            if old is not None:
                os.fchmod(fd, old.st_mode & 0o7777)
            os.close(fd)
            try:
                os.rename(folder + b"/.wz-model-temporary", target)
            except OSError:
                os.unlink(folder + b"/.wz-model-temporary")
                return -1
            return 0
        try:
            if stat.S_ISFIFO(os.stat(path).st_mode):
                return "waits"  # the open would wait for a reader
        except OSError:
            pass
        return self.write_file(path, data)

    def mkdir(self, path, inter, mode):
        # Ours gives every folder made the asked permissions.
        return self.create_directory(path, inter, mode, every=self.ours)

    def remove(self, path):
        if not path:
            return -5
        if not self.ours:
            return self.remove_item(path)
        try:
            st = os.lstat(path)
        except OSError:
            return -506
        if not stat.S_ISDIR(st.st_mode):
            try:
                os.remove(path)
                return 0
            except OSError as e:
                return mapped(e)

        def walk(d):
            for n in os.listdir(d):
                c = d + b"/" + n
                if stat.S_ISDIR(os.lstat(c).st_mode):
                    walk(c)
                else:
                    os.unlink(c)
            os.rmdir(d)
        walk(path)
        return 0

    def set_attributes(self, path, pieces):
        if not path:
            return -1
        result = 0
        for piece in pieces:
            key, _, value = piece.partition("=")
            try:
                if key in ("badperm", "badmtime"):
                    return -5
                if key == "perm":
                    os.chmod(path, int(value) & 0xFFFF)
                elif key == "owner":
                    os.chown(path, int(value), -1)
                elif key == "group":
                    os.chown(path, -1, int(value))
                elif key == "mtime":
                    seconds = float(value)
                    if seconds != seconds:
                        continue  # no date to give: logged, result unchanged
                    st = os.stat(path)
                    sec = int(seconds // 1)
                    ns = sec * 10**9 + int((seconds - sec) * 1e9)
                    os.utime(path, ns=(st.st_atime_ns, ns))
                elif key == "xattr":
                    k, v = value.split(":")
                    name = unhex(k)
                    if self.ours and not name.startswith(b"user."):
                        name = b"user." + name
                    os.setxattr(path, name, unhex(v))
                elif key == "hidden":
                    st = os.lstat(path)
                    if stat.S_ISLNK(st.st_mode):
                        continue  # links carry no user attributes here
                    if value == "1":
                        self.hidden.add((st.st_dev, st.st_ino))
                    else:
                        self.hidden.discard((st.st_dev, st.st_ino))
            except OSError as e:
                if key in ("perm", "owner", "group"):
                    result = mapped(e)
        return result

    def copy(self, src, dst):
        try:
            st = os.lstat(src)
        except OSError as e:
            return mapped(e)
        if stat.S_ISDIR(st.st_mode):
            rs = os.path.realpath(src)
            rd = os.path.realpath(dst) if os.path.lexists(dst) else os.path.realpath(os.path.dirname(dst))
            if rd == rs or rd.startswith(rs + b"/"):
                return -1
        return self.copy_item(src, dst, 0)

    def copy_item(self, src, dst, depth):
        st = os.lstat(src)
        try:
            if stat.S_ISREG(st.st_mode):
                fd = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK, 0o600)
                to = os.fstat(fd)
                if (to.st_dev, to.st_ino) == (st.st_dev, st.st_ino):
                    os.close(fd)
                    return -1
                if stat.S_ISREG(to.st_mode):
                    os.ftruncate(fd, 0)
                with open(src, "rb") as f:
                    os.write(fd, f.read())
                os.close(fd)
            elif stat.S_ISDIR(st.st_mode):
                try:
                    os.mkdir(dst, 0o700)
                except OSError as e:
                    try:
                        ok = stat.S_ISDIR((os.stat if depth == 0 else os.lstat)(dst).st_mode)
                    except OSError:
                        ok = False
                    if e.errno != errno.EEXIST or not ok:
                        return mapped(e)
                for n in os.listdir(src):
                    code = self.copy_item(src + b"/" + n, dst + b"/" + n, depth + 1)
                    if code:
                        return code
            elif stat.S_ISLNK(st.st_mode):
                t = os.readlink(src)
                try:
                    os.symlink(t, dst)
                except FileExistsError:
                    if stat.S_ISDIR(os.lstat(dst).st_mode):
                        return mapped(errno.EEXIST)
                    os.unlink(dst)
                    os.symlink(t, dst)
            elif stat.S_ISFIFO(st.st_mode):
                os.mkfifo(dst, 0o600)
            else:
                return mapped(errno.EOPNOTSUPP)
        except OSError as e:
            return mapped(e)
        # All data and metadata: user attributes, owner, permissions, times.
        try:
            for n in os.listxattr(src, follow_symlinks=False):
                if n.startswith("user."):
                    os.setxattr(dst, n, os.getxattr(src, n, follow_symlinks=False), follow_symlinks=False)
        except OSError:
            pass
        if (st.st_dev, st.st_ino) in self.hidden:
            d = os.lstat(dst)
            self.hidden.add((d.st_dev, d.st_ino))
        os.chown(dst, st.st_uid, st.st_gid, follow_symlinks=False)
        if not stat.S_ISLNK(st.st_mode):
            os.chmod(dst, st.st_mode & 0o7777)
        os.utime(dst, ns=(st.st_atime_ns, st.st_mtime_ns), follow_symlinks=False)
        return 0

    def enum(self, path, vanish):
        if not path:
            return "-506"
        try:
            it = list(os.scandir(path))
        except OSError as e:
            return str(mapped(e))
        out = ["0"]
        for entry in it:
            name = entry.name
            full = path + b"/" + name
            # The entry's type as listed, before it may vanish.
            if entry.is_symlink():
                t = "kZFileManagerFileTypeSymbolicLink"
            elif entry.is_dir(follow_symlinks=False):
                t = "kZFileManagerFileTypeDirectory"
            elif entry.is_file(follow_symlinks=False):
                t = "kZFileManagerFileTypeRegular"
            else:
                t = type_name(entry.stat(follow_symlinks=False).st_mode)
            kept = False
            if vanish:
                try:
                    if entry.is_dir(follow_symlinks=False):
                        os.rmdir(full)
                    else:
                        os.unlink(full)
                except OSError:
                    kept = True
            try:
                st = os.lstat(full)
                size, attrs = st.st_size, self.attrs_text(full, st)
            except OSError:
                size, attrs = -1, "null"
            out.append(f"{h(name)}:{size}:{t}:{attrs}" + (":keep" if kept else ""))
        return " ".join(out)
