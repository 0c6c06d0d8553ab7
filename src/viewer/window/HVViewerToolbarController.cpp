/*
 * Turns a dictionary model into a GTK row of toolbar controls and sends what the user does with
 * them back to the viewer as an action string with an optional parameter. A new model either
 * refreshes the existing widgets, when the sequence of item identifiers is unchanged, or replaces
 * the whole row. Signal handlers carry indices rather than model entries, so a click is looked up
 * in the model held at that moment. Menu rows are the exception and keep their own entry. The flag
 * m_updating separates changes made by this code from the user's, since GTK emits the same signals
 * for both.
 */
#include "viewer/window/HVViewerToolbarController.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstring>

#include "app/platform/HVColor.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "settings/HVSettingsKeys.h"
#include "viewer/core/HVViewerWithActions.h"

Z_CLASS_NAME_DEF(HVViewerToolbarController);

namespace {

const char kTag[] = "ViewerToolbar";

// A null dictionary and a missing key both give an empty string, so callers can compare types and
// titles without checking first.
std::string stringFor(const ZDictionary* d, const char* key) {
  if (!d) return {};
  ZSmartPtr<ZString> s;
  d->stringForKey(s, hvKey(key));
  return s ? s->stdString() : std::string();
}

bool flag(const ZDictionary* d, const char* key) { return d && d->boolForKey(hvKey(key)); }

double numberFor(const ZDictionary* d, const char* key, double fallback) {
  if (!d) return fallback;
  ZSmartPtr<ZNumber> n;
  d->numberForKey(n, hvKey(key));
  return n ? n->doubleValue() : fallback;
}

void arrayFor(ZSmartPtr<ZArray>& out, const ZDictionary* d, const char* key) {
  out = nullptr;
  if (d) d->arrayForKey(out, hvKey(key));
}

// The pointer is borrowed from the array. Callers that run an action must first take hold of what
// they need from it, because the action may replace the model. A null array or an index past the
// end gives null.
ZDictionary* entryAt(const ZArray* array, uint64_t index) {
  if (!array || index >= array->count()) return nullptr;
  return zCast<ZDictionary>(array->objectAtIndexUnretained(index));
}

bool isOneOf(const std::string& type, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (type == n) return true;
  return false;
}

// These types carry a nested "items" list and are shown as a row of linked toggle buttons, one per
// entry. Setup and update both branch on this test, so a new group type needs to be added only
// here.
bool isGroup(const std::string& type) {
  return isOneOf(type, {"zoomButtons", "controlObserveButtons", "lockButtons", "clipboardButton",
                        "ftButton", "chatButton", "screenshotButton", "cadButton",
                        "connectionInfoButton"});
}

bool isSlider(const std::string& type) {
  return isOneOf(type, {"qualitySlider", "ssQualitySlider", "bppSlider"});
}

// The desktop's icon for an action whose picture the program lacks.
const char* themeIconForAction(const std::string& action) {
  static const struct {
    const char* action;
    const char* icon;
  } kIcons[] = {
      {"zoomActual", "zoom-original-symbolic"},
      {"zoomFit", "zoom-fit-best-symbolic"},
      {"controlMode", "input-mouse-symbolic"},
      {"observeMode", "view-reveal-symbolic"},
      {"clipboardAutosyncToggle", "edit-paste-symbolic"},
      {"screenLock", "system-lock-screen-symbolic"},
      {"screenUnlock", "changes-allow-symbolic"},
      {"screenshot", "camera-photo-symbolic"},
      {"cadSequenceSend", "input-keyboard-symbolic"},
      {"connectionInfoShow", "dialog-information-symbolic"},
      {"connectionInfoHide", "dialog-information-symbolic"},
      {"fileTransfer", "folder-symbolic"},
      {"chat", "user-available-symbolic"},
  };
  for (const auto& i : kIcons)
    if (action == i.action) return i.icon;
  return nullptr;
}

// Gives a texture the caller must unref, or null for a missing bitmap, an empty size or a format
// other than 0 and 2; image() then tries the theme icon.
GdkTexture* textureFromBitmap(ZBitmap* bitmap) {
  if (!bitmap) return nullptr;
  const ZIntSize size = bitmap->size();
  GdkMemoryFormat format;
  if (bitmap->format() == 0) format = GDK_MEMORY_R8G8B8A8;
  else if (bitmap->format() == 2) format = GDK_MEMORY_B8G8R8A8;
  else return nullptr;
  if (size.width <= 0 || size.height <= 0) return nullptr;
  // The copy is tightly packed at 4 bytes per pixel, so a 16 by 16 picture has a stride of 64 and
  // takes 1024 bytes. Copying row by row through rowPointer makes no assumption about how the
  // source spaces its rows.
  const size_t stride = static_cast<size_t>(size.width) * 4;
  std::string pixels(stride * static_cast<size_t>(size.height), '\0');
  for (int64_t y = 0; y < size.height; ++y)
    std::memcpy(&pixels[static_cast<size_t>(y) * stride], bitmap->rowPointer(y), stride);
  // g_bytes_new copies the buffer, so the local string may go away while the texture lives on.
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(size.width),
                                               static_cast<int>(size.height), format, bytes, stride);
  g_bytes_unref(bytes);
  return texture;
}

