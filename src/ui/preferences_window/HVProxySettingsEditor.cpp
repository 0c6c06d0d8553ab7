/*
 * Runs the proxy sheet from opening to completion. beginSheet builds the widgets, awakeFromNib
 * labels them and loadProxySettings fills them from the store before the window is presented.
 * Edits go through the signal handlers into the m_proxyLastCustom strings and then to
 * validateProxyControls, which decides what is enabled. A check connects on a detached thread and
 * comes back as a CheckAnswer on the main thread, where proxyCheckDone accepts it only from the
 * connector still in m_proxyChecker. A non-null m_window means the sheet is open, and the widget
 * pointers are valid only then.
 */
#include "ui/preferences_window/HVProxySettingsEditor.h"

#include <thread>
#include <utility>

#include "app/ui/HVSheetWindow.h"
#include "app/ui/HVTextFieldFormatters.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZKeychain.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"
#include "net/ZSocketConnector.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVKeyStrings.h"
#include "ui/dialog/HVDialogWidgets.h"
#include "ui/preferences/HVProxyPassword.h"
#include "ui/preferences_window/HVPreferencesWidgets.h"

Z_CLASS_NAME_DEF(HVProxySettingsEditor);

namespace {

const char kTag[] = "ProxyEditor";
const char kLabelContext[] = "[Mac] App Settings - label";
constexpr double kCheckTimeout = 10;

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

// The pointer must have started as an HVProxySettingsEditor*, as the "this" given to each connect
// in beginSheet does, because a cast from gpointer adjusts nothing.
HVProxySettingsEditor* editorOf(gpointer data) { return static_cast<HVProxySettingsEditor*>(data); }

// One check's answer on its way to the main thread: which check it was
// and how it ended. It carries the check thread's reference to the editor
// too, so the editor is never released on that thread.
class CheckAnswer : public ZObject {
  Z_DECLARE_CLASS(CheckAnswer, ZObject)

 public:
  // The references are taken by value and moved in, so the check thread gives up its own when it
  // builds the answer.
  CheckAnswer(ZSmartPtr<HVProxySettingsEditor> editor, ZSmartPtr<ZSocketConnector> checker,
              ZResult result)
      : m_editor(std::move(editor)), m_checker(std::move(checker)), m_result(result) {}
  // A cancelled check reports nothing. The references go here, on the main
  // thread, whoever lets go of the answer last.
  void deliver() {
    ZSmartPtr<HVProxySettingsEditor> editor = std::move(m_editor);
    ZSmartPtr<ZSocketConnector> checker = std::move(m_checker);
    // The editor and checker locals keep both objects alive for the length of this call, even if
    // proxyCheckDone drops the editor's own reference to the connector.
    if (editor && m_result != kZResultCancelled) editor->proxyCheckDone(checker, m_result);
  }

 private:
  ZSmartPtr<HVProxySettingsEditor> m_editor;
  ZSmartPtr<ZSocketConnector> m_checker;
  ZResult m_result;
};
Z_CLASS_NAME_DEF(CheckAnswer);

// Body of the check thread. It works only on its arguments and reads no field of the editor, which
// is why no lock is needed; the host and port are copies made when the thread was started.
void proxyCheckerThread(ZSmartPtr<HVProxySettingsEditor> editor,
                        ZSmartPtr<ZSocketConnector> checker, std::string host, int32_t port) {
  // Kept as a bare address for the log lines, since the editor reference is moved away before the
  // last of them.
  const void* owner = editor.get();
  zLog(kTag, owner, 3, "checker thread started.");
  ZSmartPtr<ZHostEndpoint> endpoint;
  ZHostEndpoint::create(endpoint, str(host), port);
  // The main thread may call cancel on this same connector while the connect is under way; that is
  // how cancelCheck reaches a running check.
  const ZResult result = checker->connect(endpoint, nullptr, kCheckTimeout);
  // Connected: the connection was only a test.
  if (result >= 0) ignoreResult(checker->cancel(), "cancelling reports nothing the caller acts on");
  // From here the answer owns both references, and editor and checker must not be used again in
  // this function.
  ZSmartPtr<CheckAnswer> answer(new CheckAnswer(std::move(editor), std::move(checker), result));
  ZSmartPtr<ZSelector> deliver;
  bindSelector(deliver, answer.get(), &CheckAnswer::deliver);
  performOnMainThread(deliver.get(), false);
  zLog(kTag, owner, 3, "checker thread done.");
}

}  // namespace

