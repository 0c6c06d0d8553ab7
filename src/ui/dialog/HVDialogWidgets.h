// Small GTK helpers shared by the connection dialog's sources: user texts,
// labels and the keys of text fields. Included only by this folder's .cpp
// files, so GTK's headers stay out of every other header.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "foundation/ZObject.h"

class ZString;

namespace hvdialog {

// The user text of an English text with its translators' context.
std::string uiText(const char* text, const char* context);
std::string utf8(const ZString* text);
// A wrapping-free label, aligned to the end, as every requester label is.
GtkWidget* requesterLabel(const char* text, const char* context);
// A check box with the user text.
GtkWidget* checkBox(const char* text, const char* context, bool active);
// Calls back for Return and Escape pressed in the field (the field itself
// then does nothing with them) and for every change of its text.
struct FieldKeys {
  void (*enter)(void* owner);
  void (*escape)(void* owner);
  void (*changed)(void* owner);
};
void watchField(GtkWidget* field, const FieldKeys* keys, void* owner);
// The text of an editable as a new string (empty, never null).
void fieldText(ZSmartPtr<ZString>& out, GtkWidget* field);
void setFieldText(GtkWidget* field, const ZString* text);

}  // namespace hvdialog
