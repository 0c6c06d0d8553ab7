/*
 * Implements a stack layout as a custom GTK widget, and an image view that switches between two
 * pictures. GTK calls the widget's class functions, which forward to the HVStackView named in its
 * owner field; measure reports the size, allocate places the children and snapshotBackground
 * paints behind them. The setters change the stored state and then queue a resize or a redraw, so
 * the effect shows in a later pass of the main loop. HVImageView wraps a plain GtkImage and
 * refreshes it after each change.
 */
#include "ui/dialog/HVStackView.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "app/platform/HVColor.h"
#include "gl/scene/imaging/ZColor.h"

Z_CLASS_NAME_DEF(HVStackView);
Z_CLASS_NAME_DEF(HVImageView);

namespace {

// parent must stay the first member, since GObject and the casts here treat a pointer to this
// struct as a GtkWidget. owner is a plain back pointer that holds no reference.
struct HVStackWidget {
  GtkWidget parent;
  HVStackView* owner;
};
struct HVStackWidgetClass {
  GtkWidgetClass parent;
};

G_DEFINE_TYPE(HVStackWidget, hv_stack_widget, GTK_TYPE_WIDGET)

HVStackView* ownerOf(GtkWidget* widget) { return reinterpret_cast<HVStackWidget*>(widget)->owner; }

void stackMeasure(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum,
                  int* natural, int* minimumBaseline, int* naturalBaseline) {
  *minimumBaseline = *naturalBaseline = -1;
  *minimum = *natural = 0;
  // Without an owner the widget asks for no space; a baseline of -1 tells GTK that there is none.
  if (HVStackView* owner = ownerOf(widget))
    owner->measure(orientation == GTK_ORIENTATION_HORIZONTAL ? 0 : 1, forSize, minimum, natural);
}

void stackAllocate(GtkWidget* widget, int width, int height, int) {
  if (HVStackView* owner = ownerOf(widget)) owner->allocate(width, height);
}

void stackSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  if (HVStackView* owner = ownerOf(widget))
    owner->snapshotBackground(snapshot, gtk_widget_get_width(widget),
                              gtk_widget_get_height(widget));
  // The parent class draws the children. Calling it after the background keeps them on top of the
  // colour.
  GTK_WIDGET_CLASS(hv_stack_widget_parent_class)->snapshot(widget, snapshot);
}

// GTK expects a widget to unparent its children before it is finalized. Each unparent removes the
// first child, so the loop ends, and a repeated dispose finds nothing left to do.
void stackDispose(GObject* object) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
    gtk_widget_unparent(child);
  G_OBJECT_CLASS(hv_stack_widget_parent_class)->dispose(object);
}

void hv_stack_widget_class_init(HVStackWidgetClass* klass) {
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->measure = stackMeasure;
  widgetClass->size_allocate = stackAllocate;
  widgetClass->snapshot = stackSnapshot;
  G_OBJECT_CLASS(klass)->dispose = stackDispose;
}

void hv_stack_widget_init(HVStackWidget* self) { self->owner = nullptr; }

GtkWidget* gtkWidget(void* p) { return static_cast<GtkWidget*>(p); }

bool contains(const std::vector<void*>& list, void* view) {
  return std::find(list.begin(), list.end(), view) != list.end();
}

// The child's natural size along the orientation (0 across, 1 down).
int naturalSize(GtkWidget* child, GtkOrientation orientation, int forSize) {
  int minimum = 0, natural = 0;
  gtk_widget_measure(child, orientation, forSize, &minimum, &natural, nullptr, nullptr);
  // Guards against a natural size reported below the minimum, so a child is not planned smaller
  // than it can be.
  return std::max(minimum, natural);
}

}  // namespace

HVStackView::HVStackView() {
  GtkWidget* widget = GTK_WIDGET(g_object_new(hv_stack_widget_get_type(), nullptr));
  reinterpret_cast<HVStackWidget*>(widget)->owner = this;
  // A new widget has a floating reference; sinking it makes this object an owner, matched by the
  // unref in the destructor.
  g_object_ref_sink(widget);
  m_widget = widget;
}