// What a GTK signal handler needs to find its way back.
struct Target {
  HVViewerToolbarController* controller;
  // Index of the toolbar item, the same in m_items and in the model's "items" list.
  uint64_t tag;
  // Index of the button within its group; 0 for controls that are not groups.
  uint64_t segment;
};

// GLib calls this when the signal connection goes away, for instance with its widget, which frees
// the copy made in connect().
void freeTarget(gpointer data, GClosure*) { delete static_cast<Target*>(data); }

// Toolbar controls act on the pointer only: the remote screen keeps the
// keyboard, so Space or Return never press the last control clicked.
GtkWidget* withoutFocus(GtkWidget* control) {
  gtk_widget_set_focusable(control, FALSE);
  gtk_widget_set_focus_on_click(control, FALSE);
  return control;
}

// Each connection owns its own heap copy of the target. G_CALLBACK drops the type check, so the
// handler must match the signal by hand: the widget first, the Target pointer last.
template <class Handler>
void connect(GtkWidget* widget, const char* signal, Handler handler, Target target) {
  g_signal_connect_data(widget, signal, G_CALLBACK(handler), new Target(target), freeTarget,
                        GConnectFlags(0));
}

}  // namespace

HVViewerToolbarController::HVViewerToolbarController(HVViewerWithActions* viewer,
                                                     HVPlatformHelper* platform)
    : m_viewer(viewer), m_platform(platform) {
  if (!m_platform) HVPlatformHelper::instance(m_platform);
  // There is no model yet, so this makes an empty row; m_toolbar is thus set from the start.
  buildToolbar();
}

HVViewerToolbarController::~HVViewerToolbarController() {
  dropMenus();
  if (m_toolbar) g_object_unref(m_toolbar);
}

// Popovers are attached to selector buttons with gtk_widget_set_parent, and a button does not
// remove such children itself when it is finalized. This must run while the item widgets are alive
// and m_items still lists them, so before the toolbar is released or the items are cleared.
void HVViewerToolbarController::dropMenus() {
  m_openMenu = nullptr;
  for (Item& item : m_items) {
    if (item.parts.empty() || !GTK_IS_BUTTON(item.parts[0])) continue;
    for (GtkWidget* child = gtk_widget_get_first_child(item.parts[0]); child;) {
      // The next sibling is read first, because unparenting takes the child out of the list being
      // walked.
      GtkWidget* next = gtk_widget_get_next_sibling(child);
      if (GTK_IS_POPOVER(child)) gtk_widget_unparent(child);
      child = next;
    }
  }
}