HVProxySettingsEditor::HVProxySettingsEditor(ZAppSettings* settings, ZKeychain* keychain)
    : m_settings(settings), m_keychain(keychain) {
  if (!m_settings) ZAppSettings::shared(m_settings);
  if (!m_keychain) ZKeychain::shared(m_keychain);
  ZSmartPtr<ZString> maker;
  hvMakerHostSuffix(maker);
  // A missing suffix counts as empty through hvprefs::text. The port keeps its default of 443
  // until setCheckEndpoint changes it.
  m_checkHost = "api" + hvprefs::text(maker);
}

// A check in progress holds a reference to the editor, so this cannot run before that check's
// answer has let go of it. A sheet that is still open is torn down without its completion being
// called.
HVProxySettingsEditor::~HVProxySettingsEditor() {
  cancelCheck();
  if (!m_window) return;
  // The window's handlers carry this as their data, so they go before the window is destroyed and
  // cannot call into a half-destroyed editor.
  g_signal_handlers_disconnect_by_data(m_window, this);
  gtk_window_destroy(std::exchange(m_window, nullptr));
}

// Applies from the next check on; one already started has its own copy of host and port.
void HVProxySettingsEditor::setCheckEndpoint(const std::string& host, int32_t port) {
  m_checkHost = host;
  m_checkPort = port;
}

