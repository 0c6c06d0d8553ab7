"""Reference model of how the VNC connection turns its settings into
SetEncodings / SetPixelFormat, how it applies settings changed during a
session, and how its display state follows the server's size reports."""

import struct

ENC_NUMBERS = {"RRE": 2, "CoRRE": 4, "Hextile": 5, "Zlib": 6, "Tight": 7,
               "ZlibHex": 8, "Ultra": 9, "ZRLE": 16}
ENC_NAMES = {v: k for k, v in ENC_NUMBERS.items()}
DEFAULT_ENCODINGS = [[6, True], [16, True], [8, True], [7, True], [5, True],
                     [4, True], [2, True]]
QUALITIES = ["apple.qualityLevelBlackAndWhite", "apple.qualityLevelGrayscale",
             "apple.qualityLevelMedium", "apple.qualityLevelHigh",
             "apple.qualityLevelHighest"]
SERVER_TYPES = ["apple", "serverType.auto", "realvnc", "ultra", "x11vnc",
                "serverType.vine", "other"]
ALL_DISPLAYS = 0xFFFFFFFF

DEFAULTS = {
    "serverType": "serverType.auto",
    "apple.qualityLevel": "apple.qualityLevelHigh",
    "generic.preferredBpp": 16,
    "wantsCursorBitmap": True,
    "wantsCursorPosition": True,
    "apple.autoUpdateFramebuffer": True,
    "apple.serverScalingEnabled": True,
    "apple.appleServer10_4": False,
    "apple.displayType": "apple.hardwareDisplay",
    "apple.activeDisplayID": ALL_DISPLAYS,
}


def encoding_number(name):
    return ENC_NUMBERS.get(name, -1)


def get(rec, key):
    """Attachment getter with the attachment's defaults."""
    if key == "generic.preferredEncodings":
        return [list(p) for p in rec.get(key, DEFAULT_ENCODINGS)]
    return rec.get(key, DEFAULTS.get(key))


def is_apple(rec):
    return get(rec, "serverType") == "apple"


def store_bpp(rec, value):
    """setObjectForKey for the colour depth, then normalize."""
    if value in (8, 16, 32):
        rec["generic.preferredBpp"] = value
    else:
        rec.pop("generic.preferredBpp", None)
    normalize(rec)


def store_encodings_named(rec, named):
    rec["generic.preferredEncodings"] = [[encoding_number(n), bool(e)]
                                         for n, e in named]
    normalize(rec)


def normalize(rec):
    if is_apple(rec) and get(rec, "generic.preferredBpp") == 8:
        rec["generic.preferredBpp"] = 16


# --- encoding list -------------------------------------------------------

APPLE_QUALITY_ENCODINGS = {
    "apple.qualityLevelBlackAndWhite": [1000, 6],
    "apple.qualityLevelGrayscale": [1001, 6],
    "apple.qualityLevelMedium": [6, 16],
    "apple.qualityLevelHigh": [1011, 1002, 6, 16],
    "apple.qualityLevelHighest": [6, 16, 1011],
}


def encoding_list(rec, clipboard_allowed):
    out = []
    if is_apple(rec):
        out += APPLE_QUALITY_ENCODINGS.get(get(rec, "apple.qualityLevel"), [])
        if get(rec, "wantsCursorBitmap"):
            out.append(1104)
        if get(rec, "wantsCursorPosition"):
            out.append(1100)
    else:
        for num, enabled in get(rec, "generic.preferredEncodings"):
            if enabled:
                out.append(num)
        if get(rec, "wantsCursorPosition"):
            out.append(-232)
        out += [-224, -223]
    if get(rec, "wantsCursorBitmap"):
        out.append(-239)
    if clipboard_allowed:
        out.append(-1063131698)  # 0xC0A1E5CE as signed 32-bit
    return out


