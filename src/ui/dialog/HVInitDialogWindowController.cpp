/*
 * Runs the one window shown while a connection is set up: it switches between connecting,
 * progress, error and question pages and sends the user's answers back. A show or request method
 * sets the action button, the meaning of closing, the shading and the title, then calls
 * setActiveView, which swaps the page and presents the window. For most questions a requester
 * supplies the page and reports validity and keys to this controller. The button runs the member
 * function stored in m_buttonAction, which packs a dictionary with an integer action code and
 * hands it to the bridge through answer().
 */
#include "ui/dialog/HVInitDialogWindowController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <string>

#include "app/platform/HVColor.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZColor.h"
#include "settings/HVKeyStrings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "ui/dialog/HVCocoaInitDialogController.h"
#include "ui/dialog/HVCredentialRequesters.h"
#include "ui/dialog/HVDialogWidgets.h"
#include "ui/dialog/HVSessionRequester.h"
#include "ui/dialog/HVTypeRequesters.h"

Z_CLASS_NAME_DEF(HVInitDialogWindowController);

using hvdialog::uiText;
using hvdialog::utf8;

namespace {

const char kTag[] = "InitDlgWnd";

// The page is the content less its side margins: 496 - 20 - 20 = 456. The margins are set in the
// constructor, so a change to one of the three numbers needs the others to follow.
constexpr int kContentWidth = 496;
constexpr int kPageWidth = 456;
constexpr int kHeaderHeight = 85;
constexpr int kHeaderShadowHeight = 3;

// ---- The content view: the authentication header's shading and a corner
// image under the children. ----

struct HVInitDialogView {
  // The parent instance must stay the first field: GObject treats a pointer to this struct as a
  // pointer to its GtkWidget, and the casts below rely on both having the same address.
  GtkWidget parent;
  // The snapshot paints the header band for 2 only; 0 and 1 are drawn alike, without a band.
  int shadeType;
  GdkPaintable* cornerImage;
};
struct HVInitDialogViewClass {
  GtkWidgetClass parent;
};

// The macro binds the type to the functions hv_init_dialog_view_class_init and
// hv_init_dialog_view_init further down and defines hv_init_dialog_view_parent_class, which the
// overrides use to chain up. The names must keep this prefix.
G_DEFINE_TYPE(HVInitDialogView, hv_init_dialog_view, GTK_TYPE_WIDGET)

GdkRGBA rgbaOf(ZColor* color) {
  // Starting from opaque black gives a missing color a defined result.
  float c[4] = {0, 0, 0, 1};
  if (color) color->floatComponents(c);
  return GdkRGBA{c[0], c[1], c[2], c[3]};
}

// Paints in layers, back to front: the header band with its shadow, the corner image, then the
// children through the parent class. Coordinates start at the top left of the view.
void hvInitDialogViewSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<HVInitDialogView*>(widget);
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if (self->shadeType == 2) {
    ZSmartPtr<ZColor> header;
    HVColor::initDialogAuthHeaderColor(header);
    const GdkRGBA top = rgbaOf(header);
    graphene_rect_t band = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), kHeaderHeight);
    gtk_snapshot_append_color(snapshot, &top, &band);
    // Into the window's background darkened by 30 % black.
    const float background = HVColor::isDarkTheme() ? 0.19f : 0.96f;
    // With the light theme each channel becomes 0.96 * 0.7 = 0.672, with the dark one 0.19 * 0.7 =
    // 0.133.
    const GdkRGBA shade = {background * 0.7f, background * 0.7f, background * 0.7f, 1};
    const GskColorStop stops[] = {{0.0f, top}, {1.0f, shade}};
    graphene_rect_t shadow = GRAPHENE_RECT_INIT(0, kHeaderHeight, kContentWidth,
                                                kHeaderShadowHeight);
    // The gradient runs straight down from y = 85, in the band's own color, to y = 88, in the
    // shade. Starting with the same color as the band leaves no visible edge between the two.
    graphene_point_t from = GRAPHENE_POINT_INIT(0, kHeaderHeight);
    graphene_point_t to = GRAPHENE_POINT_INIT(0, kHeaderHeight + kHeaderShadowHeight);
    gtk_snapshot_append_linear_gradient(snapshot, &shadow, &from, &to, stops, 2);
  }
  if (self->cornerImage) {
    const int w = gdk_paintable_get_intrinsic_width(self->cornerImage);
    const int h = gdk_paintable_get_intrinsic_height(self->cornerImage);
    gtk_snapshot_save(snapshot);
    graphene_point_t corner =
        GRAPHENE_POINT_INIT(static_cast<float>(width - w), static_cast<float>(height - h));
    gtk_snapshot_translate(snapshot, &corner);
    gdk_paintable_snapshot(self->cornerImage, snapshot, w, h);
    gtk_snapshot_restore(snapshot);
  }
  // The parent's snapshot draws the child widgets. It comes last so that they lie over the band;
  // without it the pages would not appear at all.
  GTK_WIDGET_CLASS(hv_init_dialog_view_parent_class)->snapshot(widget, snapshot);
}

void hvInitDialogViewDispose(GObject* object) {
  auto* self = reinterpret_cast<HVInitDialogView*>(object);
  // GObject may run dispose more than once, so the pointer is cleared together with the reference.
  // The loop then takes the first child until none is left, because a widget must have let go of
  // its children before it is finalized.
  g_clear_object(&self->cornerImage);
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
    gtk_widget_unparent(child);
  G_OBJECT_CLASS(hv_init_dialog_view_parent_class)->dispose(object);
}

void hv_init_dialog_view_class_init(HVInitDialogViewClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = hvInitDialogViewSnapshot;
  G_OBJECT_CLASS(klass)->dispose = hvInitDialogViewDispose;
  // The box layout places children in sibling order, one below the other once
  // hv_init_dialog_view_init has made it vertical. That is why setActiveView inserts the header as
  // the first sibling and the constructor adds the content before the button.
  gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), GTK_TYPE_BOX_LAYOUT);
}

void hv_init_dialog_view_init(HVInitDialogView* self) {
  self->shadeType = 0;
  self->cornerImage = nullptr;
  // The layout manager exists already at this point: GtkWidget's own instance init has created it
  // from the type registered in the class init.
  GtkLayoutManager* layout = gtk_widget_get_layout_manager(GTK_WIDGET(self));
  gtk_orientable_set_orientation(GTK_ORIENTABLE(layout), GTK_ORIENTATION_VERTICAL);
}

GtkWidget* named(GtkWidget* widget, const char* name) {
  gtk_widget_set_name(widget, name);
  return widget;
}

// Takes a strong reference so that a page survives being removed from its container and can be
// shown again. Whatever goes through here needs a matching g_object_unref, which the controller's
// destructor does.
GtkWidget* keep(GtkWidget* widget) { return GTK_WIDGET(g_object_ref_sink(widget)); }

GtkWidget* pageLabel(const char* name) {
  GtkWidget* label = named(gtk_label_new(""), name);
  // Left-aligned, and wrapped between words where possible but inside a word where it has to be,
  // so a long host name or path cannot widen the window.
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  return label;
}

