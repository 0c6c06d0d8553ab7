/*
 * Builds the form that asks for a security type and its credentials, for VNC and for HVP. loadView
 * makes the parts that stay: the type selector and the switches. updateControls then builds the
 * username and password rows, and does so again whenever another type is chosen. The two
 * subclasses supply the differences through rowsFor, which says what rows a type needs, the names
 * of the types and, for VNC, storedCredentials. The accessors call view() before they touch the
 * widgets in Controls, which all the methods share.
 */
#include "ui/dialog/HVTypeRequesters.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "ui/dialog/HVDialogWidgets.h"

Z_CLASS_NAME_DEF(HVTypeRequester);
Z_CLASS_NAME_DEF(HVPasswordRequesterViewController);
Z_CLASS_NAME_DEF(HVHVPPasswordRequesterViewController);

namespace {

// Label, column spacing and field add up to the grid's requested width: 106 + 4 + 346 = 456.
constexpr int kLabelColumn = 106;
constexpr int kFieldWidth = 346;
// Each part has a fixed grid row, so the username and password rows can be removed and attached
// again without moving the others.
enum Row { kSelectorRow, kUsernameRow, kPasswordRow, kSaveRow, kShowRow, kOthersRow };

const hvdialog::FieldKeys kRequesterKeys = {
    [](void* owner) { static_cast<HVInitDialogRequester*>(owner)->enterPressed(); },
    [](void* owner) { static_cast<HVInitDialogRequester*>(owner)->escPressed(); },
    [](void* owner) { static_cast<HVInitDialogRequester*>(owner)->textChanged(); },
};

// Gives -1 when there is no list or the entry is not a number. Both rowsFor methods treat -1 as an
// unknown type, without any rows.
int32_t typeAt(const ZArray* types, uint64_t index) {
  auto* number = types ? zCast<ZNumber>(types->objectAtIndexUnretained(index)) : nullptr;
  return number ? number->intValue() : -1;
}

bool empty(const ZString* text) { return !text || text->length() == 0; }

}  // namespace

// The widgets belong to the grid; these are plain pointers. A null pointer means that the form has
// no such control at the moment, so users of the optional ones test them first. radioButtons has
// the same order as m_availableTypes.
struct HVTypeRequester::Controls {
  GtkWidget* grid = nullptr;
  GtkWidget* hintLabel = nullptr;
  GtkWidget* singleSecurityTypeLabel = nullptr;
  GtkWidget* radioBox = nullptr;
  std::vector<GtkWidget*> radioButtons;
  GtkWidget* usernameLabel = nullptr;
  GtkWidget* usernameField = nullptr;
  GtkWidget* passwordLabel = nullptr;
  GtkWidget* passwordField = nullptr;
  GtkWidget* storeAuthSwitch = nullptr;
  GtkWidget* showPasswordSwitch = nullptr;
  GtkWidget* useTheseCredentialsSwitch = nullptr;
  GtkWidget* focusedField = nullptr;
};

HVTypeRequester::HVTypeRequester(const ZDictionary* properties, const char* logTag)
    : m_logTag(logTag), m_controls(new Controls) {
  // Without properties the members keep their initial values, and the form has no list of types.
  if (!properties) return;
  properties->arrayForKey(m_availableTypes, hvKey("availableTypes"));
  properties->stringForKey(m_oldUsername, hvKey("oldUsername"));
  m_isMultiViewer = properties->boolForKey(hvKey("isMultiViewer"));
  // The choice is read only for several viewers, as its switch is made only then.
  if (m_isMultiViewer)
    m_useTheseCredentials = properties->boolForKey(hvKey("useTheseCredentials"));
  m_showSaveCredentialsSwitch = properties->boolForKey(hvKey("showSaveCredentialsSwitch"));
  m_shouldSaveCredentials = properties->boolForKey(hvKey("shouldSaveCredentials"));
}

HVTypeRequester::~HVTypeRequester() { delete m_controls; }

void HVTypeRequester::storedCredentials(ZSmartPtr<ZString>& user, ZSmartPtr<ZString>& password,
                                        int32_t) {
  // The base knows of no stored values. Clearing both outputs keeps anything the caller had in
  // them out of the fields.
  user = nullptr;
  password = nullptr;
}