// While a sheet is open a second call does nothing, and the completion passed to it is never
// called. Otherwise the completion is kept until endSheet.
void HVProxySettingsEditor::beginSheet(GtkWindow* parent, Completion completion) {
  if (m_window) return;
  m_completion = std::move(completion);
  m_window = hvprefs::sheetWindow(parent, "proxy-editor");
  GtkWidget* box = hvprefs::paddedBox(GTK_ORIENTATION_VERTICAL, 12, 20);
  m_titleLabel = gtk_label_new(nullptr);
  gtk_widget_add_css_class(m_titleLabel, "heading");
  gtk_label_set_xalign(GTK_LABEL(m_titleLabel), 0);
  gtk_box_append(GTK_BOX(box), m_titleLabel);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  m_proxyTypeLabel = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(m_proxyTypeLabel), 1);
  gtk_widget_set_valign(m_proxyTypeLabel, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), m_proxyTypeLabel, 0, 0, 1, 1);
  GtkWidget* radios = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  m_systemProxyButton = gtk_check_button_new();
  m_httpProxyButton = gtk_check_button_new();
  m_socksProxyButton = gtk_check_button_new();
  // tags, buttons and names are parallel arrays: the same index must mean the same proxy type in
  // all three.
  const int32_t tags[] = {kTypeSystem, kTypeHTTPS, kTypeSOCKS};
  GtkWidget* buttons[] = {m_systemProxyButton, m_httpProxyButton, m_socksProxyButton};
  const char* names[] = {"system", "https", "socks"};
  for (int i = 0; i < 3; ++i) {
    gtk_widget_set_name(buttons[i], names[i]);
    // Sharing a group with the first button is what turns GTK check buttons into radio buttons, of
    // which one at a time is active.
    if (i > 0)
      gtk_check_button_set_group(GTK_CHECK_BUTTON(buttons[i]), GTK_CHECK_BUTTON(buttons[0]));
    g_object_set_data(G_OBJECT(buttons[i]), "hv-tag", GINT_TO_POINTER(tags[i]));
    g_signal_connect(buttons[i], "toggled", G_CALLBACK(+[](GtkCheckButton* b, gpointer self) {
                       // A change of choice emits "toggled" twice, for the button going off and
                       // for the one going on. Only the second counts, or proxyTypeAction would
                       // also run with the tag just left.
                       if (!gtk_check_button_get_active(b)) return;
                       editorOf(self)->proxyTypeAction(
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "hv-tag")));
                     }),
                     this);
    gtk_box_append(GTK_BOX(radios), buttons[i]);
  }
  gtk_grid_attach(GTK_GRID(grid), radios, 1, 0, 1, 1);
  // Pointers to the members, so that the loop can store each new widget in its field. Index i goes
  // to grid row i + 1, because row 0 holds the radio buttons.
  GtkWidget** fields[] = {&m_proxyAddressField, &m_proxyPortField, &m_proxyUsernameField,
                          &m_proxyPasswordField};
  const char* fieldNames[] = {"address", "port", "username", "password"};
  for (int i = 0; i < 4; ++i) {
    m_labels[i] = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(m_labels[i]), 1);
    // GtkPasswordEntry is not a GtkEntry, so code shared by the four fields must go through the
    // GtkEditable interface; gtk_entry_ calls fit only the first three.
    GtkWidget* field = i == 3 ? gtk_password_entry_new() : gtk_entry_new();
    if (i == 3) gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(field), true);
    gtk_widget_set_name(field, fieldNames[i]);
    gtk_editable_set_width_chars(GTK_EDITABLE(field), 28);
    // GTK emits "changed" for text set by the program too; controlTextDidChange tells the two
    // apart by m_updating.
    g_signal_connect(field, "changed", G_CALLBACK(+[](GtkEditable* f, gpointer self) {
                       editorOf(self)->controlTextDidChange(GTK_WIDGET(f));
                     }),
                     this);
    g_signal_connect_swapped(field, "activate",
                             G_CALLBACK(+[](gpointer self) { editorOf(self)->proxyParamAction(); }),
                             this);
    *fields[i] = field;
    gtk_grid_attach(GTK_GRID(grid), m_labels[i], 0, i + 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), field, 1, i + 1, 1, 1);
  }
  gtk_box_append(GTK_BOX(box), grid);

  GtkWidget* check = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  m_proxyCheckButton = gtk_button_new();
  gtk_widget_set_name(m_proxyCheckButton, "check");
  m_proxyCheckStatusLabel = gtk_label_new(nullptr);
  gtk_widget_set_name(m_proxyCheckStatusLabel, "status");
  gtk_label_set_wrap(GTK_LABEL(m_proxyCheckStatusLabel), true);
  gtk_label_set_max_width_chars(GTK_LABEL(m_proxyCheckStatusLabel), 40);
  gtk_label_set_xalign(GTK_LABEL(m_proxyCheckStatusLabel), 0);
  gtk_box_append(GTK_BOX(check), m_proxyCheckButton);
  gtk_box_append(GTK_BOX(check), m_proxyCheckStatusLabel);
  gtk_box_append(GTK_BOX(box), check);
  hvprefs::onClicked<HVProxySettingsEditor, &HVProxySettingsEditor::proxyCheckAction>(
      m_proxyCheckButton, this);

  const HVSheetButtons row = hvSheetButtonRow();
  m_cancelButton = row.cancel;
  m_okButton = row.confirm;
  gtk_widget_set_name(m_okButton, "ok");
  gtk_widget_set_name(m_cancelButton, "cancel");
  gtk_box_append(GTK_BOX(box), row.row);
  hvprefs::onClicked<HVProxySettingsEditor, &HVProxySettingsEditor::okAction>(m_okButton, this);
  hvprefs::onClicked<HVProxySettingsEditor, &HVProxySettingsEditor::cancelAction>(m_cancelButton,
                                                                                  this);
  gtk_window_set_child(m_window, box);
  // Dismissing the window takes the same path as the Cancel button, so the completion is told 0 in
  // this case too.
  hvSheetCancelsOnEscapeAndClose(
      m_window, +[](void* self) { editorOf(self)->cancelAction(); }, this);

  // Needs all widgets and m_window in place: selectProxyType, reached through loadProxySettings,
  // returns at once without a window and would leave the fields empty.
  awakeFromNib();
  gtk_window_present(m_window);
}