void setLabel(GtkWidget* label, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

}  // namespace

// The pages and the header band passed through keep() are owned here. The other pointers are
// borrowed from the widget tree and are valid only as long as the parent that holds them.
struct HVInitDialogWindowController::Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* authHeaderView = nullptr;
  GtkWidget* authLabel = nullptr;
  GtkWidget* contentView = nullptr;
  GtkWidget* actionButton = nullptr;
  GtkWidget* connectingView = nullptr;
  GtkWidget* connectingLabel = nullptr;
  GtkWidget* connectingBar = nullptr;
  GtkWidget* connectingButton = nullptr;
  GtkWidget* progressView = nullptr;
  GtkWidget* progressLabel = nullptr;
  GtkWidget* progressBar = nullptr;
  GtkWidget* errorView = nullptr;
  GtkWidget* errorLabel = nullptr;
  // Null until buildSessionSelectView runs for the first session question, together with the
  // labels and buttons of that page.
  GtkWidget* sessionSelectView = nullptr;
  GtkWidget* sessionSelectLabel = nullptr;
  GtkWidget* guestButton = nullptr;
  GtkWidget* virtualButton = nullptr;
  GtkWidget* guestHint = nullptr;
  GtkWidget* virtualHint = nullptr;
  GtkWidget* sessionImage = nullptr;
  GtkWidget* declinedView = nullptr;
  // The widget now inside contentView: one of the pages above, a requester's view, or null.
  // setActiveView compares against it to decide what to remove.
  GtkWidget* activeView = nullptr;
};

namespace {

// Signal handlers carry the controller as a plain pointer without a reference, so the pointer is
// good only while the controller lives.
HVInitDialogWindowController* ownerOf(gpointer data) {
  return static_cast<HVInitDialogWindowController*>(data);
}

gboolean windowCloseRequest(GtkWindow*, gpointer data) {
  // FALSE lets GTK go on with its default handling, which hides the window because the constructor
  // sets hide-on-close.
  return ownerOf(data)->windowCloseRequested() ? TRUE : FALSE;
}

// The panel's keys: Return presses the action button even when no field has
// the focus, Escape closes the window as its close button does.
gboolean panelKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                         gpointer data) {
  // The controller is attached in the capture phase, so these keys arrive here before the focused
  // widget sees them, and TRUE keeps them from it. Every other key passes on to the field.
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
    ownerOf(data)->requesterEnterPressed();
    return TRUE;
  }
  if (keyval == GDK_KEY_Escape) {
    // Goes through the window's close-request signal and so ends in windowCloseRequested, the same
    // path as the title bar's button.
    gtk_window_close(GTK_WINDOW(ownerOf(data)->nativeWindow()));
    return TRUE;
  }
  return FALSE;
}

void actionClicked(GtkButton*, gpointer data) { ownerOf(data)->actionButtonClicked(); }

// A page switched while the window comes up can leave the window at the
// size of the page before (the first configure of the X window wins): the
// size is asked for again at each frame until the content has its own.
gboolean resizeUntilFitting(GtkWidget* widget, GdkFrameClock*, gpointer) {
  // Compares the height the view has with the height its content wants at the present width. If a
  // page wants 120 while the view still has 300, another resize is queued and the check runs again
  // at the next frame; once both are equal the callback removes itself.
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(widget), nullptr,
                     &natural, nullptr, nullptr);
  if (gtk_widget_get_height(widget) == natural) return G_SOURCE_REMOVE;
  gtk_widget_queue_resize(widget);
  return G_SOURCE_CONTINUE;
}

void stopClicked(GtkButton*, gpointer data) { ownerOf(data)->rightButtonAction(); }

}  // namespace

// Builds the window and the pages that need no data, all still hidden. Only the content box and
// the action button go into the window at once; the other pages wait outside the tree, held by
// keep(), until setActiveView puts them in.
HVInitDialogWindowController::HVInitDialogWindowController(HVCocoaInitDialogController* bridge,
                                                           RFBServerSettings* settings)
    : m_controller(bridge), m_settings(settings), m_widgets(std::make_unique<Widgets>()) {
  zLog(kTag, this, 3, "init {%p}.", static_cast<void*>(this));
  Widgets& w = *m_widgets;
  w.window = named(gtk_window_new(), "init-dialog");
  // A window that cannot be resized by the user follows the natural size of its content, which
  // updateLayout relies on when pages of different heights are swapped.
  gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
  // Closing must only hide the window: the same one is used again for later pages, and the widget
  // pointers have to stay valid until the destructor.
  gtk_window_set_hide_on_close(GTK_WINDOW(w.window), TRUE);
  g_signal_connect(w.window, "close-request", G_CALLBACK(windowCloseRequest), this);
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(panelKeyPressed), this);
  gtk_widget_add_controller(w.window, keys);

  w.view = named(GTK_WIDGET(g_object_new(hv_init_dialog_view_get_type(), nullptr)), "content");
  gtk_widget_set_size_request(w.view, kContentWidth, -1);
  gtk_window_set_child(GTK_WINDOW(w.window), w.view);

  // The header band of the credentials questions, added while one shows.
  w.authHeaderView = keep(named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), "auth-header"));
  // The extra 3 make room for the shadow that the view paints under the band, 85 + 3 = 88. The
  // label's bottom margin of 3 takes them off again, so its text is centered on the band alone.
  gtk_widget_set_size_request(w.authHeaderView, kContentWidth, kHeaderHeight + 3);
  GtkWidget* lock = gtk_image_new_from_icon_name("dialog-password");
  gtk_image_set_pixel_size(GTK_IMAGE(lock), 48);
  gtk_widget_set_size_request(lock, 86, kHeaderHeight);
  gtk_box_append(GTK_BOX(w.authHeaderView), lock);
  w.authLabel = pageLabel("auth-label");
  gtk_widget_set_size_request(w.authLabel, 350, -1);
  gtk_widget_set_valign(w.authLabel, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(w.authLabel, 3);
  gtk_box_append(GTK_BOX(w.authHeaderView), w.authLabel);

  w.contentView = named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "page-container");
  gtk_widget_set_margin_start(w.contentView, 20);
  gtk_widget_set_margin_end(w.contentView, 20);
  gtk_widget_set_margin_top(w.contentView, 20);
  gtk_widget_set_margin_bottom(w.contentView, 20);
  gtk_widget_set_parent(w.contentView, w.view);

  w.actionButton = named(gtk_button_new_with_label(""), "action-button");
  gtk_widget_set_halign(w.actionButton, GTK_ALIGN_END);
  gtk_widget_set_margin_end(w.actionButton, 20);
  gtk_widget_set_margin_bottom(w.actionButton, 20);
  gtk_widget_set_size_request(w.actionButton, 100, -1);
  gtk_widget_add_css_class(w.actionButton, "suggested-action");
  g_signal_connect(w.actionButton, "clicked", G_CALLBACK(actionClicked), this);
  gtk_widget_set_parent(w.actionButton, w.view);
  // The button starts hidden; setActionButton shows it for the pages that need one.
  gtk_widget_set_visible(w.actionButton, FALSE);

  // Connecting: a spinner, the text and Stop.
  w.connectingView = keep(named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12), "connecting-page"));
  w.connectingBar = named(gtk_spinner_new(), "connecting-spinner");
  gtk_widget_set_size_request(w.connectingBar, 32, 32);
  gtk_box_append(GTK_BOX(w.connectingView), w.connectingBar);
  w.connectingLabel = pageLabel("connecting-label");
  gtk_widget_set_hexpand(w.connectingLabel, TRUE);
  gtk_box_append(GTK_BOX(w.connectingView), w.connectingLabel);
  w.connectingButton = named(gtk_button_new_with_label(""), "stop-button");
  gtk_widget_set_valign(w.connectingButton, GTK_ALIGN_CENTER);
  g_signal_connect(w.connectingButton, "clicked", G_CALLBACK(stopClicked), this);
  gtk_box_append(GTK_BOX(w.connectingView), w.connectingButton);
  gtk_widget_set_size_request(w.connectingView, kPageWidth, 32);

  // Progress: the text over a bar of 0 to 100 %.
  w.progressView = keep(named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 8), "progress-page"));
  w.progressLabel = pageLabel("progress-label");
  gtk_box_append(GTK_BOX(w.progressView), w.progressLabel);
  w.progressBar = named(gtk_progress_bar_new(), "progress-bar");
  gtk_box_append(GTK_BOX(w.progressView), w.progressBar);
  gtk_widget_set_size_request(w.progressView, kPageWidth, -1);

  // Error: an icon and the text, selectable so it can be copied.
  w.errorView = keep(named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), "error-page"));
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 40);
  gtk_widget_set_size_request(icon, 46, 48);
  gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(w.errorView), icon);
  w.errorLabel = pageLabel("error-label");
  gtk_label_set_selectable(GTK_LABEL(w.errorLabel), TRUE);
  // A width of one character keeps the label's natural width small, so the size request of 390
  // decides where the text wraps. Without the limit a long error text would ask for a wider page.
  // Icon and label together need 46 + 390 = 436 of the 456 available.
  gtk_label_set_max_width_chars(GTK_LABEL(w.errorLabel), 1);
  gtk_widget_set_size_request(w.errorLabel, 390, -1);
  gtk_widget_set_valign(w.errorLabel, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(w.errorView), w.errorLabel);
  gtk_widget_set_size_request(w.errorView, kPageWidth, 48);

  // The declined request of a session choice.
  w.declinedView = keep(named(gtk_label_new(""), "declined-page"));
  PangoAttrList* large = pango_attr_list_new();
  // Pango sizes are given in units of 1/PANGO_SCALE point, so this is 14 points. The list takes
  // over the attribute and the label takes its own reference to the list, which is why the local
  // one is released below.
  pango_attr_list_insert(large, pango_attr_size_new(14 * PANGO_SCALE));
  gtk_label_set_attributes(GTK_LABEL(w.declinedView), large);
  pango_attr_list_unref(large);
  gtk_widget_set_size_request(w.declinedView, kPageWidth, 22);
}

