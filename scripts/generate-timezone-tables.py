#!/usr/bin/env python3
"""Writes src/foundation/services/ZTimeZoneTables.cpp, the three static time
zone tables, from data that Debian packages ship:

- Windows zones (ids, biases, names, yearly daylight rules): the registry
  script inside Wine's kernelbase.dll (package libwine), which carries the
  Windows time zone database as registry keys ("Time Zones\\<id>" with
  Display, Std, Dlt, TZI and "Dynamic DST").
- Windows id -> IANA names: the Unicode CLDR windowsZones mapping compiled
  into ICU (libicu-dev); read by a small helper built on the fly.
- Alias groups: the IANA names that CLDR (as compiled into ICU) takes for
  one zone, which follow the database's backward links; the name the IANA
  database (tzdata's tzdata.zi) gives the zone comes first.

Usage (as root on Debian 12, once):
  apt-get download libwine && dpkg-deb -x libwine_*.deb /tmp/libwine
  scripts/generate-timezone-tables.py \\
    --kernelbase /tmp/libwine/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll
"""

import argparse
import calendar
import os
import re
import struct
import subprocess
import sys
import tempfile

TICKS_PER_SECOND = 10_000_000
UNIX_EPOCH_TICKS = 621_355_968_000_000_000
MAX_TICKS = 3_155_378_975_999_999_999  # 9999-12-31 23:59:59.9999999

WINDOWS_ZONES_HELPER = r"""
#include <unicode/ucal.h>
#include <unicode/ures.h>
#include <unicode/uenum.h>
#include <unicode/ustring.h>
#include <cstdio>
int main() {
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* zones = ucal_openTimeZoneIDEnumeration(UCAL_ZONE_TYPE_ANY, nullptr, nullptr,
                                                       &status);
  while (const char* zone = uenum_next(zones, nullptr, &status)) {
    UChar id[128], canonical[128];
    u_uastrncpy(id, zone, 127);
    id[127] = 0;
    UBool system = false;
    int32_t length = ucal_getCanonicalTimeZoneID(id, -1, canonical, 127, &system, &status);
    if (U_FAILURE(status) || length <= 0) return 1;
    canonical[length] = 0;
    char buffer[128];
    u_austrncpy(buffer, canonical, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    std::printf("alias\t%s\t%s\n", zone, buffer);
  }
  uenum_close(zones);
  UResourceBundle* bundle = ures_openDirect(nullptr, "windowsZones", &status);
  UResourceBundle* map = ures_getByKey(bundle, "mapTimezones", nullptr, &status);
  if (U_FAILURE(status)) return 1;
  while (ures_hasNext(map)) {
    UResourceBundle* zone = ures_getNextResource(map, nullptr, &status);
    while (ures_hasNext(zone)) {
      UResourceBundle* region = ures_getNextResource(zone, nullptr, &status);
      int32_t length = 0;
      const UChar* names = ures_getString(region, &length, &status);
      char buffer[2048];
      u_austrncpy(buffer, names, sizeof buffer - 1);
      buffer[sizeof buffer - 1] = 0;
      std::printf("map\t%s\t%s\t%s\n", ures_getKey(zone), ures_getKey(region), buffer);
      ures_close(region);
    }
    ures_close(zone);
  }
  ures_close(map);
  ures_close(bundle);
  return U_FAILURE(status) ? 1 : 0;
}
"""


def read_registry_script(path):
    data = open(path, "rb").read()
    start = data.find(b"'Time Zones'")
    if start < 0:
        sys.exit("no time zone keys in " + path)
    text = data[start:].split(b"\0", 1)[0].decode("latin-1")
    zones, current, depth = [], None, 0
    for line in text.splitlines()[1:]:
        s = line.strip()
        if s == "{":
            depth += 1
            continue
        if s == "}":
            depth -= 1
            if depth == 0:
                break
            continue
        m = re.match(r"^val '([^']*)' = (\w) (.*)$", s)
        if m:
            key, kind, value = m.groups()
            if kind == "s":
                value = value[1:-1]
            elif kind == "d":
                value = int(value)
            (current["dynamic"] if depth == 3 else current)[key] = value
            continue
        m = re.match(r"^'([^']*)'$", s) or re.match(r"^([A-Za-z0-9+\-. ()]+)$", s)
        if m and depth == 1:
            current = {"id": m.group(1), "dynamic": {}}
            zones.append(current)
    return zones


