/*
 * Shows GTK's native file chooser in save mode and turns its response into one local path, or
 * null. The setters fill m_setup, from which show() builds the chooser, so they must be called
 * before beginSheet() or runModal(). responded() ends both kinds of run: it takes the chooser
 * down, stores the answer and sets m_answered, then invokes the completion list unless runModal()
 * is waiting for the result. While m_chooser is set, another start does nothing.
 */
#include "platform/appkit/panels/ZSavePanelGtk.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"

Z_CLASS_NAME_DEF(ZSavePanelGtk);

namespace {

const char kTag[] = "SavePanel";

const ZClassRegistration gRegistration(ZSavePanelGtk::kClassName, ZSavePanel::kClassName,
                                       &ZSavePanelGtk::createInstance, 1);

std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : ""; }

}  // namespace

ZSavePanelGtk::ZSavePanelGtk() = default;

ZSavePanelGtk::~ZSavePanelGtk() {
  if (m_chooser) {
    // Without this, destroying the dialog could still reach responded() with a panel that is being
    // destroyed.
    g_signal_handlers_disconnect_by_data(m_chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(m_chooser));
    g_object_unref(m_chooser);
  }
}

void ZSavePanelGtk::setTitle(const ZString* title) {
  ZAssertMainThread();
  if (title) m_setup.title = utf8(title);
}

void ZSavePanelGtk::setDirectory(const ZString* folder) {
  ZAssertMainThread();
  if (folder) m_setup.directory = utf8(folder);
}

void ZSavePanelGtk::setFileName(const ZString* name, const ZString* extension) {
  ZAssertMainThread();
  // Unlike the title and the directory, a null name is not ignored: it replaces an earlier name
  // with an empty one.
  m_setup.fileName = utf8(name);
  // The extension comes without its dot: "shot" and "png" give "shot.png". A null or empty one
  // leaves the name as it is.
  if (extension && extension->length() > 0) m_setup.fileName += "." + utf8(extension);
}

void ZSavePanelGtk::setFileTypes(const ZArray* descriptions, const ZArray* extensions) {
  ZAssertMainThread();
  m_setup.setFileTypes(descriptions, extensions);
}

void ZSavePanelGtk::setOptions(const ZDictionary* options) {
  ZAssertMainThread();
  m_setup.setOptions(options);
}

void ZSavePanelGtk::show() {
  ZSmartPtr<ZString> save;
  localizedString(save, "_Save", "[Desktop] Save panel - button");
  m_chooser = m_setup.create(GTK_FILE_CHOOSER_ACTION_SAVE, save->UTF8String(), kTag);
  g_signal_connect(m_chooser, "response", G_CALLBACK(&ZSavePanelGtk::responded), this);
  // Alive until it has answered, whoever else lets it go.
  retain();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(m_chooser));
}

void ZSavePanelGtk::responded(GtkFileChooserNative* chooser, int response, void* self) {
  auto* panel = static_cast<ZSavePanelGtk*>(self);
  ZSmartPtr<ZString> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
    // A file without a local path, such as a remote one, gives null here, so its answer looks the
    // same as a cancel.
    char* local = file ? g_file_get_path(file) : nullptr;
    if (local) ZString::stringWithUTF8String(path, local);
    g_free(local);
    if (file) g_object_unref(file);
  }
  g_signal_handlers_disconnect_by_data(chooser, self);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  // Cleared before the completion list is invoked, so that a callback can start the panel again.
  panel->m_chooser = nullptr;
  panel->m_answer = path;
  panel->m_answered = true;
  if (!panel->m_modal) panel->completionList().invoke(path.get());
  // Gives back the reference taken in show(). The panel may be gone afterwards, so this has to
  // stay last.
  panel->release();
}

void ZSavePanelGtk::beginSheet() {
  ZAssertMainThread();
  if (m_chooser) return;
  m_answered = false;
  // An earlier modal run leaves this true, and responded() would then not invoke the completion
  // list.
  m_modal = false;
  show();
}

void ZSavePanelGtk::runModal(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  // Cleared first, so the caller reads null both after a cancel and when the panel was already
  // being shown.
  out = nullptr;
  if (m_chooser) return;
  m_answered = false;
  // Keeps the panel alive past the release() in responded(), since m_answered and m_answer are
  // still read after it.
  ZSmartPtr<ZSavePanelGtk> hold(this);
  m_modal = true;
  show();
  // The user takes the time they need.
  while (!m_answered) ZMainThreadLoop::runUntil([this] { return m_answered; }, 3600, true);
  out = m_answer;
}
