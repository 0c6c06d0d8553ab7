/*
 * Checks the conversion, the link filter and the title against tables of input and expected
 * output. For damaged input the exact result is left open, and GLib's own markup parser judges
 * whether it is well-formed and holds only the permitted elements.
 */
#include "http/ZHTMLMarkup.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Well-formed, with only b and i, and links (not nested) with an href.
bool wellFormed(const std::string& markup) {
  // Reaches the parser callbacks as user data, since lambdas that become C function pointers
  // cannot capture. Once ok is false it stays false; links counts the <a> elements now open.
  struct State {
    bool ok = true;
    int links = 0;
  } state;
  GMarkupParser parser = {};
  parser.start_element = [](GMarkupParseContext*, const char* name, const char** attributes,
                            const char**, gpointer data, GError**) {
    auto* s = static_cast<State*>(data);
    const std::string element = name;
    if (element == "a") {
      // The attribute names end with a null pointer, so entry 0 is tested before it is read, and a
      // null entry 1 means href is the only one.
      s->ok = s->ok && s->links == 0 && attributes[0] && std::string(attributes[0]) == "href" &&
              !attributes[1];
      ++s->links;
    } else if (element != "b" && element != "i" && element != "markup") {
      s->ok = false;
    }
  };
  parser.end_element = [](GMarkupParseContext*, const char* name, gpointer data, GError**) {
    if (std::string(name) == "a") --static_cast<State*>(data)->links;
  };
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &state, nullptr);
  // GMarkup wants a single root element around the text, which is why the callback accepts
  // "markup" too.
  const std::string document = "<markup>" + markup + "</markup>";
  // Ending the parse is what reports elements left open; the first call alone would accept them.
  const bool parsed = g_markup_parse_context_parse(context, document.data(), -1, nullptr) &&
                      g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  return parsed && state.ok;
}

// Runs with the default filter: links to file: and javascript: addresses lose their tags but keep
// their text. &#0; and &#xD800; are numeric entities and become U+FFFD, while the unknown &bogus;
// stays as written.
TEST(ZHTMLMarkupTest, PagesBecomeMarkupWithWebLinksOnly) {
  const struct {
    const char* html;
    const char* markup;
  } cases[] = {
      {"<p>Faster.</p>", "Faster."},
      {"<html><head><title>Notes</title><style>p{}</style></head><body><h2>2.1</h2>"
       "<ul><li>One &amp; two</li><li><b>Bold</b> <em>it</em></li></ul></body></html>",
       "<b>2.1</b>\n\n\u2022 One &amp; two\n\u2022 <b>Bold</b> <i>it</i>"},
      {"see <a href=\"https://example.org/a?b=1&amp;c=2\">here</a>",
       "see <a href=\"https://example.org/a?b=1&amp;c=2\">here</a>"},
      {"<a href=\"file:///etc/passwd\">x</a> <a href='javascript:alert(1)'>y</a>", "x y"},
      {"a\n  b<br>c<script>alert('<b>')</script>d", "a b\ncd"},
      {"1 &lt; 2 &#62; 0 &#x263A; &bogus; &#0; &#xD800;", "1 &lt; 2 &gt; 0 \u263A &amp;bogus; \uFFFD \uFFFD"},
      {"<b><i>open", "<b><i>open</i></b>"},
      {"<i>x</b>y</i>", "<i>xy</i>"},
      {"No release notes available.", "No release notes available."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zhtml::markupFromHTML(c.html), c.markup) << c.html;

  // Whatever arrives, the label gets well-formed markup of the elements it
  // knows (GtkLabel takes the links, Pango the rest).
  const std::vector<std::string> hostile = {
      "<a href=\"https://x/\"><a href=\"https://y/\">nested</a></a>",
      "<b", "<", "&", "&#99999999999;", "<a href=\"https://x/\"onclick=1>", "<!-- open",
      std::string("bad \xff\xfe utf8 \x01 control"), "<b>\"quotes\" 'and' <i>&apos;</b></i>",
      "<a href=https://x/?a=\"b\">q</a>", "<span foreground=\"red\">x</span>", "</b></i></a>",
  };
  // The list covers nested links, unfinished tags and comments, a number too long for an entity,
  // invalid UTF-8, and end tags in the wrong order or without a start.
  for (const std::string& html : hostile) {
    const std::string markup = zhtml::markupFromHTML(html);
    EXPECT_TRUE(wellFormed(markup)) << html << " -> " << markup;
  }
}

TEST(ZHTMLMarkupTest, TheFilterChoosesWhichLinksStay) {
  const std::string html = "<a href=\"hvn://action/?action=later\">Later</a> <a href=\"\">none</a>";
  EXPECT_EQ(zhtml::markupFromHTML(html), "Later none");
  // A filter without captures converts to the LinkFilter function pointer. This one keeps a scheme
  // the default refuses, and still drops the link with the empty target.
  EXPECT_EQ(zhtml::markupFromHTML(html, [](const std::string& uri) { return !uri.empty(); }),
            "<a href=\"hvn://action/?action=later\">Later</a> none");
}

// The cases include a title with attributes in capitals, a longer tag name that must not match, a
// missing end tag, and inner tags kept as text.
TEST(ZHTMLMarkupTest, TheTitleIsThePlainTextOfTheTitleElement) {
  const struct {
    const char* html;
    const char* title;
  } cases[] = {
      {"<html><head><title>New &amp; improved</title></head></html>", "New & improved"},
      {"<TITLE lang=en>\n  Two\n  lines </TITLE>", "Two lines"},
      {"<titles>no</titles><title>yes", "yes"},
      {"<p>no title</p>", ""},
      {"<title><b>x</b></title>", "<b>x</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(zhtml::titleOfHTML(c.html), c.title) << c.html;
  for (const char* uri : {"https://a/", "HTTP://a/"}) EXPECT_TRUE(zhtml::isWebLink(uri)) << uri;
  // httpx: differs only after the first four letters, and //a/b has no scheme at all.
  for (const char* uri : {"file:///etc/passwd", "javascript:x", "httpx://a", "//a/b", ""})
    EXPECT_FALSE(zhtml::isWebLink(uri)) << uri;
}

}  // namespace