void HVProxySettingsEditor::awakeFromNib() {
  gtk_label_set_text(GTK_LABEL(m_titleLabel), hvdialog::uiText("Proxy settings", kLabelContext).c_str());
  gtk_label_set_text(GTK_LABEL(m_proxyTypeLabel), hvdialog::uiText("Type:", kLabelContext).c_str());
  // Same order as m_labels was filled in beginSheet: address, port, username, password.
  const char* labels[] = {"Address:", "Port:", "Username:", "Password:"};
  for (int i = 0; i < 4; ++i)
    gtk_label_set_text(GTK_LABEL(m_labels[i]), hvdialog::uiText(labels[i], kLabelContext).c_str());
  const char* radio = "[Mac] App Settings - radio button";
  gtk_check_button_set_label(GTK_CHECK_BUTTON(m_systemProxyButton),
                             hvdialog::uiText("macOS proxy settings", radio).c_str());
  gtk_check_button_set_label(GTK_CHECK_BUTTON(m_httpProxyButton),
                             hvdialog::uiText("Custom HTTPS proxy", radio).c_str());
  gtk_check_button_set_label(GTK_CHECK_BUTTON(m_socksProxyButton),
                             hvdialog::uiText("Custom SOCKS5 proxy", radio).c_str());
  gtk_button_set_label(GTK_BUTTON(m_proxyCheckButton),
                       hvdialog::uiText("Check proxy", "[Mac] App Settings - button").c_str());
  gtk_button_set_label(GTK_BUTTON(m_okButton), hvdialog::uiText("OK", "").c_str());
  gtk_button_set_label(GTK_BUTTON(m_cancelButton), hvdialog::uiText("Cancel", "").c_str());
  // Attached before loadProxySettings puts the stored port into the field.
  hvSetTextFieldFormatter(m_proxyPortField,
                          ZSmartPtr<HVTextFieldFormatter>(new HVTextFieldPortFormatter));
  loadProxySettings();
}

// A null field, as after endSheet, reads as empty text.
std::string HVProxySettingsEditor::fieldText(GtkWidget* field) const {
  return field ? gtk_editable_get_text(GTK_EDITABLE(field)) : "";
}

// The "changed" signal arrives during the set call, and m_updating makes controlTextDidChange
// ignore it. Without that, blanking the fields for the system type would erase the remembered
// custom values and mark the settings as changed. The flag ends as false whatever it was before,
// so a caller cannot keep it set across this call.
void HVProxySettingsEditor::setFieldText(GtkWidget* field, const std::string& text) {
  if (!field) return;
  m_updating = true;
  hvSetTextFieldText(field, text.c_str());
  m_updating = false;
}

void HVProxySettingsEditor::setStatus(const std::string& text) {
  if (m_proxyCheckStatusLabel) gtk_label_set_text(GTK_LABEL(m_proxyCheckStatusLabel), text.c_str());
}

// Any stored type other than 2 or 3 is treated as the system type. Inside the custom branch
// m_settings cannot be null, because without a store the type is kTypeSystem.
void HVProxySettingsEditor::loadProxySettings() {
  const int32_t type = m_settings ? m_settings->intForKey(str("proxyType")) : kTypeSystem;
  GtkWidget* radio = m_systemProxyButton;
  int32_t tag = kTypeSystem;
  if (type == 2 || type == 3) {
    ZSmartPtr<ZString> host, user, password;
    m_settings->stringForKey(host, str("proxyHost"));
    m_settings->stringForKey(user, str("proxyUsername"));
    hvLoadProxyPassword(password, m_keychain, m_settings);
    m_proxyLastCustomAddress = hvprefs::text(host);
    // The port is kept as text like the other fields, so a stored 8080 becomes "8080".
    m_proxyLastCustomPort =
        std::to_string(static_cast<uint32_t>(m_settings->intForKey(str("proxyPort"))));
    m_proxyLastCustomUsername = hvprefs::text(user);
    m_proxyLastCustomPassword = hvprefs::text(password);
    // Stored 2 is SOCKS5 and 3 HTTPS; the buttons' tags are the other way.
    radio = type == 2 ? m_socksProxyButton : m_httpProxyButton;
    tag = type == 2 ? kTypeSOCKS : kTypeHTTPS;
  } else {
    m_proxyLastCustomAddress.clear();
    m_proxyLastCustomPort.clear();
    m_proxyLastCustomUsername.clear();
    m_proxyLastCustomPassword.clear();
  }
  if (radio) {
    // Activating the button emits "toggled"; the flag stops proxyTypeAction from cancelling a
    // check and marking the settings as changed just because they were loaded. selectProxyType is
    // therefore called directly below, which also covers a button that was already active and
    // emits nothing.
    m_updating = true;
    gtk_check_button_set_active(GTK_CHECK_BUTTON(radio), true);
    m_updating = false;
  }
  selectProxyType(tag);
}