def complete_encodings(lst, apple_extras):
    """What the reader adds before sending."""
    lst = list(lst)
    if apple_extras:
        for e in (1101, 1102):
            if e not in lst:
                lst.append(e)
    if -223 not in lst:
        lst.append(-223)
    lst.append(-23)
    return lst


def set_encodings_bytes(lst):
    if not lst:
        return b""
    return struct.pack(">BBH", 2, 0, len(lst)) + b"".join(
        struct.pack(">i", e) for e in lst)


# --- depths and pixel formats -------------------------------------------

def server_depth(rec):
    if is_apple(rec):
        q = get(rec, "apple.qualityLevel")
        if q in ("apple.qualityLevelHigh", "apple.qualityLevelHighest"):
            return 32
        if q in ("apple.qualityLevelGrayscale",
                 "apple.qualityLevelBlackAndWhite",
                 "apple.qualityLevelMedium"):
            return 16
    return get(rec, "generic.preferredBpp")


def local_depth(rec):
    if is_apple(rec):
        return server_depth(rec)
    return 32 if get(rec, "generic.preferredBpp") == 32 else 16


def pixel_format(depth, format16_is_555, format32_is_rgba):
    """16-byte PIXEL_FORMAT, or None when the depth has no format."""
    if depth == 8:
        f = (8, 8, 7, 7, 3, 0, 3, 6)
    elif depth == 16:
        f = (16, 16, 31, 31, 31, 10, 5, 0) if format16_is_555 else \
            (16, 16, 31, 63, 31, 11, 5, 0)
    elif depth == 32:
        f = (32, 24, 255, 255, 255, 0, 8, 16) if format32_is_rgba else \
            (32, 24, 255, 255, 255, 16, 8, 0)
    else:
        return None
    bpp, dep, rm, gm, bm, rs, gs, bs = f
    return struct.pack(">BBBBHHHBBB3x", bpp, dep, 0, 1, rm, gm, bm, rs, gs, bs)


def set_pixel_format_bytes(depth, f16_555, f32_rgba):
    pf = pixel_format(depth, f16_555, f32_rgba)
    if pf is None:
        return None
    return b"\x00\x00\x00\x00" + pf


def auto_update_disable_bytes(w, h):
    return struct.pack(">BBHIHHHH", 9, 0, 1, 0xFFFFFFFF, 0, 0, w, h)


def set_display_bytes(display_id):
    if display_id == ALL_DISPLAYS:
        return struct.pack(">BB2xI", 13, 1, 0)
    return struct.pack(">BB2xI", 13, 0, display_id)


def visibility2_bytes(command):
    return struct.pack(">BxHHH", 20, 4, 0, command)


def server_scaling_bytes(scale):
    return struct.pack(">Bxd", 8, scale)


# --- set-up ---------------------------------------------------------------

def setup_messages(rec, clipboard_allowed, f16_555=False, f32_rgba=False):
    """Client messages of the encodings / pixel-format step of set-up for a
    non-Apple server (auto update is off at that point)."""
    enc = complete_encodings(encoding_list(rec, clipboard_allowed),
                             is_apple(rec))
    out = [set_encodings_bytes(enc)]
    pf = set_pixel_format_bytes(server_depth(rec), f16_555, f32_rgba)
    out.append(pf)
    return out


# --- live settings --------------------------------------------------------

SIX = ("enc", "sdepth", "ldepth", "apple.displayType",
       "apple.serverScalingEnabled", "apple.autoUpdateFramebuffer")


def six_values(rec, clip):
    return {"enc": encoding_list(rec, clip), "sdepth": server_depth(rec),
            "ldepth": local_depth(rec),
            "apple.displayType": get(rec, "apple.displayType"),
            "apple.serverScalingEnabled": get(rec, "apple.serverScalingEnabled"),
            "apple.autoUpdateFramebuffer": get(rec, "apple.autoUpdateFramebuffer")}


