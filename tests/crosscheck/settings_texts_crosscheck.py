"""Cross-checks the user texts of settings keys and of result codes, and the
RFB message-type names, against a list kept apart from our code
(settings_texts_table.py): every key and every code, with and without a
detail, and keys and codes without a row."""
import random
import struct

import common
from settings_texts_table import ERRORS, LABELS

# -- Key labels: a key without a row is shown as itself.
labels = dict(LABELS)
keys = list(labels) + ["serverUid", "nosuchkey", "Name", "name ", " name", "NAME", "rdp.port.x",
                       "connectionTypeVnc", "port.", "ä.key", ""]
answers = common.batch("settings-label", payloads=[k.encode() for k in keys])
common.check(len(answers) == len(keys), "settings-label answered every key")
for key, answer in zip(keys, answers):
    want = labels.get(key, key)
    common.check(answer == want.encode(), f"label of {key!r}: {answer!r}, want {want!r}")

# -- Error texts.
rows = {code: (text, rule) for code, text, _, rule in ERRORS}


def unknown(code):
    return "Unknown error" if code == -1 else f"Unknown error {code}"


# An overflow or a short read of server data reads as invalid server data.
SAME_TEXT = {-4: -1001, -10: -1001}


def expected(code, detail):
    """(text, prefix only) for a code and a detail (None: no detail)."""
    text, rule = rows.get(SAME_TEXT.get(code, code), (None, "none"))
    if detail is not None and rule == "detail":
        return detail, False
    if rule == "gateway" and detail is not None:
        return "RD gateway error: " + detail, False
    if text is None:
        return unknown(code), False
    # The web address after these texts is ours to choose.
    return text, rule == "address"


rng = random.Random(5131)
codes = list(rows) + [0, 5, 1, -4, -424242, 2**31 - 1, -2**31, -99994, -99989]
# Codes far from every family of ours: none has a text of its own.
codes += [rng.randint(1, 2**31 - 1) for _ in range(40)]
codes += [rng.randint(-2**31, -100000) for _ in range(40)]
details = [None, "D", "The server said: no.", "ü\nzwei Zeilen", "%d %@ %s"]
cases = [(c, d) for c in codes for d in details]
payloads = [struct.pack(">i", c) + (b"\0" if d is None else b"\1" + d.encode()) for c, d in cases]
answers = common.batch("settings-error", payloads=payloads)
common.check(len(answers) == len(cases), "settings-error answered every code")
for (code, detail), answer in zip(cases, answers):
    want, prefix = expected(code, detail)
    got = answer.decode()
    ok = got.startswith(want + " ") and len(got) > len(want) + 1 if prefix else got == want
    common.check(ok, f"text of {code} with {detail!r}: {got!r}, want {want!r}")

# -- RFB message-type names.
CLIENT = ["RFB_SetPixelFormat", "RFB_SetColourMapEntries", "RFB_SetEncodings",
          "RFB_FramebufferUpdateRequest", "RFB_KeyEvent", "RFB_PointerEvent", "RFB_ClientCutText",
          "Apple_NOP", "Apple_SetServerScaling", "Apple_AutoFramebufferUpdate", "Apple_SetMode",
          "Apple_ClipboardRequest", "Apple_ChangeSessionVisibility", "Apple_SetDisplay",
          "Apple_DragEvent", "Unknown", "Apple_EncryptedEvent", "Apple_RedirectFramebufferUpdates",
          "Apple_SetEncryption", "Unknown", "Apple_ChangeSessionVisibility2",
          "Apple_AutoPasteboard", "Apple_AssistCursor", "Apple_GestureEvent"] + ["Unknown"] * 7 + [
          "Apple_ClipboardSend", "Apple_DropEvent", "Apple_ViewerInfo", "Apple_FileCopy"]
CLIENT += ["Unknown"] * (256 - len(CLIENT))
SERVER = ["Unknown"] * 256
for t, name in ((0, "RFB_FramebufferUpdate"), (1, "RFB_SetColourMapEntries"), (2, "RFB_Bell"),
                (3, "RFB_ServerCutText"), (20, "Apple_ServerMiscStatus"),
                (30, "Apple_ServerFileRequest"), (31, "Apple_ServerClipboardResponse"),
                (32, "Apple_ServerDragEvent"), (34, "Apple_ServerFileCopy")):
    SERVER[t] = name
rc, out = common.run("settings-rfb-names")
names = out.decode().split("\n")[:-1]
common.check(rc == 0 and len(names) == 512, "settings-rfb-names answered 512 names")
for t in range(256):
    for which, table, got in (("client", CLIENT, names[t:t + 1]), ("server", SERVER,
                                                                    names[256 + t:257 + t])):
        common.check(got == [table[t]], f"{which} message {t}: {got}, want {table[t]}")

common.finish()
