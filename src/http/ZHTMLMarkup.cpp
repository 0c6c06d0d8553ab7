/*
 * Reduces HTML to a small, balanced markup and reads a page's title, in forward scans over the
 * bytes without building a tree. markupFromHTML gathers plain characters into a run and passes
 * text, breaks and tags to a MarkupWriter, which holds the state: pending blank, newline count and
 * stack of open elements. The run has to be flushed before an entity or tag is handled, or the
 * output would lose the input's order. Text, attribute values and titles share one entity decoder.
 */
#include "http/ZHTMLMarkup.h"

#include <glib.h>
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Used for attribute values, where quotes must be escaped as well; MarkupWriter::text() handles
// only &, < and >, which is enough between tags.
std::string escape(const std::string& text) {
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

void appendUTF8(std::string& out, uint32_t c) {
  char bytes[6];
  // GLib writes up to 6 bytes and no terminating null, so the returned length is what bounds the
  // append.
  const int n = g_unichar_to_utf8(c, bytes);
  out.append(bytes, static_cast<size_t>(n));
}

// Decodes the entity at html[i] ('&'); answers the characters and moves i
// past it, or "&" when it is none.
std::string entity(const std::string& html, size_t& i) {
  // A semicolon more than 10 bytes on does not count. The highest code point in hex, &#x10FFFF;,
  // has its semicolon at offset 9 and still fits.
  const size_t end = html.find(';', i);
  if (end == std::string::npos || end - i > 10) {
    ++i;
    return "&";
  }
  const std::string name = html.substr(i + 1, end - i - 1);
  static const struct {
    const char* name;
    const char* text;
  } kNamed[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"},
                {"nbsp", " "}, {"mdash", "\u2014"}, {"ndash", "\u2013"}, {"hellip", "\u2026"}};
  for (const auto& n : kNamed) {
    if (name == n.name) {
      i = end + 1;
      return n.text;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits = name.substr(hex ? 2 : 1);
    uint32_t value = 0;
    bool ok = !digits.empty();
    for (char d : digits) {
      const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(d))
                        ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                        : -1;
      // The range check comes before the multiplication, so value is at most 0x10FFFF there and
      // cannot overflow 32 bits. The last digit may still push it over: &#x110000; gets through
      // the loop and becomes U+FFFD below, while one more digit would make it no entity.
      if (v < 0 || value > 0x10FFFF) ok = false;
      if (!ok) break;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    if (ok) {
      i = end + 1;
      std::string out;
      // Controls and what is no character come out as the replacement sign.
      const bool usable = value >= 0x20 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF) &&
                          !(value >= 0x7F && value < 0xA0);
      appendUTF8(out, usable ? value : 0xFFFD);
      return out;
    }
  }
  // Only the '&' is consumed, so the caller reads the rest as ordinary text: &bogus; ends up as
  // &amp;bogus; in the markup.
  ++i;
  return "&";
}

// Builds the output piece by piece. Blanks are held back in m_space until a visible character or
// an opening tag follows, and m_newlines counts the newlines since the last visible character,
// with tags not counted.
class MarkupWriter {
 public:
  // The blank state outlives the call, so blanks collapse across runs, entities and tags. A blank
  // at the very start or end of the text is never written.
  void text(const std::string& characters) {
    for (char c : characters) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u == ' ' || u == '\n' || u == '\t' || u == '\r' || u == '\f') {
        m_space = true;
        continue;
      }
      // Other control bytes are dropped. Bytes from 0x80 up match none of these tests and pass
      // unchanged, which keeps multi-byte UTF-8 sequences whole.
      if (u < 0x20 || u == 0x7F) continue;
      if (m_space && m_newlines == 0 && !m_out.empty()) m_out += ' ';
      m_space = false;
      m_newlines = 0;
      if (c == '&')
        m_out += "&amp;";
      else if (c == '<')
        m_out += "&lt;";
      else if (c == '>')
        m_out += "&gt;";
      else
        m_out += c;
    }
  }
  // The count is a total to reach, not a number to add. In </h2><ul><li> the heading's end writes
  // two newlines, the list asks for two and the bullet for one, and both find them there already.
  // Breaks before any output are ignored.
  void lineBreak(int count) {
    m_space = false;
    if (m_out.empty() && m_open.empty()) return;
    while (m_newlines < count) {
      m_out += '\n';
      ++m_newlines;
    }
  }
  void bullet() {
    lineBreak(1);
    m_out += "\u2022 ";
    // The bullet counts as visible text; without this reset an empty item followed by another
    // would put both bullets on one line.
    m_newlines = 0;
  }
  void open(const std::string& tag, const std::string& attributes = {}) {
    // Links do not nest: an inner <a> is ignored, the first </a> closes the outer link, and the
    // second finds none open.
    if (tag == "a" && isOpen("a")) return;
    // A blank before the tag stays outside it.
    if (m_space && m_newlines == 0 && !m_out.empty()) m_out += ' ';
    m_space = false;
    m_out += "<" + tag + attributes + ">";
    m_open.push_back(tag);
  }
  void close(const std::string& tag) {
    // Without this test a stray end tag would empty the whole stack in the loop below.
    if (!isOpen(tag)) return;
    // Elements opened inside the tag are closed with it and not opened again: <b><i>x</b>y becomes
    // <b><i>x</i></b>y.
    while (!m_open.empty()) {
      const std::string last = m_open.back();
      m_open.pop_back();
      m_out += "</" + last + ">";
      if (last == tag) break;
    }
  }
  std::string finish() {
    while (!m_open.empty()) close(m_open.back());
    while (!m_out.empty() && m_out.back() == '\n') m_out.pop_back();
    return m_out;
  }

 private:
  bool isOpen(const std::string& tag) const {
    for (const std::string& t : m_open)
      if (t == tag) return true;
    return false;
  }
  std::string m_out;
  std::vector<std::string> m_open;
  bool m_space = false;
  int m_newlines = 0;
};

