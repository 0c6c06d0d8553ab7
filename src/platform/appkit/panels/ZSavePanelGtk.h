// The desktop's save panel: a GtkFileChooserNative in save mode (the
// desktop's portal where there is one, GTK's own file chooser otherwise),
// which asks before it answers the path of an existing file. Run as a
// sheet it is modal to the application's active window and answers
// through the completion list; run modally it waits in a modal loop of the
// main thread. Registered as the registry's implementation of "ZSavePanel".
//
// Threading: main thread only. The completion list is called from GTK's
// response signal with no lock held (the object has none); the panel keeps
// itself alive until then.
#pragma once

#include "foundation/services/ZSavePanel.h"
#include "platform/appkit/panels/ZFileChooserSetup.h"

typedef struct _GtkFileChooserNative GtkFileChooserNative;

class ZSavePanelGtk : public ZSavePanel {
  Z_DECLARE_CLASS(ZSavePanelGtk, ZSavePanel)

 public:
  static ZObject* createInstance() { return new ZSavePanelGtk; }
  ZSavePanelGtk();
  ~ZSavePanelGtk() override;

  void setTitle(const ZString* title) override;
  void setDirectory(const ZString* folder) override;
  void setFileName(const ZString* name, const ZString* extension) override;
  void setFileTypes(const ZArray* descriptions, const ZArray* extensions) override;
  void setOptions(const ZDictionary* options) override;
  // True unless asked to run modally ("showAsSheet" false, "showModal").
  bool runsAsSheet() override { return m_setup.runsAsSheet(); }
  void beginSheet() override;
  void runModal(ZSmartPtr<ZString>& out) override;

  // The chooser while it is shown, else null (tests look at it).
  GtkFileChooserNative* chooser() const { return m_chooser; }

 private:
  void show();
  static void responded(GtkFileChooserNative* chooser, int response, void* self);

  ZFileChooserSetup m_setup;
  GtkFileChooserNative* m_chooser = nullptr;
  // Set by the response of a modal run, which answers through its result
  // alone.
  bool m_answered = false;
  bool m_modal = false;
  ZSmartPtr<ZString> m_answer;
};