HVInitDialogWindowController::~HVInitDialogWindowController() {
  zLog(kTag, this, 3, "dealloc {%p}.", static_cast<void*>(this));
  // The requester may be held elsewhere and outlive this object; it must not report to a
  // controller that is gone. The certificate window is cut off for the same reason.
  if (m_activeRequester) m_activeRequester->setDelegate(nullptr);
  detachCertificateWindow();
  Widgets& w = *m_widgets;
  // These handlers are dropped before the window is destroyed, so that tearing it down cannot call
  // into a half-destroyed controller. The references taken by keep() go last, after the window has
  // released its own.
  g_signal_handlers_disconnect_by_data(w.window, this);
  g_signal_handlers_disconnect_by_data(w.actionButton, this);
  g_signal_handlers_disconnect_by_data(w.connectingButton, this);
  gtk_window_destroy(GTK_WINDOW(w.window));
  for (GtkWidget* page : {w.authHeaderView, w.connectingView, w.progressView, w.errorView,
                          w.declinedView}) {
    g_object_unref(page);
  }
  // Stays null when no session question was ever shown.
  if (w.sessionSelectView) g_object_unref(w.sessionSelectView);
}

void* HVInitDialogWindowController::nativeWindow() const {
  ZAssertMainThread();
  return m_widgets->window;
}

void HVInitDialogWindowController::setSettings(RFBServerSettings* settings) {
  ZAssertMainThread();
  m_settings = settings;
}

// Hides the window on the program's behalf, without telling the bridge. The window and its pages
// stay, so the spinner has to be stopped here, and a later page can present the window again.
void HVInitDialogWindowController::close() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "close.");
  m_skipCloseHandling = true;
  detachCertificateWindow();
  gtk_widget_set_visible(m_widgets->window, FALSE);
  gtk_spinner_stop(GTK_SPINNER(m_widgets->connectingBar));
  m_skipCloseHandling = false;
}

void HVInitDialogWindowController::makeKeyAndOrderFront() {
  ZAssertMainThread();
  gtk_window_present(GTK_WINDOW(m_widgets->window));
}

void HVInitDialogWindowController::prepare() {
  ZAssertMainThread();
  // Realizing creates the window's native resources without showing it; the later present then has
  // less to do. A window that is realized already is left as it is.
  if (!gtk_widget_get_realized(m_widgets->window)) gtk_widget_realize(m_widgets->window);
}

void HVInitDialogWindowController::orderOut() {
  ZAssertMainThread();
  gtk_widget_set_visible(m_widgets->window, FALSE);
}

bool HVInitDialogWindowController::windowCloseRequested() {
  ZAssertMainThread();
  // The report may end the session, and with it this controller.
  ZSmartPtr<HVInitDialogWindowController> hold(this);
  // A set skip flag means that rightButtonAction or close() is already at work, and reporting
  // again would end the connection twice. Otherwise closing the window counts as pressing Stop or
  // Close. Either way false is returned, so GTK hides the window.
  zLog(kTag, this, 3, "notification: windowWillClose.");
  if (m_skipCloseHandling) {
    m_skipCloseHandling = false;
    return false;
  }
  rightButtonAction();
  return false;
}

void HVInitDialogWindowController::rightButtonAction() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "right button action.");
  ZSmartPtr<HVInitDialogWindowController> hold(this);
  // The bridge may close this window while it handles the call; the flag keeps that from being
  // reported as a second request. The hold above keeps the object alive for the reset after the
  // call.
  m_skipCloseHandling = true;
  // m_closeAction is set by each page: 0 while something is still under way or being asked, which
  // cancels, and 1 once there is an error or a final message, which closes.
  if (m_closeAction == 1)
    m_controller->close();
  else
    m_controller->cancel();
  m_skipCloseHandling = false;
}

void HVInitDialogWindowController::reconnectAction() {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::createEmpty(result);
  // The integer under "action" tells the bridge which question was answered. The handlers here
  // send 0 reconnect, 1 security type, 2 SSH key passphrase, 3 SSH password, 5 guest, 6 virtual, 7
  // retry, 8 RDP, 9 certificate, 10 RDP gateway, 11 HVP authentication and 12 HVP session. The
  // receiver depends on these numbers, so they must not be renumbered on one side only.
  result->setIntegerForKey(0, hvKey("action"));
  answer(result);
}

