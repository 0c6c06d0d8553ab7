#include "platform/appkit/panels/ZSavePanelGtk.h"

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

GtkWindow* activeWindow() {
  GApplication* app = g_application_get_default();
  if (app && GTK_IS_APPLICATION(app)) return gtk_application_get_active_window(GTK_APPLICATION(app));
  return nullptr;
}

}  // namespace

ZSavePanelGtk::ZSavePanelGtk() = default;

ZSavePanelGtk::~ZSavePanelGtk() {
  if (m_chooser) {
    g_signal_handlers_disconnect_by_data(m_chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(m_chooser));
    g_object_unref(m_chooser);
  }
}

void ZSavePanelGtk::setTitle(const ZString* title) { m_title = utf8(title); }

void ZSavePanelGtk::setDirectory(const ZString* folder) { m_directory = utf8(folder); }

void ZSavePanelGtk::setFileName(const ZString* name, const ZString* extension) {
  m_fileName = utf8(name);
  if (extension && extension->length() > 0) m_fileName += "." + utf8(extension);
}

void ZSavePanelGtk::setFileTypes(const ZArray* descriptions, const ZArray* extensions) {
  m_types.clear();
  for (uint64_t i = 0; descriptions && i < descriptions->count(); ++i) {
    FileType type;
    type.description = utf8(zCast<ZString>(descriptions->objectAtIndexUnretained(i)));
    auto* list =
        extensions && i < extensions->count()
            ? zCast<ZArray>(extensions->objectAtIndexUnretained(i))
            : nullptr;
    for (uint64_t j = 0; list && j < list->count(); ++j)
      type.extensions.push_back(utf8(zCast<ZString>(list->objectAtIndexUnretained(j))));
    m_types.push_back(std::move(type));
  }
}

void ZSavePanelGtk::setOptions(const ZDictionary* options) {
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "showAsSheet");
  ZSmartPtr<ZNumber> sheet;
  if (options) options->numberForKey(sheet, key);
  m_asSheet = sheet && sheet->boolValue();
}

void ZSavePanelGtk::show() {
  ZSmartPtr<ZString> save, cancel;
  localizedString(save, "_Save", "[Desktop] Save panel - button");
  localizedString(cancel, "_Cancel", "[Desktop] Save panel - button");
  m_chooser = gtk_file_chooser_native_new(m_title.c_str(), m_asSheet ? activeWindow() : nullptr,
                                          GTK_FILE_CHOOSER_ACTION_SAVE, save->UTF8String(),
                                          cancel->UTF8String());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(m_chooser);
  for (const FileType& type : m_types) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, type.description.c_str());
    for (const std::string& extension : type.extensions)
      gtk_file_filter_add_suffix(filter, extension.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    g_object_unref(filter);
  }
  if (!m_directory.empty()) {
    GFile* folder = g_file_new_for_path(m_directory.c_str());
    // A folder that does not exist leaves the chooser's own start.
    if (!gtk_file_chooser_set_current_folder(chooser, folder, nullptr))
      zLog(kTag, this, 2, "no folder %s to start in.", m_directory.c_str());
    g_object_unref(folder);
  }
  if (!m_fileName.empty()) gtk_file_chooser_set_current_name(chooser, m_fileName.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(m_chooser), TRUE);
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
    char* local = file ? g_file_get_path(file) : nullptr;
    if (local) ZString::stringWithUTF8String(path, local);
    g_free(local);
    if (file) g_object_unref(file);
  }
  g_signal_handlers_disconnect_by_data(chooser, self);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  panel->m_chooser = nullptr;
  panel->m_answer = path;
  panel->m_answered = true;
  panel->completionList().invoke(path.get());
  panel->release();
}

void ZSavePanelGtk::beginSheet() {
  if (m_chooser) return;
  m_answered = false;
  show();
}

void ZSavePanelGtk::runModal(ZSmartPtr<ZString>& out) {
  out = nullptr;
  if (m_chooser) return;
  m_answered = false;
  ZSmartPtr<ZSavePanelGtk> hold(this);
  show();
  // The user takes the time they need.
  while (!m_answered) ZMainThreadLoop::runUntil([this] { return m_answered; }, 3600, true);
  out = m_answer;
}
