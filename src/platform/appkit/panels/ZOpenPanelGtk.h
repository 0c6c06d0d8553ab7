// The desktop's open panel: a GtkFileChooserNative that chooses existing
// files (or folders), one or several. Run as a sheet it is modal to the
// application's active window and answers through the completion list; run
// modally it waits in a modal loop of the main thread. Registered as the
// registry's implementation of "ZOpenPanel".
//
// Threading: main thread only. The completion list is called from GTK's
// response signal with no lock held (the object has none); the panel keeps
// itself alive until then.
#pragma once

#include "foundation/services/ZOpenPanel.h"
#include "platform/appkit/panels/ZFileChooserSetup.h"

typedef struct _GtkFileChooserNative GtkFileChooserNative;

class ZOpenPanelGtk : public ZOpenPanel {
  Z_DECLARE_CLASS(ZOpenPanelGtk, ZOpenPanel)

 public:
  static ZObject* createInstance() { return new ZOpenPanelGtk; }
  ZOpenPanelGtk();
  ~ZOpenPanelGtk() override;

  void setTitle(const ZString* title) override;
  void setDirectory(const ZString* folder) override;
  // The chooser of existing files proposes no name.
  void setFileName(const ZString* name, const ZString* extension) override;
  void setFileTypes(const ZArray* descriptions, const ZArray* extensions) override;
  void setOptions(const ZDictionary* options) override;
  void setChooseDirectories(bool directories) override { m_directories = directories; }
  void setAllowsMultipleSelection(bool multiple) override { m_setup.multiple = multiple; }
  bool runsAsSheet() override { return m_setup.runsAsSheet(); }
  void beginSheet() override;
  void runModal(ZSmartPtr<ZMutableArray>& out) override;

  // The chooser while it is shown, else null (tests look at it).
  GtkFileChooserNative* chooser() const { return m_chooser; }

 private:
  void show();
  static void responded(GtkFileChooserNative* chooser, int response, void* self);

  ZFileChooserSetup m_setup;
  bool m_directories = false;
  GtkFileChooserNative* m_chooser = nullptr;
  // Set by the response of a modal run, which answers through its result
  // alone.
  bool m_answered = false;
  bool m_modal = false;
  ZSmartPtr<ZMutableArray> m_answer;
};
