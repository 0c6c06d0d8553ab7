"""Reference model of the printer list, the raw print job and the random
byte stream, written independently of the C++ code.

Everything here is plain data: the cross-check drives the real code through
codec_tool and compares what it reports with what this model predicts for
the same set-up (a private cupsd whose queues we created ourselves).
"""

OK = 0
FAIL = -1
TIMEOUT = -2
CANCELLED = -3
EOF = -103

HTTP_CONTINUE = 100

EV_READ, EV_WRITE, EV_ERROR, EV_END = 1, 2, 4, 8

LOG_TAG_PRINTER = "ZSystemPrinterMac"
LOG_TAG_RANDOM = "ZRandomStreamApple"
MSG_RNG_OPEN = "error opening system RNG."
MSG_RNG_READ = "error reading from /dev/random"


# ---------------------------------------------------------------- printers

class Dest:
    """One CUPS destination as the client library lists it."""

    def __init__(self, name, instance=None, is_default=False):
        self.name = name
        self.instance = instance
        self.is_default = is_default


def cups_dest_order(dests):
    """The client library keeps its destinations sorted by name (case
    folded), then by instance, with the plain queue before its instances."""
    return sorted(dests, key=lambda d: (d.name.lower(), d.instance is not None,
                                        (d.instance or "").lower()))


def printers(dests):
    """Expected enumerator output: (name, is_default) per plain queue, in the
    library's order; saved instances are left out."""
    return [(d.name, bool(d.is_default)) for d in dests if d.instance is None]


class JobModel:
    """State machine of one raw print job against a known server state.

    queues maps a queue name to a dict with 'accepting' (bool) and
    'enabled' (bool).  server_up says whether the connection succeeds.
    """

    def __init__(self, queues, server_up=True):
        self.queues = queues
        self.server_up = server_up
        self.open_ = False
        self.title = None
        self.printer = None
        self.data = bytearray()
        self.finished = []  # (printer, title, bytes) of completed jobs
        self.logs = []

    def open(self, title, printer):
        self.title, self.printer = title, printer
        if not self.server_up:
            self.logs.append((1, "httpConnectEncrypt: "))
            return FAIL
        q = self.queues.get(printer)
        if q is None or not q["accepting"]:
            self.logs.append((1, "cupsCreateJob: "))
            return FAIL
        self.open_ = True
        self.data = bytearray()
        return OK

    def write(self, chunk):
        self.logs.append((3, "writing data of %d size" % len(chunk)))
        if not self.open_:
            return None  # left to the implementer
        self.data += chunk
        return HTTP_CONTINUE

    def close(self):
        if not self.open_:
            return
        self.logs.append((3, "closing"))
        self.finished.append((self.printer, self.title, bytes(self.data)))
        self.open_ = False


DOCUMENT_FORMAT = "application/octet-stream"


# ------------------------------------------------------------ random stream

class RandomStreamModel:
    """Interface behaviour of the random stream; the bytes themselves are
    checked statistically, not by value."""

    CASTS_YES = ["ZRandomStreamApple", "ZRandomStream", "ZInputStream",
                 "ZStream", "ZObject", "MCancellable", "MRunLoopSourcePoll",
                 "MRunLoopSource"]
    CASTS_NO = ["ZOutputStream", "MStreamSeeking", "MRunLoopSourceNative",
                "ZRandomStreamX", ""]

    def __init__(self, device_open=True):
        self.device_open = device_open

    def wait(self, _timeout):
        return OK if self.device_open else FAIL

    def poll(self, events):
        if not events & EV_READ:
            return EV_ERROR
        r = self.wait(0)
        return {OK: EV_READ, EOF: EV_END, -102: 0}.get(r, EV_ERROR)

    def read(self, size):
        """(result, count-or-None, logs).  One device read of up to size
        bytes; a device read of 0 bytes is an error, so a zero-size read
        fails and logs."""
        if not self.device_open:
            return FAIL, None, 0
        if size == 0:
            return FAIL, None, 1
        return OK, ("1..%d" % size), 0

    def read_fully(self, size):
        """(result, count)."""
        if size == 0:
            return OK, 0
        if not self.device_open:
            return FAIL, 0
        return OK, size
