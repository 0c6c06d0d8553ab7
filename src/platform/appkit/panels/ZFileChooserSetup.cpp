/*
 * Gathers what a panel was given into plain strings and flags, then turns them into a native GTK
 * chooser. The setters only store: nothing reaches GTK until create() runs, so a later setter call
 * does not alter a chooser already made. create() changes none of the stored values, so one setup
 * can make several choosers.
 */
#include "platform/appkit/panels/ZFileChooserSetup.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : ""; }

GtkWindow* activeWindow() {
  GApplication* app = g_application_get_default();
  if (app && GTK_IS_APPLICATION(app)) return gtk_application_get_active_window(GTK_APPLICATION(app));
  return nullptr;
}

// The option as a boolean; false when absent or of another kind.
bool option(const ZDictionary* options, const char* name, bool* value) {
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, name);
  ZSmartPtr<ZNumber> number;
  // Returning here leaves *value untouched, so an absent option keeps the field's default or what
  // an earlier call set.
  if (!options || !options->objectForKeyAs(number, key)) return false;
  *value = number->boolValue();
  return true;
}

}  // namespace

// Replaces the earlier list, pairing the two arrays by index. With three descriptions and two
// extension lists, the third type gets no extensions; lists beyond the last description are
// ignored.
void ZFileChooserSetup::setFileTypes(const ZArray* descriptions, const ZArray* extensions) {
  ZAssertMainThread();
  types.clear();
  for (uint64_t i = 0; descriptions && i < descriptions->count(); ++i) {
    FileType type;
    type.description = utf8(zCast<ZString>(descriptions->objectAtIndexUnretained(i)));
    auto* list = extensions && i < extensions->count()
                     ? zCast<ZArray>(extensions->objectAtIndexUnretained(i))
                     : nullptr;
    for (uint64_t j = 0; list && j < list->count(); ++j)
      type.extensions.push_back(utf8(zCast<ZString>(list->objectAtIndexUnretained(j))));
    types.push_back(std::move(type));
  }
}

void ZFileChooserSetup::setOptions(const ZDictionary* options) {
  ZAssertMainThread();
  option(options, "showAsSheet", &m_asSheet);
  option(options, "showModal", &m_modal);
  option(options, "canCreateDirectories", &m_createFolders);
  ZSmartPtr<ZString> key, prompt;
  ZString::stringWithLiteral(key, "prompt");
  if (options && options->objectForKeyAs(prompt, key)) m_prompt = utf8(prompt);
}

GtkFileChooserNative* ZFileChooserSetup::create(int action, const char* accept,
                                                const char* logTag) const {
  ZAssertMainThread();
  ZSmartPtr<ZString> cancel;
  localizedString(cancel, "_Cancel", "[Desktop] File panel - button");
  // showModal set to true makes runsAsSheet() false even while showAsSheet keeps its default of
  // true, and the chooser then has no parent window.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), runsAsSheet() ? activeWindow() : nullptr,
      static_cast<GtkFileChooserAction>(action), m_prompt.empty() ? accept : m_prompt.c_str(),
      cancel->UTF8String());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  for (const FileType& type : types) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, type.description.c_str());
    for (const std::string& extension : type.extensions)
      gtk_file_filter_add_suffix(filter, extension.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    // The chooser holds its own reference to the filter, so this drops only the one from
    // gtk_file_filter_new().
    g_object_unref(filter);
  }
  if (!directory.empty()) {
    GFile* folder = g_file_new_for_path(directory.c_str());
    // A folder that does not exist leaves the chooser's own start.
    if (!gtk_file_chooser_set_current_folder(chooser, folder, nullptr))
      zLog(logTag, this, 2, "no folder %s to start in.", directory.c_str());
    g_object_unref(folder);
  }
  // GTK accepts a suggested name only when saving, and there it cannot select several files. An
  // action that picks folders gets both the multiple setting and the create-folders one below.
  if (!fileName.empty() && action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_current_name(chooser, fileName.c_str());
  if (action != GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action != GTK_FILE_CHOOSER_ACTION_OPEN)
    gtk_file_chooser_set_create_folders(chooser, m_createFolders);
  // Modal in either case; the sheet and modal options decide only whether the chooser has a parent
  // window.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  return native;
}
