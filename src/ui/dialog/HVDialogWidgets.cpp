/*
 * Gives the dialog's sources localized texts, ready-made labels and check boxes, and callbacks for
 * keys and edits in text fields. watchField ties a small Watch record to a field, and the two
 * signal handlers use it to find the callback table and its owner.
 */
#include "ui/dialog/HVDialogWidgets.h"

#include "foundation/ZLocalizedString.h"
#include "foundation/ZString.h"

namespace hvdialog {

std::string uiText(const char* text, const char* context) {
  ZSmartPtr<ZString> out;
  localizedString(out, text, context);
  // Falls back to the English text when the lookup yields nothing, so a widget is never left
  // without a label.
  return out ? std::string(out->UTF8String()) : std::string(text);
}

std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : ""; }

GtkWidget* requesterLabel(const char* text, const char* context) {
  GtkWidget* label = gtk_label_new(uiText(text, context).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
  return label;
}

GtkWidget* checkBox(const char* text, const char* context, bool active) {
  GtkWidget* box = gtk_check_button_new_with_label(uiText(text, context).c_str());
  gtk_check_button_set_active(GTK_CHECK_BUTTON(box), active);
  return box;
}

namespace {

struct Watch {
  const FieldKeys* keys;
  void* owner;
};

gboolean fieldKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                         gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // Return, keypad Enter and Escape are swallowed even when their callback is null; other keys go
  // on to the field.
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
    if (watch->keys->enter) watch->keys->enter(watch->owner);
    return TRUE;
  }
  if (keyval == GDK_KEY_Escape) {
    if (watch->keys->escape) watch->keys->escape(watch->owner);
    return TRUE;
  }
  return FALSE;
}

void fieldChanged(GtkEditable*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->keys->changed) watch->keys->changed(watch->owner);
}

}  // namespace

void watchField(GtkWidget* field, const FieldKeys* keys, void* owner) {
  // The field owns the Watch and frees it through the destroy callback. Keys table and owner are
  // borrowed and must outlive the field. Watch a field once: a second call replaces the record
  // that the first handlers still use.
  auto* watch = new Watch{keys, owner};
  g_object_set_data_full(G_OBJECT(field), "hv-field-watch", watch,
                         [](gpointer p) { delete static_cast<Watch*>(p); });
  GtkEventController* controller = gtk_event_controller_key_new();
  // Ahead of the field's own handling, so Return inserts nothing.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "key-pressed", G_CALLBACK(fieldKeyPressed), watch);
  // The widget takes over the controller, so it is not released here.
  gtk_widget_add_controller(field, controller);
  g_signal_connect(field, "changed", G_CALLBACK(fieldChanged), watch);
}

void fieldText(ZSmartPtr<ZString>& out, GtkWidget* field) {
  const char* text = field ? gtk_editable_get_text(GTK_EDITABLE(field)) : nullptr;
  ZString::stringWithUTF8String(out, text ? text : "");
}

void setFieldText(GtkWidget* field, const ZString* text) {
  gtk_editable_set_text(GTK_EDITABLE(field), text ? text->UTF8String() : "");
}

}  // namespace hvdialog
