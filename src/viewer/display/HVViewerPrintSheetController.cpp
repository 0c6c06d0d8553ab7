#include "viewer/display/HVViewerPrintSheetController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "app/ui/HVSheetWindow.h"

Z_CLASS_NAME_DEF(HVViewerPrintSheetController);

namespace {

const char kTag[] = "PrintSheet";
const char kWindowTag[] = "ViewerWindow";
const char kTagKey[] = "wz-tag";

std::string localized(const char* text, const char* comment) {
  ZSmartPtr<ZString> s;
  localizedString(s, text, comment);
  return s ? s->stdString() : text;
}

ZSmartPtr<ZString> key(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

GtkWidget* radioButton(GtkWidget* group, int64_t tag) {
  GtkWidget* button = gtk_check_button_new();
  if (group) gtk_check_button_set_group(GTK_CHECK_BUTTON(button), GTK_CHECK_BUTTON(group));
  g_object_set_data(G_OBJECT(button), kTagKey, GINT_TO_POINTER(static_cast<int>(tag)));
  return button;
}

}  // namespace

HVViewerPrintSheetController::HVViewerPrintSheetController(const ZDictionary* properties) {
  if (properties) {
    properties->arrayForKey(m_printerNames, key("printerNames"));
    properties->stringForKey(m_documentTitle, key("documentTitle"));
  }
  if (!m_printerNames) ZArray::createEmpty(m_printerNames);
}

HVViewerPrintSheetController::~HVViewerPrintSheetController() {
  if (!m_window) return;
  // Ended without its completion: nothing may call back into this object.
  g_signal_handlers_disconnect_by_data(m_window, this);
  gtk_window_destroy(std::exchange(m_window, nullptr));
}

void HVViewerPrintSheetController::showPrintDialog(_GtkWindow* parent, const ZArray* printerNames,
                                                   const ZString* title, Choice choice) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> properties;
  ZMutableDictionary::dictionary(properties);
  ZSmartPtr<ZArray> names(const_cast<ZArray*>(printerNames));
  if (!names) ZArray::createEmpty(names);
  properties->setObjectForKey(names, key("printerNames"));
  ZSmartPtr<ZString> shownTitle(const_cast<ZString*>(title));
  if (!shownTitle) ZString::stringWithUTF8String(shownTitle, "???");
  properties->setObjectForKey(shownTitle, key("documentTitle"));

  ZSmartPtr<HVViewerPrintSheetController> sheet(new HVViewerPrintSheetController(properties));
  sheet->beginSheet(parent, [sheet, choice = std::move(choice)](int32_t returnCode) {
    if (returnCode == 0) {
      zLog(kWindowTag, nullptr, 3, "print sheet: ok.");
      if (choice) choice(sheet->actionIndex(), sheet->printerIndex());
    } else {
      zLog(kWindowTag, nullptr, 3, "print sheet: canceled.");
      if (choice) choice(-1, -1);
    }
  });
}

void HVViewerPrintSheetController::beginSheet(_GtkWindow* parent, Completion completion) {
  ZAssertMainThread();
  if (m_window) return;
  m_completion = std::move(completion);
  m_window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_transient_for(m_window, parent);
  gtk_window_set_modal(m_window, true);
  gtk_window_set_destroy_with_parent(m_window, true);
  gtk_window_set_resizable(m_window, false);
  // Tests find the sheet's controller from its window.
  g_object_set_data(G_OBJECT(m_window), "wz-sheet", this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom,
                      gtk_widget_set_margin_start, gtk_widget_set_margin_end})
    margin(box, 20);
  GtkWidget* titleRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  m_titleLabel = gtk_label_new(nullptr);
  m_titleField = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(m_titleField), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(m_titleField), 40);
  gtk_label_set_xalign(GTK_LABEL(m_titleField), 0);
  gtk_box_append(GTK_BOX(titleRow), m_titleLabel);
  gtk_box_append(GTK_BOX(titleRow), m_titleField);
  gtk_box_append(GTK_BOX(box), titleRow);

  GtkWidget* choices = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(choices), 8);
  gtk_grid_set_column_spacing(GTK_GRID(choices), 8);
  m_printButton = radioButton(nullptr, 0);
  m_openPrintDialogButton = radioButton(m_printButton, 1);
  m_openDocumentButton = radioButton(m_printButton, 2);
  m_printerSelector = gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(nullptr)), nullptr);
  gtk_widget_set_hexpand(m_printerSelector, true);
  gtk_grid_attach(GTK_GRID(choices), m_printButton, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(choices), m_printerSelector, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(choices), m_openPrintDialogButton, 0, 1, 2, 1);
  gtk_grid_attach(GTK_GRID(choices), m_openDocumentButton, 0, 2, 2, 1);
  gtk_box_append(GTK_BOX(box), choices);
  for (GtkWidget* radio : {m_printButton, m_openPrintDialogButton, m_openDocumentButton})
    g_signal_connect(radio, "toggled", G_CALLBACK(+[](GtkCheckButton* button, gpointer self) {
                       if (gtk_check_button_get_active(button))
                         static_cast<HVViewerPrintSheetController*>(self)->radioAction(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kTagKey)));
                     }),
                     this);

  const HVSheetButtons buttons = hvSheetButtonRow();
  m_cancelButton = buttons.cancel;
  m_okButton = buttons.confirm;
  gtk_box_append(GTK_BOX(box), buttons.row);
  g_signal_connect_swapped(m_okButton, "clicked", G_CALLBACK(+[](gpointer self) {
                             static_cast<HVViewerPrintSheetController*>(self)->okAction();
                           }),
                           this);
  g_signal_connect_swapped(m_cancelButton, "clicked", G_CALLBACK(+[](gpointer self) {
                             static_cast<HVViewerPrintSheetController*>(self)->cancelAction();
                           }),
                           this);
  gtk_window_set_default_widget(m_window, m_okButton);
  gtk_window_set_child(m_window, box);

  // Escape and closing the window cancel, as the sheet's Cancel button.
  const auto cancel = +[](void* self) {
    static_cast<HVViewerPrintSheetController*>(self)->cancelAction();
  };
  hvSheetCancelsOnEscapeAndClose(m_window, cancel, this);

  awakeFromNib();
  gtk_window_present(m_window);
}

