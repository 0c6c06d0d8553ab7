// Turns a file's icon into PNG data of a chosen size and numbers the
// distinct icons, so that a caller can send each icon once and refer to it
// by index afterwards. The desktop's implementation is the registry's first
// implementation of "ZFileIconExtractor"; this class finds what kind of file
// a path is (GIO's content types) and keeps the numbering.
//
// Threading: any thread. The numbering is guarded by the object's recursive
// mutex; making a picture takes no lock.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"

class ZArray;
class ZData;
class ZMutableDictionary;
class ZString;

class ZFileIconExtractor : public ZObject {
  Z_DECLARE_CLASS(ZFileIconExtractor, ZObject)

 public:
  // A new extractor of the registry's first implementation, or null.
  static void create(ZSmartPtr<ZFileIconExtractor>& out);
  ~ZFileIconExtractor() override;

  // The size of the pictures; 0 for either: the default, 32 by 32.
  virtual void setIconSize(double width, double height);
  // The icon of the path; when the path cannot be read (a file of another
  // computer, say), the kind comes from the hint, a file name, or else from
  // the path's own name.
  virtual void iconDataForPathWithHint(ZSmartPtr<ZData>& out, const ZString* hint,
                                       const ZString* path) = 0;
  // A new PNG image, or null when none could be made.
  virtual void iconDataForPath(ZSmartPtr<ZData>& out, const ZString* path);
  // The PNG data and the icon's index: known tells whether an earlier
  // answer had the same picture (and so the same index). Both stay as they
  // were when no picture could be made.
  virtual void iconIndexForPath(ZSmartPtr<ZData>& out, const ZString* path, uint8_t* known,
                                int32_t* index);

  // The icon names of the file's kind, most specific first ("text-x-python",
  // "text-x-generic"), as the desktop's icon themes name them.
  static void iconNamesForPath(ZSmartPtr<ZArray>& out, const ZString* path, const ZString* hint);

 protected:
  ZFileIconExtractor();
  // The size to draw at.
  void iconSize(int& width, int& height);

 private:
  pthread_mutex_t m_mutex;
  double m_iconWidth = 0;
  double m_iconHeight = 0;
  int32_t m_nextIconIndex = 0;
  ZSmartPtr<ZMutableDictionary> m_iconIndexes;  // PNG data -> index
};