// Describes the layout as one string per item. Spacers keep their type and other items get their
// position: zoomButtons, flex, chatButton gives "0", "flex", "2". setModel compares these lists to
// decide between refreshing and rebuilding.
void HVViewerToolbarController::itemIdentifiers(std::vector<std::string>& out,
                                                const ZDictionary* model) {
  ZAssertMainThread();
  out.clear();
  ZSmartPtr<ZArray> items;
  arrayFor(items, model, "items");
  const uint64_t n = items ? items->count() : 0;
  for (uint64_t i = 0; i < n; ++i) {
    const std::string type = stringFor(entryAt(items, i), "type");
    if (type == "flex" || type == "space") out.push_back(type);
    else out.push_back(std::to_string(i));
  }
}

// Builds the picture name around a word from the table: "zoomFit" gives "VTZoomFitTemplate". An
// unknown action gives an empty name, which makes image() skip the platform lookup and go to the
// fallback icon.
std::string HVViewerToolbarController::imageNameForAction(const std::string& action) {
  ZAssertMainThread();
  static const struct {
    const char* action;
    const char* word;
  } kWords[] = {
      {"zoomActual", "ZoomActual"},
      {"zoomFit", "ZoomFit"},
      {"controlMode", "Control"},
      {"observeMode", "Observe"},
      {"clipboardAutosyncToggle", "ClipboardAutosync"},
      {"screenLock", "Lock"},
      {"screenUnlock", "Unlock"},
      {"screenshot", "Screenshot"},
      {"cadSequenceSend", "SendCAD"},
      {"connectionInfoShow", "ConnectionInfo"},
      {"connectionInfoHide", "ConnectionInfo"},
      {"fileTransfer", "FileTransfer"},
      {"chat", "Chat"},
  };
  for (const auto& w : kWords)
    if (action == w.action) return std::string("VT") + w.word + "Template";
  return {};
}

// Returns whether the model was taken. The same pointer or an equal dictionary changes nothing, so
// a dictionary edited in place and passed again is ignored; pass a new one to show a change. A
// null model leaves an empty row.
bool HVViewerToolbarController::setModel(ZDictionary* model) {
  ZAssertMainThread();
  if (model == m_model.get() || (model && m_model && model->isEqual(m_model.get()))) return false;
  std::vector<std::string> identifiers;
  itemIdentifiers(identifiers, model);
  bool sameLayout = identifiers.size() == m_items.size() && m_toolbar;
  for (size_t i = 0; sameLayout && i < identifiers.size(); ++i)
    sameLayout = identifiers[i] == m_items[i].identifier;
  // Stored before any widget is touched, because the setup and update methods read their item from
  // m_model.
  m_model = model;
  if (sameLayout) {
    for (uint64_t i = 0; i < m_items.size(); ++i) updateViewForItem(m_items[i], i);
  } else {
    // Comes before the clear, since the open popovers are found through the buttons in m_items.
    dropMenus();
    m_items.clear();
    // The control stays null only until buildToolbar fills it in.
    for (std::string& id : identifiers) m_items.push_back(Item{std::move(id), nullptr, {}});
    buildToolbar();
  }
  return true;
}

void HVViewerToolbarController::buildToolbar() {
  if (m_toolbar) g_object_unref(m_toolbar);
  // The label and menu pointers refer to widgets of the old row, so they are reset with it;
  // otherwise updateRecControl could write to a destroyed label.
  m_recControlLabel = nullptr;
  m_openMenu = nullptr;
  m_toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // A new GTK widget has a floating reference. Sinking it makes the controller an owner, so the
  // row survives being put into a container and taken out again, and the unref on rebuild or
  // destruction is balanced.
  g_object_ref_sink(m_toolbar);
  gtk_widget_add_css_class(m_toolbar, "toolbar");
  gtk_widget_set_name(m_toolbar, "HVToolbar");
  for (uint64_t i = 0; i < m_items.size(); ++i) {
    setupViewForItem(m_items[i], i);
    gtk_box_append(GTK_BOX(m_toolbar), m_items[i].control);
  }
}

// Looks in the current model, not the one the control was built from. With no model or an index
// past the end the result is null, which the readers above turn into empty strings, false or a
// default.
void HVViewerToolbarController::itemAt(ZSmartPtr<ZDictionary>& out, uint64_t index) const {
  ZSmartPtr<ZArray> items;
  arrayFor(items, m_model, "items");
  out = entryAt(items, index);
}