namespace {

void radioToggled(GtkCheckButton* button, gpointer owner) {
  // A change of type toggles two buttons, the one going off and the one coming on. Reporting just
  // the active one gives one typeSelected, and one rebuild, for each change.
  if (gtk_check_button_get_active(button)) static_cast<HVTypeRequester*>(owner)->typeSelected();
}

void showPasswordToggled(GtkCheckButton* box, gpointer controls) {
  auto* c = static_cast<HVTypeRequester::Controls*>(controls);
  // The current type may have no password row. A field made later takes the switch's state in
  // updateControls.
  if (c->passwordField)
    gtk_entry_set_visibility(GTK_ENTRY(c->passwordField), gtk_check_button_get_active(box));
}

}  // namespace

void* HVTypeRequester::loadView() {
  Controls& c = *m_controls;
  c.grid = gtk_grid_new();
  gtk_widget_set_name(c.grid, "type-requester");
  gtk_grid_set_row_spacing(GTK_GRID(c.grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(c.grid), 4);
  gtk_widget_set_size_request(c.grid, 456, -1);
  c.hintLabel = hvdialog::requesterLabel("Authenticate:", labelContext());
  gtk_widget_set_size_request(c.hintLabel, kLabelColumn, -1);
  gtk_widget_set_valign(c.hintLabel, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(c.grid), c.hintLabel, 0, kSelectorRow, 1, 1);
  const uint64_t count = m_availableTypes ? m_availableTypes->count() : 0;
  // With fewer than two types there is nothing to choose, so a label stands in for the radio
  // buttons and selectedType falls back to index 0.
  if (count < 2) {
    ZSmartPtr<ZString> name;
    typeName(name, typeAt(m_availableTypes, 0));
    c.singleSecurityTypeLabel = gtk_label_new(hvdialog::utf8(name).c_str());
    gtk_widget_set_name(c.singleSecurityTypeLabel, "single-type-label");
    gtk_label_set_xalign(GTK_LABEL(c.singleSecurityTypeLabel), 0.0f);
    gtk_grid_attach(GTK_GRID(c.grid), c.singleSecurityTypeLabel, 1, kSelectorRow, 1, 1);
  } else {
    c.radioBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(c.radioBox, "type-selector");
    GtkWidget* first = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
      ZSmartPtr<ZString> name;
      typeName(name, typeAt(m_availableTypes, i));
      GtkWidget* radio = gtk_check_button_new_with_label(hvdialog::utf8(name).c_str());
      gtk_widget_set_name(radio, ("type-" + std::to_string(i)).c_str());
      // All later buttons join the group of the first, which makes them exclude each other.
      if (first)
        gtk_check_button_set_group(GTK_CHECK_BUTTON(radio), GTK_CHECK_BUTTON(first));
      else
        first = radio;
      gtk_check_button_set_active(GTK_CHECK_BUTTON(radio), i == 0);
      gtk_box_append(GTK_BOX(c.radioBox), radio);
      c.radioButtons.push_back(radio);
    }
    // Watched once every button exists, so that making them reports nothing.
    for (GtkWidget* radio : c.radioButtons)
      g_signal_connect(radio, "toggled", G_CALLBACK(radioToggled), this);
    gtk_grid_attach(GTK_GRID(c.grid), c.radioBox, 1, kSelectorRow, 1, 1);
  }
  // Without this switch storeAuth returns false, whatever m_shouldSaveCredentials says.
  if (m_showSaveCredentialsSwitch) {
    c.storeAuthSwitch = hvdialog::checkBox(saveTitle(), switchContext(), m_shouldSaveCredentials);
    gtk_widget_set_name(c.storeAuthSwitch, "save-switch");
    gtk_grid_attach(GTK_GRID(c.grid), c.storeAuthSwitch, 1, kSaveRow, 1, 1);
  }
  c.showPasswordSwitch = hvdialog::checkBox("Show password", switchContext(), false);
  gtk_widget_set_name(c.showPasswordSwitch, "show-password-switch");
  // Gets the Controls rather than the field, because the password field is replaced with each
  // rebuild.
  g_signal_connect(c.showPasswordSwitch, "toggled", G_CALLBACK(showPasswordToggled), m_controls);
  gtk_grid_attach(GTK_GRID(c.grid), c.showPasswordSwitch, 1, kShowRow, 1, 1);
  if (m_isMultiViewer) {
    c.useTheseCredentialsSwitch =
        hvdialog::checkBox("Use on the other computers", switchContext(), m_useTheseCredentials);
    gtk_grid_attach(GTK_GRID(c.grid), c.useTheseCredentialsSwitch, 1, kOthersRow, 1, 1);
  }
  // Comes last: it reads the radio buttons through selectedType, and it uses the show-password
  // switch without a null test.
  updateControls();
  return c.grid;
}