HVStackView::~HVStackView() {
  // A container may keep the widget alive beyond this object. Clearing owner first turns later
  // layout and draw calls into no-ops instead of calls on a destroyed object.
  reinterpret_cast<HVStackWidget*>(m_widget)->owner = nullptr;
  for (void* view : views()) gtk_widget_unparent(gtkWidget(view));
  g_object_unref(m_widget);
}

// Queues the work only, so several changes in a row can share one layout pass.
void HVStackView::relayout() { gtk_widget_queue_resize(gtkWidget(m_widget)); }

void HVStackView::addView(void* view, int32_t gravity) {
  ZAssertMainThread();
  if (!view) return;
  std::vector<void*>* group = gravity == kGravityLeading    ? &m_leadingViews
                              : gravity == kGravityTrailing ? &m_trailingViews
                                                            : nullptr;
  if (!group || contains(*group, view)) return;
  group->push_back(view);
  // gtk_widget_set_parent needs a widget without a parent, so it is skipped for a view that is
  // already a child here.
  if (gtk_widget_get_parent(gtkWidget(view)) != m_widget)
    gtk_widget_set_parent(gtkWidget(view), gtkWidget(m_widget));
  relayout();
}

void HVStackView::removeView(void* view) {
  ZAssertMainThread();
  if (!view) return;
  // The lists and the spacing map hold bare pointers. They are cleared before the unparent, which
  // may drop the last reference and destroy the view.
  m_customSpacings.erase(view);
  std::erase(m_leadingViews, view);
  std::erase(m_trailingViews, view);
  if (gtk_widget_get_parent(gtkWidget(view)) == m_widget) gtk_widget_unparent(gtkWidget(view));
  relayout();
}

void HVStackView::setViewHidden(void* view, bool hidden) {
  ZAssertMainThread();
  if (!view) return;
  gtk_widget_set_visible(gtkWidget(view), !hidden);
  relayout();
}

bool HVStackView::isViewHidden(void* view) const {
  ZAssertMainThread();
  return view && !gtk_widget_get_visible(gtkWidget(view));
}

void HVStackView::setCustomSpacing(double spacing, void* afterView) {
  ZAssertMainThread();
  // An unknown view is refused, so the map gains no entry for a pointer that was not added.
  if (!contains(m_leadingViews, afterView) && !contains(m_trailingViews, afterView)) return;
  m_customSpacings[afterView] = static_cast<float>(spacing);
  relayout();
}

void HVStackView::setOrientation(int64_t orientation) {
  ZAssertMainThread();
  m_orientation = orientation;
  relayout();
}

void HVStackView::setSpacing(double spacing) {
  ZAssertMainThread();
  m_spacing = spacing;
  relayout();
}

void HVStackView::setEdgeInsets(const EdgeInsets& insets) {
  ZAssertMainThread();
  m_edgeInsets = insets;
  relayout();
}

void HVStackView::setShouldFlex(bool flex) {
  ZAssertMainThread();
  m_shouldFlex = flex;
  relayout();
}

std::vector<void*> HVStackView::views() const {
  ZAssertMainThread();
  std::vector<void*> out = m_leadingViews;
  out.insert(out.end(), m_trailingViews.begin(), m_trailingViews.end());
  return out;
}

void HVStackView::setBackgroundColorLight(ZColor* color) {
  ZAssertMainThread();
  m_backgroundColorLight = color;
  // A colour does not affect sizes, so a redraw is enough and no layout is queued.
  gtk_widget_queue_draw(gtkWidget(m_widget));
}

void HVStackView::setBackgroundColorDark(ZColor* color) {
  ZAssertMainThread();
  m_backgroundColorDark = color;
  gtk_widget_queue_draw(gtkWidget(m_widget));
}

// A custom spacing replaces the common one and is not added to it: with the default of 8, a custom
// 20 gives a gap of 20.
double HVStackView::spacingAfter(void* view) const {
  auto found = m_customSpacings.find(view);
  return found != m_customSpacings.end() ? found->second : m_spacing;
}

