"""What a VNC server must receive for the local input given to our VNC
connection, written from the input rules and key tables alone (not from
our code).

A Model holds the session's kind (server type, keyboard mode, Apple
encrypted input, visible size, gestures) and the connection's input state
(held modifier keys, Caps Lock, button mask, scroll remainder). Each
operation returns the result the caller gets and appends the client
messages it sends to self.sent, as tuples:

  ("key", down, keysym)                      KeyEvent
  ("ptr", mask, x, y)                        PointerEvent
  ("ekey", flag, down, key, kbd, code)       Apple encrypted key event
  ("eptr", mask, x, y)                       Apple encrypted pointer event
  ("gesture", payload bytes)                 Apple gesture (after the type)
  ("clip", text)                             Apple ClipboardSend of a text
"""
import struct

import keys_table as kt

SHIFT_L, SHIFT_R, CAPS_LOCK = 0xFFE1, 0xFFE2, 0xFFE5
HOME, BEGIN, INSERT, HELP = 0xFF50, 0xFF58, 0xFF63, 0xFF6A
KEYPAD_TO_MAC = {0xFF95: 0x73, 0xFF50: 0x73, 0xFF96: 0x7B, 0xFF97: 0x7E, 0xFF98: 0x7C,
                 0xFF99: 0x7D, 0xFF9A: 0x74, 0xFF9B: 0x79, 0xFF9C: 0x77, 0xFF9E: 0x72,
                 0xFF9F: 0x33, 0x1001: 0x91, 0x1002: 0x90, 0x1003: 0xA0, 0x1004: 0x82}