int32_t HVTypeRequester::selectedType() {
  ZAssertMainThread();
  const auto& radios = m_controls->radioButtons;
  // Button i stands for type i: with the types 2 and 30 and the second button active, the result
  // is 30. With no buttons the loop is skipped and the first type is used.
  for (size_t i = 0; i < radios.size(); ++i)
    if (gtk_check_button_get_active(GTK_CHECK_BUTTON(radios[i])))
      return typeAt(m_availableTypes, i);
  return typeAt(m_availableTypes, 0);
}

void HVTypeRequester::typeSelected() {
  ZAssertMainThread();
  const auto& radios = m_controls->radioButtons;
  int index = 0;
  for (size_t i = 0; i < radios.size(); ++i)
    if (gtk_check_button_get_active(GTK_CHECK_BUTTON(radios[i]))) index = static_cast<int>(i);
  zLog(m_logTag, this, 3, "selected type with index %d.", index);
  // The rows are rebuilt first, so whatever textChanged reads comes from the fields of the new
  // type.
  updateControls();
  textChanged();
}

void HVTypeRequester::updateControls() {
  zLog(m_logTag, this, 3, "updating controls.");
  Controls& c = *m_controls;
  GtkGrid* grid = GTK_GRID(c.grid);
  // The text must be read before the row goes, since removal drops the grid's reference to the
  // entry. The password is not carried over; the new field gets the one stored for its type.
  if (c.usernameField) {
    // A name typed for one type is offered for the next.
    hvdialog::fieldText(m_oldUsername, c.usernameField);
    gtk_grid_remove(grid, c.usernameField);
    gtk_grid_remove(grid, c.usernameLabel);
    // Cleared so that the accessors and disableControls see no field when the new type has none.
    c.usernameField = c.usernameLabel = nullptr;
  }
  if (c.passwordField) {
    gtk_grid_remove(grid, c.passwordField);
    gtk_grid_remove(grid, c.passwordLabel);
    c.passwordField = c.passwordLabel = nullptr;
  }
  const int32_t type = selectedType();
  if (m_availableTypes && m_availableTypes->count() == 1) zLog(m_logTag, this, 3, singleTypeLog(), type);
  const Rows rows = rowsFor(type);
  ZSmartPtr<ZString> storedUser, storedPassword;
  storedCredentials(storedUser, storedPassword, type);
  // Builds one label and field pair and stores both through the references, so the same code
  // serves the username and the password members.
  const auto addRow = [&](GtkWidget*& label, GtkWidget*& field, const char* title,
                          const char* name, bool secure, const ZString* text, int row) {
    label = hvdialog::requesterLabel(title, labelContext());
    gtk_widget_set_size_request(label, kLabelColumn, -1);
    gtk_grid_attach(grid, label, 0, row, 1, 1);
    field = gtk_entry_new();
    gtk_widget_set_name(field, name);
    gtk_widget_set_size_request(field, kFieldWidth, -1);
    if (secure) gtk_entry_set_visibility(GTK_ENTRY(field), FALSE);
    // The text goes in before the field is watched, so filling it is not reported as an edit.
    if (text) hvdialog::setFieldText(field, text);
    hvdialog::watchField(field, &kRequesterKeys, this);
    gtk_grid_attach(grid, field, 1, row, 1, 1);
  };
  bool userFilled = false;
  if (rows.username) {
    // A name given by the properties or typed earlier wins over the stored one.
    const ZString* text = m_oldUsername ? m_oldUsername.get() : storedUser.get();
    userFilled = m_oldUsername || storedUser;
    addRow(c.usernameLabel, c.usernameField, "Username:", "username-field", false, text,
           kUsernameRow);
  }
  if (rows.password) {
    // Read from the switch, so a password made visible under one type stays visible under the
    // next.
    const bool show = gtk_check_button_get_active(GTK_CHECK_BUTTON(c.showPasswordSwitch));
    addRow(c.passwordLabel, c.passwordField, rows.accessCode ? "Access code:" : "Password:",
           "password-field", !show, storedPassword, kPasswordRow);
  }
  // Saving and showing make sense only with a field to fill in. VNC type 1, for example, has
  // neither row, so both switches are hidden.
  const bool any = rows.username || rows.password;
  if (c.storeAuthSwitch) gtk_widget_set_visible(c.storeAuthSwitch, any);
  gtk_widget_set_visible(c.showPasswordSwitch, any);
  // Focus goes to what is still missing: with a known name and no stored password, to the password
  // field if there is one. In the other cases with a username row it goes to the name.
  if (rows.username)
    c.focusedField = userFilled && empty(storedPassword) && c.passwordField ? c.passwordField
                                                                            : c.usernameField;
  else if (rows.password)
    c.focusedField = c.passwordField;
  // Each rebuild puts the switch back to m_shouldSaveCredentials.
  if (c.storeAuthSwitch)
    gtk_check_button_set_active(GTK_CHECK_BUTTON(c.storeAuthSwitch), m_shouldSaveCredentials);
  updateLayout();
}

