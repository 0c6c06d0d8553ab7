// The desktop's save panel on a real X display, answered with the keyboard
// as a user would, and looked at in a screenshot.
#include "platform/appkit/panels/ZSavePanelGtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/panels/PanelTesting_test.h"

namespace {

using namespace paneltest;

// Notes the panel's answer.
class Answer : public ZObject {
  Z_DECLARE_CLASS(Answer, ZObject)

 public:
  // Keeps "not called yet" apart from "called with null": the first leaves answered false, the
  // second sets it and notes "(cancelled)".
  void chosen(ZString* path) {
    answered = true;
    this->path = path ? path->UTF8String() : "(cancelled)";
  }
  bool answered = false;
  std::string path;
};
inline const char Answer::kClassName[] = "Answer";

class ZSavePanelGtkTest : public paneltest::PanelTest {
 public:
  // A panel set up as the controller sets up its screenshot panel.
  ZSmartPtr<ZSavePanelGtk> panel(const char* title, bool sheet) {
    ZSmartPtr<ZSavePanelGtk> out = new ZSavePanelGtk;
    out->setTitle(str(title));
    out->setDirectory(str(folder.path()));
    // The name has dots of its own, and the extension still goes at the end: "Office 2024-03-05
    // 09.07.03.png".
    out->setFileName(str("Office 2024-03-05 09.07.03"), str("png"));
    ZSmartPtr<ZMutableArray> descriptions, extensions, one;
    ZMutableArray::create(descriptions);
    ZMutableArray::create(extensions);
    ZMutableArray::create(one);
    descriptions->addObject(str("PNG images"));
    one->addObject(str("png"));
    // Extensions are an array of arrays, one inner array for each description, so "PNG images"
    // goes with the list holding just "png".
    extensions->addObject(one);
    out->setFileTypes(descriptions, extensions);
    ZSmartPtr<ZNumber> yes;
    ZNumber::numberWithBool(yes, sheet);
    ZSmartPtr<ZDictionary> options;
    // With sheet false this sets "showAsSheet" to false, which makes the panel run modally.
    ZDictionary::dictionaryWithObjectForKey(options, yes, str("showAsSheet"));
    out->setOptions(options);
    return out;
  }
};

// Checks that name and folder reach the chooser by accepting them unchanged: Return alone must
// answer the folder's path followed by the name and its extension.
TEST_F(ZSavePanelGtkTest, SheetOffersTheNameInTheFolderAndAnswersThePath) {
  ZSmartPtr<ZSavePanelGtk> p = panel("Save screenshot", true);
  EXPECT_TRUE(p->runsAsSheet());
  ZSmartPtr<Answer> answer(new Answer);
  p->completionList().add(newSelector(answer.get(), &Answer::chosen));
  p->beginSheet();
  GtkWindow* window = nullptr;
  // The window appears only as the main loop runs, so the test polls for it; the condition stores
  // the window it finds.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return (window = shownWindow("Save screenshot")); },
                                        20));
  ASSERT_NE(savePicture(GTK_WIDGET(window), "wz-save-panel"), "");
  EXPECT_GT(gtk_widget_get_width(GTK_WIDGET(window)), 300);

  EXPECT_TRUE(pressKeys(window, "Return"));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return answer->answered; }, 20));
  EXPECT_EQ(answer->path, folder.path() + "/Office 2024-03-05 09.07.03.png");
  // The chooser is dropped before the callback runs, so it is null as soon as the answer has
  // arrived.
  EXPECT_EQ(p->chooser(), nullptr);
}

TEST_F(ZSavePanelGtkTest, CancelledModalPanelAnswersNothing) {
  ZSmartPtr<ZSavePanelGtk> p = panel("Save recording", false);
  EXPECT_FALSE(p->runsAsSheet());
  // The keys go in from a post, as the modal loop runs.
  ZMainThreadLoop::perform([this] { typeInto("Save recording", "Escape"); }, false,
                           ZMainThreadLoop::kCommonModes);
  ZSmartPtr<ZString> path;
  // Blocks until the Escape posted above is handled by the modal loop, so the post has to come
  // first.
  p->runModal(path);
  EXPECT_EQ(path.get(), nullptr);
}

TEST_F(ZSavePanelGtkTest, ExistingFileIsAnsweredOnlyAfterTheUserConfirms) {
  // Has exactly the name that panel() proposes in the same folder, so accepting the proposal meets
  // an existing file.
  std::ofstream(folder.at("Office 2024-03-05 09.07.03.png")) << "older";
  ZSmartPtr<ZSavePanelGtk> p = panel("Save screenshot", true);
  ZSmartPtr<Answer> answer(new Answer);
  p->completionList().add(newSelector(answer.get(), &Answer::chosen));
  p->beginSheet();
  ASSERT_TRUE(typeInto("Save screenshot", "Return"));
  // GTK asks whether to replace the file, in a window of its own.
  GtkWindow* question = nullptr;
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        // GTK owns this list of windows, so it is not released here, unlike the items taken from
        // it.
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
          auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
          // Drops only the reference that came with the item. GTK holds its own on a toplevel
          // window until that is destroyed, so the pointer stays usable below.
          g_object_unref(window);
          // A dialog that exists but is not mapped is not on screen yet and could not take the
          // keys.
          if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
            question = window;
        }
        return question != nullptr;
      },
      20));
  // The Return in the chooser has only raised the question; the completion list must not have been
  // invoked yet.
  EXPECT_FALSE(answer->answered);
  EXPECT_NE(savePicture(GTK_WIDGET(question), "wz-save-panel-replace"), "");
  // The user picks Replace by its mnemonic.
  EXPECT_TRUE(pressKeys(question, "alt+r"));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return answer->answered; }, 20));
  EXPECT_EQ(answer->path, folder.path() + "/Office 2024-03-05 09.07.03.png");
}

}  // namespace

// fontconfig's caches, which GTK fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// LeakSanitizer calls this hook by its name at run time. The option stops it from listing the
// suppressions that matched.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
