#include "http/updater_ui/ZCocoaUpdaterInfoWindowController.h"

#include <gtk/gtk.h>
#include <strings.h>

#include <cctype>
#include <vector>

#include "foundation/ZLogger.h"
#include "http/ZUpdater.h"
#include "http/updater_ui/ZCocoaUpdaterDialogController.h"

Z_CLASS_NAME_DEF(ZCocoaUpdaterInfoWindowController);

namespace {

constexpr char kTag[] = "UpdaterInfoWnd";
constexpr char kLoading[] = "<html><body style=\"font-size:16px;font-family:sans-serif;color:#777\">"
                            "Loading...</body></html>";

void clicked(GtkButton* button, gpointer data) {
  ZSmartPtr<ZCocoaUpdaterInfoWindowController> window =
      static_cast<ZCocoaUpdaterInfoWindowController*>(data);
  const std::string name = gtk_widget_get_name(GTK_WIDGET(button));
  if (name == "install")
    window->installAction();
  else if (name == "cancel")
    window->cancelAction();
  else if (name == "skip")
    window->skipAction();
}

gboolean onLinkActivated(GtkLabel*, const char* uri, gpointer data) {
  static_cast<ZCocoaUpdaterInfoWindowController*>(data)->linkActivated(uri ? uri : "");
  return TRUE;  // never followed inside the window
}

GtkWidget* button(GtkWidget* box, const char* name, const std::string& label, void* owner) {
  GtkWidget* b = gtk_button_new_with_label(label.c_str());
  gtk_widget_set_name(b, name);
  g_signal_connect(b, "clicked", G_CALLBACK(clicked), owner);
  gtk_box_append(GTK_BOX(box), b);
  return b;
}

std::string escape(const std::string& text) {
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

bool isWebLink(const std::string& uri) {
  return strncasecmp(uri.c_str(), "https://", 8) == 0 || strncasecmp(uri.c_str(), "http://", 7) == 0;
}

void appendUTF8(std::string& out, uint32_t c) {
  char bytes[6];
  const int n = g_unichar_to_utf8(c, bytes);
  out.append(bytes, static_cast<size_t>(n));
}

// Decodes the entity at html[i] ('&'); answers the characters and moves i
// past it, or "&" when it is none.
std::string entity(const std::string& html, size_t& i) {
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
  ++i;
  return "&";
}

class MarkupWriter {
 public:
  void text(const std::string& characters) {
    for (char c : characters) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u == ' ' || u == '\n' || u == '\t' || u == '\r' || u == '\f') {
        m_space = true;
        continue;
      }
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
    m_newlines = 0;
  }
  void open(const std::string& tag, const std::string& attributes = {}) {
    if (tag == "a" && isOpen("a")) return;
    // A blank before the tag stays outside it.
    if (m_space && m_newlines == 0 && !m_out.empty()) m_out += ' ';
    m_space = false;
    m_out += "<" + tag + attributes + ">";
    m_open.push_back(tag);
  }
  void close(const std::string& tag) {
    if (!isOpen(tag)) return;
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
      const size_t end = tag.find(tag[j], j + 1);
      raw = tag.substr(j + 1, (end == std::string::npos ? tag.size() : end) - j - 1);
    } else {
      size_t end = j;
      while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end]))) ++end;
      raw = tag.substr(j, end - j);
    }
    std::string value;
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

std::string ZCocoaUpdaterInfoWindowController::releaseNotesMarkup(const std::string& input) {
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
      i = end == std::string::npos ? html.size() : end + 3;
      continue;
    }
    // The tag's text up to its '>' outside quotes.
    size_t end = i + 1;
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
    if (name.empty()) continue;
    if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
      // Their content is no text to show.
      size_t close = i;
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
    const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    if (name == "b" || name == "strong" || heading) {
      if (closing) {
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
      if (closing)
        out.close("a");
      else if (isWebLink(href))
        out.open("a", " href=\"" + escape(href) + "\"");
    } else if (name == "li") {
      if (!closing) out.bullet();
    } else if (name == "p" || name == "ul" || name == "ol" || name == "blockquote" || name == "pre" ||
               name == "table") {
      out.lineBreak(2);
    } else if (name == "br" || name == "div" || name == "tr" || name == "hr") {
      out.lineBreak(1);
    }
  }
  out.text(run);
  return out.finish();
}