def apply_live(active, new, clip, fb_w, fb_h, auto_on=False,
               f16_555=False, f32_rgba=False, cur_scale=1.0, fb_scale=1.0,
               copy_cursor=False, gate_display=False):
    """What applying NEW over ACTIVE sends. Returns a dict: msgs (client
    messages in order), active (the record in force after), ldepth (the new
    local depth or None), full (full update needed), pending (a scale change
    waits for display information, which holds the full request back),
    code."""
    msgs = []
    out = {"msgs": msgs, "ldepth": None, "full": False, "pending": False, "code": 0}
    before = six_values(active, clip)
    active = dict(active)
    out["active"] = active
    keys = ["apple.qualityLevel" if is_apple(active) else "generic.preferredEncodings",
            "generic.preferredBpp", "apple.displayType", "apple.serverScalingEnabled",
            "apple.autoUpdateFramebuffer"]
    if copy_cursor:
        keys += ["wantsCursorBitmap", "wantsCursorPosition"]
    for k in keys:
        if k in new:
            active[k] = new[k]
        else:
            active.pop(k, None)
    after = six_values(active, clip)
    if before["enc"] != after["enc"]:
        msgs.append(set_encodings_bytes(
            complete_encodings(after["enc"], is_apple(active))))
        out["full"] = True
        if is_apple(active) and not get(active, "apple.appleServer10_4"):
            # The display information the change waits for stops the
            # automatic updates.
            auto_on = False
    if before["apple.autoUpdateFramebuffer"] != after["apple.autoUpdateFramebuffer"] \
            and auto_on:
        msgs.append(auto_update_disable_bytes(fb_w, fb_h))
        auto_on = False
    if before["sdepth"] != after["sdepth"]:
        if auto_on:
            msgs.append(auto_update_disable_bytes(fb_w, fb_h))
            auto_on = False
        pf = set_pixel_format_bytes(after["sdepth"], f16_555, f32_rgba)
        if pf is None:
            out["code"] = -1
            return out
        msgs.append(pf)
        out["full"] = True
    if before["ldepth"] != after["ldepth"]:
        out["full"] = True
        out["ldepth"] = after["ldepth"]
    display_ok = is_apple(active) or not gate_display
    if before["apple.displayType"] != after["apple.displayType"] and display_ok:
        msgs.append(visibility2_bytes(
            1 if after["apple.displayType"] == "apple.hardwareDisplay" else 0))
    new_id = get(new, "apple.activeDisplayID")
    if new_id != get(active, "apple.activeDisplayID") and display_ok:
        out["full"] = True
        out["pending"] = True
        active["apple.activeDisplayID"] = new_id
        msgs.append(set_display_bytes(new_id))
    if before["apple.serverScalingEnabled"] != after["apple.serverScalingEnabled"]:
        supported = is_apple(active) and not get(active, "apple.appleServer10_4")
        s = cur_scale if supported and after["apple.serverScalingEnabled"] else 1.0
        sent = apply_scale(active, s, fb_scale)
        msgs += sent
        if sent and supported:
            out["pending"] = True
    return out


def apply_scale(rec, s, fb_scale):
    if s > 0.95:
        s = 1.0
    if get(rec, "apple.appleServer10_4"):
        return [server_scaling_bytes(s)]
    if get(rec, "serverType") == "ultra":
        return [struct.pack(">BBxx", 8, 2)]
    if abs(s - fb_scale) > 0.0001 or (s == 1.0 and fb_scale < 1.0):
        return [server_scaling_bytes(s)]
    return []


# --- display ---------------------------------------------------------------

X11_HEIGHTS = {320: 240, 400: 300, 640: 480, 800: 600, 1024: 768, 1152: 864,
               1280: 1024, 1440: 900, 1600: 1200, 1680: 1050, 1920: 1200}