bool HVViewerToolbarController::isDisabled() const { return flag(m_model, "isDisabled"); }

// Tries the platform's picture first, then the desktop theme's icon, and otherwise returns null,
// so each caller needs its own answer to a missing picture.
GtkWidget* HVViewerToolbarController::image(const std::string& name, const char* fallbackIcon) {
  ZSmartPtr<ZBitmap> bitmap;
  if (m_platform && !name.empty()) {
    ZSmartPtr<ZString> n;
    ZString::stringWithUTF8String(n, name.c_str());
    m_platform->image(bitmap, n);
  }
  if (GdkTexture* texture = textureFromBitmap(bitmap)) {
    GtkWidget* picture = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
    // The image widget holds its own reference to the texture, so the one from textureFromBitmap
    // is given up here.
    g_object_unref(texture);
    return picture;
  }
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  // The theme is asked first because GTK would otherwise draw its missing-image placeholder, and
  // the caller could not fall back to text.
  if (fallbackIcon && theme && gtk_icon_theme_has_icon(theme, fallbackIcon))
    return gtk_image_new_from_icon_name(fallbackIcon);
  return nullptr;
}

// Creates the widget for one item and records in parts the widgets that updateViewForItem changes
// later: a group's buttons in entry order, or else the single interactive widget as parts[0].
// Changing that order breaks the updates.
void HVViewerToolbarController::setupViewForItem(Item& item, uint64_t index) {
  const bool disabled = isDisabled();
  ZSmartPtr<ZDictionary> model;
  itemAt(model, index);
  const std::string type = stringFor(model, "type");
  item.parts.clear();

  if (item.identifier == "flex" || item.identifier == "space") {
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // A flex item takes up the spare width of the row, while a space is a fixed gap of 8.
    if (item.identifier == "flex") gtk_widget_set_hexpand(spacer, TRUE);
    else gtk_widget_set_size_request(spacer, 8, -1);
    item.control = spacer;
    return;
  }

  if (isGroup(type)) {
    // Linked toggle buttons stand in for a segmented control.
    GtkWidget* group = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(group, "linked");
    ZSmartPtr<ZArray> entries;
    arrayFor(entries, model, "items");
    const uint64_t n = entries ? entries->count() : 0;
    for (uint64_t j = 0; j < n; ++j) {
      ZDictionary* entry = entryAt(entries, j);
      const std::string action = stringFor(entry, "action");
      const std::string title = stringFor(entry, "title");
      GtkWidget* button = withoutFocus(gtk_toggle_button_new());
      if (GtkWidget* picture = image(imageNameForAction(action), themeIconForAction(action)))
        gtk_button_set_child(GTK_BUTTON(button), picture);
      else if (GtkWidget* none = image({}, "action-unavailable-symbolic"))
        gtk_button_set_child(GTK_BUTTON(button), none);
      else
        gtk_button_set_label(GTK_BUTTON(button), title.c_str());
      gtk_widget_set_tooltip_text(button, title.c_str());
      // Set before the handler is connected, so the initial state is not reported as a click.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), flag(entry, "isActive"));
      gtk_widget_set_sensitive(button, !disabled && !flag(entry, "isDisabled"));
      connect(button, "toggled",
              +[](GtkToggleButton* b, Target* t) {
                // "toggled" is also emitted when code sets the state. Without this check, a
                // refresh from the model would run the button's action.
                if (t->controller->m_updating) return;
                // The click's toggle is undone: the state comes only from the model.
                t->controller->m_updating = true;
                // Clicking an inactive button makes GTK turn it on; this turns it off again, and
                // it lights up only once a model with isActive arrives. The flag around it stops
                // the nested "toggled" from coming back in here.
                gtk_toggle_button_set_active(b, !gtk_toggle_button_get_active(b));
                t->controller->m_updating = false;
                t->controller->buttonAction(t->tag, t->segment);
              },
              Target{this, index, j});
      gtk_box_append(GTK_BOX(group), button);
      item.parts.push_back(button);
    }
    item.control = group;
  } else if (isOneOf(type, {"displaySelector", "otherSelector", "scaleSelector"})) {
    const std::string title = stringFor(model, "title");
    const char* name = type == "displaySelector" ? "VTDisplaysTemplate"
                       : type == "otherSelector" ? "VTOtherTemplate"
                                                 : "VTScaleTemplate";
    const char* icon = type == "displaySelector" ? "video-display-symbolic"
                       : type == "otherSelector" ? "view-more-symbolic"
                                                 : "zoom-in-symbolic";
    // Only the button is made now. Its menu is built at each click from the item's "children", so
    // it needs no refresh when the model changes.
    GtkWidget* button = withoutFocus(gtk_button_new());
    GtkWidget* picture = image(name, icon);
    if (picture) {
      gtk_button_set_child(GTK_BUTTON(button), picture);
    } else {
      // No picture: the title with the pull-down mark to its right.
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
      gtk_box_append(GTK_BOX(row), gtk_label_new((title + " ").c_str()));
      if (GtkWidget* mark = image("vTemplate", "pan-down-symbolic"))
        gtk_box_append(GTK_BOX(row), mark);
      gtk_button_set_child(GTK_BUTTON(button), row);
    }
    gtk_widget_set_tooltip_text(button, title.c_str());
    gtk_widget_set_sensitive(button, !disabled);
    connect(button, "clicked",
            +[](GtkButton*, Target* t) { t->controller->selectorAction(t->tag); },
            Target{this, index, 0});
    item.parts.push_back(button);
    item.control = button;
  } else if (isSlider(type)) {
    const bool dark = HVColor::isDarkTheme();
    const char *low = "VTBPPLow", *high = "VTBPPHigh";
    int gap = 2;
    if (type == "qualitySlider") {
      low = dark ? "VTQMin" : "VTQMinLight";
      high = dark ? "VTQMax" : "VTQMaxLight";
      gap = 8;
    } else if (type == "ssQualitySlider") {
      low = "VTSSQualityLow";
      high = "VTSSQualityHigh";
    }
    const double minimum = numberFor(model, "valueMin", 0);
    // A maximum that is missing or below the minimum is raised to the minimum, leaving one
    // position.
    const double maximum = std::max(minimum, numberFor(model, "valueMax", minimum));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, gap);
    GtkWidget* left = image(low, "weather-overcast-symbolic");
    GtkWidget* right = image(high, "weather-clear-symbolic");
    // Equal bounds are widened by one so that the scale has some length: 3 to 3 becomes 3 to 4.
    // The marks below still stop at the real maximum, so only 3 is marked.
    GtkWidget* slider = withoutFocus(gtk_scale_new_with_range(
        GTK_ORIENTATION_HORIZONTAL, minimum, maximum + (maximum == minimum), 1));
    gtk_range_set_round_digits(GTK_RANGE(slider), 0);
    gtk_scale_set_draw_value(GTK_SCALE(slider), FALSE);
    for (double v = minimum; v <= maximum; v += 1) gtk_scale_add_mark(GTK_SCALE(slider), v, GTK_POS_TOP, nullptr);
    // Also set before connecting, so showing the selected value does not perform its action.
    gtk_range_set_value(GTK_RANGE(slider), numberFor(model, "valueSelected", minimum));
    gtk_widget_set_size_request(slider, 80, 22);
    gtk_widget_set_sensitive(slider, !disabled);
    connect(slider, "value-changed",
            +[](GtkRange* r, Target* t) {
              if (t->controller->m_updating) return;
              const double v = gtk_range_get_value(r);
              // Only the marks are positions.
              const double stop = std::round(v);
              // A value of 2.4 is moved to 2. That emits "value-changed" again, which returns at
              // once because of the flag, and the outer call then reports position 2 a single
              // time.
              if (stop != v) {
                t->controller->m_updating = true;
                gtk_range_set_value(r, stop);
                t->controller->m_updating = false;
              }
              t->controller->sliderAction(t->tag, static_cast<int64_t>(stop));
            },
            Target{this, index, 0});
    if (left) gtk_box_append(GTK_BOX(box), left);
    gtk_box_append(GTK_BOX(box), slider);
    if (right) gtk_box_append(GTK_BOX(box), right);
    item.parts.push_back(slider);
    item.control = box;
  } else if (type == "recLabel") {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* indicator = image("VTRecIndicator", "media-record-symbolic");
    // The second name is tried only if the first gave neither a picture nor a theme icon. If both
    // fail, the indicator is left out.
    if (!indicator) indicator = image("RecIndicator", nullptr);
    GtkWidget* label = gtk_label_new("");
    // The minimum width keeps the stop button in place while short texts change.
    gtk_widget_set_size_request(label, 90, -1);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* stop = withoutFocus(gtk_button_new());
    if (GtkWidget* picture = image("VTRecStopTemplate", "media-playback-stop-symbolic"))
      gtk_button_set_child(GTK_BUTTON(stop), picture);
    else
      gtk_button_set_label(GTK_BUTTON(stop), "Stop");
    gtk_widget_set_sensitive(stop, !disabled);
    connect(stop, "clicked", +[](GtkButton*, Target* t) { t->controller->recordingStopAction(); },
            Target{this, index, 0});
    if (indicator) gtk_box_append(GTK_BOX(box), indicator);
    gtk_box_append(GTK_BOX(box), label);
    gtk_box_append(GTK_BOX(box), stop);
    // Remembered so that updateRecControl can change the text without a new model. The label
    // starts empty after each rebuild.
    m_recControlLabel = label;
    item.parts.push_back(stop);
    item.control = box;
  } else {
    // An unknown type still gets an empty box, so the control is never null and the positions of
    // later items keep matching the model.
    item.control = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  }
  gtk_widget_set_valign(item.control, GTK_ALIGN_CENTER);
}

