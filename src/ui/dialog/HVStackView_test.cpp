/*
 * Lays out a stack view at fixed sizes and compares where its children land, then checks a themed
 * background by reading pixels back, and an image view by the paintable it shows. The layout tests
 * need no window: block makes children of a known natural size, and placeOf allocates the stack
 * and returns one child's bounds in the stack's own coordinates. The background test has to
 * present a window, since it looks at rendered output. Both fixtures skip their tests when
 * startDisplay fails.
 */
#include "ui/dialog/HVStackView.h"

#include <gtest/gtest.h>

#include "gl/scene/imaging/ZColor.h"
#include "ui/dialog/DialogTesting_test.h"

namespace {

using namespace dialogtest;

class HVStackViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

// A box of a fixed natural size.
GtkWidget* block(int width, int height) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), width);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), height);
  return area;
}

// The stack laid out at a size of its own.
graphene_rect_t placeOf(HVStackView* stack, GtkWidget* view, int width, int height) {
  // Every call allocates the stack again, so changes made to it since the last call show up in the
  // bounds.
  GtkAllocation allocation = {0, 0, width, height};
  gtk_widget_size_allocate(static_cast<GtkWidget*>(stack->widget()), &allocation, -1);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(-1, -1, 0, 0);
  // The bounds are relative to the stack, so insets and spacings can be read straight off the
  // origin. ADD_FAILURE marks the test as failed but lets it run on to the return.
  if (!gtk_widget_compute_bounds(view, static_cast<GtkWidget*>(stack->widget()), &bounds))
    ADD_FAILURE() << "not placed";
  return bounds;
}

TEST_F(HVStackViewTest, LeadingViewsFollowEachOtherWithTheirSpacing) {
  ZSmartPtr<HVStackView> stack(new HVStackView);
  GtkWidget* a = block(30, 10);
  GtkWidget* b = block(40, 10);
  stack->setEdgeInsets({0, 5, 0, 5});
  stack->addView(a, HVStackView::kGravityLeading);
  stack->addView(b, HVStackView::kGravityLeading);
  stack->setShouldFlex(true);
  // The custom spacing belongs to the view in front of the gap: set for a, it moves b to 5 (inset)
  // + 30 (a) + 20 = 55.
  stack->setCustomSpacing(20, a);
  EXPECT_EQ(placeOf(stack, b, 200, 20).origin.x, 5 + 30 + 20);
  EXPECT_EQ(placeOf(stack, a, 200, 20).origin.x, 5);
  // Vertically centred.
  EXPECT_EQ(placeOf(stack, a, 200, 20).origin.y, 5);
  // A hidden view takes no place, and its custom spacing goes with it.
  stack->setViewHidden(a, true);
  EXPECT_TRUE(stack->isViewHidden(a));
  // With a hidden, b moves up to the inset of 5; neither the 30 of a nor the 20 after it remains.
  EXPECT_EQ(placeOf(stack, b, 200, 20).origin.x, 5);
  stack->setViewHidden(a, false);
  stack->setCustomSpacing(20, block(1, 1));  // not in a group: ignored
  EXPECT_EQ(placeOf(stack, b, 200, 20).origin.x, 55);
  int minimum = 0, natural = 0;
  // Orientation 0 is horizontal and -1 leaves the height open, so natural is the full row: 5 + 30
  // + 20 + 40 + 5 = 100.
  stack->measure(0, -1, &minimum, &natural);
  EXPECT_EQ(natural, 5 + 30 + 20 + 40 + 5);
}

TEST_F(HVStackViewTest, TrailingViewsGrowFromTheEndEdge) {
  ZSmartPtr<HVStackView> stack(new HVStackView);
  GtkWidget* x = block(30, 10);
  GtkWidget* y = block(40, 10);
  // The fourth inset is the one at the end edge, so the trailing group starts at 200 - 7 = 193.
  stack->setEdgeInsets({0, 0, 0, 7});
  stack->addView(x, HVStackView::kGravityTrailing);
  stack->addView(y, HVStackView::kGravityTrailing);
  stack->addView(y, HVStackView::kGravityTrailing);  // already there: ignored
  stack->addView(block(5, 5), 2);                    // no such gravity: ignored
  // Four views were offered and two refused: the repeated y and the one with gravity 2.
  EXPECT_EQ(stack->trailingViews().size(), 2u);
  EXPECT_TRUE(stack->leadingViews().empty());
  // The first trailing view sits at the edge and later ones go inward: x ends at 193, and y ends 8
  // before x begins, the spacing used when none is set.
  graphene_rect_t px = placeOf(stack, x, 200, 20);
  graphene_rect_t py = placeOf(stack, y, 200, 20);
  EXPECT_EQ(px.origin.x + px.size.width, 200 - 7);
  EXPECT_EQ(py.origin.x + py.size.width, px.origin.x - 8);
}

TEST_F(HVStackViewTest, WithoutFlexTheGroupsMeet) {
  // With flex the leading view keeps its natural 30 and the spare width stays between the groups.
  // Without it the end of l is exactly the start of t, with no spacing between them.
  for (bool flex : {false, true}) {
    SCOPED_TRACE(flex ? "flex" : "no flex");
    ZSmartPtr<HVStackView> stack(new HVStackView);
    GtkWidget* l = block(30, 10);
    GtkWidget* t = block(40, 10);
    stack->addView(l, HVStackView::kGravityLeading);
    stack->addView(t, HVStackView::kGravityTrailing);
    stack->setShouldFlex(flex);
    graphene_rect_t pl = placeOf(stack, l, 200, 20);
    graphene_rect_t pt = placeOf(stack, t, 200, 20);
    if (flex)
      EXPECT_EQ(pl.size.width, 30);
    else
      EXPECT_EQ(pl.origin.x + pl.size.width, pt.origin.x);
    stack->removeView(t);
    EXPECT_EQ(stack->views().size(), 1u);
  }
}