// Fills the fields for a type but does not move the radio buttons, which the caller must already
// have set, since validateProxyControls reads the buttons and not the tag. Both custom types share
// one set of remembered values: an address typed under HTTPS is blanked for system and appears
// again under SOCKS5.
void HVProxySettingsEditor::selectProxyType(int32_t tag) {
  if (!m_window) return;
  const bool custom = tag == kTypeHTTPS || tag == kTypeSOCKS;
  setFieldText(m_proxyAddressField, custom ? m_proxyLastCustomAddress : "");
  setFieldText(m_proxyPortField, custom ? m_proxyLastCustomPort : "");
  setFieldText(m_proxyUsernameField, custom ? m_proxyLastCustomUsername : "");
  setFieldText(m_proxyPasswordField, custom ? m_proxyLastCustomPassword : "");
  const std::string placeholder =
      custom ? hvdialog::uiText("required", "[Mac] App Settings - address placeholder") : "";
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_proxyAddressField), placeholder.c_str());
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_proxyPortField), placeholder.c_str());
  // An earlier check result spoke of the previous choice.
  setStatus("");
  validateProxyControls();
}

// Works out every enabled state afresh from the buttons, the fields and m_proxyChecker, so it has
// to be called after each change to one of them.
void HVProxySettingsEditor::validateProxyControls() {
  if (!m_window) return;
  const bool custom = gtk_check_button_get_active(GTK_CHECK_BUTTON(m_httpProxyButton)) ||
                      gtk_check_button_get_active(GTK_CHECK_BUTTON(m_socksProxyButton));
  const bool checking = m_proxyChecker;
  // The fields are locked during a check so that its result describes the values on show. The
  // radio buttons stay usable, as changing the type cancels the check.
  const bool editable = custom && !checking;
  GtkWidget* fields[] = {m_proxyAddressField, m_proxyPortField, m_proxyUsernameField,
                         m_proxyPasswordField};
  for (int i = 0; i < 4; ++i) {
    gtk_widget_set_sensitive(m_labels[i], editable);
    gtk_widget_set_sensitive(fields[i], editable);
  }
  // The system type is never incomplete. For a custom one the address and port are required, while
  // username and password may be empty.
  const bool incomplete =
      custom && (fieldText(m_proxyAddressField).empty() || fieldText(m_proxyPortField).empty());
  gtk_widget_set_sensitive(m_proxyCheckButton, custom && !incomplete && !checking);
  // A running check does not block OK; only missing values or the lack of any change do.
  gtk_widget_set_sensitive(m_okButton, !incomplete && m_isSettingsChanged);
}

// Copies the user's edit into the remembered value of that field, which selectProxyType later puts
// back when a custom type is chosen again.
void HVProxySettingsEditor::controlTextDidChange(GtkWidget* field) {
  if (m_updating) return;
  const std::string text = fieldText(field);
  if (field == m_proxyAddressField) m_proxyLastCustomAddress = text;
  if (field == m_proxyPortField) m_proxyLastCustomPort = text;
  if (field == m_proxyUsernameField) m_proxyLastCustomUsername = text;
  if (field == m_proxyPasswordField) m_proxyLastCustomPassword = text;
  m_isSettingsChanged = true;
  validateProxyControls();
}

// Built from what the controls show now, not from the store. The result is null for the system
// type and for a closed sheet, and callers take null to mean that there is no custom proxy.
void HVProxySettingsEditor::currentProxyInfo(ZSmartPtr<ZProxyInfo>& out) const {
  out = nullptr;
  if (!m_window) return;
  const bool socks = gtk_check_button_get_active(GTK_CHECK_BUTTON(m_socksProxyButton));
  if (!socks && !gtk_check_button_get_active(GTK_CHECK_BUTTON(m_httpProxyButton))) return;
  // atoll reads leading digits and gives 0 when there are none, so "8080" becomes 8080 and an
  // empty field 0.
  const int64_t port = std::atoll(fieldText(m_proxyPortField).c_str());
  ZProxyInfo::create(out, str(socks ? "socks" : "https"), str(fieldText(m_proxyAddressField)), port,
                     str(fieldText(m_proxyUsernameField)), str(fieldText(m_proxyPasswordField)));
}

