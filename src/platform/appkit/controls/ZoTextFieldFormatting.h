// Ties a formatter to a GTK text field: after every edit the field's text is
// judged, and a text the judge refuses gives way to the one it proposes (a
// pasted text loses its line breaks, for one) or, without a proposal, to the
// text the field had before the edit. The one binding of formatters to
// fields: the single-line formatter and the application's own formatters
// (length, number, port) both come here.
//
// Threading: main thread only, like GTK; the judge runs there, inside the
// field's change signal.
#pragma once

#include <functional>
#include <optional>
#include <string>

class ZoSingleLineFormatter;

typedef struct _GtkEditable GtkEditable;

class ZoTextFieldFormatting {
 public:
  // True lets the proposed text (UTF-8) stand; false refuses it, with the
  // text to show instead in replacement when there is one.
  using Judge =
      std::function<bool(const std::string& proposed, std::optional<std::string>& replacement)>;

  // The field holds the formatter until it is destroyed; attaching again
  // replaces the earlier formatter. The current text is formatted at once.
  static void attach(GtkEditable* field, ZoSingleLineFormatter* formatter);
  // Judges every later edit of the field (the current text stands); the
  // field holds the judge until it is destroyed. An empty judge removes the
  // binding.
  static void attach(GtkEditable* field, Judge judge);
  // Sets the field's text as the program's own value, which the judge does
  // not see (only what a person types is).
  static void setText(GtkEditable* field, const char* text);
};
