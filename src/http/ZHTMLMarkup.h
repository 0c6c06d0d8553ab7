// Text of HTML pages the maker's server sends (release notes, in-app
// messages) for widgets that show Pango markup, not a web engine. No
// toolkit: GLib only.
//
// Threading: any thread; no state.
#pragma once

#include <string>

namespace zhtml {

// Whether the address is an http or https one.
bool isWebLink(const std::string& uri);
// Which link targets stay links.
using LinkFilter = bool (*)(const std::string& uri);

// Pango markup for the text of an HTML page: scripts, styles and the head
// dropped, blanks collapsed, paragraphs and line breaks as new lines, list
// items as bullets, b/strong/i/em/headings as emphasis, links whose target
// the filter takes as links (<a href>, as GtkLabel takes them); everything
// else as plain text. The result is always well-formed markup, whatever
// the input.
std::string markupFromHTML(const std::string& html, LinkFilter keepLink = isWebLink);
// The text of the page's <title>, or empty.
std::string titleOfHTML(const std::string& html);

}  // namespace zhtml
