// A table of rows in a GtkColumnView that turns a press of Delete or
// Backspace into one request to its delegate to remove the selected rows.
// Rows are dictionaries; each column shows one key of them as text. The
// request is made on release, once per press: holding the key down does not
// repeat it, and a release without a press in the table makes none.
//
// Threading: main thread only, like GTK. The delegate is borrowed (its owner
// clears it before it goes) and is called with no lock held (the table has
// none).
#pragma once

#include "foundation/ZObject.h"

class ZArray;
class ZIndexSet;
class ZString;
class ZoTableView;

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkColumnView GtkColumnView;
typedef struct _GtkEventControllerKey GtkEventControllerKey;
typedef struct _GtkEventControllerFocus GtkEventControllerFocus;
typedef struct _GListStore GListStore;
typedef struct _GObject GObject;
typedef struct _GtkMultiSelection GtkMultiSelection;

// The table's owner: removes the rows the table has selected.
class ZoTableViewDelegate : public MObject {
  Z_DECLARE_INTERFACE(ZoTableViewDelegate)

 public:
  virtual void tableViewRemoveAction(ZoTableView* table) = 0;
};

class ZoTableView : public ZObject {
  Z_DECLARE_CLASS(ZoTableView, ZObject)

 public:
  static void create(ZSmartPtr<ZoTableView>& out);
  ~ZoTableView() override;

  // The scrolled table to put into a window; the table holds it.
  GtkWidget* widget() const { return m_scroller; }
  GtkColumnView* columnView() const { return m_view; }

  void setDelegate(ZoTableViewDelegate* delegate) { m_delegate = delegate; }
  ZoTableViewDelegate* delegate() const { return m_delegate; }

  // A column titled title that shows each row's value for key (a string as
  // it is, any other object by its description).
  void addColumn(const ZString* title, const ZString* key);
  // The rows (dictionaries) in order; the selection is cleared.
  void setRows(const ZArray* rows);
  uint64_t rowCount() const;
  void selectedRows(ZSmartPtr<ZIndexSet>& out) const;
  void selectRows(const ZIndexSet* rows);

  // A delete key went down in the table and has not been released since.
  bool isDeleteKeyPressed() const { return m_isDeleteKeyPressed; }

 private:
  ZoTableView();
  static int keyPressed(GtkEventControllerKey*, unsigned keyval, unsigned, int, void* self);
  static void keyReleased(GtkEventControllerKey*, unsigned keyval, unsigned, int, void* self);
  static void focusLeft(GtkEventControllerFocus*, void* self);
  // The window's own key and focus watch, which sees every press wherever
  // the focus is: a press of a key that is already down is an auto-repeat.
  static void rootChanged(GObject*, void*, void* self);
  static int windowKeyPressed(GtkEventControllerKey*, unsigned keyval, unsigned, int, void* self);
  static void windowKeyReleased(GtkEventControllerKey*, unsigned keyval, unsigned, int,
                                void* self);
  static void windowLeft(GtkEventControllerFocus*, void* self);
  void watchWindow(GtkWidget* window);

  GtkWidget* m_scroller = nullptr;
  GtkColumnView* m_view = nullptr;
  GListStore* m_rows = nullptr;
  GtkMultiSelection* m_selection = nullptr;
  ZoTableViewDelegate* m_delegate = nullptr;
  bool m_isDeleteKeyPressed = false;
  GtkWidget* m_window = nullptr;  // borrowed: watched while it holds the table
  GtkEventControllerKey* m_windowKeys = nullptr;
  GtkEventControllerFocus* m_windowFocus = nullptr;
  // The delete key held down in the window; 0 when none.
  unsigned m_heldDeleteKey = 0;
  // The press being handled repeats a key that was down already.
  bool m_pressRepeats = false;
};