void HVTypeRequester::updateLayout() {
  // The number of rows may have changed, so the grid is measured again before the delegate, if
  // there is one, hears of the height.
  gtk_widget_queue_resize(m_controls->grid);
  if (m_delegate) m_delegate->requesterHeightChanged();
}

void HVTypeRequester::focusTextField() {
  ZAssertMainThread();
  view();
  if (m_controls->focusedField && gtk_widget_get_parent(m_controls->focusedField))
    gtk_widget_grab_focus(m_controls->focusedField);
}

bool HVTypeRequester::validateControls() {
  ZAssertMainThread();
  view();
  GtkWidget* field = m_controls->usernameField;
  // Only the name is required. VNC type 2 has no username field and passes at once; type 30 passes
  // once the name has a character, even with an empty password.
  if (!field) return true;
  const char* text = gtk_editable_get_text(GTK_EDITABLE(field));
  return text && *text;
}

void HVTypeRequester::disableControls() {
  ZAssertMainThread();
  view();
  Controls& c = *m_controls;
  // The radio buttons are included because choosing another type would rebuild the fields, and new
  // ones start enabled.
  for (GtkWidget* radio : c.radioButtons) gtk_widget_set_sensitive(radio, FALSE);
  for (GtkWidget* control : {c.usernameField, c.passwordField, c.storeAuthSwitch,
                             c.showPasswordSwitch, c.useTheseCredentialsSwitch})
    if (control) gtk_widget_set_sensitive(control, FALSE);
}

void HVTypeRequester::username(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  view();
  hvdialog::fieldText(out, m_controls->usernameField);
}

void HVTypeRequester::password(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  view();
  hvdialog::fieldText(out, m_controls->passwordField);
}

bool HVTypeRequester::storeAuth() {
  ZAssertMainThread();
  view();
  // Tests the switch's state and not its visibility; a form made without the switch answers false.
  return m_controls->storeAuthSwitch &&
         gtk_check_button_get_active(GTK_CHECK_BUTTON(m_controls->storeAuthSwitch));
}

bool HVTypeRequester::useTheseCredentials() {
  ZAssertMainThread();
  view();
  // The switch exists only with several viewers, so a single one gets false.
  return m_controls->useTheseCredentialsSwitch &&
         gtk_check_button_get_active(GTK_CHECK_BUTTON(m_controls->useTheseCredentialsSwitch));
}

