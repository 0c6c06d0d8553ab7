/*
 * Shows rows of dictionaries in a GtkColumnView and turns a delete key's press and release into
 * one call on the delegate. Rows go through a list store and a multi-selection, and each column's
 * factory carries the key that its cells look up in the row's dictionary. Two sets of controllers
 * watch the keyboard: the window's runs first and marks auto-repeats, then the table's arms on a
 * fresh press and asks on release. The window's set moves whenever the table's root changes, and
 * the destructor detaches both, because the widgets may outlive the table object.
 */
#include "platform/appkit/controls/ZoTableView.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZIndexSet.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZoTableViewDelegate);
Z_CLASS_NAME_DEF(ZoTableView);

// A row of the list model: holds one reference on its dictionary.
struct ZoTableRow {
  GObject parent;
  // Null until setRows fills it, so both finalize and bindCell have to accept null.
  ZObject* value;
};
struct ZoTableRowClass {
  GObjectClass parent;
};
G_DEFINE_TYPE(ZoTableRow, zo_table_row, G_TYPE_OBJECT)

static void zo_table_row_finalize(GObject* object) {
  auto* row = reinterpret_cast<ZoTableRow*>(object);
  if (row->value) row->value->release();
  // The parent's finalize comes last, as GObject requires, since it ends the object itself.
  G_OBJECT_CLASS(zo_table_row_parent_class)->finalize(object);
}
static void zo_table_row_class_init(ZoTableRowClass* c) {
  G_OBJECT_CLASS(c)->finalize = zo_table_row_finalize;
}
static void zo_table_row_init(ZoTableRow* row) { row->value = nullptr; }

namespace {

bool isDeleteKey(unsigned keyval) {
  return keyval == GDK_KEY_BackSpace || keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete;
}

// The column's key, kept on the factory.
const char kKeyData[] = "wz-column-key";

// Runs once for each cell widget GTK makes. The widget is reused for other rows while scrolling,
// so the text is left to bindCell.
void setUpCell(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_list_item_set_child(item, label);
}

void bindCell(GtkSignalListItemFactory* factory, GtkListItem* item, gpointer) {
  auto* row = reinterpret_cast<ZoTableRow*>(gtk_list_item_get_item(item));
  auto* key = static_cast<ZString*>(g_object_get_data(G_OBJECT(factory), kKeyData));
  const ZDictionary* values = row ? zCast<ZDictionary>(row->value) : nullptr;
  ZSmartPtr<ZObject> value;
  if (values) values->objectForKey(value, key);
  ZSmartPtr<ZString> text;
  if (auto* s = zCast<ZString>(value.get()))
    text = s;
  else if (value)
    value->description(text);
  // A missing row, key or value sets an empty text; skipping the call would leave a reused label
  // with its former row's text.
  gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), text ? text->UTF8String() : "");
}

}  // namespace

void ZoTableView::create(ZSmartPtr<ZoTableView>& out) {
  ZAssertMainThread();
  out = new ZoTableView;
}

ZoTableView::ZoTableView() {
  m_rows = g_list_store_new(zo_table_row_get_type());
  // The selection model and the column view each take over the reference passed to them. The extra
  // g_object_ref keeps one for the table, which the destructor drops.
  m_selection = gtk_multi_selection_new(G_LIST_MODEL(g_object_ref(m_rows)));
  m_view = GTK_COLUMN_VIEW(gtk_column_view_new(GTK_SELECTION_MODEL(g_object_ref(m_selection))));
  gtk_column_view_set_show_column_separators(m_view, TRUE);
  m_scroller = gtk_scrolled_window_new();
  // Turns the floating reference into the table's own, so the widget survives being taken out of a
  // window. m_view has no reference of its own here and lives through the scroller.
  g_object_ref_sink(m_scroller);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(m_scroller), GTK_WIDGET(m_view));
  gtk_widget_set_vexpand(m_scroller, TRUE);
  gtk_widget_set_hexpand(m_scroller, TRUE);

  // Before the rows and cells, which leave the delete keys alone anyway.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(&ZoTableView::keyPressed), this);
  g_signal_connect(keys, "key-released", G_CALLBACK(&ZoTableView::keyReleased), this);
  gtk_widget_add_controller(GTK_WIDGET(m_view), keys);
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(&ZoTableView::focusLeft), this);
  gtk_widget_add_controller(GTK_WIDGET(m_view), focus);
  // The table has no root yet; this signal comes when it is put into a window or taken out of one.
  g_signal_connect(m_view, "notify::root", G_CALLBACK(&ZoTableView::rootChanged), this);
}

