// The print sheet as a real window on a private X server: its texts and
// preset choice, choices made with the pointer and keys through xdotool,
// and screenshots for a person to look at.
#include "viewer/display/HVViewerPrintSheetController.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "viewer/display/SheetTesting_test.h"

namespace {

using displaytest::clickWidget;
using displaytest::pressKeys;
using displaytest::savePicture;
using displaytest::sheetOf;
using displaytest::shown;
using displaytest::spinUntil;
using gtkwindowtest::labelOf;

ZSmartPtr<ZArray> names(const std::vector<const char*>& list) {
  ZSmartPtr<ZMutableArray> array;
  ZMutableArray::create(array);
  for (const char* name : list) {
    ZSmartPtr<ZString> s;
    ZString::stringWithUTF8String(s, name);
    array->addObject(s);
  }
  return ZSmartPtr<ZArray>(array.get());
}

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

bool active(GtkWidget* radio) { return gtk_check_button_get_active(GTK_CHECK_BUTTON(radio)); }

std::vector<std::string> listed(GtkWidget* dropDown) {
  GListModel* model = gtk_drop_down_get_model(GTK_DROP_DOWN(dropDown));
  std::vector<std::string> items;
  for (guint i = 0, n = g_list_model_get_n_items(model); i < n; ++i)
    items.push_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
  return items;
}

class HVViewerPrintSheetControllerTest : public displaytest::SheetTest {
 protected:
  // Runs the sheet as the window controller does and waits until it shows.
  ZSmartPtr<HVViewerPrintSheetController> run(const ZArray* printers, const ZString* title) {
    m_choices.clear();
    HVViewerPrintSheetController::showPrintDialog(
        m_viewer, printers, title,
        [this](int64_t action, int64_t printer) { m_choices.push_back({action, printer}); });
    m_sheet = sheetOf(m_viewer);
    if (!m_sheet || !shown(m_sheet)) return nullptr;
    // The controller behind the window, for looking at its controls.
    return ZSmartPtr<HVViewerPrintSheetController>(static_cast<HVViewerPrintSheetController*>(
        g_object_get_data(G_OBJECT(m_sheet), "wz-sheet")));
  }

  bool ended() {
    return spinUntil([&] { return !m_choices.empty(); }) && sheetOf(m_viewer) == nullptr;
  }

  GtkWindow* m_sheet = nullptr;
  std::vector<std::pair<int64_t, int64_t>> m_choices;
};

TEST_F(HVViewerPrintSheetControllerTest, ThreePrintersAreOfferedInOrderWithTheFirstChosen) {
  ZSmartPtr<HVViewerPrintSheetController> sheet =
      run(names({"Office laser", "Colour inkjet", "Plotter"}), str("Quarterly report.pdf"));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(gtk_window_get_transient_for(m_sheet), m_viewer);
  EXPECT_TRUE(gtk_window_get_modal(m_sheet));
  const std::vector<std::string> printers = {"Office laser", "Colour inkjet", "Plotter"};
  EXPECT_EQ(listed(sheet->control(3)), printers);
  EXPECT_EQ(labelOf(sheet->control(6)), "Quarterly report.pdf");
  EXPECT_EQ(labelOf(sheet->control(0)), "Print to");
  EXPECT_EQ(labelOf(sheet->control(1)), "Open print dialog");
  EXPECT_EQ(labelOf(sheet->control(2)), "Open document");
  EXPECT_EQ(labelOf(sheet->control(4)), "OK");
  EXPECT_EQ(labelOf(sheet->control(5)), "Cancel");
  EXPECT_TRUE(active(sheet->control(0)));
  EXPECT_FALSE(gtk_widget_get_sensitive(sheet->control(1)));
  EXPECT_EQ(sheet->actionIndex(), 0);
  EXPECT_EQ(sheet->printerIndex(), 0);
  EXPECT_NE(savePicture(GTK_WIDGET(m_sheet), "print-sheet"), "");

  ZLogCapture log;
  ASSERT_TRUE(clickWidget(sheet->control(4)));
  ASSERT_TRUE(ended());
  EXPECT_EQ(m_choices, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_TRUE(log.contains("action: ok."));
  EXPECT_TRUE(log.contains("print sheet: ok."));
}

TEST_F(HVViewerPrintSheetControllerTest, OpenDocumentGivesTheSelectedPrintersIndex) {
  ZSmartPtr<HVViewerPrintSheetController> sheet =
      run(names({"Office laser", "Colour inkjet", "Plotter"}), str("Letter"));
  ASSERT_TRUE(sheet);
  gtk_drop_down_set_selected(GTK_DROP_DOWN(sheet->control(3)), 1);
  ASSERT_TRUE(clickWidget(sheet->control(2)));
  ASSERT_TRUE(spinUntil([&] { return sheet->actionIndex() == 2; }));
  EXPECT_TRUE(active(sheet->control(2)));
  EXPECT_FALSE(active(sheet->control(0)));
  ASSERT_TRUE(clickWidget(sheet->control(4)));
  ASSERT_TRUE(ended());
  EXPECT_EQ(m_choices, (std::vector<std::pair<int64_t, int64_t>>{{2, 1}}));
}

TEST_F(HVViewerPrintSheetControllerTest, EveryWayOutButOkCancels) {
  struct Case {
    const char* name;
    std::function<bool(HVViewerPrintSheetController*, GtkWindow*)> leave;
  };
  const Case cases[] = {
      {"the Cancel button",
       [](HVViewerPrintSheetController* s, GtkWindow*) { return clickWidget(s->control(5)); }},
      {"Escape",
       [](HVViewerPrintSheetController*, GtkWindow* w) { return pressKeys(w, "Escape"); }},
      {"closing the window",
       [](HVViewerPrintSheetController*, GtkWindow* w) {
         gtk_window_close(w);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVViewerPrintSheetController> sheet = run(names({"Office laser"}), str("Memo"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(clickWidget(sheet->control(2)));
    ZLogCapture log;
    ASSERT_TRUE(c.leave(sheet, m_sheet));
    ASSERT_TRUE(ended());
    EXPECT_EQ(m_choices, (std::vector<std::pair<int64_t, int64_t>>{{-1, -1}}));
    EXPECT_TRUE(log.contains("action: cancel."));
    EXPECT_TRUE(log.contains("print sheet: canceled."));
  }
}

TEST_F(HVViewerPrintSheetControllerTest, WithoutPrintersOnlyTheOpenPrintDialogChoiceRemains) {
  ZSmartPtr<HVViewerPrintSheetController> sheet = run(names({}), nullptr);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(listed(sheet->control(3)),
            std::vector<std::string>{"There are no available printers."});
  EXPECT_FALSE(gtk_widget_get_sensitive(sheet->control(3)));
  EXPECT_FALSE(gtk_widget_get_sensitive(sheet->control(0)));
  EXPECT_FALSE(gtk_widget_get_sensitive(sheet->control(1)));
  EXPECT_TRUE(active(sheet->control(1)));
  EXPECT_EQ(labelOf(sheet->control(6)), "???");
  EXPECT_NE(savePicture(GTK_WIDGET(m_sheet), "print-sheet-no-printers"), "");
  EXPECT_EQ(sheet->actionIndex(), 1);
  ASSERT_TRUE(clickWidget(sheet->control(4)));
  ASSERT_TRUE(ended());
  EXPECT_EQ(m_choices, (std::vector<std::pair<int64_t, int64_t>>{{1, 0}}));
}

}  // namespace
