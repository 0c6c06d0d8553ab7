/*
 * Sorts the offered sessions into new, console and other, shows them as one group of radio buttons
 * and turns a click into an answer. Each button carries a tag, and that number is the link between
 * the parts: loadView attaches it, radioToggled passes it to sessionSelectAction, and
 * selectedSessionID maps it back to the entry it came from. The constructor fills the lists before
 * the view is built, and they stay unchanged afterwards, so the tags remain valid.
 */
#include "ui/dialog/HVSessionRequester.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "settings/HVSettingsKeys.h"
#include "ui/dialog/HVDialogWidgets.h"

Z_CLASS_NAME_DEF(HVHVPSSRequesterViewController);

namespace {

const char kContext[] = "[Mac] Session Select - label";
const char kTagKey[] = "hv-session-tag";

void radioToggled(GtkCheckButton* button, gpointer owner) {
  // GTK emits "toggled" for the button that goes off as well as for the one that goes on. Without
  // this test, a change of selection would report the old session too.
  if (!gtk_check_button_get_active(button)) return;
  const auto tag = static_cast<int64_t>(
      reinterpret_cast<intptr_t>(g_object_get_data(G_OBJECT(button), kTagKey)));
  static_cast<HVHVPSSRequesterViewController*>(owner)->sessionSelectAction(tag);
}

GtkWidget* heading(const char* text) {
  GtkWidget* label = gtk_label_new(hvdialog::uiText(text, kContext).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_margin_top(label, 8);
  return label;
}

}  // namespace

// Without properties or without a list no entry is stored, and the view then shows just the
// disabled console button. List items that are not dictionaries are skipped. "isNew" is tested
// first, so an entry with both marks counts as the new session.
HVHVPSSRequesterViewController::HVHVPSSRequesterViewController(const ZDictionary* properties) {
  ZMutableArray::create(m_otherSessDescs);
  ZSmartPtr<ZArray> sessions;
  if (properties) properties->arrayForKey(sessions, hvKey("sessions"));
  for (uint64_t i = 0; sessions && i < sessions->count(); ++i) {
    auto* entry = zCast<ZDictionary>(sessions->objectAtIndexUnretained(i));
    if (!entry) continue;
    if (entry->boolForKey(hvKey("isNew")))
      m_newSessDesc = entry;
    else if (entry->boolForKey(hvKey("isConsole")))
      m_consoleSessDesc = entry;
    else
      m_otherSessDescs->addObject(entry);
  }
}

HVHVPSSRequesterViewController::~HVHVPSSRequesterViewController() = default;

void* HVHVPSSRequesterViewController::loadView() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_name(box, "session-requester");
  gtk_widget_set_size_request(box, 456, -1);
  GtkWidget* group = nullptr;
  // The first button made becomes the group leader and later ones join it, which makes them
  // exclude each other. None is set active here.
  const auto addButton = [&](const std::string& title, int64_t tag, bool enabled) {
    GtkWidget* button = gtk_check_button_new_with_label(title.c_str());
    gtk_widget_set_name(button, ("session-" + std::to_string(tag)).c_str());
    if (group)
      gtk_check_button_set_group(GTK_CHECK_BUTTON(button), GTK_CHECK_BUTTON(group));
    else
      group = button;
    // The tag is stored in the pointer itself, with no allocation to free. It goes through
    // intptr_t both ways, so the negative values survive.
    g_object_set_data(G_OBJECT(button), kTagKey, reinterpret_cast<gpointer>(intptr_t(tag)));
    g_signal_connect(button, "toggled", G_CALLBACK(radioToggled), this);
    gtk_widget_set_sensitive(button, enabled);
    gtk_box_append(GTK_BOX(box), button);
    m_buttons.push_back(button);
  };
  const auto titleOf = [](const ZDictionary* entry) {
    // A root entry is shown under a fixed title in place of its name.
    if (entry->boolForKey(hvKey("isRoot"))) return hvdialog::uiText("Logon screen", kContext);
    ZSmartPtr<ZString> name;
    entry->stringForKey(name, hvKey("name"));
    return hvdialog::utf8(name);
  };
  if (m_newSessDesc) {
    ZSmartPtr<ZString> name;
    m_newSessDesc->stringForKey(name, hvKey("name"));
    addButton(hvdialog::utf8(name), kNewSession, true);
  }
  gtk_box_append(GTK_BOX(box), heading("Session on display:"));
  // The console row is kept even without a console session, but disabled, so its tag cannot be
  // picked by a click.
  if (m_consoleSessDesc)
    addButton(titleOf(m_consoleSessDesc), kConsoleSession, true);
  else
    addButton(hvdialog::uiText("Not available", kContext), kConsoleSession, false);
  if (m_otherSessDescs->count() > 0) {
    gtk_box_append(GTK_BOX(box), heading("Other available sessions:"));
    // The tag is the position in m_otherSessDescs, so the third other session gets tag 2.
    for (uint64_t i = 0; i < m_otherSessDescs->count(); ++i)
      addButton(titleOf(zCast<ZDictionary>(m_otherSessDescs->objectAtIndexUnretained(i))),
                static_cast<int64_t>(i), true);
  }
  return box;
}

void HVHVPSSRequesterViewController::sessionSelectAction(int64_t tag) {
  ZAssertMainThread();
  // The selection is stored before the delegate is told, because the delegate may ask
  // validateControls or selectedSessionID while handling the call. Disabling the buttons first
  // keeps a second click from answering again.
  m_selectedIndex = tag;
  disableControls();
  if (m_delegate) {
    m_delegate->requesterValid(true);
    m_delegate->requesterEnterPressed();
  }
}

bool HVHVPSSRequesterViewController::validateControls() {
  ZAssertMainThread();
  return m_selectedIndex != kNoSelection;
}

void HVHVPSSRequesterViewController::disableControls() {
  ZAssertMainThread();
  for (void* button : m_buttons) gtk_widget_set_sensitive(static_cast<GtkWidget*>(button), FALSE);
}

void HVHVPSSRequesterViewController::selectedSessionID(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  out = nullptr;
  const ZDictionary* entry = nullptr;
  // Tag 2 picks the third other session. kNoSelection is -3, which matches neither constant and
  // fails the range test, so the result stays null; so does an index past the end.
  if (m_selectedIndex == kNewSession)
    entry = m_newSessDesc;
  else if (m_selectedIndex == kConsoleSession)
    entry = m_consoleSessDesc;
  else if (m_selectedIndex >= 0 && static_cast<uint64_t>(m_selectedIndex) < m_otherSessDescs->count())
    entry = zCast<ZDictionary>(m_otherSessDescs->objectAtIndexUnretained(m_selectedIndex));
  if (entry) entry->stringForKey(out, hvKey("sessionID"));
}