void HVInitDialogWindowController::answer(ZDictionary* result) {
  // Handling the answer may drop the last outside reference to this controller; the hold delays
  // its destruction until the call has returned.
  ZSmartPtr<HVInitDialogWindowController> hold(this);
  m_controller->dialogAction(result);
}

void HVInitDialogWindowController::actionButtonClicked() {
  ZAssertMainThread();
  // Runs whatever the last setActionButton stored. Nothing happens before the first page with a
  // button.
  if (m_buttonAction) (this->*m_buttonAction)();
}

// ---- Window state ----

void HVInitDialogWindowController::setWindowTitle(const char* title) {
  // Joins the computer's name and the title. With the name "Office" and the title "Error" the
  // window reads "Office: Error"; with a null or empty title just "Office"; with an empty name
  // just "Error".
  ZSmartPtr<ZString> name;
  if (m_settings) m_settings->name(name);
  std::string computer = utf8(name);
  std::string text = title && *title ? (computer.empty() ? title : computer + ": " + title)
                                     : computer;
  gtk_window_set_title(GTK_WINDOW(m_widgets->window), text.c_str());
}

void HVInitDialogWindowController::setActionButton(const char* title, const char* context,
                                                   void (HVInitDialogWindowController::*action)()) {
  // Also enables the button, since the previous answer usually left it disabled. A question that
  // needs valid input must therefore set the sensitivity from validateControls() after this call,
  // not before.
  gtk_button_set_label(GTK_BUTTON(m_widgets->actionButton), uiText(title, context).c_str());
  gtk_widget_set_visible(m_widgets->actionButton, TRUE);
  gtk_widget_set_sensitive(m_widgets->actionButton, TRUE);
  m_buttonAction = action;
}

void HVInitDialogWindowController::hideActionButton() {
  // Changes the visibility only. The stored action and the sensitivity remain, and
  // requestHVPSessionSelect depends on that.
  gtk_widget_set_visible(m_widgets->actionButton, FALSE);
}

void HVInitDialogWindowController::setShadeType(int32_t shade) {
  auto* view = reinterpret_cast<HVInitDialogView*>(m_widgets->view);
  view->shadeType = shade;
  g_clear_object(&view->cornerImage);
  gtk_widget_queue_draw(m_widgets->view);
}

// Swaps the page in the content box. Callers set the button first, because updateLayout at the end
// picks the margin from its visibility, and for kRequester they store m_activeRequester first,
// because its view is looked up here.
void HVInitDialogWindowController::setActiveView(Page page, bool isAuthDialog) {
  Widgets& w = *m_widgets;
  GtkWidget* next = nullptr;
  switch (page) {
    case Page::kConnecting: next = w.connectingView; break;
    case Page::kProgress: next = w.progressView; break;
    case Page::kError: next = w.errorView; break;
    case Page::kSessionSelect: next = w.sessionSelectView; break;
    case Page::kDeclined: next = w.declinedView; break;
    case Page::kRequester:
      next = m_activeRequester ? static_cast<GtkWidget*>(m_activeRequester->view()) : nullptr;
      break;
    case Page::kNone: break;
  }
  // The old page leaves the box before the new one enters. Showing the same page again removes and
  // adds nothing, so its widgets keep their state.
  if (w.activeView && w.activeView != next) gtk_box_remove(GTK_BOX(w.contentView), w.activeView);
  // Leaving a question lets its requester go. The answer handlers that read a requester test the
  // pointer, so a late call finds null and does nothing.
  if (page != Page::kRequester && m_activeRequester) {
    m_activeRequester->setDelegate(nullptr);
    m_activeRequester = nullptr;
  }
  if (next && gtk_widget_get_parent(next) != w.contentView)
    gtk_box_append(GTK_BOX(w.contentView), next);
  // -1 lets the page decide the height; with no page the box is held at a height of 1.
  gtk_widget_set_size_request(w.contentView, kPageWidth, next ? -1 : 1);
  w.activeView = next;
  m_activePage = page;
  // The header is moved only when the kind of page changes, since inserting or unparenting it
  // twice would be an error in GTK. A null sibling puts it first, above the content; after
  // unparenting, the reference from keep() keeps it for the next question.
  if (isAuthDialog != m_isAuthDialog) {
    if (isAuthDialog)
      gtk_widget_insert_after(w.authHeaderView, w.view, nullptr);
    else
      gtk_widget_unparent(w.authHeaderView);
    m_isAuthDialog = isAuthDialog;
  }
  updateLayout();
  // Every page switch ends by presenting the window, which also brings it back after it was hidden
  // for the certificate window.
  gtk_window_present(GTK_WINDOW(w.window));
}

void HVInitDialogWindowController::updateLayout() {
  // The window follows its content's natural size: with a hidden button
  // the page sits 20 points above the bottom, with the button 61.
  Widgets& w = *m_widgets;
  const bool button = gtk_widget_get_visible(w.actionButton);
  // With the button visible, 7 is only the gap between page and button; the button's height and
  // its own bottom margin of 20 follow. For a button 34 high that gives 7 + 34 + 20 = 61.
  gtk_widget_set_margin_bottom(w.contentView, button ? 7 : 20);
  gtk_widget_queue_resize(w.view);
  // A callback left from an earlier page is removed first, so that quick page changes do not pile
  // up several of them.
  if (m_fitting) gtk_widget_remove_tick_callback(w.view, m_fitting);
  m_fitting = gtk_widget_add_tick_callback(w.view, resizeUntilFitting, nullptr, nullptr);
}

// ---- Pages ----

void HVInitDialogWindowController::showConnectingMessage() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing Connecting message.");
  // The button is hidden before setActiveView so that the layout is computed without it. With
  // m_closeAction at 0, Stop, Escape and the close button all cancel the attempt.
  hideActionButton();
  m_closeAction = 0;
  setShadeType(1);
  setWindowTitle(nullptr);
  setLabel(m_widgets->connectingLabel, uiText("Connecting...", "Init Dialog - label"));
  gtk_spinner_start(GTK_SPINNER(m_widgets->connectingBar));
  gtk_button_set_label(GTK_BUTTON(m_widgets->connectingButton),
                       uiText("Stop", "Init Dialog - button").c_str());
  setActiveView(Page::kConnecting, false);
}

void HVInitDialogWindowController::showReconnectingMessage() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing Reconnecting message.");
  hideActionButton();
  m_closeAction = 0;
  setShadeType(1);
  setWindowTitle(nullptr);
  setLabel(m_widgets->connectingLabel, uiText("Reconnecting...", "Init Dialog - label"));
  // The spinner belongs to the page shared with showConnectingMessage and showQRVMessage;
  // showErrorPage and close() stop it again.
  gtk_spinner_start(GTK_SPINNER(m_widgets->connectingBar));
  gtk_button_set_label(GTK_BUTTON(m_widgets->connectingButton),
                       uiText("Stop", "Init Dialog - button").c_str());
  setActiveView(Page::kConnecting, false);
}

