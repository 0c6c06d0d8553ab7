/*
 * Finds icon names for a path and numbers distinct pictures, leaving the drawing to a subclass
 * obtained through the class registry. A request for an index first has the subclass make the PNG
 * data, then looks that data up in m_iconIndexes and assigns the next number if it is new. The
 * size and the numbering are shared state under m_mutex; the names are worked out by a static
 * method that touches neither.
 */
#include "foundation/services/ZFileIconExtractor.h"

#include <gio/gio.h>

#include <cmath>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileIconExtractor);

namespace {

constexpr int kDefaultSide = 32;
// Icons are small pictures: a larger size asked for is no icon.
constexpr double kLargestSide = 1024;

void addNames(ZMutableArray* names, GIcon* icon) {
  // Only themed icons carry names; an icon of another kind, such as an image file, adds nothing
  // and leaves the caller to its fallback.
  if (!icon || !G_IS_THEMED_ICON(icon)) return;
  for (const char* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name;
       ++name) {
    ZSmartPtr<ZString> s;
    ZString::stringWithUTF8String(s, *name);
    // Skipping repeats keeps the first position of a name, so the order of preference survives
    // when lists are merged.
    if (s && !names->containsObject(s)) names->addObject(s);
  }
}

}  // namespace

void ZFileIconExtractor::create(ZSmartPtr<ZFileIconExtractor>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = zCast<ZFileIconExtractor>(object.get());
}

ZFileIconExtractor::ZFileIconExtractor() {
  // Must come before any method that locks; the destructor destroys the mutex again.
  initRecursiveMutex(&m_mutex);
  ZMutableDictionary::dictionary(m_iconIndexes);
}

ZFileIconExtractor::~ZFileIconExtractor() { pthread_mutex_destroy(&m_mutex); }

void ZFileIconExtractor::setIconSize(double width, double height) {
  ZLockGuard lock(&m_mutex);
  m_iconWidth = width;
  m_iconHeight = height;
}

void ZFileIconExtractor::iconSize(int& width, int& height) {
  ZLockGuard lock(&m_mutex);
  // Both sides must be positive, otherwise both fall back to 32: 48 by 0 gives 32 by 32. Fractions
  // round up, so 47.2 becomes 48, and 5000 is cut to 1024 before the cast to int.
  const bool set = m_iconWidth > 0 && m_iconHeight > 0;
  width = set ? static_cast<int>(std::ceil(std::fmin(m_iconWidth, kLargestSide))) : kDefaultSide;
  height = set ? static_cast<int>(std::ceil(std::fmin(m_iconHeight, kLargestSide))) : kDefaultSide;
}

void ZFileIconExtractor::iconDataForPath(ZSmartPtr<ZData>& out, const ZString* path) {
  iconDataForPathWithHint(out, nullptr, path);
}

void ZFileIconExtractor::iconIndexForPath(ZSmartPtr<ZData>& out, const ZString* path,
                                          uint8_t* known, int32_t* index) {
  // Runs before the lock is taken, so slow drawing does not hold up other threads.
  iconDataForPath(out, path);
  if (!out) return;
  ZLockGuard lock(&m_mutex);
  ZSmartPtr<ZNumber> stored;
  // Keys compare by content: byte-identical pictures share one index.
  if (m_iconIndexes->objectForKeyAs(stored, out.get())) {
    if (known) *known = 1;
    if (index) *index = stored->intValue();
    return;
  }
  if (known) *known = 0;
  if (index) *index = m_nextIconIndex;
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, m_nextIconIndex++);
  m_iconIndexes->setObjectForKey(number, out.get());
}

void ZFileIconExtractor::iconNamesForPath(ZSmartPtr<ZArray>& out, const ZString* path,
                                          const ZString* hint) {
  ZSmartPtr<ZMutableArray> names;
  ZMutableArray::create(names);
  GFileInfo* info = nullptr;
  if (path) {
    GFile* file = g_file_new_for_path(path->UTF8String());
    // A missing or unreadable path gives null here, which leads to the guess below; the error
    // details aren't needed.
    info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE,
                             nullptr, nullptr);
    g_object_unref(file);
  }
  if (info) {
    // The icon is borrowed from info, so its names must be read before info is released.
    addNames(names, g_file_info_get_icon(info));
    g_object_unref(info);
  }
  if (names->count() == 0) {
    // Guessed from the name alone, never from the contents.
    const ZString* name = hint ? hint : path;
    ZSmartPtr<ZString> last;
    if (name) name->lastPathComponent(last);
    char* type = g_content_type_guess(last ? last->UTF8String() : "", nullptr, 0, nullptr);
    // Unlike the icon above, this one is owned by the caller and needs its own unref, as the type
    // string needs g_free.
    GIcon* icon = g_content_type_get_icon(type);
    addNames(names, icon);
    if (icon) g_object_unref(icon);
    g_free(type);
  }
  out = names.get();
}
