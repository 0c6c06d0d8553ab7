/*
 * Turns edits of a hidden text field, editing commands and key releases into key symbols, strings
 * or playback actions for the host. insertText() and deleteBackward() edit m_fieldText and hand it
 * to textDidChange(), which compares it with m_previousText, sends a backspace for each old unit
 * past the common start and then the added text. doCommand() sends only the press of a key; its
 * release comes later through keyUp(). After a change both strings hold the same text, which is at
 * least one space.
 */
#include "viewer/view/HVViewerTextInput.h"
#include "foundation/ZThread.h"

#include <glib.h>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "ui/keys/HVKeysyms.h"

namespace {

constexpr char kTag[] = "ViewerOpenGLView";

constexpr uint16_t kKeysymSpace = 0x20;
constexpr uint16_t kKeysymEscape = 0xFF1B;
constexpr uint16_t kKeysymLeft = 0xFF51;
constexpr uint16_t kKeysymUp = 0xFF52;
constexpr uint16_t kKeysymRight = 0xFF53;
constexpr uint16_t kKeysymDown = 0xFF54;
constexpr uint32_t kKeysymKeypadLeft = 0xFF96;
constexpr uint32_t kKeysymKeypadUp = 0xFF97;
constexpr uint32_t kKeysymKeypadRight = 0xFF98;
constexpr uint32_t kKeysymKeypadDown = 0xFF99;

// The keys whose presses arrive as editing commands or as a typed space
// (Return, Space, Escape and the four arrows, the keypad's too): the key
// symbol their release is sent as, 0 for any other key.
uint16_t directKeysym(uint32_t keysym) {
  switch (keysym) {
    case kKeysymReturn:
    case kKeysymSpace:
    case kKeysymEscape:
    case kKeysymLeft:
    case kKeysymUp:
    case kKeysymRight:
    case kKeysymDown:
      return static_cast<uint16_t>(keysym);
    // The keypad's arrows are released as the plain arrows, because the move commands press those:
    // 0xFF96 goes out as 0xFF51, the symbol "moveLeft:" sent down. Another symbol would leave the
    // pressed key down.
    case kKeysymKeypadLeft:
      return kKeysymLeft;
    case kKeysymKeypadUp:
      return kKeysymUp;
    case kKeysymKeypadRight:
      return kKeysymRight;
    case kKeysymKeypadDown:
      return kKeysymDown;
    default:
      return 0;
  }
}

// The editing commands of the hidden text field: the key each sends in a
// live session and the action it performs in a recorded one.
struct Command {
  const char* selector;
  const char* log;
  uint16_t keysym;
  // Null means the command has no playback action, so its key symbol is sent even while a
  // recording plays.
  const char* playbackAction;
};

const Command kCommands[] = {
    {"cancelOperation:", "command: cancelOperation.", kKeysymEscape, nullptr},
    {"insertNewline:", "command: insertNewline.", kKeysymReturn, nullptr},
    {"insertNewlineIgnoringFieldEditor:", "command: insertNewlineIgnoringFieldEditor.",
     kKeysymReturn, nullptr},
    {"moveLeft:", "command: moveLeft.", kKeysymLeft, "speedDown"},
    {"moveLeftAndModifySelection:", "command: moveLeft.", kKeysymLeft, "speedDown"},
    {"moveWordLeft:", "command: moveLeft.", kKeysymLeft, "speedDown"},
    {"moveWordLeftAndModifySelection:", "command: moveLeft.", kKeysymLeft, "speedDown"},
    {"moveToLeftEndOfLineAndModifySelection:", "command: moveLeft.", kKeysymLeft, "speedDown"},
    {"moveRight:", "command: moveRight.", kKeysymRight, "speedUp"},
    {"moveRightAndModifySelection:", "command: moveRight.", kKeysymRight, "speedUp"},
    {"moveWordRight:", "command: moveRight.", kKeysymRight, "speedUp"},
    {"moveWordRightAndModifySelection:", "command: moveRight.", kKeysymRight, "speedUp"},
    {"moveToRightEndOfLineAndModifySelection:", "command: moveRight.", kKeysymRight, "speedUp"},
    {"moveUp:", "command: moveUp.", kKeysymUp, "volumeUp"},
    {"moveUpAndModifySelection:", "command: moveUp.", kKeysymUp, "volumeUp"},
    {"moveToBeginningOfParagraph:", "command: moveUp.", kKeysymUp, "volumeUp"},
    {"moveParagraphBackwardAndModifySelection:", "command: moveUp.", kKeysymUp, "volumeUp"},
    {"moveDown:", "command: moveDown.", kKeysymDown, "volumeDown"},
    {"moveDownAndModifySelection:", "command: moveDown.", kKeysymDown, "volumeDown"},
    {"moveToEndOfParagraph:", "command: moveDown.", kKeysymDown, "volumeDown"},
    {"moveParagraphForwardAndModifySelection:", "command: moveDown.", kKeysymDown, "volumeDown"},
};

ZSmartPtr<ZString> string16(const std::u16string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithCharacters(out, text.c_str());
  return out;
}

}  // namespace

