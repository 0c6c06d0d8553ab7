"""Independent model of the connection-information texts and of the remote
application window record, written from the description of their behaviour
only. Values follow C semantics where the text relies on them (truncating
integer conversion, printf rounding, 32-bit floats for the rates)."""
import math
import struct

FLT_MAX = 3.4028234663852886e38


def f32(x):
    """x rounded to a 32-bit float, as a rate member would hold it."""
    if math.isnan(x) or math.isinf(x):
        return x
    if abs(x) > FLT_MAX:
        # Beyond the float range the conversion rounds to infinity only past
        # the halfway point; the generator keeps away from that band.
        return math.copysign(math.inf, x)
    return struct.unpack("<f", struct.pack("<f", x))[0]


def cfmt(fmt, v):
    """printf of one double: Python's % rounds the exact binary value the
    same way glibc does; only the spelling of NaN differs (sign kept)."""
    if math.isnan(v):
        return None  # "nan" or "-nan" depending on the sign bit
    return fmt % v


# ---------------------------------------------------------------- formatters

def size_string(n):
    """Text of a byte count (signed 64-bit)."""
    if n <= 1048575:
        return "%.1f KB" % (float(n) / 1024.0)
    if n <= 1073741823:
        return "%.1f MB" % (float(n) / 1048576.0)
    return "%.2f GB" % (float(n) / 1073741824.0)


def rate_string(r):
    """Text of a rate in bytes per second; r is a 32-bit float. None for a
    NaN, whose sign spelling the caller checks loosely."""
    r = f32(r)
    if r < 1024:
        return cfmt("%.0f B/s", r)
    if r < 1048576:
        return cfmt("%.1f KB/s", f32(r / 1024.0))
    return cfmt("%.2f MB/s", f32(r / 1048576.0))


def ctrunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def cmod(a, b):
    return a - b * ctrunc_div(a, b)


def duration_line(seconds):
    s = int(seconds)  # whole seconds, truncated toward zero
    if s < 3600:
        return "Duration: %02d:%02d" % (ctrunc_div(s, 60), cmod(s, 60))
    return "Duration: %02d:%02d:%02d" % (ctrunc_div(s, 3600), cmod(ctrunc_div(s, 60), 60), cmod(s, 60))


# --------------------------------------------------------- statistics values
# A dictionary value is modelled as ("int", v), ("dbl", v), ("str", s),
# ("dict", {...}) or ("data", b); a value of another kind than the key wants
# is treated as absent (typed lookups answer null for another class).

def num(d, key):
    v = d.get(key)
    if v is None or v[0] not in ("int", "dbl"):
        return None
    return v


def int32(v):
    """The signed 32-bit value of a number (floats truncated)."""
    kind, x = v
    if x is None or (kind == "dbl" and not math.isfinite(x)):
        return 0  # no defined text; callers compare such lines loosely
    if kind == "dbl":
        x = int(x)
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= 1 << 31 else x


def dbl(v):
    return float(v[1]) if v[1] is not None else 0.0


def int64(v):
    kind, x = v
    if x is None or (kind == "dbl" and not (math.isfinite(x) and abs(x) < 2**63)):
        return 0  # compared loosely
    return int(x)


def text(d, key):
    v = d.get(key)
    if v is None or v[0] != "str":
        return None
    return v[1]


def sub(d, key):
    v = d.get(key)
    if v is None or v[0] != "dict":
        return None
    return v[1]


