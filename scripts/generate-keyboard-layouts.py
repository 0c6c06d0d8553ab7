#!/usr/bin/env python3
"""Writes src/ui/keys/HVKeymapLayouts.inc: the national keyboard layouts of the key
map, as constant source records (a character and the key symbols that type it,
0xFFFFFFFF between the chords of a dead-key sequence, 0 at the end).

Each layout comes from the X keyboard configuration's definition of the same
national layout (xkb-data), compiled with xkbcomp (x11-xkb-utils); key symbol
names and their characters come from X11's keysymdef.h (x11proto-dev).

- Mac-style tables (no suffix, "_mac", and "nb_NO_win"): every character the
  layout types, written as the key symbol that the same key carries on a US
  keyboard, after Shift_L (level 2), Meta_L, the Option key (level 3), or
  Meta_L and Shift_L (level 4). The ISO key beside the left Shift key, which a
  US keyboard lacks, is written as currency (the Mac section key). Letters
  behind a dead key become sequences: the dead key's chord, then the letter's.
- PC tables ("_win"): the ASCII symbols, digits and the Euro sign that need
  other modifiers than on a US keyboard, written as the character's own key
  symbol alone, after Shift_L, after Control_R and Alt_R (AltGr), or after
  Control_R, Alt_R and Shift_L.
- "en_US": the US Mac layout; capitals and shifted symbols are Shift_L with
  the character's own key symbol. Its named entries and the small "en_GB" and
  "en_GB_win" tables are written by hand in HVKeymap.cpp.

Usage: generate-keyboard-layouts.py
"""
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

KEYSYMDEF = "/usr/include/X11/keysymdef.h"

# Table name, xkb symbols, writing style.
LAYOUTS = [
    ("ar_AR", "ara(mac)", "mac"),
    ("cs_CZ", "cz", "mac"),
    ("da_DK", "dk(mac)", "mac"),
    ("de_CH", "ch(de_mac)", "mac"),
    ("de_DE_mac", "de(mac)", "mac"),
    ("de_DE_win", "de", "win"),
    ("el_GR", "gr", "mac"),
    ("en_DV", "us(dvorak)", "mac"),
    ("en_US", "us(mac)", "us"),
    ("es_ES_mac", "es(mac)", "mac"),
    ("es_ES_win", "es", "win"),
    ("fi_FI", "fi(mac)", "mac"),
    ("fr_BE", "be", "mac"),
    ("fr_CA_mac", "ca", "mac"),
    ("fr_CA_win", "ca", "win"),
    ("fr_CH_mac", "ch(fr_mac)", "mac"),
    ("fr_CH_win", "ch(fr)", "win"),
    ("fr_FR_mac", "fr(mac)", "mac"),
    ("fr_FR_win", "fr", "win"),
    ("he_IL", "il", "mac"),
    ("hu_HU", "hu", "mac"),
    ("it_IT_mac", "it(mac)", "mac"),
    ("it_IT_win", "it", "win"),
    ("jp_JP", "jp(kana)", "mac"),
    ("ko_KO", "us", "mac"),
    ("nb_NO_mac", "no(mac)", "mac"),
    ("nb_NO_win", "no", "mac"),
    ("nl_NL", "nl(mac)", "mac"),
    ("ru_RU", "ru(mac)", "mac"),
    ("sv_SE_mac", "se(mac)", "mac"),
    ("sv_SE_win", "se", "win"),
    ("tr_TR", "tr(f)", "mac"),
]

KEYS = (["TLDE"] + ["AE%02d" % i for i in range(1, 13)] + ["AD%02d" % i for i in range(1, 13)]
        + ["AC%02d" % i for i in range(1, 12)] + ["BKSL", "LSGT"]
        + ["AB%02d" % i for i in range(1, 11)] + ["SPCE"])