void HVInitDialogWindowController::showProgressBar(ZString* text) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing Progress Bar.");
  hideActionButton();
  m_closeAction = 0;
  setShadeType(1);
  setWindowTitle(nullptr);
  // Only the text is set here; the position of the bar comes from changeProgressBarValue.
  setLabel(m_widgets->progressLabel, utf8(text));
  setActiveView(Page::kProgress, false);
}

void HVInitDialogWindowController::changeProgressBarValue(int32_t percent) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "changing Progress Bar value to %d.", percent);
  hideActionButton();
  m_closeAction = 0;
  setShadeType(1);
  // GTK wants a fraction from 0 to 1, so values outside 0 to 100 are clamped: -5 gives 0.0, 45
  // gives 0.45 and 130 gives 1.0. Dividing by 100.0 rather than 100 avoids an integer division.
  const double fraction = percent < 0 ? 0.0 : percent > 100 ? 1.0 : percent / 100.0;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_widgets->progressBar), fraction);
}

void HVInitDialogWindowController::showErrorPage(ZString* text) {
  // Shared end of the three error methods. They must have set button, close action, shading and
  // title by now, as setActiveView presents the window and bringErrorToFront moves the focus to
  // the button.
  setLabel(m_widgets->errorLabel, utf8(text));
  gtk_spinner_stop(GTK_SPINNER(m_widgets->connectingBar));
  setActiveView(Page::kError, false);
  bringErrorToFront();
}

void HVInitDialogWindowController::bringErrorToFront() {
  // setActiveView has presented the window; with no session window in
  // front the dialog also takes the focus from other applications.
  gtk_window_present(GTK_WINDOW(m_widgets->window));
  // The text is there to be copied, not to be shown selected: the button
  // takes the focus.
  gtk_label_select_region(GTK_LABEL(m_widgets->errorLabel), 0, 0);
  if (gtk_widget_get_visible(m_widgets->actionButton))
    gtk_widget_grab_focus(m_widgets->actionButton);
}

void HVInitDialogWindowController::showError(ZString* text, bool allowReconnect) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing Error.");
  // Reconnect answers the bridge with action 0. Close runs rightButtonAction, which with the
  // m_closeAction of 1 set below calls the bridge's close() and not cancel(). Escape and the
  // window's close button do the same in both cases.
  if (allowReconnect)
    setActionButton("Reconnect", "Init Dialog - button",
                    &HVInitDialogWindowController::reconnectAction);
  else
    setActionButton("Close", "Init Dialog - button",
                    &HVInitDialogWindowController::rightButtonAction);
  m_closeAction = 1;
  setShadeType(0);
  setWindowTitle(uiText("Error", "Init Dialog - label").c_str());
  showErrorPage(text);
}

void HVInitDialogWindowController::showAuthError(int32_t code, ZObject* details) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing Auth Error.");
  setActionButton("Reconnect", "Init Dialog - button",
                  &HVInitDialogWindowController::reconnectAction);
  m_closeAction = 1;
  setShadeType(0);
  setWindowTitle(uiText("Authentication failed", "Init Dialog - label").c_str());
  // The message is worked out from the code and the details, while showError gets its text ready
  // made. Reconnect is offered for every code.
  ZSmartPtr<ZString> text;
  HVKeyStrings::errorDescription(text, code, zCast<ZString>(details));
  showErrorPage(text);
}

void HVInitDialogWindowController::showQRVMessage(ZString* text) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing QRV message.");
  hideActionButton();
  // Uses the connecting page, but with 1 here, so Stop closes instead of canceling as it does for
  // showConnectingMessage. The title is the application's name, not that of a computer.
  m_closeAction = 1;
  setShadeType(1);
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  ZSmartPtr<ZString> name;
  if (helper) helper->applicationName(name);
  gtk_window_set_title(GTK_WINDOW(m_widgets->window), utf8(name).c_str());
  setLabel(m_widgets->connectingLabel, utf8(text));
  gtk_spinner_start(GTK_SPINNER(m_widgets->connectingBar));
  gtk_button_set_label(GTK_BUTTON(m_widgets->connectingButton),
                       uiText("Stop", "[Mac] Init Dialog - button").c_str());
  setActiveView(Page::kConnecting, false);
}

void HVInitDialogWindowController::showQRVError(ZString* text) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing QRV error.");
  setActionButton("Close", "Init Dialog - button",
                  &HVInitDialogWindowController::rightButtonAction);
  m_closeAction = 1;
  setShadeType(0);
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  ZSmartPtr<ZString> name;
  if (helper) helper->applicationName(name);
  gtk_window_set_title(GTK_WINDOW(m_widgets->window), utf8(name).c_str());
  showErrorPage(text);
}

// ---- Requester delegate ----

void HVInitDialogWindowController::requesterValid(bool valid) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requester valid: %d.", valid);
  // Return obeys this as well, because requesterEnterPressed looks at the button's sensitivity.
  gtk_widget_set_sensitive(m_widgets->actionButton, valid);
}

void HVInitDialogWindowController::requesterEnterPressed() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requester: enter pressed.");
  // Sensitivity is tested and not visibility: the HVP session question keeps its button hidden and
  // still answers through this path. A disabled button means the input is not valid yet or has
  // been sent already.
  if (gtk_widget_get_sensitive(m_widgets->actionButton)) actionButtonClicked();
}

void HVInitDialogWindowController::requesterEscPressed() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requester: esc pressed.");
  // Takes the route of the close button, through windowCloseRequested, instead of calling the
  // bridge directly.
  gtk_window_close(GTK_WINDOW(m_widgets->window));
}

void HVInitDialogWindowController::requesterHeightChanged() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requester: height changed.");
  // The requester's view has changed its natural height without a page switch, so the window has
  // to be fitted again.
  updateLayout();
}

// ---- Questions ----

void HVInitDialogWindowController::showCredentialsQuestion(
    HVInitDialogRequester* requester, const char* title, const char* titleContext,
    const char* header, const char* headerContext,
    void (HVInitDialogWindowController::*action)()) {
  // The context selects the translation of "Connect": a title context starting with "[", such as
  // "[Mac] Init Dialog - label", takes the button text from the same group. The pointer is read
  // without a test, so it must not be null.
  setActionButton("Connect", titleContext[0] == '[' ? "[Mac] Init Dialog - button"
                                                    : "Init Dialog - button",
                  action);
  m_closeAction = 0;
  setShadeType(2);
  setWindowTitle(uiText(title, titleContext).c_str());
  setLabel(m_widgets->authLabel, uiText(header, headerContext));
  // The old requester is cut off first, so that a late report from it cannot enable or disable the
  // new question's button. If it is destroyed here, the content box still holds its view until
  // setActiveView removes it.
  if (m_activeRequester) m_activeRequester->setDelegate(nullptr);
  m_activeRequester = requester;
  requester->setDelegate(this);
  setActiveView(Page::kRequester, true);
  // The field can take the focus only now that its view is inside the window. The sensitivity
  // likewise comes last, because setActionButton has enabled the button without looking at the
  // input.
  requester->focusTextField();
  gtk_widget_set_sensitive(m_widgets->actionButton, requester->validateControls());
  gtk_window_present(GTK_WINDOW(m_widgets->window));
}