void HVViewerTextInput::keyUp(uint32_t keysym) {
  ZAssertMainThread();
  const uint16_t direct = directKeysym(keysym);
  if (direct == 0) return;
  zLog(kTag, this, 3, "keyUp for direct key: %04x.", static_cast<unsigned>(direct));
  m_host.textInputSendKeysym(direct, false);
}

bool HVViewerTextInput::doCommand(const char* selector) {
  ZAssertMainThread();
  const std::string name = selector;
  for (const Command& command : kCommands) {
    if (name != command.selector) continue;
    zLog(kTag, this, 3, "%s", command.log);
    // A known command counts as taken without a controller too; only its effect is dropped.
    if (!m_host.textInputConnected()) return true;
    if (command.playbackAction && m_host.textInputPlayingRecording())
      m_host.textInputPerform(command.playbackAction);
    else
      m_host.textInputSendKeysym(command.keysym, true);
    return true;
  }
  // These two are taken though no key goes out for them. A name found neither here nor in the
  // table, such as "insertTab:", gives false.
  return name == "moveBackward:" || name == "moveForward:";
}

void HVViewerTextInput::insertText(const std::string& utf8) {
  ZAssertMainThread();
  glong written = 0;
  gunichar2* units = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr,
                                     &written, nullptr);
  // Text that is not valid UTF-8 gives null: the field stays as it was and nothing is sent.
  if (!units) return;
  // The length counts UTF-16 units, not the bytes that came in: "hé" is 3 bytes and adds 2 units.
  m_fieldText.append(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(written));
  g_free(units);
  textDidChange(m_fieldText);
}

void HVViewerTextInput::deleteBackward() {
  ZAssertMainThread();
  if (m_fieldText.empty()) return;
  size_t cut = 1;
  // A character outside the basic plane goes whole.
  if (m_fieldText.size() >= 2) {
    const char16_t last = m_fieldText.back();
    const char16_t before = m_fieldText[m_fieldText.size() - 2];
    // A low surrogate after a high one is half of a pair: for D83D DE00 both units are cut, since
    // one alone would leave invalid text in the field.
    if (last >= 0xDC00 && last <= 0xDFFF && before >= 0xD800 && before <= 0xDBFF) cut = 2;
  }
  m_fieldText.resize(m_fieldText.size() - cut);
  textDidChange(m_fieldText);
}

void HVViewerTextInput::textDidChange(const std::u16string& changed) {
  ZAssertMainThread();
  // A copy, because an empty text is replaced by a space below and the caller's string may be
  // m_fieldText itself.
  std::u16string current = changed;
  const std::u16string& previous = m_previousText;
  // Finds the common start. From " ab" to " ax" it stops at 2, so one backspace and then "x" are
  // sent.
  size_t i = 0;
  while (i < current.size() && i < previous.size() && current[i] == previous[i]) ++i;
  const bool connected = m_host.textInputConnected();
  for (size_t k = i; k < previous.size(); ++k) {
    zLog(kTag, this, 3, "backspace");
    if (!connected) continue;
    if (m_host.textInputPlayingRecording()) {
      m_host.textInputPerform("restart");
    } else {
      // Press and release go together, as directKeysym() does not list Backspace and keyUp() would
      // never release it.
      m_host.textInputSendKeysym(kKeysymBackSpace, true);
      m_host.textInputSendKeysym(kKeysymBackSpace, false);
    }
  }
  const std::u16string added = current.substr(i);
  if (!added.empty() && connected) {
    // Only a lone space goes as a key, and only its press: keyUp() sends the release. A space
    // within longer text goes with the string.
    if (added == u" ") {
      zLog(kTag, this, 3, "processing space.");
      if (m_host.textInputPlayingRecording())
        m_host.textInputPerform("playPauseToggle");
      else
        m_host.textInputSendKeysym(kKeysymSpace, true);
    } else {
      m_host.textInputSendString(string16(added).get());
    }
  }
  if (current.empty()) current = u" ";
  // Stored without a controller as well, so text typed meanwhile is not sent later. previous
  // refers to m_previousText and must not be read after this.
  m_fieldText = current;
  m_previousText = current;
  m_host.textInputChanged(string16(current).get());
}