// Along the axis, sizes and gaps add up; across it, the largest view counts. With no insets and
// spacing 8, leading views of 20 and 30 and a trailing one of 40 give 20 + 8 + 30 + 40 = 98, as no
// gap is added between the groups. Minimum and natural are equal, so the stack does not offer to
// shrink.
void HVStackView::measure(int orientation, int, int* minimum, int* natural) {
  ZAssertMainThread();
  const bool vertical = m_orientation == kVertical;
  // True for the height of a column and for the width of a row.
  const bool alongAxis = (orientation == 1) == vertical;
  const double startInset = vertical ? m_edgeInsets.top : m_edgeInsets.left;
  const double endInset = vertical ? m_edgeInsets.bottom : m_edgeInsets.right;
  const GtkOrientation gtkOrientation =
      orientation == 1 ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL;
  double total = 0;
  if (alongAxis) {
    total = startInset + endInset;
    for (const std::vector<void*>* group : {&m_leadingViews, &m_trailingViews}) {
      void* previous = nullptr;
      for (void* view : *group) {
        // A hidden view does not become previous, so the gap after it vanishes too and the last
        // visible view's spacing applies.
        if (!gtk_widget_get_visible(gtkWidget(view))) continue;
        if (previous) total += spacingAfter(previous);
        total += naturalSize(gtkWidget(view), gtkOrientation, -1);
        previous = view;
      }
    }
  } else {
    for (void* view : views())
      if (gtk_widget_get_visible(gtkWidget(view)))
        total = std::max(total, static_cast<double>(
                                    naturalSize(gtkWidget(view), gtkOrientation, -1)));
    total += vertical ? m_edgeInsets.left + m_edgeInsets.right
                      : m_edgeInsets.top + m_edgeInsets.bottom;
  }
  *minimum = *natural = static_cast<int>(total + 0.5);
}

// Works in two steps: first both groups are laid out from their own edge at natural size, then the
// views where they meet are adjusted and the results handed to GTK. Positions stay in double until
// the end, where the casts drop the fraction.
void HVStackView::allocate(int width, int height) {
  ZAssertMainThread();
  const bool vertical = m_orientation == kVertical;
  const int length = vertical ? height : width;
  const int cross = vertical ? width : height;
  const double startInset = vertical ? m_edgeInsets.top : m_edgeInsets.left;
  const double endInset = vertical ? m_edgeInsets.bottom : m_edgeInsets.right;
  const GtkOrientation axis = vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL;
  const GtkOrientation across = vertical ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL;
  struct Place {
    GtkWidget* view;
    double start;
    double size;
  };
  std::vector<Place> leading, trailing;
  double position = startInset;
  for (void* view : m_leadingViews) {
    GtkWidget* child = gtkWidget(view);
    if (!gtk_widget_get_visible(child)) continue;
    if (!leading.empty()) position += spacingAfter(leading.back().view);
    // In a column the height is asked for the given width, so wrapping text gets the height it
    // needs at that width. A row asks without a constraint.
    const double size = naturalSize(child, axis, vertical ? width : -1);
    leading.push_back({child, position, size});
    position += size;
  }
  double end = length - endInset;
  for (void* view : m_trailingViews) {
    GtkWidget* child = gtkWidget(view);
    if (!gtk_widget_get_visible(child)) continue;
    // The trailing group grows from the end edge inwards, so the first view added is the
    // outermost. With width 200, no insets and spacing 8, views of 40 and 30 start at 160 and at
    // 160 - 8 - 30 = 122. A custom spacing here is the gap on the start side of its view.
    if (!trailing.empty()) end = trailing.back().start - spacingAfter(trailing.back().view);
    const double size = naturalSize(child, axis, vertical ? width : -1);
    trailing.push_back({child, end - size, size});
  }
  // Closing the gap between the groups.
  if (!leading.empty() && !trailing.empty()) {
    // The last leading view and the innermost trailing one meet here. If they start at 50 and 122,
    // a leading size of 30 becomes 72 without flex and stays 30 with it. On overlap it is cut to
    // the distance in both modes, and a negative distance gives 0.
    Place& last = leading.back();
    const double reach = trailing.back().start - last.start;
    if (!m_shouldFlex || last.start + last.size > trailing.back().start)
      last.size = std::max(0.0, reach);
  } else if (!leading.empty()) {
    // With no trailing group the last view is cut at the end inset if it is too long, but it is
    // not stretched to fill the space.
    Place& last = leading.back();
    last.size = std::max(0.0, std::min(last.size, length - endInset - last.start));
  } else if (!trailing.empty()) {
    // The innermost trailing view may run over the start inset and then loses the part beyond it.
    // With an inset of 5, a start of -10 and size 30, it gets start 5 and size 15.
    Place& first = trailing.back();
    if (first.start < startInset) {
      first.size = std::max(0.0, first.start + first.size - startInset);
      first.start = startInset;
    }
  }
  for (const std::vector<Place>* group : {&leading, &trailing})
    for (const Place& place : *group) {
      // Across the axis: centred; in a column the view takes the full width.
      const int crossSize =
          vertical ? cross : std::min(cross, naturalSize(place.view, across, -1));
      // In a row 40 high, a view 24 high starts at (40 - 24) / 2 = 8. A taller view was already
      // limited to the row height and starts at 0.
      const int crossStart = vertical ? 0 : (cross - crossSize) / 2;
      GtkAllocation allocation;
      if (vertical)
        allocation = {crossStart, static_cast<int>(place.start), crossSize,
                      static_cast<int>(place.size)};
      else
        allocation = {static_cast<int>(place.start), crossStart, static_cast<int>(place.size),
                      crossSize};
      gtk_widget_size_allocate(place.view, &allocation, -1);
    }
}