// Collects what the security type and the HVP question have in common. Absent types or an absent
// earlier name leave their key out, so a requester must cope with the key missing.
void HVInitDialogWindowController::typeQuestionProperties(ZSmartPtr<ZMutableDictionary>& out,
                                                          ZArray* types) {
  ZMutableDictionary::createEmpty(out);
  if (types) out->setObjectForKey(types, hvKey("availableTypes"));
  if (m_oldUsername) out->setObjectForKey(m_oldUsername, hvKey("oldUsername"));
  out->setBoolForKey(false, hvKey("isMultiViewer"));
  out->setBoolForKey(false, hvKey("showSaveCredentialsSwitch"));
  out->setBoolForKey(HVCredentialRequesters::saveByDefault(), hvKey("shouldSaveCredentials"));
}

void HVInitDialogWindowController::requestSecurityType(ZArray* types) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requesting Security Type.");
  ZSmartPtr<ZMutableDictionary> properties;
  typeQuestionProperties(properties, types);
  // The settings are passed only here; requestHVPAuth builds the same dictionary without them.
  if (m_settings) properties->setObjectForKey(m_settings, hvKey("settings"));
  ZSmartPtr<HVPasswordRequesterViewController> requester(
      new HVPasswordRequesterViewController(properties));
  showCredentialsQuestion(requester, "Authentication", "[Mac] Init Dialog - label",
                          "To proceed, select authentication type and provide credentials.",
                          "[Mac] Init Dialog - label",
                          &HVInitDialogWindowController::securityDataReadyAction);
}

// Differs from requestSSHPassword in the first constructor argument, the header text and the
// action code, 2 here and 3 there.
void HVInitDialogWindowController::requestSSHKeyPassphrase() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requesting SSH Key Passphrase.");
  ZSmartPtr<HVSSHPasswordRequesterViewController> requester(
      new HVSSHPasswordRequesterViewController(true, HVCredentialRequesters::saveByDefault(),
                                               false, false));
  showCredentialsQuestion(requester, "SSH authentication", "Init Dialog - label",
                          "To proceed, enter the SSH key passphrase.", "Init Dialog - label",
                          &HVInitDialogWindowController::sshKeyPassphraseReadyAction);
}

void HVInitDialogWindowController::requestSSHPassword() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requesting SSH Password.");
  ZSmartPtr<HVSSHPasswordRequesterViewController> requester(
      new HVSSHPasswordRequesterViewController(false, HVCredentialRequesters::saveByDefault(),
                                               false, false));
  showCredentialsQuestion(requester, "SSH authentication", "Init Dialog - label",
                          "To proceed, enter the SSH password.", "Init Dialog - label",
                          &HVInitDialogWindowController::sshPasswordReadyAction);
}

namespace {

// The text with each "%@" replaced by the next value.
std::string fill(std::string text, std::initializer_list<std::string> values) {
  // Each search starts behind the value just inserted, so a name that itself contains "%@" is not
  // filled in again. For "%@ on %@" with "%@x" and "B", the first value goes in at 0, the search
  // resumes at 3 and the result is "%@x on B". Values without a place are ignored, and places
  // without a value stay as they are. Values go in by position, so a translation must keep their
  // order.
  size_t from = 0;
  for (const std::string& value : values) {
    const size_t place = text.find("%@", from);
    if (place == std::string::npos) break;
    text.replace(place, 2, value);
    from = place + value.size();
  }
  return text;
}

void guestClicked(GtkButton*, gpointer data) { ownerOf(data)->sessionSelectGuestAction(); }
void virtualClicked(GtkButton*, gpointer data) { ownerOf(data)->sessionSelectVirtualAction(); }

}  // namespace

void HVInitDialogWindowController::buildSessionSelectView() {
  Widgets& w = *m_widgets;
  // Built once, at the first session question, and kept for later ones. The button texts are fixed
  // here; the heading and the hints depend on the question and are set by requestSessionSelect.
  if (w.sessionSelectView) return;
  w.sessionSelectView = keep(named(gtk_grid_new(), "session-select-page"));
  GtkGrid* grid = GTK_GRID(w.sessionSelectView);
  gtk_grid_set_row_spacing(grid, 6);
  gtk_grid_set_column_spacing(grid, 12);
  gtk_widget_set_size_request(w.sessionSelectView, kPageWidth, -1);
  w.sessionSelectLabel = pageLabel("session-select-label");
  gtk_grid_attach(grid, w.sessionSelectLabel, 0, 0, 2, 1);
  w.sessionImage = named(gtk_image_new_from_icon_name("system-users"), "session-image");
  gtk_image_set_pixel_size(GTK_IMAGE(w.sessionImage), 48);
  // The image fills column 0 beside rows 1 to 4, which hold the two buttons in column 1, each with
  // its hint below it. The heading in row 0 spans both columns.
  gtk_grid_attach(grid, w.sessionImage, 0, 1, 1, 4);
  w.guestButton = named(gtk_button_new_with_label(
                            uiText("Share the display", "Init Dialog - button").c_str()),
                        "guest-button");
  g_signal_connect(w.guestButton, "clicked", G_CALLBACK(guestClicked), this);
  gtk_grid_attach(grid, w.guestButton, 1, 1, 1, 1);
  w.guestHint = pageLabel("guest-hint");
  gtk_widget_add_css_class(w.guestHint, "dim-label");
  gtk_grid_attach(grid, w.guestHint, 1, 2, 1, 1);
  w.virtualButton = named(gtk_button_new_with_label(
                              uiText("Log in separately", "Init Dialog - button").c_str()),
                          "virtual-button");
  g_signal_connect(w.virtualButton, "clicked", G_CALLBACK(virtualClicked), this);
  gtk_grid_attach(grid, w.virtualButton, 1, 3, 1, 1);
  w.virtualHint = pageLabel("virtual-hint");
  gtk_widget_add_css_class(w.virtualHint, "dim-label");
  gtk_grid_attach(grid, w.virtualHint, 1, 4, 1, 1);
  for (GtkWidget* label : {w.guestHint, w.virtualHint}) gtk_widget_set_hexpand(label, TRUE);
}

