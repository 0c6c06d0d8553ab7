// The table on a real X display: delete keys typed with xdotool as a user
// would, and the table looked at in a picture.
#include "platform/appkit/controls/ZoTableView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZIndexSet.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/controls/ControlsTesting_test.h"

namespace {

// The returned pointer keeps the string alive for the whole call it is passed to.
ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// Notes each request and the rows selected when it came.
class Remover : public ZObject, public ZoTableViewDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(Remover, ZObject, ZoTableViewDelegate)

 public:
  void tableViewRemoveAction(ZoTableView* table) override {
    ZSmartPtr<ZIndexSet> rows;
    table->selectedRows(rows);
    std::vector<uint64_t> selected;
    // The count guards the loop for an empty set; otherwise it walks upwards until no greater
    // index is left.
    for (uint64_t i = rows->firstIndex(); rows->count() && i != ZNotFound;
         i = rows->indexGreaterThanIndex(i))
      selected.push_back(i);
    requests.push_back(selected);
  }
  // One entry per request, so {{1}} means a single request made while only row 1 was selected.
  std::vector<std::vector<uint64_t>> requests;
};
inline const char Remover::kClassName[] = "Remover";

// Puts an entry above a three-row table, so the focus can leave the table and return within one
// window. Typed keys travel through the X server and arrive later, so the tests wait for a state
// to change before they check it.
class ZoTableViewTest : public controlstest::DisplayTest {
 public:
  void SetUp() override {
    DisplayTest::SetUp();
    // The base may have skipped or failed; TearDown still runs then, and copes with the null
    // window and table.
    if (IsSkipped() || HasFatalFailure()) return;
    ZoTableView::create(table);
    table->addColumn(str("Mac key"), str("from"));
    table->addColumn(str("Sent as"), str("to"));
    table->addColumn(str("Code"), str("code"));
    ZSmartPtr<ZMutableArray> rows;
    ZMutableArray::create(rows);
    const char* mappings[][2] = {{"Command", "Control"}, {"Option", "Alt"}, {"Control", "Super"}};
    int code = 55;
    for (auto& m : mappings) {
      ZSmartPtr<ZMutableDictionary> row;
      ZMutableDictionary::dictionary(row);
      row->setObjectForKey(str(m[0]), str("from"));
      row->setObjectForKey(str(m[1]), str("to"));
      ZSmartPtr<ZNumber> number;
      // Codes 55, 56 and 57 for rows 0 to 2. Being numbers and not strings, they take bindCell's
      // path through description.
      ZNumber::numberWithInt(number, code++);
      row->setObjectForKey(number, str("code"));
      rows->addObject(row);
    }
    table->setRows(rows);
    table->setDelegate(remover.get());

    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    entry = gtk_entry_new();
    gtk_box_append(GTK_BOX(box), entry);
    gtk_box_append(GTK_BOX(box), table->widget());
    window = show(box, 420, 220, "Key mapping");
    ASSERT_TRUE(window);
    // Counts the delete presses GTK has taken, repeats included.
    GtkEventController* counter = gtk_event_controller_key_new();
    // Capturing at the window counts a press before the table can claim it; a fresh delete press
    // goes no further than the table's controller.
    gtk_event_controller_set_propagation_phase(counter, GTK_PHASE_CAPTURE);
    g_signal_connect(counter, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                                    gpointer test) -> gboolean {
                       auto* t = static_cast<ZoTableViewTest*>(test);
                       // Only GDK_KEY_Delete counts as a delete press; BackSpace and KP_Delete go
                       // to otherPresses.
                       ++(keyval == GDK_KEY_Delete ? t->deletePresses : t->otherPresses);
                       return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(window), counter);
  }
  void TearDown() override {
    // Destroying the window first unroots the table while its object still exists, so rootChanged
    // can end the window watch before the table is released.
    if (window) gtk_window_destroy(window);
    table = nullptr;
  }

  void selectAndFocus(uint64_t row) {
    ZSmartPtr<ZIndexSet> rows;
    ZIndexSet::indexSetWithIndex(rows, row);
    table->selectRows(rows);
    gtk_widget_grab_focus(GTK_WIDGET(table->columnView()));
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return focusWithin(GTK_WIDGET(table->columnView())); },
        20));
  }

  // The window's focus is the widget or one inside it.
  bool focusWithin(GtkWidget* widget) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    // The column view and the entry hand the focus to a widget inside them, so comparing with the
    // widget alone would not do.
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
  }

  // Lets GTK take what the X server has queued.
  bool settle(const std::function<bool()>& done) { return ZMainThreadLoop::runUntil(done, 20); }

  wztest::XdotoolInput input() { return wztest::XdotoolInput(gtkwindowtest::display()); }

  ZSmartPtr<ZoTableView> table;
  ZSmartPtr<Remover> remover{new Remover};
  GtkWidget* box = nullptr;
  GtkWidget* entry = nullptr;
  GtkWindow* window = nullptr;
  int deletePresses = 0;
  int otherPresses = 0;
};