// The value of an attribute in a tag's text, entities decoded.
std::string attribute(const std::string& tag, const char* name) {
  const size_t length = strlen(name);
  for (size_t i = 0; i + length < tag.size(); ++i) {
    // The name has to start the text or follow a blank, so data-href is not taken for href. A name
    // without '=' is passed over and the search goes on.
    if (strncasecmp(tag.c_str() + i, name, length) != 0 ||
        (i > 0 && !std::isspace(static_cast<unsigned char>(tag[i - 1]))))
      continue;
    size_t j = i + length;
    while (j < tag.size() && std::isspace(static_cast<unsigned char>(tag[j]))) ++j;
    if (j >= tag.size() || tag[j] != '=') continue;
    ++j;
    while (j < tag.size() && std::isspace(static_cast<unsigned char>(tag[j]))) ++j;
    std::string raw;
    if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
      // A value whose closing quote is missing takes the rest of the tag.
      const size_t end = tag.find(tag[j], j + 1);
      raw = tag.substr(j + 1, (end == std::string::npos ? tag.size() : end) - j - 1);
    } else {
      size_t end = j;
      while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end]))) ++end;
      raw = tag.substr(j, end - j);
    }
    std::string value;
    // entity() moves k itself. Decoding gives the link filter the real address: a?b=1&amp;c=2 is
    // seen with a bare '&', and escape() restores the entity on output.
    for (size_t k = 0; k < raw.size();) {
      if (raw[k] == '&')
        value += entity(raw, k);
      else
        value += raw[k++];
    }
    return value;
  }
  return {};
}

}  // namespace

bool zhtml::isWebLink(const std::string& uri) {
  return strncasecmp(uri.c_str(), "https://", 8) == 0 || strncasecmp(uri.c_str(), "http://", 7) == 0;
}