void HVInitDialogWindowController::requestSessionSelect(ZString* userOnDisplay,
                                                        ZString* userLoggingIn, bool wouldAsk,
                                                        bool wouldLogin) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requesting Session Select choice.");
  // Must come before the labels are used, since their pointers are null until the page has been
  // built.
  buildSessionSelectView();
  Widgets& w = *m_widgets;
  hideActionButton();
  m_closeAction = 0;
  setShadeType(0);
  setWindowTitle(uiText("Select session", "Init Dialog - label").c_str());
  const std::string onDisplay = utf8(userOnDisplay);
  // A known name is shown in quotes, a missing one is replaced by a general wording without them.
  // For "ann" at the computer "Office" the heading reads: "ann" is currently using the display on
  // "Office".
  const std::string displayName =
      onDisplay.empty()
          ? uiText("Remote user", "Init Dialog - remote user name if no name from server")
          : "\"" + onDisplay + "\"";
  ZSmartPtr<ZString> computer;
  if (m_settings) m_settings->name(computer);
  setLabel(w.sessionSelectLabel,
           fill(uiText("%@ is currently using the display on \"%@\"",
                       "Init Dialog - label; %@ - username, %@ - computer name"),
                {displayName, utf8(computer)}));
  setLabel(w.guestHint,
           fill(wouldAsk ? uiText("%@ will be asked to grant permission and will be able to see "
                                  "all activities.",
                                  "Init Dialog - hint; %@ - username")
                         : uiText("Share the display with %@ and see all actions.",
                                  "Init Dialog - hint; %@ - username"),
                {displayName}));
  // The second text names two users, and the one logging in comes first. It has its own quotes
  // around the first place, so userLoggingIn is passed bare while displayName brings its quotes
  // along.
  if (wouldLogin)
    setLabel(w.virtualHint, fill(uiText("Log in without interrupting %@.",
                                        "Init Dialog - hint; %@ - username"),
                                 {displayName}));
  else
    setLabel(w.virtualHint,
             fill(uiText("Log in as \"%@\" without interrupting %@ and view your desktop.",
                         "Init Dialog - hint; %@ - usernames"),
                  {utf8(userLoggingIn), displayName}));
  // The page is reused, and an earlier choice has left both buttons disabled.
  gtk_widget_set_sensitive(w.guestButton, TRUE);
  gtk_widget_set_sensitive(w.virtualButton, TRUE);
  setActiveView(Page::kSessionSelect, false);
}

void HVInitDialogWindowController::showSessionSelectError() {
  ZAssertMainThread();
  // Retry answers with action 7. Closing the window instead calls the bridge's close(), through
  // the 1 set below.
  setActionButton("Retry", "Init Dialog - button",
                  &HVInitDialogWindowController::sessionSelectRetryAction);
  m_closeAction = 1;
  setShadeType(1);
  setWindowTitle(uiText("Error", "Init Dialog - label").c_str());
  setLabel(m_widgets->declinedView,
           uiText("Your request was declined.", "Init Dialog - Session select declined"));
  setActiveView(Page::kDeclined, false);
}

void HVInitDialogWindowController::requestRDPAuth(ZString* user, ZString* password,
                                                  ZString* domain, bool, bool isGateway) {
  ZAssertMainThread();
  // Both RDP questions share one requester class and one handler; this flag is what lets
  // rdpAuthDataReadyAction send 10 for a gateway and 8 otherwise.
  m_isRDPGateway = isGateway;
  // The name typed into an earlier question of this dialog comes first.
  ZSmartPtr<ZString> name = m_oldUsername ? m_oldUsername : ZSmartPtr<ZString>(user);
  ZSmartPtr<HVRDPPasswordRequesterViewController> requester(
      new HVRDPPasswordRequesterViewController(name, password, domain, false,
                                               HVCredentialRequesters::saveByDefault()));
  if (isGateway)
    showCredentialsQuestion(requester, "RDP gateway authentication", "Init Dialog - label",
                            "To proceed, provide RDP gateway credentials.",
                            "Init Dialog - label",
                            &HVInitDialogWindowController::rdpAuthDataReadyAction);
  else
    showCredentialsQuestion(requester, "RDP authentication", "Init Dialog - label",
                            "To proceed, provide RDP credentials.", "Init Dialog - label",
                            &HVInitDialogWindowController::rdpAuthDataReadyAction);
}

void HVInitDialogWindowController::requestRDPCertificateAcceptance(ZString* host,
                                                                   ZObject* certificate,
                                                                   bool changed) {
  // Asks in a separate window while the dialog is hidden. The dialog is still given a button, a
  // close action and a title: refusing runs rightButtonAction, which reads the close action, and
  // the title is copied to the certificate window.
  ZAssertMainThread();
  setActionButton("Accept", "Init Dialog - button",
                  &HVInitDialogWindowController::rdpCertificateAcceptedAction);
  m_closeAction = 0;
  setShadeType(2);
  setWindowTitle(uiText("RDP certificate", "Init Dialog - label").c_str());
  const char* question =
      changed ? "Warning! The certificate for host '%@' has changed! Do you want to continue?"
              : "The certificate for host '%@' cannot be verified back to the root certificate. "
                "Do you want to continue?";
  std::string text = uiText(question, "");
  const size_t place = text.find("%@");
  if (place != std::string::npos) text.replace(place, 2, utf8(host));
  ZSmartPtr<ZString> label, title;
  ZString::stringWithUTF8String(label, text.c_str());
  // Read after setWindowTitle, so it includes the computer's name. GTK returns null for a window
  // without a title.
  const char* current = gtk_window_get_title(GTK_WINDOW(m_widgets->window));
  ZString::stringWithUTF8String(title, current ? current : "");
  // A certificate window from an earlier request is cut off before its pointer is replaced, so its
  // answer cannot be taken for an answer to this one.
  detachCertificateWindow();
  m_certificateWindowController = new HVRDPCertificateWindowController(certificate, label, title);
  m_certificateWindowController->setDelegate(this);
  m_certificateWindowController->showWindow();
  // The dialog comes back with its next page.
  gtk_widget_set_visible(m_widgets->window, FALSE);
}

void HVInitDialogWindowController::detachCertificateWindow() {
  if (!m_certificateWindowController) return;
  m_certificateWindowController->setDelegate(nullptr);
  m_certificateWindowController = nullptr;
}

void HVInitDialogWindowController::certificateAccepted(HVRDPCertificateWindowController*) {
  ZAssertMainThread();
  ZSmartPtr<HVInitDialogWindowController> hold(this);
  // The hold must be in place first, since the answer can release the controller. Clearing the
  // pointer here means that detachCertificateWindow has nothing left to do if the bridge closes
  // the dialog in response.
  m_certificateWindowController = nullptr;
  rdpCertificateAcceptedAction();
}

void HVInitDialogWindowController::certificateNotAccepted(HVRDPCertificateWindowController*) {
  ZAssertMainThread();
  ZSmartPtr<HVInitDialogWindowController> hold(this);
  m_certificateWindowController = nullptr;
  // The request has set m_closeAction to 0, so refusing the certificate cancels the connection.
  rightButtonAction();
}

void HVInitDialogWindowController::requestHVPAuth(ZArray* types) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requesting HVP Auth Type.");
  ZSmartPtr<ZMutableDictionary> properties;
  typeQuestionProperties(properties, types);
  ZSmartPtr<HVHVPPasswordRequesterViewController> requester(
      new HVHVPPasswordRequesterViewController(properties));
  showCredentialsQuestion(requester, "Authentication", "[Mac] Init Dialog - label",
                          "To proceed, select authentication type and provide credentials.",
                          "[Mac] Init Dialog - label",
                          &HVInitDialogWindowController::hvpAuthDataReadyAction);
}