void HVProxySettingsEditor::proxyTypeAction(int32_t tag) {
  if (m_updating) return;
  logAction(kTag, this, "proxy type: %ld.", static_cast<long>(tag));
  // Comes before selectProxyType, whose validation would otherwise still see a check in progress
  // and keep the fields locked.
  cancelCheck();
  m_isSettingsChanged = true;
  selectProxyType(tag);
}

// Enter in a field starts a check only when the button would allow it, so missing values or a
// running check stop both ways alike.
void HVProxySettingsEditor::proxyParamAction() {
  logAction(kTag, this, "proxy parameter.");
  if (m_proxyCheckButton && gtk_widget_get_sensitive(m_proxyCheckButton)) proxyCheckAction();
}

// Emptying m_proxyChecker is what ends the check for the editor: isChecking turns false at once,
// whenever the thread finishes. The controls are not refreshed here; proxyTypeAction gets that
// from selectProxyType.
void HVProxySettingsEditor::cancelCheck() {
  // Its answer, if already on its way, no longer matches m_proxyChecker.
  if (ZSmartPtr<ZSocketConnector> checker = std::move(m_proxyChecker))
    ignoreResult(checker->cancel(), "cancelling reports nothing the caller acts on");
}

void HVProxySettingsEditor::proxyCheckAction() {
  logAction(kTag, this, "proxy check.");
  cancelCheck();
  ZSmartPtr<ZProxyInfo> proxy;
  currentProxyInfo(proxy);
  if (!proxy) {
    setStatus("");
    return;
  }
  // Set before validateProxyControls, which reads it to lock the fields. The proxy is given to the
  // connector before the thread starts, so the thread finds it fully set up.
  ZSocketConnector::create(m_proxyChecker);
  m_proxyChecker->setProxy(proxy);
  setStatus(hvdialog::uiText("Checking...", "[Mac] App Settings - proxy status label"));
  validateProxyControls();
  // The thread gets its own references to the editor and the connector, since nothing joins it and
  // the sheet may close first. m_checkHost and m_checkPort are copied.
  std::thread(proxyCheckerThread, ZSmartPtr<HVProxySettingsEditor>(this), m_proxyChecker,
              m_checkHost, m_checkPort)
      .detach();
}

// Connectors are compared by address. This works because the answer still holds its connector, so
// a newer one cannot have been given the same address. Start check A, change the type and start
// check B: A's answer brings A's connector, differs from m_proxyChecker and is dropped, while B
// stays in progress.
void HVProxySettingsEditor::proxyCheckDone(ZSocketConnector* checker, ZResult result) {
  if (!checker || checker != m_proxyChecker.get()) {
    zLog(kTag, this, 3, "superseded proxy check done, ignored: %s (%d).", resultCodeText(result),
         static_cast<int>(result));
    return;
  }
  zLog(kTag, this, 3, "proxy check done, result: %s (%d).", resultCodeText(result),
       static_cast<int>(result));
  m_proxyCheckResult = result;
  // Cleared before the validation at the end, which then unlocks the fields and the check button.
  m_proxyChecker = nullptr;
  // Zero and positive results count as success, as in proxyCheckerThread.
  if (result >= 0) {
    setStatus(hvdialog::uiText("The proxy settings are valid.",
                               "[Mac] App Settings - proxy status label"));
  } else {
    ZSmartPtr<ZString> text;
    HVKeyStrings::errorDescription(text, result, nullptr);
    setStatus(hvprefs::text(text));
  }
  validateProxyControls();
}