std::string zhtml::markupFromHTML(const std::string& input, LinkFilter keepLink) {
  // Invalid bytes become U+FFFD here, so the steps below can work on bytes and cut only at ASCII
  // characters.
  gchar* valid = g_utf8_make_valid(input.data(), static_cast<gssize>(input.size()));
  const std::string html = valid;
  g_free(valid);
  MarkupWriter out;
  std::string run;
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '&') {
      out.text(run);
      run.clear();
      // Decoded characters go through text() and are escaped again, so &lt;b&gt; stays text and
      // cannot turn into a tag.
      out.text(entity(html, i));
      continue;
    }
    if (c != '<') {
      run += c;
      ++i;
      continue;
    }
    out.text(run);
    run.clear();
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      // A comment that is never closed swallows the rest of the page.
      i = end == std::string::npos ? html.size() : end + 3;
      continue;
    }
    // The tag's text up to its '>' outside quotes.
    size_t end = i + 1;
    // Holds the quote character while inside a quoted value, so the '>' in <a title="x>y"> does
    // not end the tag.
    char quote = 0;
    while (end < html.size() && (quote || html[end] != '>')) {
      if (quote && html[end] == quote)
        quote = 0;
      else if (!quote && (html[end] == '"' || html[end] == '\''))
        quote = html[end];
      ++end;
    }
    const std::string tag = html.substr(i + 1, end - i - 1);
    i = end < html.size() ? end + 1 : html.size();
    const bool closing = !tag.empty() && tag[0] == '/';
    std::string name;
    for (size_t k = closing ? 1 : 0; k < tag.size() && std::isalnum(static_cast<unsigned char>(tag[k])); ++k)
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[k])));
    // The name stops at the first character that is no letter or digit, so <br/> gives br, and
    // <!DOCTYPE html> gives nothing and is dropped here.
    if (name.empty()) continue;
    if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
      // Their content is no text to show.
      size_t close = i;
      // Looks only for the end tag, because a script may hold strings such as '<b>' that must not
      // be read as tags. If there is no end tag, the rest of the page is dropped.
      for (;;) {
        close = html.find("</", close);
        if (close == std::string::npos || strncasecmp(html.c_str() + close + 2, name.c_str(), name.size()) == 0)
          break;
        close += 2;
      }
      const size_t after = close == std::string::npos ? std::string::npos : html.find('>', close);
      i = after == std::string::npos ? html.size() : after + 1;
      continue;
    }
    // Takes h1 to h6 only; hr has the same length and is handled as a line break further down.
    const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    if (name == "b" || name == "strong" || heading) {
      if (closing) {
        // Closing comes before the break and opening after it, so the newlines stand outside the
        // element: <b>2.1</b> and then two newlines.
        out.close("b");
        if (heading) out.lineBreak(2);
      } else {
        if (heading) out.lineBreak(2);
        out.open("b");
      }
    } else if (name == "i" || name == "em") {
      if (closing)
        out.close("i");
      else
        out.open("i");
    } else if (name == "a") {
      const std::string href = closing ? std::string() : attribute(tag, "href");
      // A refused link needs no record: its </a> reaches close(), which does nothing when no link
      // is open.
      if (closing)
        out.close("a");
      else if (keepLink && keepLink(href))
        out.open("a", " href=\"" + escape(href) + "\"");
    } else if (name == "li") {
      if (!closing) out.bullet();
    } else if (name == "p" || name == "ul" || name == "ol" || name == "blockquote" || name == "pre" ||
               name == "table") {
      // Start and end tags both ask for the break; lineBreak() keeps </p><p> at two newlines.
      out.lineBreak(2);
    } else if (name == "br" || name == "div" || name == "tr" || name == "hr") {
      out.lineBreak(1);
    }
  }
  out.text(run);
  return out.finish();
}


// Returns plain text, not markup: tags inside the title are kept as characters, and a caller that
// shows it as markup has to escape it.
std::string zhtml::titleOfHTML(const std::string& input) {
  gchar* valid = g_utf8_make_valid(input.data(), static_cast<gssize>(input.size()));
  const std::string html = valid;
  g_free(valid);
  size_t start = 0;
  for (;;) {
    start = html.find('<', start);
    if (start == std::string::npos) return {};
    // The character after the name must end it, so <titles> is passed over.
    if (strncasecmp(html.c_str() + start, "<title", 6) == 0 &&
        (start + 6 >= html.size() || html[start + 6] == '>' ||
         std::isspace(static_cast<unsigned char>(html[start + 6]))))
      break;
    ++start;
  }
  const size_t open = html.find('>', start);
  if (open == std::string::npos) return {};
  size_t close = open;
  for (;;) {
    close = html.find("</", close);
    // Without an end tag the title runs to the end of the input.
    if (close == std::string::npos) close = html.size();
    if (close == html.size() || strncasecmp(html.c_str() + close + 2, "title", 5) == 0) break;
    close += 2;
  }
  // The title's text: entities decoded, blanks collapsed, no markup.
  std::string text;
  bool space = false;
  for (size_t i = open + 1; i < close;) {
    std::string piece;
    if (html[i] == '&')
      piece = entity(html, i);
    else
      piece = std::string(1, html[i++]);
    for (char c : piece) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (std::isspace(u)) {
        // Set only once there is text, which drops leading blanks; a trailing blank stays pending
        // and is never written.
        space = !text.empty();
        continue;
      }
      if (u < 0x20 || u == 0x7F) continue;
      if (space) text += ' ';
      space = false;
      text += c;
    }
  }
  return text;
}
