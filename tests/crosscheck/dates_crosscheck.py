"""Cross-checks calendar conversions (UTC and many zones, far dates, gaps
and overlaps), date values, the Windows form of time zones and the locale
formatter's numbers with a plain model over Python's zoneinfo. The RFC 1123
and ISO 8601 texts are checked by format_crosscheck.py, the cookie expiry
dates by http_crosscheck.py; the edge forms they leave out are here."""
import math
import os
import random
import re
import struct
import subprocess
import zoneinfo

import common
import dates_model as m

rng = random.Random(131135)
check = common.check

# Zones with unusual shapes: half-hour and 45-minute offsets, half-hour
# daylight shifts, negative daylight time (Dublin), Morocco's moves, the
# dateline jumps, the southern hemisphere, two-hour shifts (Troll).
ZONES = ["UTC", "Etc/UTC", "Europe/Berlin", "Europe/London", "Europe/Dublin", "Europe/Moscow",
         "America/Los_Angeles", "America/New_York", "America/St_Johns", "America/Sao_Paulo",
         "America/Santiago", "America/Havana", "America/Adak", "America/Caracas",
         "Asia/Kolkata", "Asia/Kathmandu", "Asia/Tehran", "Asia/Gaza", "Asia/Tokyo",
         "Australia/Lord_Howe", "Australia/Sydney", "Australia/Adelaide", "Pacific/Chatham",
         "Pacific/Apia", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Pacific/Auckland",
         "Africa/Casablanca", "Antarctica/Troll", "Etc/GMT+12", "Etc/GMT-14"]
ALL_ZONES = sorted(n for n in zoneinfo.available_timezones() if n not in ("Factory", "localtime"))
ZONES += rng.sample([z for z in ALL_ZONES if z not in ZONES], 25)
# The C library reads a name it cannot find as UTC.
BAD_ZONES = ["Nowhere/Bogus", "Europe/Nowhere", "../../etc/passwd"]
I32 = 2**31


def zone_of(name):
    return m.zone("UTC") if name in BAD_ZONES else m.zone(name)


def components_payload(utc, seconds, zone):
    return struct.pack("<Bd", utc, seconds) + zone.encode()


def check_components():
    cases = []
    # UTC over a wide range: before 1901, the 2038 turn, far years, negative
    # years and fractions on both sides of 0 (truncated toward zero).
    utc_times = [0.0, -0.5, -1.0, -1.5, 0.999, 951782400.0, 951868799.0, I32 - 1.0, I32 + 0.0,
                 -I32 + 0.0, -I32 - 1.0, 253402300799.0, 253402300800.0, -62135596800.0,
                 -62135596801.0, -62167219200.0, 4102444800.0, 1e15, -1e15, 6.7e16, -6.7e16]
    utc_times += [rng.uniform(-I32, I32) for _ in range(600)]
    utc_times += [float(rng.randrange(-2**40, 2**40)) for _ in range(300)]
    for t in utc_times:
        cases.append((1, t, rng.choice(ZONES)))
    # Local time in every zone, including the far years the zone files
    # reach through their yearly rule.
    for zone in ZONES + BAD_ZONES:
        for _ in range(40):
            cases.append((0, rng.choice([rng.uniform(-I32, I32), rng.uniform(-4e9, 1.6e10),
                                         float(rng.randrange(-62135596800, 253402214400))]), zone))
        for year in (1950, 1990, 2026, 2040):
            sw = m.zone_switches(zone_of(zone), year)
            if not sw:
                continue
            for wall in sw:
                if wall is None:
                    continue
                mo, d, h, mi = wall
                base = m.timegm(d, mo, year, h, mi, 0)
                for delta in (-7200, -3601, -3600, -1, 0, 1, 3599, 3600, 7200):
                    cases.append((0, float(base + delta - 3600), zone))
    answers = common.batch("dates-components",
                           payloads=[components_payload(*c) for c in cases])
    check(len(answers) == len(cases), "dates-components answers every case")
    for (utc, t, zone), got in zip(cases, answers):
        what = f"components of {t!r} utc={utc} in {zone}"
        if got is None or len(got) < 57:
            check(False, what + ": no answer")
            continue
        ok = got[0]
        first = struct.unpack("<7i", got[1:29])
        second = struct.unpack("<7i", got[29:57])
        desc = got[57:].decode()
        if abs(t) >= 1e15:
            # Beyond every calendar use; either right or refused, never wrong.
            if ok:
                want = m.utc_components(t) if utc else None
                check(want is None or first == want, what + f": got {first} want {want}")
            continue
        want = m.utc_components(t) if utc else m.local_components(zone_of(zone), t)
        check(ok == 1 and first == want, what + f": got {ok} {first} want {want}")
        check(second == want, what + f": ZDate::getComponents gave {second} want {want}")
        if not utc:
            check(desc == m.description(want), what + f": description {desc!r} want "
                  f"{m.description(want)!r}")