def display_lines(dd, prefix, rtt, exact_latency=False):
    out = []
    w, h = num(dd, "kRemoteConnectionPhysWidth"), num(dd, "kRemoteConnectionPhysHeight")
    if w is not None and h is not None:
        out.append("%sPhys resolution: %dx%d" % (prefix, int32(w), int32(h)))
    delays = []
    for key, label in (("CaptureDelay", "Capture delay"), ("EncodingDelay", "Encoding"),
                       ("BufferDelay", "Buffer delay"), ("DecodingDelay", "Decoding")):
        v = num(dd, "kRemoteConnectionHVPVideo" + key)
        delays.append(v)
        if v is not None:
            out.append("%s%s: %d ms" % (prefix, label, int32(v)))
    if all(v is not None for v in delays):
        lat = (rtt if rtt is not None else 0) * 0.5
        for v in delays:
            lat += dbl(v) if exact_latency else int32(v)
        lat = lat if math.isfinite(lat) and abs(lat) < 2**31 else 0
        out.append("%sLatency: %d ms" % (prefix, int(lat)))
    q = num(dd, "kRemoteConnectionHVPVideoQuality")
    if q is not None:
        out.append(prefix + "Quality: " + "%.2f" % dbl(q))
    f = num(dd, "kRemoteConnectionHVPVideoFPS")
    if f is not None:
        out.append(prefix + "FPS: " + "%.2f" % dbl(f))
    r = num(dd, "kRemoteConnectionHVPVideoRate")
    if r is not None:
        kb = ctrunc_div(int64(r), 1024) & 0xFFFFFFFF
        out.append("%sRate: %d KB/s" % (prefix, kb - (1 << 32) if kb >= 1 << 31 else kb))
    t = text(dd, "kRemoteConnectionHVPVideoEncoderName")
    if t is not None:
        out.append(prefix + "VE: " + t)
    fd = num(dd, "kRemoteConnectionHVPVideoEncoderFrameDelay")
    if fd is not None:
        out.append("%sFrame delay: %d" % (prefix, int32(fd)))
    for key, label in (("DecoderName", "VD: "), ("InName", "VI: "), ("EncoderDebugInfo", "DBG: ")):
        t = text(dd, "kRemoteConnectionHVPVideo" + key)
        if t is not None:
            out.append(prefix + label + t)
    return out


def stats_lines(d, rate_in, rate_out, multi_by_dict=False, exact_latency=False):
    """Lines drawn from a statistics dictionary (after duration and
    resolution). The two traffic figures are kept as one group so the
    caller can compare them as two lines."""
    out = []
    multi = "kRemoteConnectionHVPVideoDisplay1" in d  # presence, any kind
    if multi_by_dict:
        multi = sub(d, "kRemoteConnectionHVPVideoDisplay1") is not None
    w, h = num(d, "kRemoteConnectionPhysWidth"), num(d, "kRemoteConnectionPhysHeight")
    if w is not None and h is not None:
        out.append("Phys resolution: %dx%d" % (int32(w), int32(h)))
    rttv = num(d, "kRemoteConnectionHVPRTT")
    rtt = int32(rttv) if rttv is not None else None
    for i in range(9):
        dd = sub(d, "kRemoteConnectionHVPVideoDisplay%d" % i)
        if dd is not None:
            out.extend(display_lines(dd, ("D%d " % i) if multi else "", rtt, exact_latency))
    bi, bo = num(d, "kRemoteConnectionTotalBytesIn"), num(d, "kRemoteConnectionTotalBytesOut")
    if bi is not None and bo is not None:
        out.append("Bytes in/out: " + size_string(int64(bi)) + " / " + size_string(int64(bo)))
        out.append(("Rate in/out: ", rate_in, rate_out))
    if rtt is not None:
        out.append("RTT: %d ms" % rtt)
    for key, label in (("VNCEncoding", "Codec: "), ("Encryption", "Encryption: "),
                       ("RDPTransportLayer", "RDP transport: "), ("RDPEGFXCodec", "RDP EGFX: "),
                       ("Transport", "Transport: "), ("HVPVideoServerFormats", "TEVO formats: ")):
        t = text(d, "kRemoteConnection" + key)
        if t is not None:
            out.append(label + t)
    v = num(d, "kRemoteConnectionHVPAudioEncodingDelay")
    if v is not None:
        out.append("AET: %d ms" % int32(v))
    t = text(d, "kRemoteConnectionHVPAudioEncoderName")
    if t is not None:
        out.append("AEN: " + t)
    t = text(d, "kRemoteConnectionHVPAudioDecoderName")
    if t is not None:
        out.append("ADN: " + t)
    v = num(d, "kRemoteConnectionHVPAudioBufferedTime")
    if v is not None:
        out.append("ABT: %d ms" % int32(v))
    v = num(d, "kRemoteConnectionHVPAudioJitter")
    if v is not None:
        j = dbl(v) * 1000.0
        if math.isfinite(j) and -2**31 <= j < 2**31:
            out.append("AJ: %d ms" % int(j))
        else:
            out.append(("AJ?",))  # conversion undefined in C: checked loosely
    return out


