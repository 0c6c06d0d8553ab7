// Two small views for dialog layouts. HVStackView lines its views up in a
// row or a column in two groups, one packed from the start edge and one
// from the end edge, with a common spacing (or a custom one after a given
// view) and edge insets; hidden views take no place. It can fill itself
// with a background colour chosen by the light or dark theme. HVImageView
// shows one of two images depending on whether it sits on an emphasised
// (selected) background.
//
// Threading: main thread only; no lock. Each object holds its GtkWidget
// and the views added to it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/ZObject.h"

class ZColor;

class HVStackView : public ZObject {
  Z_DECLARE_CLASS(HVStackView, ZObject)

 public:
  enum Gravity : int32_t { kGravityLeading = 1, kGravityTrailing = 3 };
  enum Orientation : int64_t { kHorizontal = 0, kVertical = 1 };
  struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
  };

  HVStackView();
  ~HVStackView() override;

  // view: a GtkWidget. Another gravity, null or a view already in the
  // group is ignored.
  void addView(void* view, int32_t gravity);
  // Forgets the view's custom spacing and takes it out of both groups.
  void removeView(void* view);
  void setViewHidden(void* view, bool hidden);
  bool isViewHidden(void* view) const;
  // Only for a view of one of the groups; used while that view shows.
  void setCustomSpacing(double spacing, void* afterView);
  void setOrientation(int64_t orientation);
  int64_t orientation() const { return m_orientation; }
  void setSpacing(double spacing);
  double spacing() const { return m_spacing; }
  void setEdgeInsets(const EdgeInsets& insets);
  const EdgeInsets& edgeInsets() const { return m_edgeInsets; }
  // Whether the two groups may be pulled apart; when not, the last leading
  // view reaches up to the trailing group.
  void setShouldFlex(bool flex);
  // The leading views, then the trailing ones.
  std::vector<void*> views() const;
  const std::vector<void*>& leadingViews() const { return m_leadingViews; }
  const std::vector<void*>& trailingViews() const { return m_trailingViews; }
  void setBackgroundColorLight(ZColor* color);
  void setBackgroundColorDark(ZColor* color);

  // The view (a GtkWidget) to place in a layout.
  void* widget() const { return m_widget; }

  // The toolkit's layout calls (from the source file).
  void measure(int orientation, int forSize, int* minimum, int* natural);
  void allocate(int width, int height);
  void snapshotBackground(void* snapshot, int width, int height);

 private:
  void relayout();
  double spacingAfter(void* view) const;

  void* m_widget = nullptr;
  std::vector<void*> m_leadingViews;
  std::vector<void*> m_trailingViews;
  std::map<void*, float> m_customSpacings;
  bool m_shouldFlex = false;
  ZSmartPtr<ZColor> m_backgroundColorLight;
  ZSmartPtr<ZColor> m_backgroundColorDark;
  int64_t m_orientation = kHorizontal;
  double m_spacing = 8.0;
  EdgeInsets m_edgeInsets;
};

class HVImageView : public ZObject {
  Z_DECLARE_CLASS(HVImageView, ZObject)

 public:
  // Background style of an emphasised (dark selection) background.
  static constexpr int32_t kBackgroundEmphasized = 1;

  HVImageView();
  ~HVImageView() override;

  // image: a GdkPaintable, held; null for none.
  void setLightImage(void* image);
  void setDarkImage(void* image);
  void* lightImage() const { return m_lightImage; }
  void* darkImage() const { return m_darkImage; }
  // Shows the light image on an emphasised background, else the dark one.
  void setBackgroundStyle(int32_t style);
  int32_t backgroundStyle() const { return m_backgroundStyle; }

  // The GtkImage.
  void* widget() const { return m_widget; }

 private:
  void updateForBackgroundStyle();

  void* m_widget = nullptr;
  void* m_lightImage = nullptr;
  void* m_darkImage = nullptr;
  int32_t m_backgroundStyle = 0;
};