# The Korean two-set (Dubeolsik) jamo over a US keyboard; xkb leaves Hangul to
# the input method.
KOREAN = {
    "AD01": "Pieub, SsangPieub", "AD02": "Jieuj, SsangJieuj", "AD03": "Dikeud, SsangDikeud",
    "AD04": "Kiyeog, SsangKiyeog", "AD05": "Sios, SsangSios", "AD06": "YO", "AD07": "YEO",
    "AD08": "YA", "AD09": "AE, YAE", "AD10": "E, YE", "AC01": "Mieum", "AC02": "Nieun",
    "AC03": "Ieung", "AC04": "Rieul", "AC05": "Hieuh", "AC06": "O", "AC07": "EO", "AC08": "A",
    "AC09": "I", "AB01": "Khieuq", "AB02": "Tieut", "AB03": "Cieuc", "AB04": "Phieuf",
    "AB05": "YU", "AB06": "U", "AB07": "EU",
}

SHIFT_L, CONTROL_R, ALT_R, META_L = 0xFFE1, 0xFFE4, 0xFFEA, 0xFFE7
CURRENCY = 0xA4
SEPARATOR = 0xFFFFFFFF

DEAD_MARKS = {
    "dead_grave": "\u0300", "dead_acute": "\u0301", "dead_circumflex": "\u0302",
    "dead_tilde": "\u0303", "dead_macron": "\u0304", "dead_breve": "\u0306",
    "dead_abovedot": "\u0307", "dead_diaeresis": "\u0308", "dead_abovering": "\u030A",
    "dead_doubleacute": "\u030B", "dead_caron": "\u030C", "dead_cedilla": "\u0327",
    "dead_ogonek": "\u0328",
}


def read_keysyms():
    names, characters = {}, {}
    define = re.compile(r"#define XK_(\w+)\s+0x([0-9a-fA-F]+)(?:\s*/\*[ (]*U\+([0-9A-Fa-f]{4,6}))?")
    with open(KEYSYMDEF, encoding="utf-8") as f:
        for line in f:
            m = define.match(line)
            if not m:
                continue
            value = int(m.group(2), 16)
            names.setdefault(m.group(1), value)
            if m.group(3):
                characters.setdefault(value, int(m.group(3), 16))
    return names, characters


def compile_symbols(symbols, overrides=None):
    extra = ""
    for key, names in (overrides or {}).items():
        extra += " key <%s> { [ %s ] };" % (key, ", ".join(
            "Hangul_" + n.strip() for n in names.split(",")))
    source = ('xkb_keymap { xkb_keycodes { include "evdev+aliases(qwerty)" }; '
              'xkb_types { include "complete" }; xkb_compat { include "complete" }; '
              'xkb_symbols { include "pc+%s"%s }; };' % (symbols, extra))
    with tempfile.TemporaryDirectory() as folder:
        src, out = os.path.join(folder, "in.xkb"), os.path.join(folder, "out.xkb")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run(["xkbcomp", "-w0", "-xkb", src, out], check=True)
        with open(out) as f:
            text = f.read()
    keys = {}
    for m in re.finditer(r"key <(\w+)>\s*\{(.*?)\};", text, re.S):
        group = re.search(r"symbols\[Group1\]\s*=\s*\[([^\]]*)\]", m.group(2)) or \
            re.search(r"^\s*\[([^\]]*)\]", m.group(2))
        if group:
            keys[m.group(1)] = [s.strip() for s in group.group(1).split(",")]
    return keys


class Resolver:
    def __init__(self):
        self.names, self.characters = read_keysyms()

    def value(self, name):
        if re.fullmatch(r"U[0-9A-Fa-f]{4,6}", name):
            return 0x01000000 + int(name[1:], 16)
        return self.names.get(name)

    def character(self, name):
        value = self.value(name)
        if value is None:
            return None
        if 0x20 <= value <= 0x7E or 0xA0 <= value <= 0xFF:
            return chr(value)
        if value >= 0x01000000:
            code = value - 0x01000000
            return chr(code) if code <= 0xFFFF else None
        code = self.characters.get(value)
        return chr(code) if code and code <= 0xFFFF else None

    def own_keysym(self, character):
        code = ord(character)
        if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF:
            return code
        for value, c in sorted(self.characters.items()):
            if c == code and value <= 0xFFFF:
                return value
        return None


def level_modifiers(level, style):
    if style == "win":
        return [[], [SHIFT_L], [CONTROL_R, ALT_R], [CONTROL_R, ALT_R, SHIFT_L]][level]
    if style == "us":
        return [[], [SHIFT_L], [META_L], [SHIFT_L, META_L]][level]
    return [[], [SHIFT_L], [META_L], [META_L, SHIFT_L]][level]