def parse_tzi(hex_text):
    raw = bytes.fromhex(hex_text)
    if len(raw) != 44:
        sys.exit("bad TZI value")
    bias, _standard_bias, daylight_bias = struct.unpack("<iii", raw[:12])
    standard_date = struct.unpack("<8H", raw[12:28])
    daylight_date = struct.unpack("<8H", raw[28:44])
    return bias, daylight_bias, standard_date, daylight_date


def year_start_ticks(year, bias):
    """The instant local midnight of 1 January begins, at the given bias."""
    seconds = calendar.timegm((year, 1, 1, 0, 0, 0)) + bias * 60
    return max(0, seconds * TICKS_PER_SECOND + UNIX_EPOCH_TICKS)


def zone_rules(zone):
    """Consecutive years with the same daylight rule become one rule; a year
    without daylight time has none. The first and last yearly entries reach
    back and forward without limit, as Windows applies them."""
    bias, daylight_bias, standard_date, daylight_date = parse_tzi(zone["TZI"])
    dynamic = zone["dynamic"]
    if not dynamic:
        if standard_date[1] == 0 or daylight_date[1] == 0:
            return []
        return [(0, MAX_TICKS, -daylight_bias, standard_date, daylight_date)]
    first, last = dynamic["FirstEntry"], dynamic["LastEntry"]
    years = {y: parse_tzi(dynamic[str(y)]) for y in range(first, last + 1)}

    def boundary(year):
        return year_start_ticks(year, years[min(max(year, first), last)][0])

    spans = []
    for year in range(first, last + 1):
        _, yearly_daylight_bias, std, dlt = years[year]
        if std[1] == 0 or dlt[1] == 0:
            continue
        key = (-yearly_daylight_bias, std, dlt)
        if spans and spans[-1][2] == key and spans[-1][1] == year - 1:
            spans[-1][1] = year
        else:
            spans.append([year, year, key])
    rules = []
    for y1, y2, (delta, std, dlt) in spans:
        start = 0 if y1 == first else boundary(y1)
        end = MAX_TICKS if y2 == last else boundary(y2 + 1) - 1
        rules.append((start, end, delta, std, dlt))
    return rules


def read_icu_data():
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "helper.cpp")
        program = os.path.join(folder, "helper")
        open(source, "w").write(WINDOWS_ZONES_HELPER)
        flags = subprocess.check_output(
            ["pkg-config", "--cflags", "--libs", "icu-uc", "icu-i18n"], text=True).split()
        subprocess.check_call(["c++", source, "-o", program] + flags)
        output = subprocess.check_output([program], text=True)
    pairs, canonical = [], {}
    for line in output.splitlines():
        fields = line.split("\t")
        if fields[0] == "map":
            pairs.append(tuple(fields[1:]))
        else:
            canonical[fields[1]] = fields[2]
    return pairs, canonical


def alias_groups(canonical, tzdata_path):
    iana_zones = {line.split()[1] for line in open(tzdata_path) if line.startswith("Z ")}
    members = {}
    for name, target in canonical.items():
        members.setdefault(target, set()).add(name)
    groups = []
    for target, names in sorted(members.items()):
        if len(names) < 2:
            continue
        primary = sorted(names & iana_zones) or [target]
        first = target if target in primary else primary[0]
        groups.append(" ".join([first] + sorted(names - {first})))
    return groups


def c_string(text):
    if any(ord(c) > 0x7E or c in '"\\' for c in text):
        sys.exit("unexpected character in " + repr(text))
    return '"' + text + '"'