def make_payload(utc, comps, zone):
    return struct.pack("<B6i", utc, *comps) + zone.encode()


def check_make():
    cases = []
    odd = [0, -1, 13, 25, -13, 100, 1000]
    for _ in range(900):
        y = rng.choice([rng.randrange(-2000, 4000), rng.randrange(1900, 2100), 1970, 2038, 1969,
                        2000, 2100, 1600, 0, -1])
        comps = [rng.choice([rng.randrange(1, 32), 0, 29, 30, 31, 32, -1, -400, 800]),
                 rng.choice([rng.randrange(1, 13), rng.randrange(1, 13)] + odd),
                 y,
                 rng.choice([rng.randrange(0, 24), -1, 24, 48, -100000]),
                 rng.choice([rng.randrange(0, 60), -1, 60, 1440, -10000000]),
                 rng.choice([rng.randrange(0, 60), 60, -1, 86400, 1000000000, -2**31])]
        cases.append((1, comps, rng.choice(ZONES)))
        if all(-62135596800 + 172800 < m.timegm(*comps[:5], s) < 253402300799 - 172800
               for s in (0, comps[5])):
            cases.append((0, comps, rng.choice(ZONES + BAD_ZONES)))
    cases += [(1, [31, 2, 2001, 0, 0, 0], "UTC"), (1, [29, 2, 2000, 0, 0, 0], "UTC"),
              (1, [1, 13, 1999, 0, 0, 0], "UTC"), (1, [0, 1, 2000, 0, 0, 0], "UTC"),
              (1, [1, 1, 1970, 0, 0, -1], "UTC"), (1, [19, 1, 2038, 3, 14, 8], "UTC"),
              (1, [13, 12, 1901, 20, 45, 51], "UTC"), (1, [1, 1, 1, 0, 0, 0], "UTC")]
    # Gaps and overlaps: the switch-over times and the hour around them.
    for zone in ZONES:
        for year in (1985, 2026, 2045):
            sw = m.zone_switches(m.zone(zone), year)
            for wall in sw or ():
                if wall is None:
                    continue
                mo, d, h, mi = wall
                for dm in (-61, -31, -1, 0, 1, 15, 29, 30, 31, 59, 60, 61, 89, 90, 121):
                    cases.append((0, [d, mo, year, h, mi + dm, 0], zone))
    answers = common.batch("dates-make", payloads=[make_payload(*c) for c in cases])
    check(len(answers) == len(cases), "dates-make answers every case")
    for (utc, comps, zone), got in zip(cases, answers):
        what = f"date of {comps} utc={utc} in {zone}"
        if got is None or len(got) != 16:
            check(False, what + ": no answer")
            continue
        seconds, since2001 = struct.unpack("<2d", got)
        if utc:
            want = [m.timegm(*comps)]
        else:
            want = m.local_seconds(zone_of(zone), *comps)
        if abs(comps[2]) > 1000000:
            check(math.isnan(seconds) or seconds in want, what + f": got {seconds!r}")
            continue
        check(seconds in want, what + f": got {seconds!r} want one of {want}")
        check(since2001 + 978307200 == seconds or (math.isnan(since2001) and math.isnan(seconds)),
              what + f": calendar seconds {since2001!r} disagree with {seconds!r}")


