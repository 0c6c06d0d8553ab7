// What the program's sheets, shown as modal windows, share.
//
// Threading: main thread only, like GTK.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

// Escape and the window's close request both run cancel(target), as the
// sheet's Cancel button does; the window itself stays for its owner to end.
void hvSheetCancelsOnEscapeAndClose(GtkWindow* window, void (*cancel)(void* target),
                                    void* target);

// The row that ends a sheet: Cancel, then the confirm button as the
// suggested action, together at the end of the line. The labels and what
// the buttons do are the owner's.
struct HVSheetButtons {
  GtkWidget* row;
  GtkWidget* cancel;
  GtkWidget* confirm;
};
HVSheetButtons hvSheetButtonRow();
