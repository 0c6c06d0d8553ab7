#include "platform/appkit/controls/ZoTextFieldFormatting.h"

#include <gtk/gtk.h>

#include "foundation/ZString.h"
#include "foundation/services/ZoSingleLineFormatter.h"

namespace {

const char kFormatterData[] = "wz-formatter";
const char kConnectedData[] = "wz-formatter-connected";
// Set while the field takes the formatter's text, whose own change signal
// must not ask again.
const char kApplyingData[] = "wz-formatter-applying";

void format(GtkEditable* field) {
  auto* formatter =
      static_cast<ZoSingleLineFormatter*>(g_object_get_data(G_OBJECT(field), kFormatterData));
  if (!formatter || g_object_get_data(G_OBJECT(field), kApplyingData)) return;
  ZSmartPtr<ZString> text, proposed;
  ZString::stringWithUTF8String(text, gtk_editable_get_text(field));
  if (formatter->isPartialStringValid(text, proposed) || !proposed) return;
  g_object_set_data(G_OBJECT(field), kApplyingData, GINT_TO_POINTER(1));
  gtk_editable_set_text(field, proposed->UTF8String());
  gtk_editable_set_position(field, -1);
  g_object_set_data(G_OBJECT(field), kApplyingData, nullptr);
}

}  // namespace

void ZoTextFieldFormatting::attach(GtkEditable* field, ZoSingleLineFormatter* formatter) {
  if (!field) return;
  if (formatter) formatter->retain();
  g_object_set_data_full(G_OBJECT(field), kFormatterData, formatter,
                         [](gpointer f) { static_cast<ZoSingleLineFormatter*>(f)->release(); });
  if (!g_object_get_data(G_OBJECT(field), kConnectedData)) {
    g_signal_connect(field, "changed", G_CALLBACK(format), nullptr);
    g_object_set_data(G_OBJECT(field), kConnectedData, GINT_TO_POINTER(1));
  }
  format(field);
}
