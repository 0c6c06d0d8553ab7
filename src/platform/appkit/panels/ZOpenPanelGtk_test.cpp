// The desktop's open panel on a real X display, answered with the keyboard
// as a user would, and looked at in a screenshot.
#include "platform/appkit/panels/ZOpenPanelGtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/panels/PanelTesting_test.h"

namespace {

using namespace paneltest;

// Notes the panel's answers, one per call.
class Answers : public ZObject {
  Z_DECLARE_CLASS(Answers, ZObject)

 public:
  // A null array is noted as the single text "(cancelled)". An accepted choice without paths would
  // be noted as an empty vector, so the two stay apart.
  void chosen(ZMutableArray* paths) {
    std::vector<std::string> answer;
    for (uint64_t i = 0; paths && i < paths->count(); ++i)
      answer.push_back(zCast<ZString>(paths->objectAtIndexUnretained(i))->stdString());
    if (!paths) answer.push_back("(cancelled)");
    calls.push_back(answer);
  }
  // One inner vector for each call, so comparing the whole value also checks how often the panel
  // answered.
  std::vector<std::vector<std::string>> calls;
};
inline const char Answers::kClassName[] = "Answers";

ZSmartPtr<ZArray> strings(const std::vector<std::string>& texts) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (const std::string& t : texts) out->addObject(str(t));
  return ZSmartPtr<ZArray>(out.get());
}

ZSmartPtr<ZDictionary> options(const char* key, ZObject* value) {
  ZSmartPtr<ZDictionary> out;
  ZDictionary::dictionaryWithObjectForKey(out, value, str(key));
  return out;
}

ZSmartPtr<ZNumber> flag(bool value) {
  ZSmartPtr<ZNumber> out;
  ZNumber::numberWithBool(out, value);
  return out;
}

class ZOpenPanelGtkTest : public PanelTest {
 public:
  void SetUp() override {
    PanelTest::SetUp();
    // Each file holds its own name. The .png is there to be hidden by a filter for txt and to be
    // listed when every type is allowed.
    for (const char* name : {"a.txt", "b.txt", "c.png"}) std::ofstream(folder.at(name)) << name;
  }
  ZSmartPtr<ZOpenPanelGtk> panel(const char* title) {
    ZSmartPtr<ZOpenPanelGtk> out = new ZOpenPanelGtk;
    out->setTitle(str(title));
    out->setDirectory(str(folder.path()));
    // Connected for modal tests too, which can then check that the list was not invoked.
    out->completionList().add(newSelector(answers.get(), &Answers::chosen));
    return out;
  }
  // Runs the main loop until the first answer or the time limit. It stops at one call, so tests
  // compare all of calls afterwards.
  bool answered() {
    return ZMainThreadLoop::runUntil([&] { return !answers->calls.empty(); }, 20);
  }
  // True once the panel lists its folder (its first file is then chosen).
  static bool listShown(ZOpenPanelGtk* p) {
    // The chooser's files are its current selection, so a count above zero means that the list is
    // loaded and a row is selected. The panel must already be shown, as chooser() is null
    // otherwise.
    return ZMainThreadLoop::runUntil(
        [&] {
          GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(p->chooser()));
          const guint count = files ? g_list_model_get_n_items(files) : 0;
          // Every poll gets a list of its own from GTK and has to give it back.
          if (files) g_object_unref(files);
          return count > 0;
        },
        20);
  }
  ZSmartPtr<Answers> answers{new Answers};
};

TEST_F(ZOpenPanelGtkTest, OptionsDecideHowItRuns) {
  ZSmartPtr<ZOpenPanel> created;
  ZOpenPanel::create(created);
  // The object comes from the registry under the base class, so the cast shows that the GTK panel
  // is the implementation it picks.
  ASSERT_TRUE(zCast<ZOpenPanelGtk>(created.get()));
  struct Case {
    const char* key;
    bool value;
    bool sheet;
  };
  // The two keys are opposites: "showModal" true and "showAsSheet" false both end in a modal run.
  // Each row gets a new panel, so no option carries over from the row before.
  const Case cases[] = {
      {nullptr, false, true},  // a new panel runs as a sheet
      {"showModal", true, false},
      {"showModal", false, true},
      {"showAsSheet", false, false},
      {"showAsSheet", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "defaults");
    ZSmartPtr<ZOpenPanelGtk> p = new ZOpenPanelGtk;
    if (c.key) p->setOptions(options(c.key, flag(c.value)));
    EXPECT_EQ(p->runsAsSheet(), c.sheet);
  }
  // A value of another kind changes nothing.
  ZSmartPtr<ZOpenPanelGtk> p = new ZOpenPanelGtk;
  // The text "yes" is not a number, so the panel keeps its default and still runs as a sheet.
  p->setOptions(options("showModal", str("yes")));
  EXPECT_TRUE(p->runsAsSheet());
}

