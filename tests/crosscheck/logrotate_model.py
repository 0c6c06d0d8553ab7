"""Model of the rotating log file: a stream over one file that moves it to
NAME.1 once it grows past a byte limit, shifting NAME.1.. up and dropping the
oldest. Works on an in-memory folder so the script can compare it with the
real one our stream leaves behind."""


class Inode:
    def __init__(self, data=b"", mode=0o644):
        self.data = bytearray(data)
        self.mode = mode


NAME_MAX = 255


DIR = "dir"


class Folder:
    """name -> Inode or DIR. `broken` makes every create/rename/remove fail,
    standing in for a folder we may not write."""

    def __init__(self, entries=None, new_mode=0o600):
        self.names = {}
        for name, value in (entries or {}).items():
            self.names[name] = DIR if value == DIR else Inode(*value)
        self.broken = False
        self.removed_folders = 0
        self.cap = None     # the most bytes a file may hold, as a full disk
        self.new_mode = new_mode

    def exists(self, name):
        return name in self.names

    def move(self, src, dst):
        if self.broken or src not in self.names or len(dst) > NAME_MAX:
            return -1
        s = self.names[src]
        d = self.names.get(dst)
        # rename(2): a file may not replace a folder, a folder only an empty one
        if d is not None and (d == DIR) != (s == DIR):
            return -1
        if d == DIR:
            return -1  # test folders are never empty
        self.names[dst] = s
        del self.names[src]
        return 0

    def remove(self, name):
        if self.broken or name not in self.names:
            return -1
        del self.names[name]  # folders go with their contents
        return 0

    def create(self, name):
        if self.broken or self.names.get(name) == DIR or len(name) > NAME_MAX:
            return None
        node = Inode(b"", self.new_mode)
        self.names[name] = node
        return node

    def open_append(self, name):
        node = self.names.get(name)
        if self.broken or node is None or node == DIR:
            return None
        return node

    def snapshot(self):
        return {n: (DIR if v == DIR else (v.mode, bytes(v.data))) for n, v in self.names.items()}


class RotatingFile:
    """`keep_on_fail` selects how a failed rotation ends: False drops the file
    (next write reopens and rotates again, losing lines while it keeps
    failing); True keeps writing the current file and tries again once
    another `max_size` bytes have gone in."""

    def __init__(self, folder, keep_on_fail=False):
        self.fs = folder
        self.keep_on_fail = keep_on_fail
        self.path = None
        self.max_size = 1048576
        self.max_files = 5
        self.file = None
        self.size = 0
        self.retry_at = None
        self.rotations = 0
        self.short_writes = 0
        self.failed = 0

    def older(self, n):
        return f"{self.path}.{n}"

    def open_path(self, path, max_size, max_files):
        self.path, self.max_size, self.max_files = path, max_size, max_files
        return self.open_file()

    def open_file(self):
        node = self.fs.names.get(self.path)
        if node is not None:
            if node == DIR:
                return -1
            self.size = len(node.data)
            self.file = self.fs.open_append(self.path)
            if self.file is None:
                return -1
            return self.rotate_if_needed()
        self.size = 0
        self.file = self.fs.create(self.path)
        return -1 if self.file is None else 0

    def rotate_if_needed(self):
        if self.size <= self.max_size:
            return 0
        if self.retry_at is not None and self.size < self.retry_at:
            return 0
        kept = self.file
        self.file = None
        rc = self.shift(1)
        if rc == 0:
            rc = self.fs.move(self.path, self.older(1))
            if rc == 0:
                self.size = 0
                self.retry_at = None
                self.file = self.fs.create(self.path)
        if self.file is not None:
            self.rotations += 1
        if rc != 0:
            self.failed += 1
        if self.keep_on_fail:
            # The bytes are in: only a file that cannot be had is a failure.
            if rc != 0 and kept is not None:
                if not self.fs.exists(self.path):
                    # Moved or removed behind our back: start a new one.
                    self.file = self.fs.create(self.path)
                    self.size = 0
                    self.retry_at = None
                else:
                    self.file = kept
                    self.retry_at = self.size + max(self.max_size, 0)
            return 0
        return -1 if self.file is None else rc

    def shift(self, n):
        if not self.fs.exists(self.older(n)):
            return 0
        if n < self.max_files:
            rc = self.shift(n + 1)
            if rc == 0:
                rc = self.fs.move(self.older(n), self.older(n + 1))
            return rc
        if self.fs.names.get(self.older(n)) == DIR:
            self.fs.removed_folders += 1
        return self.fs.remove(self.older(n))

    def write(self, data):
        if self.file is None:
            rc = self.open_file()
            if self.file is None:
                return rc if rc < 0 else -1
        cap = self.fs.cap
        if cap is not None and data and len(self.file.data) + len(data) > cap:
            # Short (-103) or refused (-1); the file is dropped and reopened
            # by the next write. Kept whole: nothing of it stays in the file.
            room = cap - len(self.file.data)
            if room > 0 and not self.keep_on_fail:
                self.file.data += data[:room]
            self.file = None
            self.short_writes += 1
            return -103 if room > 0 else -1
        self.file.data += data
        self.size += len(data)
        rc = self.rotate_if_needed()
        return 0 if self.keep_on_fail else rc
