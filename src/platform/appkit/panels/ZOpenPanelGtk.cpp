/*
 * Shows GTK's native file chooser for existing files or folders and turns its response into an
 * array of local paths. Settings gather in m_setup and m_directories until show() builds the
 * chooser from them, so they must be made before beginSheet() or runModal(). Both of these clear
 * m_answered, set m_modal and call show(); responded() later takes the chooser down, stores the
 * answer and either invokes the completion list or lets the waiting runModal() return. A non-null
 * m_chooser marks a run in progress, during which another start does nothing.
 */
#include "platform/appkit/panels/ZOpenPanelGtk.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"

Z_CLASS_NAME_DEF(ZOpenPanelGtk);

namespace {

const char kTag[] = "ZOpenPanel";

const ZClassRegistration gRegistration(ZOpenPanelGtk::kClassName, ZOpenPanel::kClassName,
                                       &ZOpenPanelGtk::createInstance, 1);

std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : ""; }

}  // namespace

ZOpenPanelGtk::ZOpenPanelGtk() = default;

ZOpenPanelGtk::~ZOpenPanelGtk() {
  if (m_chooser) {
    // Disconnected before the dialog is destroyed, so that responded() cannot be called with a
    // panel that is going away.
    g_signal_handlers_disconnect_by_data(m_chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(m_chooser));
    g_object_unref(m_chooser);
  }
}

void ZOpenPanelGtk::setTitle(const ZString* title) {
  ZAssertMainThread();
  if (title) m_setup.title = utf8(title);
}

void ZOpenPanelGtk::setDirectory(const ZString* folder) {
  ZAssertMainThread();
  if (!folder) return;
  logMessage(kTag, nullptr, 3, "setting initial directory to %N.", folder);
  m_setup.directory = utf8(folder);
}

void ZOpenPanelGtk::setFileName(const ZString* name, const ZString*) {
  ZAssertMainThread();
  if (name) logMessage(kTag, nullptr, 3, "setting initial filename to %N.", name);
}

void ZOpenPanelGtk::setFileTypes(const ZArray* descriptions, const ZArray* extensions) {
  ZAssertMainThread();
  m_setup.setFileTypes(descriptions, extensions);
}

void ZOpenPanelGtk::setOptions(const ZDictionary* options) {
  ZAssertMainThread();
  if (options) m_setup.setOptions(options);
}

void ZOpenPanelGtk::show() {
  ZSmartPtr<ZString> open;
  localizedString(open, m_directories ? "_Select" : "_Open", "[Desktop] Open panel - button");
  m_chooser = m_setup.create(
      m_directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      open->UTF8String(), kTag);
  g_signal_connect(m_chooser, "response", G_CALLBACK(&ZOpenPanelGtk::responded), this);
  // Alive until it has answered, whoever else lets it go.
  retain();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(m_chooser));
}

void ZOpenPanelGtk::responded(GtkFileChooserNative* chooser, int response, void* self) {
  auto* panel = static_cast<ZOpenPanelGtk*>(self);
  logMessage(kTag, nullptr, 3, "completed with code %d.", response);
  ZSmartPtr<ZMutableArray> paths;
  // With any other response paths stays null, which is how a cancel is told. An accepted choice
  // always gives an array, empty if none of the files has a local path.
  if (response == GTK_RESPONSE_ACCEPT) {
    ZMutableArray::create(paths);
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
    for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
      auto* file = G_FILE(g_list_model_get_item(files, i));
      // Files of other places (remote ones) have no path here.
      char* local = file ? g_file_get_path(file) : nullptr;
      ZSmartPtr<ZString> path;
      if (local) ZString::stringWithUTF8String(path, local);
      if (path) paths->addObject(path);
      g_free(local);
      if (file) g_object_unref(file);
    }
    if (files) g_object_unref(files);
  }
  g_signal_handlers_disconnect_by_data(chooser, self);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  // Cleared before the completion list runs, so a callback that calls beginSheet() again gets past
  // the check of m_chooser.
  panel->m_chooser = nullptr;
  panel->m_answer = paths;
  panel->m_answered = true;
  if (!panel->m_modal) panel->completionList().invoke(paths.get());
  // Balances the retain() in show(). It may drop the last reference, so the panel must not be
  // touched after it.
  panel->release();
}

void ZOpenPanelGtk::beginSheet() {
  ZAssertMainThread();
  if (m_chooser) return;
  logMessage(kTag, nullptr, 3, m_setup.runsAsSheet() ? "starting sheet." : "starting panel.");
  m_answered = false;
  // Reset because the panel may have run modally before; responded() would otherwise skip the
  // completion list.
  m_modal = false;
  show();
}

void ZOpenPanelGtk::runModal(ZSmartPtr<ZMutableArray>& out) {
  ZAssertMainThread();
  out = nullptr;
  if (m_chooser) return;
  m_answered = false;
  // responded() releases the reference show() took before the loop below reads m_answered again,
  // so this one keeps the members valid until the return.
  ZSmartPtr<ZOpenPanelGtk> hold(this);
  m_modal = true;
  show();
  // The user takes the time they need.
  while (!m_answered) ZMainThreadLoop::runUntil([this] { return m_answered; }, 3600, true);
  out = m_answer;
}
