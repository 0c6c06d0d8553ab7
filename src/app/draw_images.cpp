// Draws the program's images into a folder at build time: each name as
// "<name>.png" and at double resolution as "<name>@2x.png". The pictures
// are simple vector drawings; the code that loads them only needs their
// names and sizes to agree.
//
// Usage: draw_images <folder>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Draw = std::function<void(cairo_t*, double w, double h)>;

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

Draw panel(double r, double g, double b, double a, double radius) {
  return [=](cairo_t* cr, double w, double h) {
    roundedRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  };
}

// A pale bubble for dark text, edged in grey so it stands out on a light
// remote screen too.
Draw lightPanel(double r, double g, double b, double a, double radius) {
  return [=](cairo_t* cr, double w, double h) {
    roundedRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  };
}

void clipboard(cairo_t* cr, double w, double h) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, w / 16);
  roundedRect(cr, w * 0.22, h * 0.16, w * 0.56, h * 0.72, w / 16);
  cairo_stroke(cr);
  cairo_rectangle(cr, w * 0.38, h * 0.10, w * 0.24, h * 0.12);
  cairo_fill(cr);
}

Draw clipboardArrow(bool up) {
  return [up](cairo_t* cr, double w, double h) {
    clipboard(cr, w, h);
    const double tip = up ? h * 0.34 : h * 0.74, tail = up ? h * 0.74 : h * 0.34;
    cairo_move_to(cr, w / 2, tail);
    cairo_line_to(cr, w / 2, tip);
    cairo_stroke(cr);
    const double d = up ? w * 0.12 : -w * 0.12;
    cairo_move_to(cr, w / 2 - w * 0.12, tip + d);
    cairo_line_to(cr, w / 2, tip);
    cairo_line_to(cr, w / 2 + w * 0.12, tip + d);
    cairo_stroke(cr);
  };
}

Draw padlock(bool open) {
  return [open](cairo_t* cr, double w, double h) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    roundedRect(cr, w * 0.2, h * 0.45, w * 0.6, h * 0.45, w / 12);
    cairo_fill(cr);
    cairo_set_line_width(cr, w / 10);
    const double shift = open ? w * 0.22 : 0;
    cairo_arc(cr, w / 2 + shift, h * 0.42, w * 0.2, M_PI, 2 * M_PI);
    cairo_line_to(cr, w / 2 + shift + w * 0.2, open ? h * 0.42 : h * 0.48);
    cairo_move_to(cr, w / 2 + shift - w * 0.2, h * 0.42);
    cairo_line_to(cr, w / 2 + shift - w * 0.2, h * 0.48);
    cairo_stroke(cr);
  };
}

void eye(cairo_t* cr, double w, double h) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, w / 14);
  cairo_move_to(cr, w * 0.1, h / 2);
  cairo_curve_to(cr, w * 0.3, h * 0.2, w * 0.7, h * 0.2, w * 0.9, h / 2);
  cairo_curve_to(cr, w * 0.7, h * 0.8, w * 0.3, h * 0.8, w * 0.1, h / 2);
  cairo_stroke(cr);
  cairo_arc(cr, w / 2, h / 2, w * 0.12, 0, 2 * M_PI);
  cairo_fill(cr);
}

void sleepingDisplay(cairo_t* cr, double w, double h) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, w / 20);
  roundedRect(cr, w * 0.1, h * 0.15, w * 0.8, h * 0.55, w / 20);
  cairo_stroke(cr);
  cairo_rectangle(cr, w * 0.4, h * 0.72, w * 0.2, h * 0.08);
  cairo_rectangle(cr, w * 0.3, h * 0.8, w * 0.4, h * 0.05);
  cairo_fill(cr);
  // A crescent moon on the screen.
  cairo_arc(cr, w * 0.5, h * 0.42, w * 0.15, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_arc(cr, w * 0.57, h * 0.37, w * 0.13, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

void background(cairo_t* cr, double w, double h) {
  cairo_set_source_rgb(cr, 0.16, 0.17, 0.19);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
  for (double x = 0; x < w; x += w / 4)
    for (double y = 0; y < h; y += h / 4) cairo_rectangle(cr, x, y, w / 8, h / 8);
  cairo_fill(cr);
}

void scroller(cairo_t* cr, double w, double h) {
  roundedRect(cr, 0, 0, w, h, w / 2);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.8);
  cairo_fill(cr);
}

void shadow(cairo_t* cr, double w, double h) {
  cairo_pattern_t* p = cairo_pattern_create_radial(w / 2, h / 2, 0, w / 2, h / 2, w / 2);
  cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 0.5);
  cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
}

