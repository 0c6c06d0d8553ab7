/*
 * Builds the GTK forms that ask for RDP credentials or for an SSH password or key passphrase, and
 * reads the user's answers back out of them. A requester keeps the values it was constructed with;
 * loadView turns them into widgets and stores raw pointers to those it needs later. The public
 * methods call view() first, because these pointers are null until the view has been built, and
 * then work on the live widgets. Key presses and edits in a text field travel through
 * kRequesterKeys to the requester's own handlers.
 */
#include "ui/dialog/HVCredentialRequesters.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "settings/HVSettingsKeys.h"
#include "ui/dialog/HVDialogWidgets.h"

Z_CLASS_NAME_DEF(HVRDPPasswordRequesterViewController);
Z_CLASS_NAME_DEF(HVSSHPasswordRequesterViewController);

namespace {

GtkWidget* widget(void* p) { return static_cast<GtkWidget*>(p); }

// The owner arrives as the void* that textField made from an HVInitDialogRequester*, so casting
// back to exactly that type is valid for both requesters. The watch on a field keeps a pointer to
// this table, not a copy, so the table has to live as long as the fields; at namespace scope it
// does.
const hvdialog::FieldKeys kRequesterKeys = {
    [](void* owner) { static_cast<HVInitDialogRequester*>(owner)->enterPressed(); },
    [](void* owner) { static_cast<HVInitDialogRequester*>(owner)->escPressed(); },
    [](void* owner) { static_cast<HVInitDialogRequester*>(owner)->textChanged(); },
};

// Filled before it is watched: the view is still being built.
GtkWidget* textField(const char* name, HVInitDialogRequester* owner, bool secure,
                     const ZString* text = nullptr) {
  GtkWidget* field = gtk_entry_new();
  gtk_widget_set_name(field, name);
  if (secure) gtk_entry_set_visibility(GTK_ENTRY(field), FALSE);
  if (text) hvdialog::setFieldText(field, text);
  hvdialog::watchField(field, &kRequesterKeys, owner);
  return field;
}

// The check box shows the password field's text or hides it again; the
// field, its text and its place in the focus chain stay.
void showPasswordToggled(GtkCheckButton* box, gpointer field) {
  // The signal passes the box first and then the user data, which is the password field given to
  // g_signal_connect.
  gtk_entry_set_visibility(GTK_ENTRY(field), gtk_check_button_get_active(box));
}

// An empty string counts the same as no string, so a blank stored user name does not move the
// focus on.
bool nonEmpty(const ZString* text) { return text && text->length() > 0; }

bool fieldEmpty(void* field) {
  // Looks at the live text, not at the value given at construction. Blanks are not trimmed: a
  // single space counts as filled in.
  const char* text = gtk_editable_get_text(GTK_EDITABLE(widget(field)));
  return !text || !*text;
}

}  // namespace

bool HVCredentialRequesters::saveByDefault() {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  // Without the settings object, or without a stored number, the answer is true; a stored false is
  // what turns saving off.
  if (!settings) return true;
  ZSmartPtr<ZNumber> value;
  settings->numberForKey(value, hvKey("kHVSettingsKeySaveCredentialsByDefault"));
  return value ? value->boolValue() : true;
}

// ---- RDP ----

HVRDPPasswordRequesterViewController::HVRDPPasswordRequesterViewController(
    const ZDictionary* properties) {
  // Null properties leave the member defaults: empty fields, no save check box and nothing to
  // store.
  if (!properties) return;
  properties->stringForKey(m_username, hvKey("username"));
  properties->stringForKey(m_password, hvKey("password"));
  properties->stringForKey(m_domain, hvKey("domain"));
  m_showSaveCredentialsSwitch = properties->boolForKey(hvKey("showSaveCredentialsSwitch"));
  m_needStoreAuth = properties->boolForKey(hvKey("shouldSaveCredentials"));
}

HVRDPPasswordRequesterViewController::HVRDPPasswordRequesterViewController(
    ZString* username, ZString* password, ZString* domain, bool showSaveCredentialsSwitch,
    bool shouldSave)
    : m_username(username),
      m_password(password),
      m_domain(domain),
      m_needStoreAuth(shouldSave),
      m_showSaveCredentialsSwitch(showSaveCredentialsSwitch) {}

