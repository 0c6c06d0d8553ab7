// Ties a formatter to a GTK text field: after every edit the field's text is
// asked of the formatter, and a text the formatter rejects is replaced by
// the one it proposes (a pasted text loses its line breaks, for one).
//
// Threading: main thread only, like GTK.
#pragma once

class ZoSingleLineFormatter;

typedef struct _GtkEditable GtkEditable;

class ZoTextFieldFormatting {
 public:
  // The field holds the formatter until it is destroyed; attaching again
  // replaces the earlier formatter. The current text is formatted at once.
  static void attach(GtkEditable* field, ZoSingleLineFormatter* formatter);
};