void spinner(cairo_t* cr, double w, double h) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, w / 10);
  for (int i = 0; i < 12; ++i) {
    const double angle = i * M_PI / 6;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.15 + 0.85 * i / 11.0);
    cairo_move_to(cr, w / 2 + std::cos(angle) * w * 0.22, h / 2 + std::sin(angle) * h * 0.22);
    cairo_line_to(cr, w / 2 + std::cos(angle) * w * 0.42, h / 2 + std::sin(angle) * h * 0.42);
    cairo_stroke(cr);
  }
}

Draw copyButton(double shade) {
  return [shade](cairo_t* cr, double w, double h) {
    roundedRect(cr, 0, 0, w, h, w / 6);
    cairo_set_source_rgba(cr, shade, shade, shade, 1);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, w / 14);
    roundedRect(cr, w * 0.22, h * 0.3, w * 0.38, h * 0.46, w / 20);
    cairo_stroke(cr);
    roundedRect(cr, w * 0.4, h * 0.2, w * 0.38, h * 0.46, w / 20);
    cairo_stroke(cr);
  };
}

void recording(cairo_t* cr, double w, double h) {
  cairo_arc(cr, w / 2, h / 2, w * 0.42, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.86, 0.13, 0.13);
  cairo_fill(cr);
}

void nothing(cairo_t*, double, double) {}

void appIcon(cairo_t* cr, double w, double h) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.13, 0.45, 0.85);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.0, 0.2, 0.45);
  roundedRect(cr, w * 0.06, h * 0.06, w * 0.88, h * 0.88, w * 0.18);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // A screen reached over an arc.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, w * 0.045);
  roundedRect(cr, w * 0.24, h * 0.3, w * 0.52, h * 0.34, w * 0.03);
  cairo_stroke(cr);
  cairo_rectangle(cr, w * 0.42, h * 0.66, w * 0.16, h * 0.06);
  cairo_rectangle(cr, w * 0.34, h * 0.72, w * 0.32, h * 0.04);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_arc(cr, w * 0.5, h * 0.47, w * 0.1, M_PI * 1.15, M_PI * 1.85);
  cairo_stroke(cr);
  cairo_arc(cr, w * 0.5, h * 0.5, w * 0.025, 0, 2 * M_PI);
  cairo_fill(cr);
}

// The playback panel's glyphs: light grey on the panel's dark fill, white
// on a grey disc when hovered, dark grey when disabled. Opaque colours
// only: the scene blends the images as premultiplied.
using Glyph = std::function<void(cairo_t*, double w, double h)>;

Draw player(Glyph glyph, int style) {
  return [glyph, style](cairo_t* cr, double w, double h) {
    if (style == 1) {
      cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 0.32, 0.32, 0.34);
      cairo_fill(cr);
    }
    const double grey = style == 2 ? 0.45 : style == 1 ? 1.0 : 0.88;
    cairo_set_source_rgb(cr, grey, grey, grey);
    glyph(cr, w, h);
  };
}

void playGlyph(cairo_t* cr, double w, double h) {
  cairo_move_to(cr, w * 0.32, h * 0.22);
  cairo_line_to(cr, w * 0.78, h * 0.5);
  cairo_line_to(cr, w * 0.32, h * 0.78);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void pauseGlyph(cairo_t* cr, double w, double h) {
  cairo_rectangle(cr, w * 0.28, h * 0.22, w * 0.16, h * 0.56);
  cairo_rectangle(cr, w * 0.56, h * 0.22, w * 0.16, h * 0.56);
  cairo_fill(cr);
}

void restartGlyph(cairo_t* cr, double w, double h) {
  cairo_set_line_width(cr, w * 0.1);
  cairo_arc(cr, w / 2, h / 2, w * 0.27, -M_PI * 0.35, M_PI * 1.45);
  cairo_stroke(cr);
  cairo_move_to(cr, w * 0.62, h * 0.12);
  cairo_line_to(cr, w * 0.82, h * 0.3);
  cairo_line_to(cr, w * 0.56, h * 0.38);
  cairo_close_path(cr);
  cairo_fill(cr);
}

Glyph speakerGlyph(bool sound) {
  return [sound](cairo_t* cr, double w, double h) {
    cairo_move_to(cr, w * 0.14, h * 0.38);
    cairo_line_to(cr, w * 0.3, h * 0.38);
    cairo_line_to(cr, w * 0.5, h * 0.2);
    cairo_line_to(cr, w * 0.5, h * 0.8);
    cairo_line_to(cr, w * 0.3, h * 0.62);
    cairo_line_to(cr, w * 0.14, h * 0.62);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_line_width(cr, w * 0.07);
    if (sound) {
      for (double r : {0.16, 0.28}) {
        cairo_arc(cr, w * 0.5, h * 0.5, w * r, -M_PI / 4, M_PI / 4);
        cairo_stroke(cr);
      }
    } else {
      cairo_move_to(cr, w * 0.62, h * 0.36);
      cairo_line_to(cr, w * 0.86, h * 0.64);
      cairo_move_to(cr, w * 0.86, h * 0.36);
      cairo_line_to(cr, w * 0.62, h * 0.64);
      cairo_stroke(cr);
    }
  };
}

Glyph speedGlyph(bool up) {
  return [up](cairo_t* cr, double w, double h) {
    for (double x : {0.14, 0.5}) {
      const double from = up ? w * x : w * (x + 0.36), to = up ? w * (x + 0.36) : w * x;
      cairo_move_to(cr, from, h * 0.22);
      cairo_line_to(cr, to, h * 0.5);
      cairo_line_to(cr, from, h * 0.78);
      cairo_close_path(cr);
    }
    cairo_fill(cr);
  };
}

// The track: its left half is the filled part (white) left of the knob,
// its right half the empty part (grey); the slider stretches the two
// columns beside the middle.
void sliderTrack(cairo_t* cr, double w, double h) {
  roundedRect(cr, 0, h * 0.25, w, h * 0.5, h * 0.25);
  cairo_clip(cr);
  cairo_rectangle(cr, 0, 0, w / 2, h);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  cairo_fill(cr);
  cairo_rectangle(cr, w / 2, 0, w / 2, h);
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.42);
  cairo_fill(cr);
}