ZoTableView::~ZoTableView() {
  // Takes the controllers off the window first, as their handlers carry this object as their data.
  watchWindow(nullptr);
  g_signal_handlers_disconnect_by_data(m_view, this);
  // The controllers belong to the view, which may live on, so their handlers are cut by hand.
  // Those GTK added itself have no handler with this data and stay as they were. Each item fetched
  // from the list comes with a reference to give back.
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(m_view));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
    g_signal_handlers_disconnect_by_data(controller, this);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  // A window may still show the table; it only loses its owner.
  g_object_unref(m_scroller);
  g_object_unref(m_selection);
  g_object_unref(m_rows);
}

void ZoTableView::addColumn(const ZString* title, const ZString* key) {
  ZAssertMainThread();
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  if (key) key->retain();
  // The factory owns the retained key and releases it when it goes. GObject does not call the
  // release function for null data, so a null key needs no special case.
  g_object_set_data_full(G_OBJECT(factory), kKeyData, const_cast<ZString*>(key),
                         [](gpointer k) { static_cast<ZString*>(k)->release(); });
  g_signal_connect(factory, "setup", G_CALLBACK(setUpCell), nullptr);
  g_signal_connect(factory, "bind", G_CALLBACK(bindCell), nullptr);
  // The column takes over the factory's reference, hence no unref for it. The view takes its own
  // on the column, so the one made here is dropped below.
  GtkColumnViewColumn* column =
      gtk_column_view_column_new(title ? title->UTF8String() : "", factory);
  gtk_column_view_column_set_resizable(column, TRUE);
  gtk_column_view_column_set_expand(column, TRUE);
  gtk_column_view_append_column(m_view, column);
  g_object_unref(column);
}

void ZoTableView::setRows(const ZArray* rows) {
  ZAssertMainThread();
  const uint64_t count = rows ? rows->count() : 0;
  std::vector<gpointer> items;
  items.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    auto* row = static_cast<ZoTableRow*>(g_object_new(zo_table_row_get_type(), nullptr));
    row->value = rows->objectAtIndexUnretained(i);
    if (row->value) row->value->retain();
    items.push_back(row);
  }
  // One splice replaces everything, so the view sees a single change: going from three rows to
  // none removes 3 and adds 0 at position 0. The store takes its own references, and the loop
  // below drops those from g_object_new.
  g_list_store_splice(m_rows, 0, g_list_model_get_n_items(G_LIST_MODEL(m_rows)), items.data(),
                      static_cast<guint>(items.size()));
  for (gpointer item : items) g_object_unref(item);
  gtk_selection_model_unselect_all(GTK_SELECTION_MODEL(m_selection));
}

uint64_t ZoTableView::rowCount() const {
  ZAssertMainThread();
  return g_list_model_get_n_items(G_LIST_MODEL(m_rows));
}

void ZoTableView::selectedRows(ZSmartPtr<ZIndexSet>& out) const {
  ZAssertMainThread();
  ZSmartPtr<ZMutableIndexSet> rows;
  ZMutableIndexSet::indexSet(rows);
  // The bitset is returned with a reference, released after the loop. With nothing selected the
  // loop does not run, and out gets an empty set rather than null.
  GtkBitset* selected = gtk_selection_model_get_selection(GTK_SELECTION_MODEL(m_selection));
  GtkBitsetIter iter;
  guint index = 0;
  for (bool more = gtk_bitset_iter_init_first(&iter, selected, &index); more;
       more = gtk_bitset_iter_next(&iter, &index))
    rows->addIndex(index);
  gtk_bitset_unref(selected);
  out = rows.get();
}

void ZoTableView::selectRows(const ZIndexSet* rows) {
  ZAssertMainThread();
  GtkBitset* wanted = gtk_bitset_new_empty();
  const uint64_t count = rowCount();
  for (uint64_t i = 0; rows && i < rows->rangeCount(); ++i) {
    const ZRange range = rows->rangeAtIndex(i);
    // Ranges are cut to the rows there are. With 3 rows, location 1 and length 5 gives min(5, 2) =
    // 2, so rows 1 and 2; location 3 is skipped, which also keeps the subtraction from wrapping.
    if (range.location >= count) continue;
    const uint64_t length = std::min<uint64_t>(range.length, count - range.location);
    gtk_bitset_add_range(wanted, static_cast<guint>(range.location), static_cast<guint>(length));
  }
  // The mask names the rows to change. Covering all of them unselects those not wanted, so the
  // call replaces the selection, and null rows clear it.
  GtkBitset* all = gtk_bitset_new_range(0, static_cast<guint>(count));
  gtk_selection_model_set_selection(GTK_SELECTION_MODEL(m_selection), wanted, all);
  gtk_bitset_unref(all);
  gtk_bitset_unref(wanted);
}