def system_time(fields):
    return "{" + ", ".join(str(v) for v in fields) + "}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernelbase", required=True)
    parser.add_argument("--tzdata", default="/usr/share/zoneinfo/tzdata.zi")
    parser.add_argument("--output", default=os.path.join(
        os.path.dirname(__file__), "..", "src", "foundation", "services", "ZTimeZoneTables.cpp"))
    args = parser.parse_args()

    zones = read_registry_script(args.kernelbase)
    for z in zones:
        z["bias"] = parse_tzi(z["TZI"])[0]
        z["rules"] = zone_rules(z)
    # West to east, then by display name, as Windows lists them.
    zones.sort(key=lambda z: (-z["bias"], z["Display"]))
    order = {z["id"]: i for i, z in enumerate(zones)}

    pairs, canonical = read_icu_data()
    unknown = {p[0] for p in pairs} - set(order)
    if unknown:
        sys.exit("CLDR names Windows zones missing from the zone table: %s" % sorted(unknown))
    pairs.sort(key=lambda p: (order[p[0]], p[1] != "001", p[1]))
    groups = alias_groups(canonical, args.tzdata)

    out = []
    w = out.append
    w("// Generated by scripts/generate-timezone-tables.py; do not edit.")
    w("// Windows zones: the Windows time zone database as Wine's registry script")
    w("// carries it. Id pairs and alias groups: Unicode CLDR as compiled into ICU")
    w("// (windowsZones, zone aliases).")
    w("#include \"foundation/services/ZTimeZoneTables.h\"")
    w("")
    w("namespace {")
    w("")
    for i, z in enumerate(zones):
        if not z["rules"]:
            continue
        w("// %s" % z["id"])
        w("const ZTimeZoneTableRule kRules%d[] = {" % i)
        for start, end, delta, std, dlt in z["rules"]:
            w("    {%du, %du, %d, %s, %s}," % (end, start, delta, system_time(std),
                                              system_time(dlt)))
        w("};")
    w("")
    w("const ZTimeZoneTableEntry kZones[] = {")
    for i, z in enumerate(zones):
        rules = ("kRules%d, %d" % (i, len(z["rules"]))) if z["rules"] else "nullptr, 0"
        w("    {%s, %d, %d, %s, %s, %s, %s}," % (
            c_string(z["id"]), z["bias"], 1 if z["rules"] else 0, c_string(z["Display"]),
            c_string(z["Std"]), c_string(z["Dlt"]), rules))
    w("};")
    w("")
    w("const ZTimeZoneIdPair kIdPairs[] = {")
    for windows_id, _region, names in pairs:
        w("    {%s, %s}," % (c_string(windows_id), c_string(names)))
    w("};")
    w("")
    w("const char* const kAliasGroups[] = {")
    for g in groups:
        w("    %s," % c_string(g))
    w("};")
    w("")
    w("}  // namespace")
    w("")
    w("const ZTimeZoneTableEntry* zTimeZoneTable() { return kZones; }")
    w("size_t zTimeZoneTableCount() { return sizeof kZones / sizeof kZones[0]; }")
    w("const ZTimeZoneIdPair* zTimeZoneIdPairs() { return kIdPairs; }")
    w("size_t zTimeZoneIdPairCount() { return sizeof kIdPairs / sizeof kIdPairs[0]; }")
    w("const char* const* zTimeZoneAliasGroups() { return kAliasGroups; }")
    w("size_t zTimeZoneAliasGroupCount() { return sizeof kAliasGroups / sizeof kAliasGroups[0]; }")
    open(args.output, "w").write("\n".join(out) + "\n")
    print("%d zones (%d with rules, %d rules), %d id pairs, %d alias groups" % (
        len(zones), sum(1 for z in zones if z["rules"]),
        sum(len(z["rules"]) for z in zones), len(pairs), len(groups)))


if __name__ == "__main__":
    main()