def printable(character):
    return character is not None and unicodedata.category(character)[0] != "C"


def mac_table(resolver, keys, us_keys, style):
    entries, dead = {}, {}
    for level in range(4):
        for key in KEYS:
            symbols = keys.get(key, [])
            if level >= len(symbols) or key not in us_keys and key != "LSGT":
                continue
            name = symbols[level]
            position = CURRENCY if key == "LSGT" else resolver.value(us_keys[key][0])
            chord = level_modifiers(level, style) + [position]
            if name in DEAD_MARKS:
                dead.setdefault(name, chord)
                continue
            character = resolver.character(name)
            if not printable(character) or character in entries:
                continue
            if style == "us" and level == 1:
                chord = [SHIFT_L, resolver.value(name)]
            entries[character] = chord
    bases = [chr(c) for c in range(ord("a"), ord("z") + 1)] + \
            [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    for name, chord in sorted(dead.items()):
        for base in bases + [" "]:
            if base not in entries:
                continue
            if base == " ":
                composed = unicodedata.normalize("NFC", "\u00A0" + DEAD_MARKS[name])
                composed = {"\u00A0\u0300": "`", "\u00A0\u0302": "^", "\u00A0\u0303": "~"}.get(
                    composed, None)
            else:
                composed = unicodedata.normalize("NFC", base + DEAD_MARKS[name])
            if not composed or len(composed) != 1 or composed in entries:
                continue
            if ord(composed) > 0xFF:
                continue
            entries[composed] = chord + [SEPARATOR] + entries[base]
    return entries


def win_table(resolver, keys, us_levels):
    entries = {}
    candidates = [chr(c) for c in range(0x21, 0x7F) if not chr(c).isalpha()] + ["\u20AC"]
    for level in range(4):
        for key in KEYS:
            symbols = keys.get(key, [])
            if level >= len(symbols):
                continue
            character = resolver.character(symbols[level])
            if character not in candidates or character in entries:
                continue
            if us_levels.get(character) == level:
                entries[character] = None  # typed as on a US keyboard
                continue
            entries[character] = level_modifiers(level, "win") + [resolver.own_keysym(character)]
    return {c: chord for c, chord in entries.items() if chord is not None}


def c_string(character):
    data = character.encode("utf-8")
    if len(data) == 1 and character not in "\"\\" and 0x20 <= data[0] < 0x7F:
        return '"%s"' % character
    return '"%s"' % "".join("\\x%02X" % b for b in data)


def main():
    resolver = Resolver()
    us_keys = compile_symbols("us")
    us_levels = {}
    for key in KEYS:
        for level, name in enumerate(us_keys.get(key, [])[:2]):
            character = resolver.character(name)
            if character is not None:
                us_levels.setdefault(character, level)
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    out = os.path.join(root, "src", "ui", "keys", "HVKeymapLayouts.inc")
    lines = ["// Generated by scripts/generate-keyboard-layouts.py from the X keyboard",
             "// configuration (xkb-data) and X11's keysymdef.h. Do not edit.", ""]
    counts = []
    for table, symbols, style in LAYOUTS:
        keys = compile_symbols(symbols, KOREAN if table == "ko_KO" else None)
        if style == "win":
            entries = win_table(resolver, keys, us_levels)
        else:
            entries = mac_table(resolver, keys, us_keys, style)
        counts.append((table, len(entries)))
        lines.append("constexpr HVKeyRecord kLayout_%s[] = {" % table)
        for character, chord in entries.items():
            if len(chord) > 10:
                sys.exit("%s: too many keys for %r" % (table, character))
            values = ", ".join("0x%X" % v for v in chord)
            lines.append("    {%s, {%s}}," % (c_string(character), values))
        lines.append("    {nullptr, {}},")
        lines.append("};")
        lines.append("")
    lines.append("constexpr HVLayoutSource kGeneratedLayouts[] = {")
    for table, _, _ in LAYOUTS:
        lines.append('    {"%s", kLayout_%s},' % (table, table))
    lines.append("};")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    for table, count in counts:
        print("%-10s %d" % (table, count))


if __name__ == "__main__":
    main()