TEST_F(HVStackViewTest, AColumnGivesItsViewsItsWidth) {
  ZSmartPtr<HVStackView> stack(new HVStackView);
  stack->setOrientation(HVStackView::kVertical);
  stack->setShouldFlex(true);
  GtkWidget* top = block(30, 10);
  GtkWidget* bottom = block(40, 12);
  stack->addView(top, HVStackView::kGravityLeading);
  stack->addView(bottom, HVStackView::kGravityTrailing);
  // Across the column both views are stretched to 120, whatever their natural 30 and 40. Along it,
  // the leading view starts at 0 and the trailing one ends at 100.
  graphene_rect_t pt = placeOf(stack, top, 120, 100);
  graphene_rect_t pb = placeOf(stack, bottom, 120, 100);
  EXPECT_EQ(pt.origin.y, 0);
  EXPECT_EQ(pt.size.width, 120);
  EXPECT_EQ(pb.origin.y + pb.size.height, 100);
  EXPECT_EQ(pb.size.width, 120);
}

TEST_F(HVStackViewTest, TheBackgroundFollowsTheTheme) {
  ZSmartPtr<HVStackView> stack(new HVStackView);
  ZSmartPtr<ZColor> light, dark;
  ZColor::colorWithFloats(light, 0.2f, 0.6f, 0.9f, 1);
  ZColor::colorWithFloats(dark, 0.1f, 0.1f, 0.1f, 1);
  stack->setBackgroundColorLight(light);
  stack->setBackgroundColorDark(dark);
  // The inset of 10 keeps the children away from the corner, so the pixel read there is bare
  // background.
  stack->setEdgeInsets({10, 10, 10, 10});
  GtkWidget* label = gtk_label_new("Leading");
  GtkWidget* button = gtk_button_new_with_label("Trailing");
  stack->addView(label, HVStackView::kGravityLeading);
  stack->addView(button, HVStackView::kGravityTrailing);
  stack->setShouldFlex(true);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 320, -1);
  gtk_window_set_child(GTK_WINDOW(window), static_cast<GtkWidget*>(stack->widget()));
  gtk_window_present(GTK_WINDOW(window));
  // The window must be mapped before a picture is taken; ASSERT stops the test here if that
  // doesn't happen.
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_FALSE(savePicture(window, "stack-view").empty());
  GdkTexture* picture = snapshotOf(window);
  ASSERT_NE(picture, nullptr);
  uint8_t pixel[4];
  GdkTexture* corner = picture;
  std::vector<uint8_t> pixels(static_cast<size_t>(gdk_texture_get_width(corner)) *
                              gdk_texture_get_height(corner) * 4);
  gdk_texture_download(corner, pixels.data(), static_cast<gsize>(gdk_texture_get_width(corner)) * 4);
  // Takes the pixel at column 2, row 2: rows are width pixels long and a pixel is 4 bytes. At a
  // width of 320 the offset is (2 * 320 + 2) * 4 = 2568.
  std::copy_n(pixels.begin() + (2 * gdk_texture_get_width(corner) + 2) * 4, 4, pixel);
  // Blue, green, red of the light colour.
  EXPECT_NEAR(pixel[0], 0.9 * 255, 2);
  // The tolerance of 2 allows for rounding on the way from float to byte; 0.6 * 255 is 153, but
  // 0.9 * 255 is 229.5.
  EXPECT_NEAR(pixel[1], 0.6 * 255, 2);
  EXPECT_NEAR(pixel[2], 0.2 * 255, 2);
  g_object_unref(picture);
  gtk_window_destroy(GTK_WINDOW(window));
  spin();
}


}  // namespace

namespace {

using namespace dialogtest;

class HVImageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

TEST_F(HVImageViewTest, TheEmphasisedBackgroundShowsTheLightImage) {
  ZSmartPtr<HVImageView> view(new HVImageView);
  GtkWidget* image = static_cast<GtkWidget*>(view->widget());
  // Empty paintables draw nothing; the test tells them apart by pointer alone.
  GdkPaintable* light = gdk_paintable_new_empty(16, 16);
  GdkPaintable* dark = gdk_paintable_new_empty(16, 16);
  view->setLightImage(light);
  view->setDarkImage(dark);
  EXPECT_EQ(gtk_image_get_paintable(GTK_IMAGE(image)), dark);
  view->setBackgroundStyle(HVImageView::kBackgroundEmphasized);
  EXPECT_EQ(gtk_image_get_paintable(GTK_IMAGE(image)), light);
  view->setBackgroundStyle(0);
  EXPECT_EQ(gtk_image_get_paintable(GTK_IMAGE(image)), dark);
  // Clearing the image that is on show takes effect at once, without another change of style.
  view->setDarkImage(nullptr);
  EXPECT_EQ(gtk_image_get_paintable(GTK_IMAGE(image)), nullptr);
  g_object_unref(light);
  g_object_unref(dark);
}

}  // namespace
