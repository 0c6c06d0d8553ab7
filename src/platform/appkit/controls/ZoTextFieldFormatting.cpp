/*
 * Keeps a GTK text field within what a judge accepts. Attaching stores a binding on the field as
 * object data and connects it to the "changed" signal; each edit then either becomes the last
 * accepted text or is overwritten by the judge's proposal or that last text. Formatters go through
 * the same path, wrapped in a judge, and the program's own values skip judging but still become
 * the accepted text.
 */
#include "platform/appkit/controls/ZoTextFieldFormatting.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <utility>

#include "foundation/ZString.h"
#include "foundation/services/ZoSingleLineFormatter.h"

namespace {

const char kBindingData[] = "wz-formatter";

struct Binding {
  ZoTextFieldFormatting::Judge judge;
  // The last text that stood: a refusal without a proposal returns to it.
  std::string accepted;
  // Set while the field takes a text of ours, whose own change signal must
  // not be judged.
  bool applying = false;
};

// Replacing the text emits "changed" from inside the call, so the flag must be up around it or the
// handler would judge its own correction.
void applyText(GtkEditable* field, Binding* binding, const std::string& text) {
  binding->accepted = text;
  binding->applying = true;
  gtk_editable_set_text(field, text.c_str());
  binding->applying = false;
}

void fieldChanged(GtkEditable* field, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  if (binding->applying) return;
  const std::string proposed = gtk_editable_get_text(field);
  std::optional<std::string> replacement;
  if (binding->judge(proposed, replacement)) {
    binding->accepted = proposed;
    return;
  }
  // Read before the text is replaced, which moves the cursor. The limit below counts characters,
  // as GTK positions do, not bytes: position 7 in "a b\n  c" becomes 4 in "a bc".
  const int position = gtk_editable_get_position(field);
  applyText(field, binding, replacement ? *replacement : binding->accepted);
  const int length = static_cast<int>(g_utf8_strlen(binding->accepted.c_str(), -1));
  gtk_editable_set_position(field, position < length ? position : length);
}

}  // namespace

void ZoTextFieldFormatting::attach(GtkEditable* field, Judge judge) {
  ZAssertMainThread();
  if (!field) return;
  // The handler goes first, because clearing the data deletes the binding it points to.
  g_signal_handlers_disconnect_matched(field, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&fieldChanged), nullptr);
  g_object_set_data(G_OBJECT(field), kBindingData, nullptr);
  if (!judge) return;
  auto* binding = new Binding{std::move(judge), gtk_editable_get_text(field), false};
  g_object_set_data_full(G_OBJECT(field), kBindingData, binding,
                         +[](gpointer data) { delete static_cast<Binding*>(data); });
  g_signal_connect(field, "changed", G_CALLBACK(fieldChanged), binding);
}

void ZoTextFieldFormatting::attach(GtkEditable* field, ZoSingleLineFormatter* formatter) {
  ZAssertMainThread();
  if (!field) return;
  if (!formatter) {
    attach(field, Judge());
    return;
  }
  // The judge's copy of this pointer keeps the formatter alive as long as the binding.
  ZSmartPtr<ZoSingleLineFormatter> held(formatter);
  attach(field, [held](const std::string& proposed, std::optional<std::string>& replacement) {
    ZSmartPtr<ZString> text, cleaned;
    ZString::stringWithUTF8String(text, proposed.c_str());
    if (held->isPartialStringValid(text, cleaned)) return true;
    if (cleaned) replacement = cleaned->stdString();
    return false;
  });
  auto* binding = static_cast<Binding*>(g_object_get_data(G_OBJECT(field), kBindingData));
  std::optional<std::string> replacement;
  // Text refused without a proposal stays, since no earlier text exists to return to.
  if (!binding->judge(binding->accepted, replacement) && replacement) {
    applyText(field, binding, *replacement);
    gtk_editable_set_position(field, -1);
  }
}

void ZoTextFieldFormatting::setText(GtkEditable* field, const char* text) {
  ZAssertMainThread();
  if (!field) return;
  auto* binding = static_cast<Binding*>(g_object_get_data(G_OBJECT(field), kBindingData));
  if (binding)
    applyText(field, binding, text ? text : "");
  else
    gtk_editable_set_text(field, text ? text : "");
}
