/*
 * Asks the user for one line of text in a sheet and lets it be confirmed only while it is
 * acceptable. The setters store their values and may be called before the sheet exists; beginSheet
 * builds the window, awakeFromNib copies the stored values into it, and later setter calls update
 * it directly. Each edit runs controlTextDidChange, which sets the confirm button from
 * isValueCorrect. The confirm button, Return and Cancel all finish in endSheet.
 */
#include "app/ui/HVStringRequester.h"

#include <gtk/gtk.h>

#include <utility>

#include "app/ui/HVTextFieldFormatters.h"
#include "foundation/ZArray.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(HVStringRequester);

namespace {

const char kTag[] = "StringRequester";
constexpr int64_t kMaxAnswerLength = 255;

std::string localized(const char* text, const char* context) {
  ZSmartPtr<ZString> s;
  localizedString(s, text, context);
  // Falls back to the source text when the lookup gives no string.
  return s ? s->stdString() : text;
}

std::string textOf(const ZString* text) { return text ? text->stdString() : std::string(); }

HVStringRequester* ownerOf(gpointer data) { return static_cast<HVStringRequester*>(data); }

}  // namespace

HVStringRequester::HVStringRequester() : m_okButtonTitle(localized("OK", "")) {
  zLog(kTag, this, 3, "init.");
  ZArray::createEmpty(m_unallowedStrings);
}

HVStringRequester::~HVStringRequester() = default;

void HVStringRequester::setLabelText(const ZString* text) {
  ZAssertMainThread();
  m_labelText = textOf(text);
  showTexts();
}

void HVStringRequester::setDefaultText(const ZString* text) {
  ZAssertMainThread();
  m_defaultText = textOf(text);
  // The field exists only once the sheet is built; until then the stored text waits for
  // awakeFromNib.
  if (m_sheet.field()) hvSetTextFieldText(m_sheet.field(), m_defaultText.c_str());
}

void HVStringRequester::setOkButtonTitle(const ZString* text) {
  ZAssertMainThread();
  m_okButtonTitle = textOf(text);
  localizeThis();
}

void HVStringRequester::setPlaceholderText(const ZString* text) {
  ZAssertMainThread();
  m_placeholderText = textOf(text);
  showTexts();
}

void HVStringRequester::setUnallowedStrings(const ZArray* strings) {
  ZAssertMainThread();
  // Null means that no text is refused. The caller's array itself is kept, so changes made to it
  // later count at the next check.
  if (strings)
    m_unallowedStrings = const_cast<ZArray*>(strings);
  else
    ZArray::createEmpty(m_unallowedStrings);
  // The text already in the field may have become refused or allowed, so the confirm button is
  // judged again.
  if (m_sheet.window()) controlTextDidChange();
}

void HVStringRequester::beginSheet(GtkWindow* parent, Completion completion) {
  ZAssertMainThread();
  const HVTextSheet::Actions actions = {
      +[](void* self) { ownerOf(self)->okAction(); },
      +[](void* self) { ownerOf(self)->cancelAction(); },
      // Return confirms only a correct answer; otherwise the field keeps it.
      +[](void* self) { ownerOf(self)->insertNewline(); },
  };
  // If build fails there is no sheet to fill, so the steps below, which use its widgets, must not
  // run.
  if (!m_sheet.build(parent, 36, this, actions, std::move(completion))) return;
  gtk_widget_set_name(GTK_WIDGET(m_sheet.window()), "string-requester");
  g_signal_connect_swapped(m_sheet.field(), "changed",
                           G_CALLBACK(+[](gpointer self) { ownerOf(self)->controlTextDidChange(); }),
                           this);
  // Texts, length limit and the first check are in place before the sheet becomes visible.
  awakeFromNib();
  m_sheet.show();
}

void HVStringRequester::awakeFromNib() {
  localizeThis();
  showTexts();
  hvSetTextFieldText(m_sheet.field(), m_defaultText.c_str());
  ZSmartPtr<HVTextFieldMaxLengthFormatter> formatter(new HVTextFieldMaxLengthFormatter);
  formatter->setMaxLength(kMaxAnswerLength);
  hvSetTextFieldFormatter(m_sheet.field(), formatter);
  // Called directly because an empty default text may cause no "changed" signal, and the confirm
  // button must start insensitive for an empty answer.
  controlTextDidChange();
}

void HVStringRequester::localizeThis() {
  if (!m_sheet.window()) return;
  gtk_button_set_label(GTK_BUTTON(m_sheet.confirmButton()), m_okButtonTitle.c_str());
  gtk_button_set_label(GTK_BUTTON(m_sheet.cancelButton()), localized("Cancel", "").c_str());
}

void HVStringRequester::showTexts() {
  if (!m_sheet.window()) return;
  gtk_label_set_text(GTK_LABEL(m_sheet.prompt()), m_labelText.c_str());
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_sheet.field()), m_placeholderText.c_str());
}

std::string HVStringRequester::answer() const { return m_sheet.text(); }

void HVStringRequester::categoryName(ZSmartPtr<ZString>& out) const {
  ZAssertMainThread();
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, answer());
  // Only the ends are trimmed: "  My Mac " becomes "My Mac". If no text results, the caller gets
  // an empty string instead of null.
  if (text) text->stringByTrimmingWhitespace(out);
  if (!out) ZString::stringWithUTF8String(out, "");
}

// The trimmed text is judged, so three spaces count as empty, and " Work " is refused when "Work"
// is in the list. Entries that are not strings are skipped.
bool HVStringRequester::isValueCorrect() const {
  ZAssertMainThread();
  ZSmartPtr<ZString> name;
  categoryName(name);
  if (!name || name->length() == 0) return false;
  for (uint64_t i = 0; m_unallowedStrings && i < m_unallowedStrings->count(); ++i) {
    const auto* refused = zCast<ZString>(m_unallowedStrings->objectAtIndexUnretained(i));
    if (refused && ZString::equalStrings(refused, name)) return false;
  }
  return true;
}

void HVStringRequester::controlTextDidChange() {
  ZAssertMainThread();
  if (m_sheet.confirmButton()) gtk_widget_set_sensitive(m_sheet.confirmButton(), isValueCorrect());
}

bool HVStringRequester::insertNewline() {
  ZAssertMainThread();
  // Return can arrive while the confirm button is insensitive, so the check is repeated here;
  // false leaves the sheet open.
  if (!isValueCorrect()) return false;
  okAction();
  return true;
}

// Does not check the answer itself. It relies on the insensitive button and on insertNewline to
// keep a refused text from getting here.
void HVStringRequester::okAction() {
  ZAssertMainThread();
  logAction(kTag, this, "ok.");
  endSheet(1);
}

void HVStringRequester::cancelAction() {
  ZAssertMainThread();
  logAction(kTag, this, "cancel.");
  endSheet(0);
}

// The code is 1 for a confirmed sheet and 0 for a cancelled one.
void HVStringRequester::endSheet(int32_t returnCode) { m_sheet.end(returnCode); }