void HVInitDialogWindowController::requestHVPSessionSelect(ZArray* sessions) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "requesting HVP session.");
  logDescription(kTag, this, 3, sessions);
  ZSmartPtr<ZMutableDictionary> properties;
  ZMutableDictionary::createEmpty(properties);
  // Without a list the key is left out.
  if (sessions) properties->setObjectForKey(sessions, hvKey("sessions"));
  ZSmartPtr<HVHVPSSRequesterViewController> requester(
      new HVHVPSSRequesterViewController(properties));
  // The button stays hidden; a click on a session presses it. It is
  // enabled only once a session was clicked, so Return alone picks none.
  setActionButton("Connect", "[Mac] Init Dialog - button",
                  &HVInitDialogWindowController::hvpSessionSelectAction);
  // Hidden before setActiveView so that no room is kept for the button, but after setActionButton,
  // which would show it again.
  hideActionButton();
  m_closeAction = 0;
  setShadeType(0);
  setWindowTitle(uiText("Select session", "[Mac] Init Dialog - label").c_str());
  if (m_activeRequester) m_activeRequester->setDelegate(nullptr);
  m_activeRequester = requester.get();
  requester->setDelegate(this);
  // False leaves out the header band, one reason why this question does not go through
  // showCredentialsQuestion.
  setActiveView(Page::kRequester, false);
  gtk_widget_set_sensitive(m_widgets->actionButton, requester->validateControls());
  gtk_window_present(GTK_WINDOW(m_widgets->window));
}

// ---- Answers of the questions ----

void HVInitDialogWindowController::rememberUsername() {
  // Later questions of this dialog are filled in with this name. The security, RDP and HVP answers
  // store it; the SSH answers carry no name and leave it alone.
  if (m_activeRequester) m_activeRequester->username(m_oldUsername);
}

void HVInitDialogWindowController::disableAfterAnswer() {
  // Locks the question once its answer has been read. It has to run before answer(), because
  // handling the answer may already show the next page, whose button must not be disabled
  // afterwards.
  if (m_activeRequester) m_activeRequester->disableControls();
  gtk_widget_set_sensitive(m_widgets->actionButton, FALSE);
}

namespace {

void credentialsAnswer(ZSmartPtr<ZMutableDictionary>& out, int32_t action,
                       HVInitDialogRequester* requester, bool withUser, bool withDomain) {
  // Creates the dictionary that the credential handlers share. An SSH answer holds action,
  // password and storeAuth; the security and HVP answers add username, and RDP adds domain as
  // well. The requester must not be null, which the callers check.
  ZMutableDictionary::createEmpty(out);
  out->setIntegerForKey(action, hvKey("action"));
  ZSmartPtr<ZString> text;
  if (withUser) {
    requester->username(text);
    out->setObjectForKey(text, hvKey("username"));
  }
  requester->password(text);
  out->setObjectForKey(text, hvKey("password"));
  if (withDomain) {
    requester->domain(text);
    out->setObjectForKey(text, hvKey("domain"));
  }
  out->setBoolForKey(requester->storeAuth(), hvKey("storeAuth"));
}

}  // namespace

void HVInitDialogWindowController::securityDataReadyAction() {
  if (!m_activeRequester) return;
  rememberUsername();
  ZSmartPtr<ZMutableDictionary> result;
  credentialsAnswer(result, 1, m_activeRequester, true, false);
  // Besides the credentials the bridge needs the type chosen in the same view; it is read before
  // the controls are locked.
  result->setIntegerForKey(m_activeRequester->selectedSecurityType(),
                           hvKey("selectedSecurityType"));
  disableAfterAnswer();
  answer(result);
}

void HVInitDialogWindowController::sshKeyPassphraseReadyAction() {
  if (!m_activeRequester) return;
  ZSmartPtr<ZMutableDictionary> result;
  credentialsAnswer(result, 2, m_activeRequester, false, false);
  disableAfterAnswer();
  answer(result);
}

void HVInitDialogWindowController::sshPasswordReadyAction() {
  if (!m_activeRequester) return;
  ZSmartPtr<ZMutableDictionary> result;
  credentialsAnswer(result, 3, m_activeRequester, false, false);
  disableAfterAnswer();
  answer(result);
}

void HVInitDialogWindowController::rdpAuthDataReadyAction() {
  if (!m_activeRequester) return;
  rememberUsername();
  ZSmartPtr<ZMutableDictionary> result;
  // The flag comes from the requestRDPAuth call that showed this question.
  credentialsAnswer(result, m_isRDPGateway ? 10 : 8, m_activeRequester, true, true);
  disableAfterAnswer();
  answer(result);
}

void HVInitDialogWindowController::hvpAuthDataReadyAction() {
  if (!m_activeRequester) return;
  rememberUsername();
  ZSmartPtr<ZMutableDictionary> result;
  credentialsAnswer(result, 11, m_activeRequester, true, false);
  result->setIntegerForKey(m_activeRequester->selectedAuthType(), hvKey("selectedAuthType"));
  disableAfterAnswer();
  answer(result);
}

void HVInitDialogWindowController::sessionSelectGuestAction() {
  ZAssertMainThread();
  logAction(kTag, this, "SS: guest.");
  // Both buttons are disabled before the answer goes out, so a second click cannot send another
  // choice. requestSessionSelect enables them again.
  gtk_widget_set_sensitive(m_widgets->guestButton, FALSE);
  gtk_widget_set_sensitive(m_widgets->virtualButton, FALSE);
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::createEmpty(result);
  result->setIntegerForKey(5, hvKey("action"));
  answer(result);
}

void HVInitDialogWindowController::sessionSelectVirtualAction() {
  ZAssertMainThread();
  logAction(kTag, this, "SS: virtual.");
  gtk_widget_set_sensitive(m_widgets->guestButton, FALSE);
  gtk_widget_set_sensitive(m_widgets->virtualButton, FALSE);
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::createEmpty(result);
  // The codes 5 and 6 are the whole difference between the two choices; no user name is sent with
  // either.
  result->setIntegerForKey(6, hvKey("action"));
  answer(result);
}

void HVInitDialogWindowController::sessionSelectRetryAction() {
  logAction(kTag, this, "SS: retry.");
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::createEmpty(result);
  result->setIntegerForKey(7, hvKey("action"));
  answer(result);
}

void HVInitDialogWindowController::hvpSessionSelectAction() {
  ZSmartPtr<ZString> session;
  // The session stays null when nothing is selected. The answer is sent all the same, without the
  // "sessionID" key, so the receiver has to allow for that.
  if (m_activeRequester) m_activeRequester->selectedSessionID(session);
  zLog(kTag, this, 3, "selected session: %s.", session ? session->UTF8String() : "NULL");
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::createEmpty(result);
  result->setIntegerForKey(12, hvKey("action"));
  if (session) result->setObjectForKey(session, hvKey("sessionID"));
  gtk_widget_set_sensitive(m_widgets->actionButton, FALSE);
  answer(result);
}
// Reached both from the action button and from certificateAccepted, when the separate window was
// used. The button is disabled before answering, and the next setActionButton enables it again.
void HVInitDialogWindowController::rdpCertificateAcceptedAction() {
  logAction(kTag, this, "RDP cert accepted.");
  gtk_widget_set_sensitive(m_widgets->actionButton, FALSE);
  ZSmartPtr<ZMutableDictionary> result;
  ZMutableDictionary::createEmpty(result);
  result->setIntegerForKey(9, hvKey("action"));
  answer(result);
}
