"""A plain model of dates: calendar components in UTC and in named zones,
components back to seconds with carry-over, the cookie and property-list
date texts, and the yearly switch-over rules of the Windows time-zone form."""
import datetime
import math
import zoneinfo

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]
UNIX_TICKS = 621355968000000000


def read_int(text):
    """A decimal integer as atoi reads it (0 when the text is not a number)."""
    t = text.lstrip(" \t\n\r\f\v")
    k, sign = 0, 1
    if t[:1] in ("+", "-"):
        sign = -1 if t[0] == "-" else 1
        k = 1
    v = 0
    while k < len(t) and t[k] in "0123456789":
        v = v * 10 + int(t[k])
        k += 1
    return sign * v


def days_from_civil(y, m, d):
    """Days since 1970-01-01 of a proleptic Gregorian date; the day carries over."""
    y2 = y - (m <= 2)
    era = y2 // 400
    yoe = y2 - era * 400
    mp = (m + 9) % 12
    doy = (153 * mp + 2) // 5
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468 + d - 1


def civil_from_days(z):
    z += 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (m <= 2), m, d


def timegm(day, month, year, hour, minute, second):
    """Seconds since 1970 of UTC components, every field carried over."""
    m0 = month - 1
    year += m0 // 12
    m0 %= 12
    return days_from_civil(year, m0 + 1, 1) * 86400 + (day - 1) * 86400 + hour * 3600 + \
        minute * 60 + second


def break_down(t):
    """(day, month, year, hour, minute, second, weekday) of whole seconds since 1970."""
    days, rest = divmod(t, 86400)
    y, m, d = civil_from_days(days)
    return d, m, y, rest // 3600, rest // 60 % 60, rest % 60, (days + 4) % 7


def utc_components(seconds_since_1970):
    return break_down(int(math.trunc(seconds_since_1970)))


def zone_offset(zone, t):
    """Seconds east of UTC in force at whole second t since 1970."""
    # The zone's own conversion from UTC, as astimezone makes it, without
    # building the UTC time first: the year scans call this most.
    return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def local_components(zone, seconds_since_1970):
    t = int(math.trunc(seconds_since_1970))
    return break_down(t + zone_offset(zone, t))


def local_seconds(zone, day, month, year, hour, minute, second):
    """The instants (seconds since 1970) whose local time in the zone is the
    components after carry-over: one, or two in an overlap; for a gap the
    readings with the offset before and after it. As the C libraries do, an
    out-of-range second is left out of the zone lookup and added after it."""
    kept = second if 0 <= second < 60 else 0
    wall = timegm(day, month, year, hour, minute, kept)
    naive = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=wall)
    out = []
    for fold in (0, 1):
        off = int(naive.replace(tzinfo=zone, fold=fold).utcoffset().total_seconds())
        if wall - off + second - kept not in out:
            out.append(wall - off + second - kept)
    return out


def description(comps):
    d, m, y, h, mi, s, wd = comps
    return "ZDate: %s %d %s %04d %02d:%02d:%02d" % (WEEKDAYS[wd], d, MONTHS[m - 1], y, h, mi, s)


def microseconds(seconds):
    return round(seconds * 1000000.0)


# Cookie expiry texts.

def parse_cookie_expires(text):
    """Seconds since 1970 of a Wdy, DD-Mon-YYYY HH:MM:SS GMT text, or None."""
    parts = text.split(",")
    if len(parts) != 2:
        return None
    pieces = parts[1].strip(" \t\r\n").split(" ")
    if len(pieces) != 3:
        return None
    date, time = pieces[0].split("-"), pieces[1].split(":")
    if len(date) != 3 or len(time) != 3:
        return None
    day, year = read_int(date[0]), read_int(date[2])
    hour, minute, second = map(read_int, time)
    lower = [m.lower() for m in MONTHS]
    if date[1].lower() not in lower:
        return None
    month = lower.index(date[1].lower()) + 1
    if not (0 <= day <= 31 and 1970 <= year <= 2100 and 0 <= hour <= 23 and 0 <= minute <= 59
            and 0 <= second <= 59):
        return None
    return timegm(day, month, year, hour, minute, second)


def parse_rfc1123_seconds(text):
    """Seconds since 1970 of an RFC 1123 date (Wdy, DD Mon YYYY HH:MM:SS GMT), or None."""
    parts = text.split(",")
    if len(parts) != 2:
        return None
    f = parts[1].strip(" \t\r\n").split(" ")
    if len(f) != 5 or f[1] not in MONTHS or f[4] != "GMT":
        return None
    clock = f[3].split(":")
    if len(clock) != 3:
        return None
    day, year = read_int(f[0]), read_int(f[2])
    hour, minute, second = map(read_int, clock)
    if not (1 <= day <= 31 and 0 <= year <= 2199 and 0 <= hour <= 23 and 0 <= minute <= 59
            and 0 <= second <= 59):
        return None
    return timegm(day, MONTHS.index(f[1]) + 1, year, hour, minute, second)


# Property-list date texts.

def parse_plist_date(text):
    """Seconds since 1970 of the cut-at-separators date rule, or None."""
    pieces, rest = [], text
    for sep in "--T::Z":
        k = rest.find(sep)
        if k < 0:
            return None
        pieces.append(rest[:k])
        rest = rest[k + 1:]
    y, mo, d, h, mi, s = map(read_int, pieces)
    return timegm(d, mo, y, h, mi, s)


def plist_date_text(seconds_since_1970):
    d, m, y, h, mi, s, _ = utc_components(seconds_since_1970)
    return "%04d-%02d-%02dT%02d:%02d:%02dZ" % (y, m, d, h, mi, s)


# The Windows form of a zone: yearly rules in SYSTEMTIME layout.

def ticks_of_unix(t):
    return t * 10000000 + UNIX_TICKS


def rule_day(year, month, weekday, week):
    """Day of the month of the week-th (5 = last) weekday of the month."""
    first = (days_from_civil(year, month, 1) + 4) % 7
    day = 1 + (weekday - first) % 7 + (week - 1) * 7
    last = days_from_civil(year + (month == 12), month % 12 + 1, 1) - days_from_civil(year, month, 1)
    while day > last:
        day -= 7
    return day


def zone_switches(zone, year):
    """Local wall times (month, day, hour, minute) at which the zone moves its
    clocks forward and back in the year, read before each switch: (forward,
    back), either None; None when the offset stays the same all year."""
    start = timegm(1, 1, year, 0, 0, 0) - 86400
    end = timegm(1, 1, year + 1, 0, 0, 0) + 86400
    forward = back = None
    t, prev = start, zone_offset(zone, start)
    while t < end:
        n = t + 43200
        off = zone_offset(zone, n)
        if off != prev:
            lo, hi = t, n
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if zone_offset(zone, mid) == prev:
                    lo = mid
                else:
                    hi = mid
            wall = break_down(hi + prev)
            if wall[2] == year:
                if off > prev:
                    forward = (wall[1], wall[0], wall[3], wall[4])
                else:
                    back = (wall[1], wall[0], wall[3], wall[4])
            prev = off
        t = n
    return None if forward is None and back is None else (forward, back)


def zone(name):
    return zoneinfo.ZoneInfo(name)