ZCocoaUpdaterInfoWindowController::ZCocoaUpdaterInfoWindowController(
    ZCocoaUpdaterDialogController* owner)
    : ZCocoaUpdaterWindowController(owner) {
  GtkWidget* box = static_cast<GtkWidget*>(makeWindow(560));
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_widget_set_name(title, "title");
  gtk_label_set_markup(
      GTK_LABEL(title),
      ("<b>" + escape(format(text("A new version of %@ is available.", "[Mac] Updater - title; app name"),
                             displayName())) +
       "</b>")
          .c_str());
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_wrap(GTK_LABEL(title), TRUE);
  gtk_box_append(GTK_BOX(box), title);
  GtkWidget* hint = gtk_label_new("");
  gtk_widget_set_name(hint, "hint");
  gtk_label_set_xalign(GTK_LABEL(hint), 0);
  gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(hint), 60);
  gtk_box_append(GTK_BOX(box), hint);

  GtkWidget* frame = gtk_frame_new(nullptr);
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scroller, -1, 220);
  GtkWidget* notes = gtk_label_new("");
  gtk_widget_set_name(notes, "notes");
  gtk_label_set_wrap(GTK_LABEL(notes), TRUE);
  gtk_label_set_xalign(GTK_LABEL(notes), 0);
  gtk_label_set_yalign(GTK_LABEL(notes), 0);
  gtk_widget_set_valign(notes, GTK_ALIGN_START);
  gtk_widget_set_margin_top(notes, 10);
  gtk_widget_set_margin_bottom(notes, 10);
  gtk_widget_set_margin_start(notes, 12);
  gtk_widget_set_margin_end(notes, 12);
  g_signal_connect(notes, "activate-link", G_CALLBACK(onLinkActivated), this);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), notes);
  gtk_frame_set_child(GTK_FRAME(frame), scroller);
  gtk_box_append(GTK_BOX(box), frame);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(buttons, 8);
  m_skipButton = button(buttons, "skip", text("Skip this version", "[Mac] Updater - button"), this);
  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(spacer, TRUE);
  gtk_box_append(GTK_BOX(buttons), spacer);
  m_cancelButton = button(buttons, "cancel", text("Remind me later", "[Mac] Updater - button"), this);
  m_installButton = button(buttons, "install", text("Update", "[Mac] Updater - button"), this);
  gtk_widget_add_css_class(GTK_WIDGET(m_installButton), "suggested-action");
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_default_widget(GTK_WINDOW(m_window), GTK_WIDGET(m_installButton));

  m_titleField = title;
  m_versionHint = hint;
  m_notes = notes;
  updateHint();
  setChangelog(kLoading);
}

ZCocoaUpdaterInfoWindowController::~ZCocoaUpdaterInfoWindowController() {
  for (void* widget : {m_notes, m_installButton, m_cancelButton, m_skipButton})
    g_signal_handlers_disconnect_by_data(widget, this);
}

void ZCocoaUpdaterInfoWindowController::updateHint() {
  const std::string hint = format(
      text("A new version of %@ is available: %@. The current version is: %@. Do you want to "
           "download the new version now?",
           "[Mac] Updater - hint; app name, new version, old version"),
      displayName(), m_newVersion, m_currentVersion);
  gtk_label_set_text(GTK_LABEL(m_versionHint), hint.c_str());
}

void ZCocoaUpdaterInfoWindowController::setCurrentVersionAndNewVersion(const std::string& current,
                                                                       const std::string& newVersion) {
  m_currentVersion = current;
  m_newVersion = newVersion;
  updateHint();
}

void ZCocoaUpdaterInfoWindowController::setChangelog(const std::string& html) {
  gtk_label_set_markup(GTK_LABEL(m_notes), releaseNotesMarkup(html).c_str());
}

void ZCocoaUpdaterInfoWindowController::linkActivated(const std::string& uri) {
  if (!isWebLink(uri)) return;
  if (m_owner) m_owner->openURL(uri);
}

void ZCocoaUpdaterInfoWindowController::installAction() {
  logAction(kTag, this, "install.");
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->downloadUpdate();
}

void ZCocoaUpdaterInfoWindowController::cancelAction() {
  logAction(kTag, this, "cancel.");
  hideWindow();
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->cancelAllOperations();
}

void ZCocoaUpdaterInfoWindowController::skipAction() {
  logAction(kTag, this, "skip.");
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->skipVersion();
  hideWindow();
  if (target) target->cancelAllOperations();
}

void ZCocoaUpdaterInfoWindowController::windowWillClose() { cancelAction(); }