// ---- VNC ----

HVPasswordRequesterViewController::HVPasswordRequesterViewController(
    const ZDictionary* properties)
    : HVTypeRequester(properties, "PwdRequester") {
  ZSmartPtr<ZObject> settings;
  if (properties) properties->objectForKey(settings, hvKey("settings"));
  // Stays null when the settings are missing or of another class; storedCredentials then offers
  // nothing.
  m_rfbSettings = zCast<RFBSettings>(settings.get());
}

HVPasswordRequesterViewController::~HVPasswordRequesterViewController() = default;

void HVPasswordRequesterViewController::nameForSecurityType(ZSmartPtr<ZString>& out,
                                                            int32_t type) {
  ZAssertMainThread();
  // Types not listed keep this name. It passes through localizedString like the others.
  const char* name = "Unknown";
  switch (type) {
    case 1: name = "Without security"; break;
    case 2: name = "With VNC password"; break;
    case 30: name = "With macOS credentials"; break;
    case 31: name = "Ask for permission to observe"; break;
    case 32: name = "Ask for permission to control"; break;
    case 113: name = "With Windows credentials"; break;
    case 259: name = "With Unix credentials (VeNCrypt)"; break;
    default: break;
  }
  localizedString(out, name, "[Mac] Password Requester - security type selector");
}

// The flags are username, password and access code. The types with a password row here are the
// ones storedCredentials has keys for, so a new type needs an entry in both.
HVTypeRequester::Rows HVPasswordRequesterViewController::rowsFor(int32_t type) {
  switch (type) {
    case 2: return {false, true, false};
    case 30:
    case 113:
    case 259: return {true, true, false};
    default: return {false, false, false};
  }
}

void HVPasswordRequesterViewController::storedCredentials(ZSmartPtr<ZString>& user,
                                                          ZSmartPtr<ZString>& password,
                                                          int32_t type) {
  // Cleared first, so the early returns leave null and not the values of an earlier type.
  user = nullptr;
  password = nullptr;
  if (!m_rfbSettings) return;
  const char* userKey = nullptr;
  const char* passwordKey = nullptr;
  switch (type) {
    case 2: passwordKey = "vncPassword"; break;
    case 30: userKey = "apple.username"; passwordKey = "apple.password"; break;
    case 113: userKey = "ultra.username"; passwordKey = "ultra.password"; break;
    case 259: userKey = "plain.username"; passwordKey = "plain.password"; break;
    default: return;
  }
  // Type 2 has a password but no name, so it leaves userKey null and user stays null.
  if (userKey) m_rfbSettings->stringForKey(user, hvKey(userKey));
  m_rfbSettings->stringForKey(password, hvKey(passwordKey));
}

// ---- HVP ----

HVHVPPasswordRequesterViewController::HVHVPPasswordRequesterViewController(
    const ZDictionary* properties)
    : HVTypeRequester(properties, "HVPPwdRequester") {}

void HVHVPPasswordRequesterViewController::nameForAuthType(ZSmartPtr<ZString>& out,
                                                           int32_t type) {
  ZAssertMainThread();
  const char* name = "Unknown";
  // These numbers are separate from the VNC ones: 2 asks for permission to observe here, but means
  // a VNC password there.
  switch (type) {
    case 0: name = "Without security"; break;
    case 2: name = "Ask permission to observe"; break;
    case 3: name = "Ask permission to control"; break;
    case 5: name = "With access code"; break;
    case 6: name = "With remote workload credentials"; break;
    case 8: name = "Ask for permissions to access files"; break;
    default: break;
  }
  localizedString(out, name, "[Mac] TEVO Password Requester - security type selector");
}

HVTypeRequester::Rows HVHVPPasswordRequesterViewController::rowsFor(int32_t type) {
  switch (type) {
    // The third flag changes just the label, to "Access code:". The code is typed into the
    // password field and comes back through password().
    case 5: return {false, true, true};
    case 6: return {true, true, false};
    // The types that ask for permission need no input, so they get no fields, and updateControls
    // hides the save and show switches.
    default: return {false, false, false};
  }
}