// Refreshes only what changes in use: sensitivity, the active state and the slider's value.
// Titles, tooltips, pictures and slider ranges stay as they were built.
void HVViewerToolbarController::updateViewForItem(Item& item, uint64_t index) {
  if (item.identifier == "flex" || item.identifier == "space") return;
  const bool disabled = isDisabled();
  ZSmartPtr<ZDictionary> model;
  itemAt(model, index);
  const std::string type = stringFor(model, "type");
  // Setting a toggle or a slider emits its signal, and this flag keeps the handlers from taking
  // that for the user. Do not return before it is cleared at the end, or later clicks and slider
  // moves would be ignored.
  m_updating = true;
  if (isGroup(type)) {
    ZSmartPtr<ZArray> entries;
    arrayFor(entries, model, "items");
    // Only the buttons the group was built with; a longer list is a new
    // layout the model does not make.
    for (uint64_t j = 0; j < item.parts.size(); ++j) {
      ZDictionary* entry = entryAt(entries, j);
      // With a shorter list, the remaining buttons keep their last state.
      if (!entry) break;
      gtk_widget_set_sensitive(item.parts[j], !disabled && !flag(entry, "isDisabled"));
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(item.parts[j]), flag(entry, "isActive"));
    }
  } else if (isSlider(type) && !item.parts.empty()) {
    gtk_widget_set_sensitive(item.parts[0], !disabled);
    ZSmartPtr<ZNumber> selected;
    if (model) model->numberForKey(selected, hvKey("valueSelected"));
    // Without a valueSelected the slider stays where it is, whereas at setup it would go to the
    // minimum.
    if (selected) gtk_range_set_value(GTK_RANGE(item.parts[0]), selected->doubleValue());
  } else if ((type == "recLabel" || isOneOf(type, {"displaySelector", "otherSelector",
                                                     "scaleSelector"})) &&
             !item.parts.empty()) {
    // For recLabel this is the stop button, not the text.
    gtk_widget_set_sensitive(item.parts[0], !disabled);
  }
  m_updating = false;
}