void HVStackView::snapshotBackground(void* snapshot, int width, int height) {
  ZAssertMainThread();
  // The theme is read at each draw, so the colour follows it as soon as the widget is redrawn. If
  // the current theme has no colour set, nothing is painted, even when the other one has.
  ZColor* color = HVColor::isDarkTheme() ? m_backgroundColorDark.get()
                                         : m_backgroundColorLight.get();
  if (!color) return;
  float c[4];
  color->floatComponents(c);
  const GdkRGBA rgba = {c[0], c[1], c[2], c[3]};
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width),
                                              static_cast<float>(height));
  gtk_snapshot_append_color(static_cast<GtkSnapshot*>(snapshot), &rgba, &bounds);
}

// ---- HVImageView ----

HVImageView::HVImageView() {
  GtkWidget* image = gtk_image_new();
  // Takes over the floating reference, so the image widget lives at least as long as this object,
  // whether or not it is placed in a layout.
  g_object_ref_sink(image);
  m_widget = image;
}

HVImageView::~HVImageView() {
  if (m_lightImage) g_object_unref(m_lightImage);
  if (m_darkImage) g_object_unref(m_darkImage);
  g_object_unref(m_widget);
}

void HVImageView::setLightImage(void* image) {
  ZAssertMainThread();
  if (m_lightImage) g_object_unref(m_lightImage);
  m_lightImage = image ? g_object_ref(image) : nullptr;
  // The new picture may be the one on show, so the widget is refreshed here; otherwise it would
  // keep the old one until the next style change.
  updateForBackgroundStyle();
}

void HVImageView::setDarkImage(void* image) {
  ZAssertMainThread();
  if (m_darkImage) g_object_unref(m_darkImage);
  m_darkImage = image ? g_object_ref(image) : nullptr;
  updateForBackgroundStyle();
}

void HVImageView::setBackgroundStyle(int32_t style) {
  ZAssertMainThread();
  m_backgroundStyle = style;
  updateForBackgroundStyle();
}

void HVImageView::updateForBackgroundStyle() {
  // Styles other than kBackgroundEmphasized, including the initial 0, select the dark image. There
  // is no fallback to the other picture: if the chosen one is null, the widget is emptied.
  void* shown = m_backgroundStyle == kBackgroundEmphasized ? m_lightImage : m_darkImage;
  gtk_image_set_from_paintable(GTK_IMAGE(m_widget), static_cast<GdkPaintable*>(shown));
}