def title(name):
    """Title from the record's name; length counted in UTF-16 units."""
    if name is None:
        return None
    units = name.encode("utf-16-le")
    if len(units) // 2 > 40:
        return units[:80].decode("utf-16-le", errors="surrogatepass") + "..."
    return name


def subtitle(remote_user, machine_id, address):
    if remote_user is not None:
        return remote_user
    if machine_id is not None:
        return machine_id
    return address


# ------------------------------------------------------------ timing rules

class Timing:
    """startTime / reconnect / sample bookkeeping with an explicit clock."""

    def __init__(self):
        self.start = 0.0
        self.rstart = 0.0
        self.rtotal = 0.0
        self.last_sample = 0.0
        self.last_in = 0
        self.last_out = 0
        self.rate_in = 0.0
        self.rate_out = 0.0

    def framebuffer_fetched(self, now):
        if self.start == 0:
            self.start = now
        self.last_sample = now

    def reconnect_started(self, now):
        self.rstart = now

    def reconnect_finished(self, now):
        self.rtotal += now - self.rstart

    def duration(self, now):
        return now - self.start - self.rtotal

    def sample(self, now, stats):
        dt = now - self.last_sample
        if stats is not None:
            bi, bo = num(stats, "kRemoteConnectionTotalBytesIn"), num(stats, "kRemoteConnectionTotalBytesOut")
            if bi is not None and bo is not None:
                bi, bo = int(bi[1]), int(bo[1])
                self.rate_in = f32((bi - self.last_in) / dt) if dt else None
                self.rate_out = f32((bo - self.last_out) / dt) if dt else None
                self.last_in, self.last_out = bi, bo
        self.last_sample = now
        return dt


# ------------------------------------------------------------ window record

class Window:
    """Show-state, restore, z-order and draw hand-shake rules of one remote
    application window. Host window behaviour is scripted: exists, ready and
    accepts flags."""

    def __init__(self):
        self.frame = (0, 0, 0, 0)
        self.saved = (0, 0, 0, 0)
        self.show = 0
        self.moving = False
        self.restore_pending = False
        self.zdirty = True
        self.draw = 2
        self.host_frame = (0, 0, 0, 0)
        self.margins = (0, 0, 0, 0)
        self.surface = False
        self.host = False
        self.ready = True
        self.accepts = True
        self.pending = None
        self.presented = []
        self.host_geometry = None
        self.mapped_calls = []

    def set_frame(self, f):
        self.frame = f
        if self.show == 5 and self.restore_pending:
            self.saved = (f[0], f[1], self.saved[2], self.saved[3])

    def set_show_state(self, s):
        restored = False
        if s == 0:
            self.zdirty = True
        if s == 5 and self.show == 3:
            if self.moving:
                self.restore_pending = True
            elif self.saved[2] > 0 and self.saved[3] > 0:
                self.frame = self.saved
                restored = True
        self.show = s
        return restored

    def set_moving(self, m):
        self.moving = m
        if m or not self.restore_pending:
            if self.show == 5:
                self.saved = self.frame
            return False
        if self.saved[1] >= 0:
            if self.saved[2] > 0 and self.saved[3] > 0:
                self.frame = self.saved
            self.restore_pending = False
            return True
        return False

    def has_margins(self):
        return any(m > 0 for m in self.margins)

    def take_zdirty(self):
        z = self.zdirty
        self.zdirty = False
        return z

    def move_host(self, f):
        if f == self.host_frame:
            return False
        self.host_frame = f
        if self.host and self.accepts:
            self.draw = 2
            return True
        self.draw = 0
        return False

    def begin_draw(self):
        if not (self.host and self.ready):
            return (False, False)
        if self.draw == 0:
            self.draw = 1
            return (True, True)
        if self.draw == 1:
            return (False, False)
        return (True, False)

    def finish_host_change(self):
        if self.host and self.ready and self.draw == 1:
            self.draw = 2
            return True
        return False

    def set_surface_mapped(self, m):
        if m != self.surface:
            self.surface = m
            if self.host:
                self.mapped_calls.append(m)

    def present(self, samples):
        """samples: list of (id, accepted) pairs."""
        if not self.host:
            self.pending = samples
            return
        for sid, ok in samples:
            if not ok:
                break
            self.presented.append(sid)

    def attach_host(self):
        self.host = True
        if self.surface:
            self.mapped_calls.append(True)
        if self.pending is not None:
            p, self.pending = self.pending, None
            self.present(p)