void sliderKnob(cairo_t* cr, double w, double h) {
  cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 2 - 0.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

struct Image {
  const char* name;
  int width, height;
  Draw draw;
};

bool write(const std::string& folder, const Image& image, int scale) {
  const int w = image.width * scale, h = image.height * scale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  image.draw(cr, w, h);
  cairo_destroy(cr);
  const std::string path =
      folder + "/" + image.name + (scale == 2 ? "@2x.png" : ".png");
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) std::fprintf(stderr, "draw_images: cannot write %s\n", path.c_str());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_images <folder>\n");
    return 2;
  }
  const Image images[] = {
      {"tooltip_bg", 64, 32, panel(0.1, 0.1, 0.1, 0.85, 8)},
      {"combining_tooltip_bg", 64, 32, panel(0.12, 0.2, 0.32, 0.9, 8)},
      {"shortcut_tooltip_bg", 64, 32, lightPanel(0.96, 0.96, 0.93, 0.95, 8)},
      {"notifier_background", 200, 60, panel(0.08, 0.08, 0.08, 0.8, 12)},
      {"notifier_clipboard_send", 32, 32, clipboardArrow(true)},
      {"notifier_clipboard_get", 32, 32, clipboardArrow(false)},
      {"notifier_lock", 32, 32, padlock(false)},
      {"notifier_unlock", 32, 32, padlock(true)},
      {"notifier_observe", 32, 32, eye},
      {"notifier_display_sleep", 64, 64, sleepingDisplay},
      {"background", 64, 64, background},
      {"scroller", 8, 32, scroller},
      {"shadow", 32, 32, shadow},
      {"spinner", 32, 32, spinner},
      {"panel_bg", 240, 120, panel(0.12, 0.12, 0.13, 0.92, 10)},
      {"panel_copy_to_cb_normal", 24, 24, copyButton(0.35)},
      {"panel_copy_to_cb_hovered", 24, 24, copyButton(0.45)},
      {"panel_copy_to_cb_pushed", 24, 24, copyButton(0.25)},
      {"RecIndicator", 16, 16, recording},
      {"1x1", 1, 1, nothing},
      {"AppIcon", 128, 128, appIcon},
      {"PPSlider", 24, 6, sliderTrack},
      {"PPSliderKnob", 10, 10, sliderKnob},
      {"PPRestart", 18, 18, player(restartGlyph, 0)},
      {"PPRestartHover", 18, 18, player(restartGlyph, 1)},
      {"PPPlay", 18, 18, player(playGlyph, 0)},
      {"PPPlayHover", 18, 18, player(playGlyph, 1)},
      {"PPPlayDisabled", 18, 18, player(playGlyph, 2)},
      {"PPPause", 18, 18, player(pauseGlyph, 0)},
      {"PPPauseHover", 18, 18, player(pauseGlyph, 1)},
      {"PPPauseDisabled", 18, 18, player(pauseGlyph, 2)},
      {"PPMute", 18, 18, player(speakerGlyph(true), 0)},
      {"PPMuteHover", 18, 18, player(speakerGlyph(true), 1)},
      {"PPUnmute", 18, 18, player(speakerGlyph(false), 0)},
      {"PPUnmuteHover", 18, 18, player(speakerGlyph(false), 1)},
      {"PPSpeedUp", 14, 14, player(speedGlyph(true), 0)},
      {"PPSpeedUpHover", 14, 14, player(speedGlyph(true), 1)},
      {"PPSpeedDown", 14, 14, player(speedGlyph(false), 0)},
      {"PPSpeedDownHover", 14, 14, player(speedGlyph(false), 1)},
  };
  for (const Image& image : images)
    if (!write(argv[1], image, 1) || !write(argv[1], image, 2)) return 1;
  return 0;
}