void* HVRDPPasswordRequesterViewController::loadView() {
  GtkWidget* grid = gtk_grid_new();
  gtk_widget_set_name(grid, "rdp-requester");
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 4);
  gtk_widget_set_size_request(grid, 456, 134);
  const char* context = "RDP Password Requester - label";
  // One row for each text field. The member pointer lets the loop store the new widget in the
  // matching field of this object, so another text field needs just another row here.
  struct Row {
    const char* label;
    const char* name;
    bool secure;
    ZString* value;
    void** member;
  } rows[] = {
      {"Username:", "username-field", false, m_username, &m_usernameField},
      {"Password:", "password-field", true, m_password, &m_passwordField},
      {"Domain:", "domain-field", false, m_domain, &m_domainField},
  };
  // The next free grid row. The text fields take rows 0 to 2; "Show password" lands on row 4 below
  // the save check box, or on row 3 when that box is left out.
  int line = 0;
  for (Row& row : rows) {
    GtkWidget* label = hvdialog::requesterLabel(row.label, context);
    gtk_widget_set_size_request(label, 76, -1);
    gtk_grid_attach(GTK_GRID(grid), label, 0, line, 1, 1);
    GtkWidget* field = textField(row.name, this, row.secure, row.value);
    gtk_widget_set_size_request(field, 376, -1);
    gtk_grid_attach(GTK_GRID(grid), field, 1, line++, 1, 1);
    *row.member = field;
  }
  // When the box is not wanted, m_storeAuthSwitch stays null. storeAuth and disableControls rely
  // on that to tell whether it exists.
  if (m_showSaveCredentialsSwitch) {
    m_storeAuthSwitch = hvdialog::checkBox("Save password", "RDP Password Requester - switch",
                                           m_needStoreAuth);
    gtk_widget_set_name(widget(m_storeAuthSwitch), "save-switch");
    gtk_grid_attach(GTK_GRID(grid), widget(m_storeAuthSwitch), 1, line++, 1, 1);
  }
  // Uses the same text and context as the SSH requester's box, so both look up one translation. It
  // starts unchecked to match the masked field: "toggled" reports changes, not the first state.
  m_showPasswordSwitch =
      hvdialog::checkBox("Show password", "SSH Password Requester - switch", false);
  gtk_widget_set_name(widget(m_showPasswordSwitch), "show-password-switch");
  // Connected after the loop, since m_passwordField is null until its row has been built.
  g_signal_connect(m_showPasswordSwitch, "toggled", G_CALLBACK(showPasswordToggled),
                   m_passwordField);
  gtk_grid_attach(GTK_GRID(grid), widget(m_showPasswordSwitch), 1, line, 1, 1);
  return grid;
}

void HVRDPPasswordRequesterViewController::focusTextField() {
  ZAssertMainThread();
  view();
  // The choice rests on the strings given at construction, not on what has been typed since. With
  // "ann" and "pw" but no domain, the domain field gets the focus; with "ann" and "CORP" but no
  // password, the password field does, because a missing password is tested before the domain.
  void* field = m_usernameField;
  if (nonEmpty(m_username)) {
    if (nonEmpty(m_password))
      field = nonEmpty(m_domain) ? m_usernameField : m_domainField;
    else
      field = m_passwordField;
  }
  gtk_widget_grab_focus(widget(field));
}

bool HVRDPPasswordRequesterViewController::validateControls() {
  ZAssertMainThread();
  view();
  // Password and domain may stay empty; they do not hold the answer back.
  return !fieldEmpty(m_usernameField);
}

void HVRDPPasswordRequesterViewController::disableControls() {
  ZAssertMainThread();
  view();
  // Pointers for widgets that were not built are null and are skipped, here the save check box
  // when it was not asked for.
  for (void* control : {m_usernameField, m_passwordField, m_domainField, m_storeAuthSwitch,
                        m_showPasswordSwitch})
    if (control) gtk_widget_set_sensitive(widget(control), FALSE);
}

void HVRDPPasswordRequesterViewController::username(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  view();
  // Reads the widget, so edits made after construction are included. An empty field gives an empty
  // string, not null; password and domain work the same way.
  hvdialog::fieldText(out, widget(m_usernameField));
}

void HVRDPPasswordRequesterViewController::password(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  view();
  hvdialog::fieldText(out, widget(m_passwordField));
}

void HVRDPPasswordRequesterViewController::domain(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  view();
  hvdialog::fieldText(out, widget(m_domainField));
}

bool HVRDPPasswordRequesterViewController::storeAuth() {
  ZAssertMainThread();
  view();
  // The null test comes first: without the box the answer is false, even if the requester was
  // constructed with shouldSave set.
  return m_storeAuthSwitch &&
         gtk_check_button_get_active(GTK_CHECK_BUTTON(widget(m_storeAuthSwitch)));
}

// ---- SSH ----

HVSSHPasswordRequesterViewController::HVSSHPasswordRequesterViewController(
    const ZDictionary* properties) {
  // With null properties this is a plain password requester outside the multi-viewer, with the
  // save box unchecked.
  if (!properties) return;
  m_isKeyPassphraseRequester = properties->boolForKey(hvKey("isKeyPassphraseRequester"));
  m_needStoreAuth = properties->boolForKey(hvKey("needStoreAuth"));
  m_isMultiViewer = properties->boolForKey(hvKey("isMultiViewer"));
  // Keeps the rule that m_useTheseCredentials is true only in the multi-viewer. The other
  // constructor reaches the same result with its && in the initializer list.
  if (m_isMultiViewer)
    m_useTheseCredentials = properties->boolForKey(hvKey("useTheseCredentials"));
}

