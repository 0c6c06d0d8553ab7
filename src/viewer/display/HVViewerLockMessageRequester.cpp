/*
 * Drives one lock-message sheet from start to end. requestLockMessage() creates a requester whose
 * constructor prepares the prompt and the proposal, and beginSheet() builds the window, fills the
 * controls and shows it. OK, Return and Cancel come back through okAction() or cancelAction() to
 * endSheet(), whose code selects the caller's lock or cancel function. The two texts live in
 * members and are copied to the controls by localizeThis(), so they can be set with or without a
 * window.
 */
#include "viewer/display/HVViewerLockMessageRequester.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <utility>

#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(HVViewerLockMessageRequester);

namespace {

const char kTag[] = "LockMessageRequester";
const char kWindowTag[] = "ViewerWindow";

// Falls back to the untranslated text when the lookup leaves no string.
std::string localized(const char* text, const char* comment) {
  ZSmartPtr<ZString> s;
  localizedString(s, text, comment);
  return s ? s->stdString() : text;
}

// White space and line ends of every script, as the field editor trims.
std::string trimmed(const std::string& text) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back by whole UTF-8 characters, since a no-break space, for example, takes two bytes.
  // Text of white space alone has already brought begin up to end, so this loop does not run and
  // the result is empty.
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

}  // namespace

HVViewerLockMessageRequester::HVViewerLockMessageRequester() {
  zLog(kTag, this, 3, "init.");
  m_labelText = localized("Enter a message for the user:", "Lock Message Requester - label");
  std::string format = localized("Screen locked by %@", "Lock Message Requester - default message");
  const size_t at = format.find("%@");
  // In "Screen locked by %@" the mark is found at 17 and its two characters give way to the name;
  // a translation without the mark is kept as it stands.
  if (at != std::string::npos) format.replace(at, 2, g_get_real_name());
  m_defaultText = format;
}

HVViewerLockMessageRequester::~HVViewerLockMessageRequester() = default;

void HVViewerLockMessageRequester::requestLockMessage(
    _GtkWindow* parent, std::function<void(const ZString* message)> lock,
    std::function<void()> cancel) {
  ZAssertMainThread();
  ZSmartPtr<HVViewerLockMessageRequester> requester(new HVViewerLockMessageRequester);
  // The completion holds a reference to the requester, because the local pointer goes away on
  // return while the sheet's buttons still call into the object.
  requester->beginSheet(parent, [requester, lock = std::move(lock),
                                 cancel = std::move(cancel)](int32_t returnCode) {
    if (returnCode == 0) {
      zLog(kWindowTag, nullptr, 3, "requester: message ready.");
      ZSmartPtr<ZString> message;
      requester->message(message);
      if (lock) lock(message);
    } else {
      zLog(kWindowTag, nullptr, 3, "requester: canceled.");
      if (cancel) cancel();
    }
  });
}

void HVViewerLockMessageRequester::beginSheet(_GtkWindow* parent, Completion completion) {
  ZAssertMainThread();
  // The unary plus turns the captureless lambda into a plain function pointer; the object arrives
  // as the untyped argument.
  const auto ok = +[](void* self) { static_cast<HVViewerLockMessageRequester*>(self)->okAction(); };
  const auto cancel = +[](void* self) {
    static_cast<HVViewerLockMessageRequester*>(self)->cancelAction();
  };
  // Return in the field is OK.
  if (!m_sheet.build(parent, 40, this, {ok, cancel, ok}, std::move(completion))) return;
  // Tests find the sheet's controller from its window.
  g_object_set_data(G_OBJECT(m_sheet.window()), "wz-sheet", this);
  // Must follow build(), since localizeThis() does nothing without a window, and precede show(),
  // so the window appears with its texts in place.
  awakeFromNib();
  m_sheet.show();
}

void HVViewerLockMessageRequester::localizeThis() {
  ZAssertMainThread();
  if (!m_sheet.window()) return;
  gtk_label_set_text(GTK_LABEL(m_sheet.prompt()), m_labelText.c_str());
  gtk_editable_set_text(GTK_EDITABLE(m_sheet.field()), m_defaultText.c_str());
  gtk_button_set_label(GTK_BUTTON(m_sheet.confirmButton()), localized("OK", "OK").c_str());
  gtk_button_set_label(GTK_BUTTON(m_sheet.cancelButton()), localized("Cancel", "Cancel").c_str());
}

void HVViewerLockMessageRequester::setLabelText(const ZString* text) {
  ZAssertMainThread();
  m_labelText = text ? text->stdString() : std::string();
  localizeThis();
}

void HVViewerLockMessageRequester::setDefaultText(const ZString* text) {
  ZAssertMainThread();
  m_defaultText = text ? text->stdString() : std::string();
  localizeThis();
}

void HVViewerLockMessageRequester::message(ZSmartPtr<ZString>& out) const {
  ZAssertMainThread();
  ZString::stringWithUTF8String(out, trimmed(m_sheet.text()).c_str());
}

void HVViewerLockMessageRequester::okAction() {
  ZAssertMainThread();
  logAction(kTag, this, "ok.");
  endSheet(0);
}

void HVViewerLockMessageRequester::cancelAction() {
  ZAssertMainThread();
  logAction(kTag, this, "cancel.");
  endSheet(1);
}

void HVViewerLockMessageRequester::endSheet(int32_t returnCode) { m_sheet.end(returnCode); }