def check_values():
    pool = [0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 0.5e-6, 1.5e-6, 2.5e-6, -0.5e-6, 1e-7, 784111777.0,
            978307200.0, -2082844800.0, 1e21, -1e21, 9e12, -9e12, math.inf, -math.inf, math.nan,
            2**53 + 0.0, 0.1, 1.0000005]
    pairs = [(rng.choice(pool), rng.choice(pool)) for _ in range(200)]
    pairs += [(rng.uniform(-1e10, 1e10), rng.uniform(-1e10, 1e10)) for _ in range(200)]
    pairs += [(a, a) for a in pool]
    answers = common.batch("dates-values", payloads=[struct.pack("<2d", a, b) for a, b in pairs])
    check(len(answers) == len(pairs), "dates-values answers every case")
    for (a, b), got in zip(pairs, answers):
        what = f"values of {a!r}, {b!r}"
        if got is None or len(got) != 62:
            check(False, what + ": no answer")
            continue
        micro, cmp, eq, eqd, h = struct.unpack("<qiBBQ", got[:22])
        rest = struct.unpack("<5d", got[22:])
        if math.isfinite(a) and abs(a) < 9.2e12:
            check(micro == m.microseconds(a), what + f": microseconds {micro} want "
                  f"{m.microseconds(a)}")
        want_cmp = 1 if a > b else -1 if b > a else 0
        check(cmp == want_cmp, what + f": compare {cmp} want {want_cmp}")
        check(eq == (a == b) and eqd == (a == b), what + f": equal {eq} {eqd}")
        # The bit pattern; -0.0 may hash as 0.0, which it equals.
        bits = {struct.unpack("<Q", struct.pack("<d", x))[0] for x in (a, a + 0.0)}
        check(h in bits, what + f": hash {h:#x} is not the bit pattern")
        want = [a - 978307200.0, a + 2082844800.0, a - b, a + 978307200.0, a - 2082844800.0]
        same = all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(rest, want))
        check(same, what + f": arithmetic {rest} want {want}")


# The Windows form. Rows the model knows: (windows id, bias, display name,
# standard name, daylight name).
KNOWN = {
    "Europe/Berlin": ("W. Europe Standard Time", -60,
                      "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
                      "W. Europe Standard Time", "W. Europe Daylight Time"),
    "America/Los_Angeles": ("Pacific Standard Time", 480, "(UTC-08:00) Pacific Time (US & Canada)",
                            "Pacific Standard Time", "Pacific Daylight Time"),
    "Asia/Kolkata": ("India Standard Time", -330, "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi",
                     "India Standard Time", "India Daylight Time"),
    "Asia/Calcutta": ("India Standard Time", -330,
                      "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi",
                      "India Standard Time", "India Daylight Time"),
    "Etc/UTC": ("UTC", 0, "(UTC) Coordinated Universal Time", "Coordinated Universal Time",
                "Coordinated Universal Time"),
    "America/New_York": ("Eastern Standard Time", 300, None, "Eastern Standard Time",
                         "Eastern Daylight Time"),
    "Asia/Tokyo": ("Tokyo Standard Time", -540, None, "Tokyo Standard Time",
                   "Tokyo Daylight Time"),
    "America/Anchorage": ("Alaskan Standard Time", 540, None, "Alaskan Standard Time",
                          "Alaskan Daylight Time"),
}
DEFAULT = ("", 0, "Client Local Time", "Client Local Time", "Client Local Time")


def zone_payload(unix, name):
    return struct.pack("<q", unix) + name.encode()


_zone_cache = {}


def zone_answers(cases):
    """Our answers for (unix time, zone name) cases; one tool run for all."""
    if not _zone_cache:
        every = zone_row_cases() + [(m.timegm(1, 6, 2029, 0, 0, 0), n) for n in ALL_ZONES]
        answers = common.batch("dates-zone", payloads=[zone_payload(*c) for c in every])
        check(len(answers) == len(every), "dates-zone answers every case")
        _zone_cache.update(zip(every, answers))
    return [_zone_cache.get(c) for c in cases]


def read_record(got):
    nul = got.index(b"\0")
    wid = got[:nul].decode()
    rec = got[nul + 1:nul + 1 + 172]
    bias, = struct.unpack("<i", rec[:4])
    std_name = rec[4:68].split(b"\0")[0].decode()
    std_date = struct.unpack("<8H", rec[68:84])
    std_bias, = struct.unpack("<i", rec[84:88])
    dl_name = rec[88:152].split(b"\0")[0].decode()
    dl_date = struct.unpack("<8H", rec[152:168])
    dl_bias, = struct.unpack("<i", rec[168:172])
    return dict(id=wid, bias=bias, std_name=std_name, std_date=std_date, std_bias=std_bias,
                dl_name=dl_name, dl_date=dl_date, dl_bias=dl_bias, raw=rec,
                display=got[nul + 1 + 172:].decode())


