// Measuring a label's text: the render manager's shared measuring bitmap
// asked again and again for one string (what labels do every layout pass),
// and for two strings in turn (no remembered answer, the kept layout only),
// against the anchor of laying the text out with a new Pango layout each
// time.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include "foundation/ZString.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZFont.h"

namespace {

constexpr const char* kText = "Connected to build-server-07 (RDP, 1920 × 1080)";
constexpr const char* kOther = "Connected to build-server-08 (VNC, 2560 × 1440)";

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

ZSmartPtr<ZFont> font() {
  ZSmartPtr<ZFont> f;
  ZFont::fontWithName(f, str("DejaVu Sans"), 13);
  return f;
}

void BM_ManagerMeasuresTheSameText(benchmark::State& state) {
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, nullptr);
  const auto text = str(kText);
  const auto f = font();
  for (auto _ : state) benchmark::DoNotOptimize(manager->measureText(text, f));
  manager->shutdown();
}
BENCHMARK(BM_ManagerMeasuresTheSameText);

void BM_ManagerMeasuresTwoTextsInTurn(benchmark::State& state) {
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, nullptr);
  const ZSmartPtr<ZString> texts[2] = {str(kText), str(kOther)};
  const auto f = font();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager->measureText(texts[i++ & 1], f));
  manager->shutdown();
}
BENCHMARK(BM_ManagerMeasuresTwoTextsInTurn);

// Anchor: a new layout on a 72-dpi context for every measurement.
void BM_NewPangoLayoutEachTime(benchmark::State& state) {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  pango_cairo_context_set_resolution(context, 72);
  PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(description, 13 * PANGO_SCALE);
  for (auto _ : state) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, kText, -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    benchmark::DoNotOptimize(logical);
    g_object_unref(layout);
  }
  pango_font_description_free(description);
  g_object_unref(context);
}
BENCHMARK(BM_NewPangoLayoutEachTime);

}  // namespace