HVSSHPasswordRequesterViewController::HVSSHPasswordRequesterViewController(
    bool isKeyPassphraseRequester, bool needStoreAuth, bool isMultiViewer,
    bool useTheseCredentials)
    : m_isKeyPassphraseRequester(isKeyPassphraseRequester),
      m_needStoreAuth(needStoreAuth),
      m_isMultiViewer(isMultiViewer),
      m_useTheseCredentials(isMultiViewer && useTheseCredentials) {}

void* HVSSHPasswordRequesterViewController::loadView() {
  GtkWidget* grid = gtk_grid_new();
  gtk_widget_set_name(grid, "ssh-requester");
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 4);
  // The multi-viewer has a fourth row for its extra check box, so it asks for 20 pixels more
  // height.
  gtk_widget_set_size_request(grid, 456, m_isMultiViewer ? 88 : 68);
  GtkWidget* label = hvdialog::requesterLabel(
      m_isKeyPassphraseRequester ? "Key passphrase:" : "Password:",
      "SSH Password Requester - label");
  gtk_widget_set_name(label, "passphrase-label");
  gtk_grid_attach(GTK_GRID(grid), label, 0, 0, 1, 1);
  // No text is passed in: unlike the RDP form, this field always starts empty.
  m_passwordField = textField("password-field", this, true);
  gtk_widget_set_hexpand(widget(m_passwordField), TRUE);
  gtk_grid_attach(GTK_GRID(grid), widget(m_passwordField), 1, 0, 1, 1);
  const char* context = "SSH Password Requester - switch";
  m_storeAuthSwitch = hvdialog::checkBox("Save password", context, m_needStoreAuth);
  gtk_widget_set_name(widget(m_storeAuthSwitch), "save-switch");
  gtk_grid_attach(GTK_GRID(grid), widget(m_storeAuthSwitch), 1, 1, 1, 1);
  m_showPasswordSwitch = hvdialog::checkBox("Show password", context, false);
  gtk_widget_set_name(widget(m_showPasswordSwitch), "show-password-switch");
  // Has to follow the creation of m_passwordField, whose pointer is handed over by value as the
  // signal's user data.
  g_signal_connect(m_showPasswordSwitch, "toggled", G_CALLBACK(showPasswordToggled),
                   m_passwordField);
  gtk_grid_attach(GTK_GRID(grid), widget(m_showPasswordSwitch), 1, 2, 1, 1);
  // Outside the multi-viewer the pointer stays null, which useTheseCredentials and disableControls
  // check for.
  if (m_isMultiViewer) {
    m_useTheseCredentialsSwitch =
        hvdialog::checkBox("Use on the other computers", context, m_useTheseCredentials);
    gtk_grid_attach(GTK_GRID(grid), widget(m_useTheseCredentialsSwitch), 1, 3, 1, 1);
  }
  return grid;
}

void HVSSHPasswordRequesterViewController::focusTextField() {
  ZAssertMainThread();
  view();
  gtk_widget_grab_focus(widget(m_passwordField));
}

bool HVSSHPasswordRequesterViewController::validateControls() {
  ZAssertMainThread();
  view();
  // An empty password or passphrase cannot be sent, whereas the RDP form accepts an empty
  // password.
  return !fieldEmpty(m_passwordField);
}

void HVSSHPasswordRequesterViewController::disableControls() {
  ZAssertMainThread();
  view();
  // m_useTheseCredentialsSwitch is the one that can be null here; the other three are built for
  // every SSH view.
  for (void* control : {m_passwordField, m_storeAuthSwitch, m_showPasswordSwitch,
                        m_useTheseCredentialsSwitch})
    if (control) gtk_widget_set_sensitive(widget(control), FALSE);
}

void HVSSHPasswordRequesterViewController::password(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  view();
  hvdialog::fieldText(out, widget(m_passwordField));
}

bool HVSSHPasswordRequesterViewController::storeAuth() {
  ZAssertMainThread();
  view();
  // Needs no null test, unlike the RDP version, because loadView builds this box unconditionally.
  return gtk_check_button_get_active(GTK_CHECK_BUTTON(widget(m_storeAuthSwitch)));
}

bool HVSSHPasswordRequesterViewController::useTheseCredentials() {
  ZAssertMainThread();
  view();
  // Reports the box as it stands now; the constructor's value merely set its first state.
  return m_useTheseCredentialsSwitch &&
         gtk_check_button_get_active(GTK_CHECK_BUTTON(widget(m_useTheseCredentialsSwitch)));
}