def x11vnc_visible(server_type, w, h):
    if server_type == "x11vnc" and h > 2 * w:
        h = X11_HEIGHTS.get(w, w * 3 // 4)
    return w, h


def resize(state, server_type, wl, hl, wp, hp):
    """Framebuffer resize without display list. state: dict with fb (w,h),
    visible (w,h), scale. Returns the new state."""
    st = dict(state)
    if server_type == "x11vnc":
        st["visible"] = x11vnc_visible(server_type, *st["fb"])
    if (wp, hp) != st["fb"]:
        st["fb"] = (wp, hp)
    changed_p = (wp, hp) != state["fb"]
    changed_l = (wl, hl) != st["visible"]
    if changed_l:
        st["visible"] = (wl, hl)
    if changed_p or changed_l:
        st["scale"] = wp / wl if wl else st["scale"]
    return st


def display_state(server_type, w, h, scale=1.0):
    """The display state right after set-up with a ServerInit of W x H."""
    return {"fb": (w, h), "visible": x11vnc_visible(server_type, w, h),
            "scale": scale, "resized": [], "list": None, "stored_list": None,
            "held_list": None, "id": ALL_DISPLAYS, "changed": 0}


def display_config(st, server_type, wl, hl, wp, hp, displays=None, did=None):
    """Applies a display configuration to state ST (in place); True when
    anything changed."""
    if server_type == "x11vnc":
        st["visible"] = x11vnc_visible(server_type, *st["fb"])
    changed = False
    if (wp, hp) != st["fb"]:
        st["fb"] = (wp, hp)
        changed = True
    if (wl, hl) != st["visible"]:
        st["visible"] = (wl, hl)
        changed = True
    if changed and wl > 0:
        st["scale"] = wp / wl
    if displays != st["held_list"]:
        st["held_list"] = displays
        changed = True
    if changed:
        st["resized"].append(st["visible"])
    return changed


def desktop_size(st, server_type, w, h):
    """DesktopSize pseudo-rectangle: nothing when the renderer's desktop
    rectangle (the framebuffer's, not the visible one) is already W x H."""
    if st["fb"] == (w, h):
        return
    display_config(st, server_type, w, h, w, h)


def display_info(st, server_type, msg_w, msg_h, rect_w, rect_h, records,
                 wide_id=True):
    """Apple DisplayInfo (records: (id, w, h)). Returns the client messages
    it causes. WIDE_ID: the reported id "none" (-1) differs from
    0xFFFFFFFF; else they are the same 32-bit value."""
    if rect_w == 0 or rect_h == 0:
        return []
    fb_w, fb_h = st["fb"]
    lst = [(ALL_DISPLAYS, fb_w, fb_h)] + [tuple(r) for r in records]
    current = -1
    for rid, rw, rh in records:
        if (rw, rh) == (msg_w, msg_h):
            current = rid
    if not wide_id:
        current &= 0xFFFFFFFF
    msgs = []
    list_changed = st["stored_list"] is None or st["stored_list"] != lst
    st["stored_list"] = lst
    id_changed = False
    if current != st["id"]:
        if st["id"] == ALL_DISPLAYS or st["id"] in [d[0] for d in lst]:
            msgs.append(set_display_bytes(st["id"]))
        else:
            st["id"] = current & 0xFFFFFFFF
            id_changed = True
    if list_changed or id_changed:
        st["changed"] += 1
    if not (msg_w >= 5001 and msg_h == msg_w + 4):
        display_config(st, server_type, msg_w, msg_h, rect_w, rect_h, lst, current)
    return msgs


def set_server_scale(sc, rec, s):
    """setServerScale: SC holds "cur" (the current server scale) and
    "scheduled"; returns nothing, the run loop applies what is scheduled."""
    if not (is_apple(rec) and not get(rec, "apple.appleServer10_4")):
        return
    s = min(s, 1.0)
    if get(rec, "apple.serverScalingEnabled") and \
            (abs(s - sc["cur"]) > 0.00001 or (s == 1.0 and sc["cur"] < 1.0)):
        sc["cur"] = s
        sc["scheduled"] = s