// Follows a sheet from its settings to its answer: the prompt becomes the accept label, the type
// becomes a filter, and the file picked by keyboard arrives through the completion list.
TEST_F(ZOpenPanelGtkTest, SheetAnswersTheFileTheUserNames) {
  ZSmartPtr<ZOpenPanelGtk> p = panel("Play recording");
  p->setAllowedFileTypes(strings({"txt"}));
  p->setOptions(options("prompt", str("_Play")));
  p->beginSheet();
  ASSERT_TRUE(p->chooser());
  EXPECT_STREQ(gtk_file_chooser_native_get_accept_label(p->chooser()), "_Play");
  GListModel* filters = gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(p->chooser()));
  ASSERT_EQ(g_list_model_get_n_items(filters), 1u);
  auto* filter = GTK_FILE_FILTER(g_list_model_get_item(filters, 0));
  // No description was given for the type, so the filter is named by its pattern: "txt" becomes
  // "*.txt".
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "*.txt");
  // Both the item and the list of filters come with a reference for the caller, so both are
  // released.
  g_object_unref(filter);
  g_object_unref(filters);

  GtkWindow* window = nullptr;
  // The condition assigns window as it tests it, so window is set once the wait succeeds.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return (window = shownWindow("Play recording")); },
                                        20));
  // Keys sent before the list is filled would find no row to move from. Once it is, a.txt is
  // selected and Down moves on to b.txt.
  ASSERT_TRUE(listShown(p));
  ASSERT_NE(savePicture(GTK_WIDGET(window), "wz-open-panel"), "");
  EXPECT_GT(gtk_widget_get_width(GTK_WIDGET(window)), 300);

  // The second text file, opened with the button the prompt named.
  EXPECT_TRUE(pressKeys(window, "Down"));
  // The underscore in "_Play" makes p the button's mnemonic, so alt+p accepts the choice.
  EXPECT_TRUE(pressKeys(window, "alt+p"));
  ASSERT_TRUE(answered());
  EXPECT_EQ(answers->calls, (std::vector<std::vector<std::string>>{{folder.at("b.txt")}}));
  // responded() clears the chooser before it invokes the completion list, so it is already null
  // when the answer is seen.
  EXPECT_EQ(p->chooser(), nullptr);
}

TEST_F(ZOpenPanelGtkTest, MultipleSelectionAnswersInThePanelsOrder) {
  ZSmartPtr<ZOpenPanelGtk> p = panel("Send files");
  p->setAllowedFileTypes(strings({"*"}));
  p->setAllowsMultipleSelection(true);
  p->beginSheet();
  GListModel* filters = gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(p->chooser()));
  EXPECT_EQ(g_list_model_get_n_items(filters), 0u);  // every type
  g_object_unref(filters);
  GtkWindow* window = nullptr;
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return (window = shownWindow("Send files")); }, 20));
  ASSERT_TRUE(listShown(p));
  ASSERT_NE(savePicture(GTK_WIDGET(window), "wz-open-panel-files"), "");
  // Every file chosen, then the Open button pressed by its mnemonic:
  // Return would open the row under the cursor alone.
  EXPECT_TRUE(pressKeys(window, "ctrl+a"));
  EXPECT_TRUE(pressKeys(window, "alt+o"));
  ASSERT_TRUE(answered());
  // One call carries all three paths. c.png is among them because "*" set no filter.
  EXPECT_EQ(answers->calls, (std::vector<std::vector<std::string>>{
                                {folder.at("a.txt"), folder.at("b.txt"), folder.at("c.png")}}));
}

TEST_F(ZOpenPanelGtkTest, ModalFolderChoiceAnswersTheFolder) {
  ZSmartPtr<ZOpenPanelGtk> p = panel("Choose a folder");
  p->setChooseDirectories(true);
  p->setOptions(options("showModal", flag(true)));
  // This second dictionary does not name "showModal"; the check that follows shows that the
  // earlier setting survives it.
  p->setOptions(options("canCreateDirectories", flag(false)));
  ASSERT_FALSE(p->runsAsSheet());
  // The Select button by its mnemonic takes the folder shown.
  ZMainThreadLoop::perform(
      [this, p] {
        // Posted before runModal(), which does not return until the panel is answered, and run by
        // its loop. By then show() has created the chooser, so chooser() is not null here.
        EXPECT_FALSE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(p->chooser())));
        typeInto("Choose a folder", "alt+s");
      },
      false, ZMainThreadLoop::kCommonModes);
  ZSmartPtr<ZMutableArray> paths;
  p->runModal(paths);
  ASSERT_TRUE(paths);
  // A folder is answered in the same form as files, as an array, here with one path.
  ASSERT_EQ(paths->count(), 1u);
  EXPECT_EQ(zCast<ZString>(paths->objectAtIndexUnretained(0))->stdString(), folder.path());
  // A modal run answers only through its result.
  EXPECT_TRUE(answers->calls.empty());
}

TEST_F(ZOpenPanelGtkTest, CancelledSheetTellsEveryCallbackNothing) {
  ZSmartPtr<ZOpenPanelGtk> p = panel("Open recording");
  ZSmartPtr<Answers> second(new Answers);
  // Two receivers are added, to show that one answer goes to each of them.
  p->completionList().add(newSelector(second.get(), &Answers::chosen));
  p->beginSheet();
  // The panel holds itself until it has answered.
  ZOpenPanelGtk* shown = p.get();
  p = nullptr;
  // Escape gives a response other than accept, so responded() passes a null array to the
  // completion list.
  ASSERT_TRUE(typeInto("Open recording", "Escape"));
  ASSERT_TRUE(answered());
  // Exactly one call, holding the mark that chosen() writes for a null array.
  const std::vector<std::vector<std::string>> cancelled{{"(cancelled)"}};
  EXPECT_EQ(answers->calls, cancelled);
  EXPECT_EQ(second->calls, cancelled);
  (void)shown;
}

}  // namespace