GAP_END = 1167505200           # last second of the first Pacific rule, as listed
GAP_START = 1167591600         # first second of the second one


def zone_row_cases():
    t2026 = m.timegm(1, 7, 2026, 12, 0, 0)
    gap_end, gap_start = GAP_END, GAP_START
    return [(t2026, n) for n in KNOWN] + [
        (t2026, n) for n in ["Nowhere/Bogus", "", "europe/berlin", "Europe/Berlin ",
                             " Europe/Berlin", "Europe/Berlin/", "Client Time Zone"]] + [
        (1150000000, "America/Los_Angeles"), (gap_end, "America/Los_Angeles"),
        (gap_end + 1, "America/Los_Angeles"), (gap_start - 1, "America/Los_Angeles"),
        (gap_start, "America/Los_Angeles"), (0, "Europe/Berlin"), (-2**40, "Europe/Berlin"),
        (2**40, "America/Los_Angeles"), (-1, "America/Los_Angeles")]


def check_zone_rows():
    gap_end, gap_start = GAP_END, GAP_START
    cases = zone_row_cases()
    answers = zone_answers(cases)
    zero = (0,) * 8
    for (unix, name), got in zip(cases, answers):
        what = f"zone {name!r} at {unix}"
        if got is None:
            check(False, what + ": no answer")
            continue
        r = read_record(got)
        # The filler clears the record, so unused name bytes are zero.
        check(all(b == 0 for b in r["raw"][4 + len(r["std_name"]):68]) and
              all(b == 0 for b in r["raw"][88 + len(r["dl_name"]):152]) and r["std_bias"] == 0,
              what + ": record not cleared")
        wid, bias, display, std, dl = KNOWN.get(name, DEFAULT)
        check(r["id"] == wid and r["bias"] == bias and r["std_name"] == std and
              r["dl_name"] == dl and (display is None or r["display"] == display),
              what + f": got {r['id']!r} {r['bias']} {r['std_name']!r} {r['dl_name']!r} "
              f"{r['display']!r} want {wid!r} {bias} {std!r} {dl!r} {display!r}")
        berlin = ((0, 10, 0, 5, 3, 0, 0, 0), (0, 3, 0, 5, 2, 0, 0, 0))
        pacific1 = ((0, 10, 0, 5, 2, 0, 0, 0), (0, 4, 0, 1, 2, 0, 0, 0))
        pacific2 = ((0, 11, 0, 1, 2, 0, 0, 0), (0, 3, 0, 2, 2, 0, 0, 0))
        if name == "Europe/Berlin":
            readings = [berlin]
        elif name == "America/Los_Angeles":
            if unix <= gap_end:
                readings = [pacific1]
            elif unix < gap_start:
                # The listed ranges leave a day without a rule late in 2006;
                # rules that meet at the 2007 change are the sound reading.
                readings = [None, pacific1 if unix < 1167638400 else pacific2]
            else:
                readings = [pacific2]
                if unix < 1167638400:
                    readings.append(pacific1)
        elif name in KNOWN:
            readings = None       # rules the model does not know
        else:
            readings = [None]
        if readings and (unix < -62135596800 or m.ticks_of_unix(unix) > 3155377932000000000):
            # No tick stands for the instant: no rule, or the nearest one.
            readings = [None] + readings
        if readings is None:
            continue
        got_dates = (r["std_date"], r["dl_date"], r["dl_bias"])
        wants = [(x[0], x[1], -60) if x else (zero, zero, 0) for x in readings]
        check(got_dates in wants, what + f": dates {got_dates} want one of {wants}")


