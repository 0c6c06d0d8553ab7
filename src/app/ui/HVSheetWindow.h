// What the program's sheets, shown as modal windows, share.
//
// Threading: main thread only, like GTK.
#pragma once

typedef struct _GtkWindow GtkWindow;

// Escape and the window's close request both run cancel(target), as the
// sheet's Cancel button does; the window itself stays for its owner to end.
void hvSheetCancelsOnEscapeAndClose(GtkWindow* window, void (*cancel)(void* target),
                                    void* target);