void HVViewerPrintSheetController::localizeThis() {
  ZAssertMainThread();
  if (!m_window) return;
  gtk_label_set_text(GTK_LABEL(m_titleLabel),
                     localized("Document:", "[Mac] Print Sheet - label").c_str());
  gtk_check_button_set_label(GTK_CHECK_BUTTON(m_printButton),
                             localized("Print to", "[Mac] Print Sheet - radio button").c_str());
  gtk_check_button_set_label(
      GTK_CHECK_BUTTON(m_openPrintDialogButton),
      localized("Open print dialog", "[Mac] Print Sheet - radio button").c_str());
  gtk_check_button_set_label(
      GTK_CHECK_BUTTON(m_openDocumentButton),
      localized("Open document", "[Mac] Print Sheet - radio button").c_str());
  gtk_button_set_label(GTK_BUTTON(m_okButton), localized("OK", "").c_str());
  gtk_button_set_label(GTK_BUTTON(m_cancelButton), localized("Cancel", "").c_str());
}

void HVViewerPrintSheetController::awakeFromNib() {
  ZAssertMainThread();
  if (!m_window) return;
  localizeThis();
  GtkStringList* list = GTK_STRING_LIST(gtk_drop_down_get_model(GTK_DROP_DOWN(m_printerSelector)));
  const uint64_t count = m_printerNames->count();
  if (count > 0) {
    gtk_widget_set_sensitive(m_printButton, true);
    for (uint64_t i = 0; i < count; ++i) {
      ZString* name = zCast<ZString>(m_printerNames->objectAtIndexUnretained(i));
      gtk_string_list_append(list, name ? name->stdString().c_str() : "");
    }
    gtk_widget_set_sensitive(m_printerSelector, true);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(m_printButton), true);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(m_printerSelector), 0);
  } else {
    gtk_widget_set_sensitive(m_printButton, false);
    gtk_string_list_append(
        list,
        localized("There are no available printers.", "[Mac] Print Sheet - selector item").c_str());
    gtk_widget_set_sensitive(m_printerSelector, false);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(m_openPrintDialogButton), true);
  }
  gtk_label_set_text(GTK_LABEL(m_titleField),
                     m_documentTitle ? m_documentTitle->stdString().c_str() : "");
  // Only ever the preset choice of a sheet without printers.
  gtk_widget_set_sensitive(m_openPrintDialogButton, false);
}

void HVViewerPrintSheetController::radioAction(int64_t tag) {
  ZAssertMainThread();
  m_actionIndex = tag;
}

int64_t HVViewerPrintSheetController::printerIndex() const {
  ZAssertMainThread();
  if (!m_window) return m_printerIndex;
  const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(m_printerSelector));
  return selected == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int64_t>(selected);
}

void HVViewerPrintSheetController::okAction() {
  ZAssertMainThread();
  logAction(kTag, this, "ok.");
  endSheet(0);
}

void HVViewerPrintSheetController::cancelAction() {
  ZAssertMainThread();
  logAction(kTag, this, "cancel.");
  endSheet(1);
}

_GtkWidget* HVViewerPrintSheetController::control(int index) const {
  _GtkWidget* controls[] = {m_printButton, m_openPrintDialogButton, m_openDocumentButton,
                            m_printerSelector, m_okButton, m_cancelButton, m_titleField};
  return index >= 0 && index < 7 ? controls[index] : nullptr;
}

void HVViewerPrintSheetController::endSheet(int32_t returnCode) {
  if (!m_window) return;
  // The result stays readable once the controls are gone.
  m_printerIndex = printerIndex();
  GtkWindow* window = std::exchange(m_window, nullptr);
  m_titleLabel = m_titleField = m_printButton = m_printerSelector = nullptr;
  m_openPrintDialogButton = m_openDocumentButton = m_okButton = m_cancelButton = nullptr;
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_destroy(window);
  // May drop the last reference to this sheet: nothing follows it.
  Completion completion = std::move(m_completion);
  if (completion) completion(returnCode);
}