void HVViewerToolbarController::updateRecControl(ZString* text) {
  ZAssertMainThread();
  if (m_recControlLabel) gtk_label_set_text(GTK_LABEL(m_recControlLabel), text ? text->stdString().c_str() : "");
}

// The widget is borrowed and belongs to the current row; ask again after a model that changes the
// layout. An index past the end gives null.
GtkWidget* HVViewerToolbarController::control(uint64_t index) const {
  ZAssertMainThread();
  return index < m_items.size() ? m_items[index].control : nullptr;
}

// ---- Actions ----

void HVViewerToolbarController::perform(const ZString* action, ZObject* parameter) {
  if (!m_viewer || !action) return;
  // The action may drop the last other reference to this controller. Holding it, and the viewer,
  // keeps m_afterUse readable after the call.
  ZSmartPtr<HVViewerToolbarController> hold = this;
  ZSmartPtr<HVViewerWithActions> viewer = m_viewer;
  viewer->performAction(action, parameter);
  // The action may have moved the focus (a rebuilt row, a sheet closed).
  if (m_afterUse) m_afterUse();
}

void HVViewerToolbarController::buttonAction(uint64_t tag, uint64_t segment) {
  ZAssertMainThread();
  ZSmartPtr<ZDictionary> item;
  itemAt(item, tag);
  ZSmartPtr<ZArray> entries;
  arrayFor(entries, item, "items");
  ZDictionary* entry = entryAt(entries, segment);
  // The indices date from when the button was built, so the current model may no longer have this
  // entry; the click then does nothing.
  if (!entry) return;
  ZSmartPtr<ZString> action;
  entry->stringForKey(action, hvKey("action"));
  ZSmartPtr<ZObject> parameter;
  entry->objectForKey(parameter, hvKey("param"));
  perform(action, parameter);
}