def f32(v):
    """The value as a 32-bit float holds it."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


def shifted(k):
    """The US shifted key symbol of a key symbol below 128, or None."""
    if k >= 128:
        return None
    for low, high in kt.US_PAIRS:
        if ord(low) == k:
            return ord(high)
    return None


def unicode_to_keysym(c):
    if 0x20 <= c <= 0x7E or 0xA0 <= c <= 0xFF:
        return c
    for keysym, uc in kt.UNICODE_PAIRS:
        if uc == c:
            return keysym
    return None


def character_keysym(c):
    """The legacy key symbol of a character, else its Unicode key symbol;
    None for control characters and what is no character."""
    k = unicode_to_keysym(c)
    if k is not None:
        return k
    if c < 0x20 or 0x7F <= c < 0xA0 or 0xD800 <= c <= 0xDFFF or c > 0x10FFFF:
        return None
    return 0x01000000 + c


def keysym_to_mac(k):
    if k in KEYPAD_TO_MAC:
        return KEYPAD_TO_MAC[k]
    for code, entry in enumerate(kt.MAC_KEYCODES):
        if entry == k:
            return code
    return None


def utf16_units(text):
    data = text.encode("utf-16-be")
    return [struct.unpack(">H", data[i:i + 2])[0] for i in range(0, len(data), 2)]


class Model:
    def __init__(self, kind, width, height, keyboard_mode="vnc.keyboardModeUnicode", encrypted=False,
                 gestures=False, send_clipboard=False, host_os=None):
        self.kind = kind  # "apple", "x11vnc", "realvnc", "ultra" or "auto"
        self.apple = kind == "apple"
        self.unicode = kind in ("x11vnc", "realvnc") or keyboard_mode == "vnc.keyboardModeUnicode"
        self.encrypted = encrypted
        self.gestures = gestures
        self.send_clipboard = send_clipboard
        self.pc_keymap = not (self.apple or host_os == "macosx")
        self.w, self.h = width, height
        self.sent = []
        self.mask = 0
        self.remainder = 0.0
        self.caps = False
        self.pressed_names = []
        self.held = []  # key symbols held as modifiers, in press order
        # The key symbol each key went down as: its release must name the
        # same key, whatever changed in between (else the server keeps the
        # first one held).
        self.down_as = {}

    # ---- keys

    def shift_map(self, k):
        if k < 128 and (SHIFT_L in self.held or SHIFT_R in self.held):
            s = shifted(k)
            if s is not None:
                return s
        return k

    def key_event(self, k, down, kbd=0, code=0):
        if not self.encrypted:
            self.sent.append(("key", int(down), k & 0xFFFFFFFF))
            return 0
        if kbd == 0:
            mac = keysym_to_mac(k & 0xFFFF) if k <= 0xFFFF else None
            if mac is not None:
                kbd, code = 44, mac
        k = self.shift_map(k)
        if kbd:
            self.sent.append(("ekey", 1, int(down), k & 0xFFFFFFFF, kbd, code))
        else:
            self.sent.append(("ekey", 0, int(down), k & 0xFFFFFFFF, 0, 0))
        return 0

    def xkeysym(self, k, text, down, suppress):
        key16 = k
        if self.apple:
            k = {INSERT: HELP, HOME: BEGIN}.get(k, k)
        elif self.kind == "ultra":
            k = self.shift_map(k)
        elif self.unicode and text:
            if suppress:
                return 0
            converted = unicode_to_keysym(utf16_units(text)[0])
            if converted is not None:
                k = converted
        if down:
            self.down_as[key16] = k
        elif key16 in self.down_as:
            k = self.down_as.pop(key16)
        return self.key_event(k, down)

    def lookup(self, name):
        table = kt.PC_SHORTCUTS if self.pc_keymap else kt.MAC_SHORTCUTS
        entry = table.get(name) or kt.NAMED_KEYS.get(name)
        return entry

    def sync_modifiers(self):
        desired = []
        for name in self.pressed_names:
            entry = self.lookup(name)
            if entry is None:
                return -1
            if entry[0] not in desired:
                desired.append(entry[0])
        for k in desired:
            if k not in self.held:
                self.key_event(k, True)
        for k in self.held:
            if k not in desired:
                self.key_event(k, False)
        self.held = desired
        return 0

    def modifier(self, name, down):
        if down and name not in self.pressed_names:
            self.pressed_names.append(name)
        if not down and name in self.pressed_names:
            self.pressed_names.remove(name)
        return self.sync_modifiers()

    def release_all(self):
        for k in self.held:
            self.key_event(k, False)
        self.held = []
        self.pressed_names = []
        return 0

    def chord(self, chord):
        """Presses the elements in order and releases them in reverse;
        nested lists are chords of their own."""
        if not chord:
            return -1
        result = 0
        for e in chord:
            if isinstance(e, list):
                result = self.chord(e)
            elif e not in self.held:
                result = self.key_event(e, True)
        for e in reversed(chord):
            if not isinstance(e, list) and e not in self.held:
                result = self.key_event(e, False)
        return result

    def en_us_chords(self, text):
        """The chords of the US layout for the plain ASCII this check uses."""
        out = []
        for c in text:
            if c == "\u00e9":
                # A dead key: Option-e, then the letter.
                out.append([[0xFFE7, ord("e")], [ord("e")]])
            elif c.isascii() and c.isupper():
                out.append([SHIFT_L, ord(c)])
            elif c.isascii() and (c.isalnum() or c == " "):
                out.append([ord(c)])
        return out

    def string(self, text):
        if self.apple:
            if self.send_clipboard and not self.held:
                self.sent.append(("clip", text))
                return self.chord([kt.MAC_SHORTCUTS["paste"]])
            chords = self.en_us_chords(text)
            return self.chord(chords) if chords else -1
        plain = self.kind in ("x11vnc", "realvnc")
        sent_any = False
        # Text is what was typed, whatever modifiers are held.
        for c in text:
            k = character_keysym(ord(c))
            if k is None:
                continue
            self.key_event(k, True)
            self.key_event(k, False)
            sent_any = True
        if not plain and not sent_any and text:
            chords = self.en_us_chords(text)
            return self.chord(chords) if chords else -1
        return 0

    def caps_lock(self, down, active):
        if self.apple:
            if active == self.caps:
                return 0
            self.caps = active
            return self.key_event(CAPS_LOCK, active)
        self.caps = active
        return self.key_event(CAPS_LOCK, down)

    # ---- pointer

    def set_visible(self, width, height):
        self.w, self.h = width, height
        return 0

    def pointer(self, mask, x, y):
        x = min(max(x, 0), self.w - 1)
        y = min(max(y, 0), self.h - 1)
        self.mask = mask
        self.x, self.y = x, y
        if self.apple:
            mask = (mask & ~6) | ((mask & 2) << 1) | ((mask & 4) >> 1)
        if self.encrypted:
            self.sent.append(("eptr", mask & 0xFF, x, y))
        else:
            self.sent.append(("ptr", mask & 0xFF, x, y))
        return 0

    def scroll(self, x, y, continuous, dy):
        base = self.mask
        dy = f32(dy)
        if continuous:
            self.remainder = f32(self.remainder + dy)
            n = int(self.remainder / 10)
            self.remainder = f32(self.remainder - 10 * n)
            for _ in range(abs(n)):
                self.pointer(base | (8 if n > 0 else 16), x, y)
                self.pointer(base, x, y)
            return 0
        bit = 8 if dy > 0 else 16 if dy < 0 else 0
        self.pointer(base | bit, x, y)
        self.pointer(base, x, y)
        return 0

    # ---- gestures

    def gesture(self, kind, fields):
        if not (self.apple and self.gestures):
            return -1
        self.sent.append(("gesture", struct.pack(">HH", 1, kind) + fields))
        return 0