def check_zone_consistency():
    """Every zone the tables map: the Windows bias is the zone's standard
    offset and the yearly rule in force lands on the zone's own switch-over
    days. Differences between the two databases are listed, not failed,
    unless they are wide."""
    years = (2029,)
    payloads, keys = [], []
    for name in ALL_ZONES:
        for y in years:
            payloads.append(zone_payload(m.timegm(1, 6, y, 0, 0, 0), name))
            keys.append((name, y))
    answers = zone_answers([(m.timegm(1, 6, y, 0, 0, 0), name) for name, y in keys])
    mapped, notes, wrong = 0, [], []
    for (name, y), got in zip(keys, answers):
        if got is None:
            wrong.append(f"{name}: no answer")
            continue
        r = read_record(got)
        if not r["id"]:
            check(r["bias"] == 0 and r["std_name"] == "Client Local Time" and
                  r["dl_date"] == (0,) * 8, f"unmapped {name} gives the default")
            continue
        mapped += 1
        zone = m.zone(name)
        t = m.timegm(1, 6, y, 0, 0, 0)
        std = min(m.zone_offset(zone, t), m.zone_offset(zone, m.timegm(1, 1, y, 0, 0, 0)),
                  m.zone_offset(zone, m.timegm(1, 12, y, 0, 0, 0))) // 60
        if -r["bias"] != std:
            notes.append(
                f"{name} {y} ({r['id']}): bias {r['bias']}, zone's standard offset {std}")
        sw = m.zone_switches(zone, y)
        dl, st = r["dl_date"], r["std_date"]
        if dl[1] == 0:
            if sw and sw[0] and sw[1]:
                notes.append(f"{name} {y} ({r['id']}): no rule but the zone switches {sw}")
            continue
        rule_forward = (dl[1], m.rule_day(y, dl[1], dl[2], dl[3]), dl[4], dl[5])
        rule_back = (st[1], m.rule_day(y, st[1], st[2], st[3]), st[4], st[5])
        if not sw or (rule_forward, rule_back) != sw:
            notes.append(f"{name} {y} ({r['id']}): rule {rule_forward} / {rule_back}, "
                         f"zone {sw}")
        # A one-hour shift everywhere but Lord Howe's half hour.
        check(r["dl_bias"] == (-30 if r["id"] == "Lord Howe Standard Time" else -60) and
              dl[0] == 0 and st[0] == 0, f"{name} {y}: daylight bias {r['dl_bias']}")
    check(mapped > 300, f"most zones are mapped ({mapped})")
    # The two databases differ on a few recently changed zones, no more.
    check(len(notes) < mapped // 20, f"{len(notes)} differences from the zone files")
    for n in wrong:
        check(False, n)
    for n in notes[:25]:
        print("note:", n)
    print(f"{len(notes)} table differences noted over {mapped} mapped zone-years")


def check_tables():
    lines = common.batch("dates-tables", payloads=[b""])
    check(len(lines) == 1 and lines[0] is not None, "dates-tables answers")
    if not lines or lines[0] is None:
        return
    zones, pairs, groups, count = [], [], [], None
    for line in lines[0].decode().splitlines():
        kind, rest = line[0], line[2:]
        if kind == "Z":
            wid, nums = rest.split("|")
            bias, daylight, nrules, *rules = nums.split()
            rules = [tuple(map(int, r.split(":"))) for r in rules]
            zones.append((wid, int(bias), int(daylight), int(nrules), rules))
        elif kind == "P":
            pairs.append(tuple(rest.split("|")))
        elif kind == "A":
            groups.append(rest)
        else:
            count = int(rest)
    ids = [z[0] for z in zones]
    check(ids[:4] == ["Dateline Standard Time", "UTC-11", "Aleutian Standard Time",
                      "Hawaiian Standard Time"] and
          ids[-3:] == ["Tonga Standard Time", "Samoa Standard Time", "Line Islands Standard Time"],
          f"zone table order {ids[:4]} ... {ids[-3:]}")
    check(len(set(ids)) == len(ids), "zone ids unique")
    check(count == len(pairs), f"windowsIdPairCount {count} counts the pairs ({len(pairs)})")
    check(all(0 <= z[3] <= 37 and z[3] == len(z[4]) for z in zones), "0 to 37 rules per zone")
    rows = {z[0]: z for z in zones}
    for wid, bias, daylight, nrules in [("UTC", 0, 0, 0), ("W. Europe Standard Time", -60, 1, 1),
                                        ("Pacific Standard Time", 480, 1, 2),
                                        ("India Standard Time", -330, 0, 0)]:
        z = rows.get(wid)
        check(z is not None and z[1:4] == (bias, daylight, nrules), f"table row {wid}: {z}")
    # Pairs of one id sit together, and every id names a zone of the table.
    seen, last = set(), None
    for wid, names in pairs:
        check(wid in rows, f"pair id {wid!r} is in the zone table")
        check(wid == last or wid not in seen, f"pairs of {wid!r} are adjacent")
        seen.add(wid)
        last = wid
        check(names and all(n for n in names.split(" ")), f"pair names {names!r}")
    for pair in [("Alaskan Standard Time", "America/Anchorage America/Juneau America/Metlakatla "
                  "America/Nome America/Sitka America/Yakutat"),
                 ("Alaskan Standard Time", "America/Anchorage"),
                 ("India Standard Time", "Asia/Calcutta")]:
        check(pair in pairs, f"pair {pair} listed")
    names_seen = set()
    for g in groups:
        names = g.split(" ")
        check(len(names) >= 2 and not (names_seen & set(names)), f"alias group {g!r}")
        names_seen |= set(names)
    # The listed groups; ours may carry further names of the same zone.
    for example in ["Australia/Melbourne Australia/Victoria", "Asia/Kolkata Asia/Calcutta",
                    "America/Toronto Canada/Eastern"]:
        want = example.split(" ")
        check(any(g.split(" ")[:1] == want[:1] and set(want) <= set(g.split(" ")) for g in groups),
              f"alias group of {want[0]}")
    print(f"tables: {len(zones)} zones, {sum(z[3] for z in zones)} rules, {len(pairs)} pairs, "
          f"{len(set(p[0] for p in pairs))} ids, {len(groups)} alias groups")
    check_rules(zones)
    check_fill(zones)


def check_rules(zones):
    """The first rule, in table order, whose inclusive range holds the ticks."""
    cases = []
    for wid, _, _, _, rules in zones:
        probes = {0, 2**64 - 1, rng.randrange(2**64)}
        for _, start, end in rules:
            probes |= {start - 1, start, end, end + 1, (start + end) // 2}
        cases += [(wid, t) for t in sorted(probes) if 0 <= t < 2**64]
    cases.append(("No Such Standard Time", 5))
    answers = common.batch("dates-rule", payloads=[struct.pack("<Q", t) + w.encode()
                                                   for w, t in cases])
    check(len(answers) == len(cases), "dates-rule answers every case")
    rules_of = {z[0]: z[4] for z in zones}

    def rule_at(wid, t):
        return next(((s, e) for _, s, e in rules_of.get(wid, []) if s <= t <= e), None)

    for (wid, t), got in zip(cases, answers):
        ours = struct.unpack("<2Q", got) if got else None
        check(ours == rule_at(wid, t), f"rule of {wid} at tick {t}: ours {ours} want "
              f"{rule_at(wid, t)}")
    # Unix seconds around each boundary, as the system zone asks.
    cases = []
    for wid, _, _, _, rules in zones:
        for _, start, end in rules:
            for b in (start, end + 1):
                u = (b - m.UNIX_TICKS) // 10**7
                cases += [(wid, u + d) for d in (-1, 0, 1)]
    answers = common.batch("dates-rule-unix", payloads=[struct.pack("<q", u) + w.encode()
                                                        for w, u in cases])
    check(len(answers) == len(cases), "dates-rule-unix answers every case")
    for (wid, u), got in zip(cases, answers):
        ours = struct.unpack("<2Q", got) if got else None
        t = m.ticks_of_unix(u)
        want = rule_at(wid, t) if 0 <= t < 2**64 else None
        check(ours == want or not 0 <= t < 2**64,
              f"rule of {wid} at unix {u}: ours {ours} want {want}")


def check_fill(zones):
    """Filling with a rule: its dates and minus its delta only where the zone
    keeps daylight time; never without a rule."""
    cases = [(flag, z) for z in zones for flag in (0, 1)]
    cases += [(1, ("No Such Standard Time", 0, 0, 0, [])), (1, ("", 0, 0, 0, []))]
    answers = common.batch("dates-fill", payloads=[bytes([f]) + z[0].encode() for f, z in cases])
    check(len(answers) == len(cases), "dates-fill answers every case")
    zero = (0,) * 8
    for (flag, (wid, bias, daylight, _, _)), got in zip(cases, answers):
        r = read_record(b"\0" + (got or bytes(172)))
        dated = flag and daylight
        want = ((0, 10, 0, 5, 3, 0, 0, 0), (0, 3, 0, 5, 2, 0, 0, 0), -60) if dated else \
            (zero, zero, 0)
        ours = (r["std_date"], r["dl_date"], r["dl_bias"])
        check(ours == want and r["bias"] == bias and r["std_bias"] == 0,
              f"fill of {wid!r} rule={flag}: ours {ours} bias {r['bias']} want {want} {bias}")
        if wid.startswith("No Such") or not wid:
            check(r["std_name"] == r["dl_name"] == "Client Local Time", f"default names {r}")


def binary_plist_date(since2001):
    body = b"bplist00" + b"\x33" + struct.pack(">d", since2001)
    return body + bytes([8]) + bytes(6) + bytes([1, 1]) + struct.pack(">QQQ", 1, 0, 17)


def xml_date_text(xml):
    found = re.search(rb"<date>([^<]*)</date>", xml or b"")
    return found.group(1).decode() if found else None


def check_plist_dates():
    """Property-list dates: the XML text cut at its separators (carried over
    like the calendar), and binary dates written back as XML text."""
    texts = ["2001-01-01T00:00:00Z", "2001-13-01T00:00:00Z", "2000-02-30T24:60:60Z",
             "1969-12-31T23:59:59Z", "1-1-1T1:1:1Z", "0000-01-01T00:00:00Z",
             "2038-01-19T03:14:08Z", "9999-12-31T23:59:59Z", "2001-01-01T00:00:00",
             "2001-01-01 00:00:00Z", "2001-01-01T00:00Z", "x-01-01T00:00:00Z",
             "-5-01-01T00:00:00Z", "2001-01-01T00:00:00.5Z", "2001-01-01T00:00:00+01:00",
             "2001-00-00T00:00:00Z", "2001-01-01T00:00:00ZZ", "+2001-+01-01T00:00:00Z", ""]
    for _ in range(150):
        texts.append("%04d-%02d-%02dT%02d:%02d:%02dZ" % (
            rng.randrange(1, 3000), rng.randrange(0, 14), rng.randrange(0, 33),
            rng.randrange(0, 25), rng.randrange(0, 61), rng.randrange(0, 61)))
    docs = [b'<?xml version="1.0"?><plist version="1.0"><array><date>' + t.encode() +
            b"</date></array></plist>" for t in texts]
    answers = common.batch("plist-xml-to-xml", payloads=docs)
    check(len(answers) == len(texts), "plist date texts answered")
    for text, got in zip(texts, answers):
        seconds = m.parse_plist_date(text)
        want = None if seconds is None else m.plist_date_text(seconds)
        out = xml_date_text(got)
        pieces = re.split("[-T:Z]", text)[:6]
        plain = seconds is not None and all(re.fullmatch(r"[+-]?[0-9]+", p) for p in pieces)
        # A piece that is not a number reads as 0 or gives no date.
        check(out == want or (not plain and out is None),
              f"plist date {text!r}: ours {out!r} want {want!r}")
    seconds = [rng.uniform(-3e9, 3e9) for _ in range(150)] + \
        [0.0, -0.5, 0.5, -978307200.0, -978307200.5, -978307201.0, 2**31 - 978307200.0,
         -62135596800.0 - 978307200, 253402300799.0 - 978307200]
    answers = common.batch("plist-binary-to-xml", payloads=[binary_plist_date(t) for t in seconds])
    check(len(answers) == len(seconds), "binary plist dates answered")
    for t, got in zip(seconds, answers):
        want = m.plist_date_text(t + 978307200)
        check(xml_date_text(got) == want, f"binary date {t!r}: ours {got!r} want {want!r}")


def check_cookie_dates():
    """Cookie expiry forms the HTTP cross-check leaves out: signs, blanks in
    the numbers, the date cut short, and the RFC 1123 form, which we also
    take (servers send it; the plain rule refuses it)."""
    texts = ["Thu, 01 Jan 2030 00:00:00 GMT", "Thu, 1 Jan 2030 00:00:00 GMT",
             "Thu, -1-Jan-2030 00:00:00 GMT", "Thu, +1-Jan-2030 00:00:00 GMT",
             "Thu, 01-Jan-+2030 00:00:00 GMT", "Thu, 01-Jan-2030 -1:00:00 GMT",
             "Thu, 01-jAN-2030 00:00:00 GMT", "Thu, 01-Jan-2030 00:00:00", "Thu, 01-Jan-2030",
             "Thu, 31-Apr-2030 00:00:00 GMT", "Thu, 29-Feb-2100 00:00:00 GMT",
             "Thu, 01-Jan-2030 00:00:00 PST", "Thu, 01--2030 00:00:00 GMT",
             "Thu, 01-Jan-2030 0:0:0 GMT", "Thu, 01-Jan-2030 00:00: GMT"]
    answers = common.batch("http-expires", payloads=[t.encode() for t in texts])
    check(len(answers) == len(texts), "cookie dates answered")
    for text, got in zip(texts, answers):
        want = m.parse_cookie_expires(text)
        wants = {want}
        pieces = text.split(",")[1].strip().split(" ")
        if len(pieces) == 5:
            wants.add(m.parse_rfc1123_seconds(text))
        if re.search(r"[+-][0-9]", text):
            # A signed number: atoi's value, or no number (read as 0).
            wants.add(None)
            wants.add(m.parse_cookie_expires(re.sub(r"(?<![0-9A-Za-z])[+-][0-9]+", "0", text)))
        ours = None if got in (None, b"-") else int(got)
        check(ours in wants, f"cookie date {text!r}: ours {ours!r} want one of {wants}")


def check_locale():
    """The first preferred language, or "en" when the user names none."""
    cases = [("", "en"), ("LANG=C", "en"), ("LANG=POSIX", "en"), ("LC_ALL=C\nLANG=de_DE.UTF-8", "en"),
             ("LANG=de_DE.UTF-8", "de"), ("LANG=pt_BR", "pt"), ("LC_ALL=ja_JP.UTF-8", "ja"),
             ("LC_MESSAGES=fr_FR.UTF-8\nLANG=de_DE.UTF-8", "fr"),
             ("LANGUAGE=sv:de\nLANG=de_DE.UTF-8", "sv")]
    answers = common.batch("dates-locale", payloads=[c.encode() for c, _ in cases])
    check(len(answers) == len(cases), "dates-locale answers every case")
    for (env, want), got in zip(cases, answers):
        lang = (got or b"").decode()
        ok = lang == want if want == "en" else re.fullmatch(want + r"(-[A-Za-z0-9]+)*", lang)
        check(bool(ok), f"preferred language with {env!r}: {lang!r} want {want}")


def check_system_zone():
    cases = [("Europe/Berlin", "Europe/Berlin"), (":Asia/Tokyo", "Asia/Tokyo"),
             ("/usr/share/zoneinfo/America/New_York", "America/New_York")]
    got = common.batch("dates-system-zone", payloads=[tz.encode() for tz, _ in cases])
    check(got == [want.encode() for _, want in cases], f"system zones {got}")


def check_formatter():
    """The locale's numbers of a date in the process's zone: whatever the
    locale's order, a full template shows the year, month, day, 24-hour,
    minute and second of the zone's local time, and the default short
    styles show day, month, year (maybe two digits), hour and minute."""
    # Each zone costs a process that loads the locale data.
    for zone in ["Pacific/Chatham"]:
        times = [float(rng.randrange(0, 4102444800)) for _ in range(60)]
        sw = m.zone_switches(zone_of(zone), 2026)
        for wall in (sw or ()):
            if wall:
                b = m.timegm(wall[1], wall[0], 2026, wall[2], wall[3], 0)
                times += [float(b - 7200 + k * 1800) for k in range(8)]
        cases = [(tmpl, t) for t in times for tmpl in (b"yyyyMMddHHmmss", b"")]
        payloads = [tmpl + b"\0" + struct.pack("<d", t) for tmpl, t in cases]
        data = b"".join(struct.pack(">I", len(p)) + p for p in payloads)
        env = dict(os.environ, TZ=zone, LC_ALL="de_DE.UTF-8")
        p = subprocess.run([common.TOOL, "batch", "dates-format"], input=data, env=env,
                           capture_output=True, timeout=60)
        answers = common.batch_answers(p.stdout) if p.returncode == 0 else []
        check(len(answers) == len(cases), f"formatter answers in {zone}")
        for (tmpl, t), got in zip(cases, answers):
            d, mo, y, h, mi, s, _ = m.local_components(zone_of(zone), t)
            numbers = sorted(int(n) for n in re.findall(r"[0-9]+", (got or b"").decode()))
            if tmpl:
                wants = [sorted([y, mo, d, h, mi, s])]
            else:
                wants = [sorted([yy, mo, d, hh, mi]) for yy in (y, y % 100)
                         for hh in (h, (h + 11) % 12 + 1)]
            check(numbers in wants, f"formatter {tmpl!r} in {zone} at {t}: {got!r} want "
                  f"numbers {wants[0]}")


check_components()
check_make()
check_values()
check_zone_rows()
check_zone_consistency()
check_tables()
check_plist_dates()
check_cookie_dates()
check_locale()
check_system_zone()
check_formatter()
common.finish()