void HVViewerToolbarController::selectorAction(uint64_t tag) {
  ZAssertMainThread();
  if (tag >= m_items.size() || m_items[tag].parts.empty()) return;
  ZSmartPtr<ZDictionary> item;
  itemAt(item, tag);
  ZSmartPtr<ZArray> children;
  arrayFor(children, item, "children");
  GtkWidget* menu = generateMenu(children, m_items[tag].parts[0]);
  m_openMenu = menu;
  g_signal_connect(menu, "closed", G_CALLBACK(+[](GtkPopover* p, HVViewerToolbarController* c) {
                     // Another menu may have been opened before this one reports its closing, so
                     // the pointer is cleared only if it still names this popover.
                     if (c->m_openMenu == GTK_WIDGET(p)) c->m_openMenu = nullptr;
                     // The menu had the keyboard while open; the remote
                     // screen takes it back.
                     if (c->m_afterUse) c->m_afterUse();
                     // Unparented after the click that closed it is handled.
                     g_idle_add_once(+[](gpointer w) {
                       // By the time the idle call runs, dropMenus may already have unparented the
                       // popover. The extra reference taken when scheduling keeps it valid for
                       // this check and is released on the next line.
                       if (gtk_widget_get_parent(GTK_WIDGET(w))) gtk_widget_unparent(GTK_WIDGET(w));
                       g_object_unref(w);
                     }, g_object_ref(p));
                   }),
                   this);
  gtk_popover_popup(GTK_POPOVER(menu));
}

void HVViewerToolbarController::sliderAction(uint64_t tag, int64_t position) {
  ZAssertMainThread();
  ZSmartPtr<ZDictionary> item;
  itemAt(item, tag);
  ZSmartPtr<ZArray> values;
  arrayFor(values, item, "values");
  if (position < 0) return;
  // The slider's value is itself the index into "values", whatever valueMin is: position 2 picks
  // the third entry. A position without an entry is logged and performs nothing.
  ZDictionary* entry = entryAt(values, static_cast<uint64_t>(position));
  if (!entry) {
    zLog(kTag, this, 3, "no value at slider position %lld.", static_cast<long long>(position));
    return;
  }
  menuItemAction(entry);
}

// Serves both menu rows and slider values, which share the "action" and "param" keys. Both are
// held in smart pointers before perform, since the action may replace the model that owns the
// entry.
void HVViewerToolbarController::menuItemAction(ZDictionary* entry) {
  ZAssertMainThread();
  if (!entry) return;
  ZSmartPtr<ZString> action;
  entry->stringForKey(action, hvKey("action"));
  ZSmartPtr<ZObject> parameter;
  entry->objectForKey(parameter, hvKey("param"));
  perform(action, parameter);
}