TEST_F(ZoTableViewTest, EachDeleteKeyAsksOnceOnRelease) {
  for (const char* key : {"Delete", "BackSpace", "KP_Delete"}) {
    SCOPED_TRACE(key);
    remover->requests.clear();
    selectAndFocus(1);
    ASSERT_TRUE(input().keyDown(key));
    // Waits until the press has been handled; otherwise the check for no requests could pass
    // merely because nothing had arrived yet.
    ASSERT_TRUE(settle([&] { return table->isDeleteKeyPressed(); }));
    EXPECT_TRUE(remover->requests.empty());  // not before the release
    ASSERT_TRUE(input().keyUp(key));
    ASSERT_TRUE(settle([&] { return !remover->requests.empty(); }));
    EXPECT_EQ(remover->requests, (std::vector<std::vector<uint64_t>>{{1}}));
    EXPECT_FALSE(table->isDeleteKeyPressed());
  }
  // Other keys ask nothing.
  remover->requests.clear();
  // Events keep their order, so once Delete has asked, these keys have been handled too, and a
  // count of one shows they asked nothing. They may move the selection, so only the number of
  // requests is checked.
  for (const char* other : {"Down", "space", "a", "Return"}) ASSERT_TRUE(input().key(other));
  ASSERT_TRUE(input().key("Delete"));
  ASSERT_TRUE(settle([&] { return !remover->requests.empty(); }));
  EXPECT_EQ(remover->requests.size(), 1u);
}

TEST_F(ZoTableViewTest, HeldDeleteKeyAsksOnce) {
  selectAndFocus(2);
  ASSERT_TRUE(input().run({"keydown", "Delete"}));
  // Three presses mean the first and at least two repeats.
  const bool repeated = settle([&] { return deletePresses >= 3; });
  // Released before the possible skip, so the key does not stay down on the display for later
  // tests.
  ASSERT_TRUE(input().keyUp("Delete"));
  if (!repeated) GTEST_SKIP() << "the X server did not repeat the held key";
  ASSERT_TRUE(settle([&] { return !remover->requests.empty(); }));
  // Anything still queued arrives before a key typed afterwards.
  const int before = otherPresses;
  ASSERT_TRUE(input().key("a"));
  ASSERT_TRUE(settle([&] { return otherPresses > before; }));
  // However many repeats came, one release gives one request, for row 2.
  EXPECT_EQ(remover->requests, (std::vector<std::vector<uint64_t>>{{2}}));
}

TEST_F(ZoTableViewTest, ReleaseWithoutAPressInTheTableAsksNothing) {
  struct Case {
    const char* name;
    bool pressInEntry;  // else pressed in the table, then the focus leaves
  };
  for (const Case& c : {Case{"pressed in the entry", true}, Case{"focus left the table", false}}) {
    SCOPED_TRACE(c.name);
    remover->requests.clear();
    if (c.pressInEntry) {
      gtk_widget_grab_focus(entry);
      ASSERT_TRUE(settle([&] { return focusWithin(entry); }));
      const int before = deletePresses;
      ASSERT_TRUE(input().keyDown("Delete"));
      ASSERT_TRUE(settle([&] { return deletePresses > before; }));
      // The key is still down as the focus enters the table. Its repeats now reach the table, but
      // the window saw the first press, so they do not arm it.
      selectAndFocus(0);
    } else {
      selectAndFocus(0);
      ASSERT_TRUE(input().keyDown("Delete"));
      ASSERT_TRUE(settle([&] { return table->isDeleteKeyPressed(); }));
      gtk_widget_grab_focus(entry);
      // The focus leaving the table drops the press, though the key is still down.
      ASSERT_TRUE(settle([&] { return !table->isDeleteKeyPressed(); }));
      // Back in the table with the key held: the focus never left the window, so the window still
      // knows the key and its repeats arm nothing.
      selectAndFocus(0);
    }
    ASSERT_TRUE(input().keyUp("Delete"));
    // A key typed afterwards arrives after the release.
    const int before = otherPresses;
    // Works as a marker: once Down is counted, the release before it has been handled, and an
    // empty list is a real result.
    ASSERT_TRUE(input().key("Down"));
    EXPECT_TRUE(settle([&] { return otherPresses > before; }));
    EXPECT_TRUE(remover->requests.empty());
  }
}

TEST_F(ZoTableViewTest, TableWithoutDelegateLetsTheKeyPass) {
  table->setDelegate(nullptr);
  selectAndFocus(0);
  ASSERT_TRUE(input().key("Delete"));
  ASSERT_TRUE(input().key("Down"));
  ZSmartPtr<ZIndexSet> rows;
  // Each try fetches a fresh selection. Down moves it from row 0 to row 1, which shows the Delete
  // typed before has been dealt with and keys still work.
  ASSERT_TRUE(settle([&] {
    table->selectedRows(rows);
    return rows->containsIndex(1);
  }));
  EXPECT_TRUE(remover->requests.empty());
}

TEST_F(ZoTableViewTest, ShowsEachRowsValuesUnderTheColumns) {
  selectAndFocus(1);
  EXPECT_EQ(table->rowCount(), 3u);
  const std::string path = gtkwindowtest::savePicture(table->widget(), "wz-table-view");
  ASSERT_NE(path, "");
  // Gives null when the file cannot be loaded, which the next check catches.
  GdkTexture* picture = gdk_texture_new_from_filename(path.c_str(), nullptr);
  ASSERT_TRUE(picture);
  // Text, header and the selected row's colour, not a blank box.
  EXPECT_GT(gtktest::colourCount(picture), 20u);
  g_object_unref(picture);

  // A new set of rows drops the selection.
  ZSmartPtr<ZMutableArray> none;
  ZMutableArray::create(none);
  // Row 1 is still selected from the start of the test, so the empty selection below comes from
  // setRows.
  table->setRows(none);
  EXPECT_EQ(table->rowCount(), 0u);
  ZSmartPtr<ZIndexSet> rows;
  table->selectedRows(rows);
  EXPECT_EQ(rows->count(), 0u);
}

}  // namespace

// fontconfig's caches, which GTK fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// LeakSanitizer calls this hook by name at startup; the option keeps its list of matched
// suppressions out of the test's output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
