"""A plain model of the directory enumerator and the change watcher, written
from their descriptions alone.

Enumerator: one level only (no recursion), entries in the file system's own
order (readdir), "." and ".." skipped, every other name (hidden ones, "...")
returned as its raw bytes; the type comes from the listed entry; the size is
the entry's own (links not followed), -1 once it cannot be examined. Opening
answers the mapped error code.

Watcher: one item; a report is the callback with the watched path. It fires
when the item's content is written, or for a folder when an entry is added,
removed or moved in or out. Writes inside a child, attribute or time changes
and changes deeper down are not reported. Changes made between two looks
coalesce, so the count of reports is at least one and at most the number of
changes; nothing is reported while idle or after stop.
"""
import errno
import os
import stat

ERRNO_CODES = {errno.EPERM: -8, errno.ENOENT: -506, errno.EIO: -500, errno.EBADF: -14,
               errno.EACCES: -501, errno.EBUSY: -502, errno.EEXIST: -503,
               errno.EFBIG: -508, errno.ENOSPC: -509, errno.EROFS: -504}

TYPES = {stat.S_IFIFO: "kZFileManagerFileTypeFIFO",
         stat.S_IFCHR: "kZFileManagerFileTypeCharacterSpecial",
         stat.S_IFDIR: "kZFileManagerFileTypeDirectory",
         stat.S_IFBLK: "kZFileManagerFileTypeBlockSpecial",
         stat.S_IFREG: "kZFileManagerFileTypeRegular",
         stat.S_IFLNK: "kZFileManagerFileTypeSymbolicLink",
         stat.S_IFSOCK: "kZFileManagerFileTypeSocket"}


def mapped(e):
    return ERRNO_CODES.get(e.errno, -1)


def entry_type(entry):
    # DirEntry answers from the listed type where the file system gives one.
    if entry.is_symlink():
        return TYPES[stat.S_IFLNK]
    if entry.is_dir(follow_symlinks=False):
        return TYPES[stat.S_IFDIR]
    if entry.is_file(follow_symlinks=False):
        return TYPES[stat.S_IFREG]
    try:
        return TYPES.get(stat.S_IFMT(entry.stat(follow_symlinks=False).st_mode),
                         "kZFileManagerFileTypeUnknown")
    except OSError:
        return "kZFileManagerFileTypeUnknown"


def enumerate_dir(path):
    """(code, [(name bytes, type, size)]) in the file system's order."""
    try:
        entries = list(os.scandir(path))
    except OSError as e:
        return mapped(e), []
    out = []
    for entry in entries:
        try:
            size = os.lstat(path + b"/" + entry.name).st_size
        except OSError:
            size = -1
        out.append((entry.name, entry_type(entry), size))
    return 0, out


def start_code(path):
    """What start answers for a path (the watch opens the item itself)."""
    try:
        os.stat(path)
        return 0
    except OSError as e:
        return mapped(e)


# Change kinds the script makes, and whether each is reported for a watched
# folder ("dir") or a watched file ("file"). None: either reading is fine.
REPORTED = {
    ("dir", "create"): True,      # entry added
    ("dir", "mkdir"): True,
    ("dir", "unlink"): True,      # entry removed
    ("dir", "rmdir"): True,
    ("dir", "rename_in"): True,   # entry moved in
    ("dir", "rename_out"): True,  # entry moved out
    ("dir", "rename_within"): True,
    ("dir", "symlink"): True,
    ("dir", "mkfifo"): True,
    ("dir", "child_write"): False,   # a child's content is not the folder's
    ("dir", "child_chmod"): False,
    ("dir", "chmod"): False,
    ("dir", "utime"): False,
    ("dir", "deep_create"): False,   # below a child folder
    ("dir", "read"): False,
    ("file", "write"): True,
    ("file", "append"): True,
    ("file", "chmod"): False,
    ("file", "utime"): False,
    ("file", "read"): False,
    ("file", "sibling_create"): False,
}