// The stop button has no entry in the model, so its action name is fixed here and goes without a
// parameter.
void HVViewerToolbarController::recordingStopAction() {
  ZAssertMainThread();
  ZSmartPtr<ZString> name;
  ZString::stringWithUTF8String(name, "recordingStop");
  perform(name, nullptr);
}

// ---- Menus ----

GtkWidget* HVViewerToolbarController::generateMenu(const ZArray* entries, GtkWidget* parent) {
  GtkWidget* popover = gtk_popover_new();
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  gtk_widget_add_css_class(popover, "menu");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  appendMenuEntries(box, entries, 0);
  gtk_popover_set_child(GTK_POPOVER(popover), box);
  // The button becomes the popover's parent and keeps it alive until the closing handler or
  // dropMenus unparents it.
  gtk_widget_set_parent(popover, parent);
  return popover;
}

// Submenus are flattened into the same column: a dimmed heading followed by its children, one
// level deeper. At depth 0 a heading is indented by 6 and its children by 12; a submenu among
// those has its heading at 18 and its children at 24.
void HVViewerToolbarController::appendMenuEntries(GtkWidget* box, const ZArray* entries,
                                                  int depth) {
  const uint64_t n = entries ? entries->count() : 0;
  for (uint64_t i = 0; i < n; ++i) {
    ZDictionary* entry = entryAt(entries, i);
    const std::string type = stringFor(entry, "type");
    const std::string title = stringFor(entry, "title");
    if (type == "menuitem") {
      // A check mark for an active entry, as a menu shows it.
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      GtkWidget* mark = gtk_image_new_from_icon_name("object-select-symbolic");
      // An inactive entry keeps an invisible mark, so all titles start at the same place.
      gtk_widget_set_opacity(mark, flag(entry, "isActive") ? 1.0 : 0.0);
      gtk_box_append(GTK_BOX(row), mark);
      GtkWidget* label = gtk_label_new(title.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_box_append(GTK_BOX(row), label);
      GtkWidget* button = gtk_button_new();
      gtk_button_set_child(GTK_BUTTON(button), row);
      gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
      gtk_widget_set_margin_start(button, depth * 12);
      gtk_widget_set_sensitive(button, !flag(entry, "isDisabled"));
      gtk_widget_set_name(button, title.c_str());
      // The button owns a reference to its entry, released when the button is destroyed. The row
      // therefore acts on what it displayed, even if the model was replaced while the menu was
      // open.
      g_object_set_data_full(G_OBJECT(button), "wz-entry", ZSmartPtr<ZDictionary>(entry).detach(),
                             +[](gpointer d) { static_cast<ZDictionary*>(d)->release(); });
      g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, HVViewerToolbarController* c) {
                         // Takes a reference of its own first, because the action may rebuild the
                         // toolbar and destroy this button together with the one it holds.
                         ZSmartPtr<ZDictionary> chosen =
                             static_cast<ZDictionary*>(g_object_get_data(G_OBJECT(b), "wz-entry"));
                         if (GtkWidget* p = gtk_widget_get_ancestor(GTK_WIDGET(b), GTK_TYPE_POPOVER))
                           gtk_popover_popdown(GTK_POPOVER(p));
                         c->menuItemAction(chosen);
                       }),
                       this);
      gtk_box_append(GTK_BOX(box), button);
    } else if (type == "submenu") {
      GtkWidget* label = gtk_label_new(title.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_widget_add_css_class(label, "dim-label");
      gtk_widget_set_margin_start(label, depth * 12 + 6);
      gtk_box_append(GTK_BOX(box), label);
      ZSmartPtr<ZArray> children;
      arrayFor(children, entry, "children");
      appendMenuEntries(box, children, depth + 1);
    } else if (type == "separator") {
      gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    } else {
      // An entry that is not a dictionary reads as an empty type and ends up here too. It is
      // logged and left out, and the rest of the menu is still built.
      zLog(kTag, nullptr, 3, "unknown model item type: %s.", type.c_str());
    }
  }
}