int ZoTableView::keyPressed(GtkEventControllerKey*, unsigned keyval, unsigned, int, void* self) {
  auto* table = static_cast<ZoTableView*>(self);
  if (!isDeleteKey(keyval)) {
    // Another key in between cancels the press: Delete down, a down, Delete up asks nothing.
    table->m_isDeleteKeyPressed = false;
    return FALSE;
  }
  // An auto-repeat keeps the press it repeats, whose release still asks
  // once; a repeat of a key pressed elsewhere is no press here.
  if (table->m_pressRepeats) return FALSE;
  table->m_isDeleteKeyPressed = true;
  return TRUE;
}

void ZoTableView::keyReleased(GtkEventControllerKey*, unsigned keyval, unsigned, int,
                              void* self) {
  auto* table = static_cast<ZoTableView*>(self);
  if (!isDeleteKey(keyval) || !table->m_isDeleteKeyPressed) return;
  // Cleared before the delegate runs, so the delegate already sees no press pending.
  table->m_isDeleteKeyPressed = false;
  if (!table->m_delegate) return;
  // The delegate may drop the table.
  ZSmartPtr<ZoTableView> hold(table);
  table->m_delegate->tableViewRemoveAction(table);
}

// GTK sends this when the focus leaves the view and everything in it, not when it moves between
// rows.
void ZoTableView::focusLeft(GtkEventControllerFocus*, void* self) {
  // A key released elsewhere is no press in the table.
  static_cast<ZoTableView*>(self)->m_isDeleteKeyPressed = false;
}

void ZoTableView::rootChanged(GObject*, void*, void* self) {
  auto* table = static_cast<ZoTableView*>(self);
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(table->m_view));
  table->watchWindow(root ? GTK_WIDGET(root) : nullptr);
}

void ZoTableView::watchWindow(GtkWidget* window) {
  // Staying in the same window must keep the held key, or its next repeat would look like a new
  // press.
  if (window == m_window) return;
  if (m_window) {
    // The window owns the controllers, so removing them may free them; the pointers are cleared at
    // once.
    gtk_widget_remove_controller(m_window, GTK_EVENT_CONTROLLER(m_windowKeys));
    gtk_widget_remove_controller(m_window, GTK_EVENT_CONTROLLER(m_windowFocus));
    m_windowKeys = nullptr;
    m_windowFocus = nullptr;
  }
  m_window = window;
  // Which key is down was learnt from the former window and says nothing about the new one.
  m_heldDeleteKey = 0;
  m_pressRepeats = false;
  if (!m_window) return;
  GtkEventController* keys = gtk_event_controller_key_new();
  // Ahead of every widget of the window, the table's own controller included.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(&ZoTableView::windowKeyPressed), this);
  g_signal_connect(keys, "key-released", G_CALLBACK(&ZoTableView::windowKeyReleased), this);
  gtk_widget_add_controller(m_window, keys);
  m_windowKeys = GTK_EVENT_CONTROLLER_KEY(keys);
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(&ZoTableView::windowLeft), this);
  gtk_widget_add_controller(m_window, focus);
  m_windowFocus = GTK_EVENT_CONTROLLER_FOCUS(focus);
}

int ZoTableView::windowKeyPressed(GtkEventControllerKey*, unsigned keyval, unsigned, int,
                                  void* self) {
  auto* table = static_cast<ZoTableView*>(self);
  // Compared before the key is stored. First Delete: held is 0, so no repeat; the next one without
  // a release: held is Delete, so a repeat. This also catches a key pressed in another widget and
  // still held when the focus reaches the table.
  table->m_pressRepeats = isDeleteKey(keyval) && table->m_heldDeleteKey == keyval;
  if (isDeleteKey(keyval)) table->m_heldDeleteKey = keyval;
  // Only watches; the press goes on to the table's controller, which reads m_pressRepeats for this
  // same event.
  return FALSE;
}

void ZoTableView::windowKeyReleased(GtkEventControllerKey*, unsigned keyval, unsigned, int,
                                    void* self) {
  auto* table = static_cast<ZoTableView*>(self);
  if (table->m_heldDeleteKey == keyval) table->m_heldDeleteKey = 0;
}

void ZoTableView::windowLeft(GtkEventControllerFocus*, void* self) {
  // Keys released in another window are never seen here.
  auto* table = static_cast<ZoTableView*>(self);
  // A key left as held would make the first press after coming back count as a repeat and go
  // unanswered.
  table->m_heldDeleteKey = 0;
  table->m_isDeleteKeyPressed = false;
}