// The password is saved first because that step can refuse before anything else has changed; the
// settings, the process-wide choice and the write to disk follow in that order.
ZResult HVProxySettingsEditor::saveProxySettings() {
  ZSmartPtr<ZProxyInfo> proxy;
  currentProxyInfo(proxy);
  ZSmartPtr<ZProxySettings> current;
  if (!proxy) {
    // Only the type is changed. A custom host, port, username and password stored earlier stay
    // where they are, and loadProxySettings does not read them while the type is system.
    m_settings->setIntForKey(kTypeSystem, str("proxyType"));
    ZProxySettings::createSystem(current);
  } else {
    // The password goes to the keychain only; an old plain copy goes away.
    // A keychain that refuses it leaves everything as it was: a proxy
    // stored without its password would fail on the next start.
    const ZResult saved = hvSaveProxyPassword(m_keychain, proxy->password());
    if (saved.failed()) return saved;
    const bool socks = gtk_check_button_get_active(GTK_CHECK_BUTTON(m_socksProxyButton));
    // Mirrors the swap in loadProxySettings: SOCKS5 has tag 3 but is stored as 2, HTTPS has tag 2
    // but is stored as 3. Storing the tag itself would bring back the other type on the next load.
    m_settings->setIntForKey(socks ? 2 : 3, str("proxyType"));
    m_settings->setObjectForKey(proxy->host(), str("proxyHost"));
    m_settings->setIntForKey(static_cast<int32_t>(proxy->port()), str("proxyPort"));
    m_settings->setObjectForKey(proxy->user(), str("proxyUsername"));
    m_settings->removeObjectForKey(str("proxyPassword"));
    ZSmartPtr<ZProxySettingsCustom> custom;
    ZProxySettingsCustom::create(custom);
    custom->addProxy(proxy);
    current = custom.get();
  }
  // The choice holds for this run even when the file cannot be written:
  // the store keeps it and writes it with the next save.
  ZProxySettings::setCurrent(current);
  // A failure returned from here comes after the new choice is already in force, unlike a keychain
  // failure, which returns before any change.
  return m_settings->synchronize();
}

// Ends the sheet with 1 only after a successful save.
void HVProxySettingsEditor::okAction() {
  logAction(kTag, this, "ok.");
  const ZResult result = saveProxySettings();
  if (result.failed()) {
    // The sheet stays open with the reason: OK again retries, Cancel
    // gives up knowingly.
    zLog(kTag, this, 1, "proxy settings not stored: %s (%d).", resultCodeText(result),
         static_cast<int>(result));
    setStatus(hvdialog::uiText("The proxy settings could not be saved.",
                               "[Mac] App Settings - proxy status label") +
              " (" + resultCodeText(result) + ")");
    return;
  }
  endSheet(1);
}

void HVProxySettingsEditor::cancelAction() {
  logAction(kTag, this, "cancel.");
  endSheet(0);
}

void HVProxySettingsEditor::cleanup() { cancelCheck(); }

// Answers to the same names that beginSheet gives the widgets. The result is null for an unknown
// name and also while no sheet is open.
GtkWidget* HVProxySettingsEditor::control(const std::string& name) const {
  if (name == "address") return m_proxyAddressField;
  if (name == "port") return m_proxyPortField;
  if (name == "username") return m_proxyUsernameField;
  if (name == "password") return m_proxyPasswordField;
  if (name == "status") return m_proxyCheckStatusLabel;
  if (name == "check") return m_proxyCheckButton;
  if (name == "ok") return m_okButton;
  if (name == "cancel") return m_cancelButton;
  if (name == "system") return m_systemProxyButton;
  if (name == "https") return m_httpProxyButton;
  if (name == "socks") return m_socksProxyButton;
  return nullptr;
}

// A second call finds m_window null and does nothing, so the completion runs at most once per
// sheet. A running check is not cancelled here: its answer may still arrive, and setStatus and
// validateProxyControls then do nothing because the widgets are gone.
void HVProxySettingsEditor::endSheet(int32_t returnCode) {
  if (!m_window) return;
  GtkWindow* window = std::exchange(m_window, nullptr);
  // Cleared before the window is destroyed, since the widgets go with it and these pointers do not
  // own them.
  m_titleLabel = m_proxyTypeLabel = m_systemProxyButton = m_httpProxyButton = nullptr;
  m_socksProxyButton = m_proxyAddressField = m_proxyPortField = m_proxyUsernameField = nullptr;
  m_proxyPasswordField = m_proxyCheckButton = m_proxyCheckStatusLabel = nullptr;
  m_okButton = m_cancelButton = nullptr;
  for (GtkWidget*& label : m_labels) label = nullptr;
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_destroy(window);
  // Moved out and called last, when the editor is already back in its closed state, so the
  // completion may open a new sheet and set a new m_completion.
  Completion completion = std::move(m_completion);
  if (completion) completion(returnCode);
}
