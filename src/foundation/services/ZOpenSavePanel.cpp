/*
 * Holds what the panels share in code: a default that ignores the message, and the step from a
 * flat list of extensions to the paired arrays that setFileTypes() takes.
 */
#include "foundation/services/ZOpenSavePanel.h"
#include "foundation/ZThread.h"

#include "foundation/ZArray.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "foundation/services/ZSavePanel.h"

Z_CLASS_NAME_DEF(ZOpenSavePanel);

void ZOpenSavePanel::setMessage(const ZString*) {
  ZAssertMainThread();
}

void ZOpenSavePanel::setAllowedFileTypes(const ZArray* extensions) {
  ZAssertMainThread();
  // Null leaves the current types as they are; it does not mean every type.
  if (!extensions) return;
  const char* tag = castTo(ZSavePanel::kClassName) ? "ZSavePanel" : "ZOpenPanel";
  logMessage(tag, nullptr, 3, "setting allowed filetypes to %N.", extensions);
  ZSmartPtr<ZString> star;
  ZString::stringWithLiteral(star, "*");
  // Only a lone "*" lifts the restriction.
  if (extensions->count() == 1 && star->isEqual(extensions->objectAtIndexUnretained(0))) {
    setFileTypes(nullptr, nullptr);
    return;
  }
  // One type, named by its patterns.
  ZSmartPtr<ZMutableString> name;
  ZMutableString::create(name);
  for (uint64_t i = 0; i < extensions->count(); ++i) {
    auto* extension = zCast<ZString>(extensions->objectAtIndexUnretained(i));
    if (!extension) continue;
    if (name->length() > 0) name->appendUTF8String(", ");
    name->appendUTF8String("*.");
    name->appendString(extension);
  }
  // Both arrays hold one entry, so they stay paired: png and jpg give "*.png, *.jpg" beside the
  // list itself.
  ZSmartPtr<ZArray> descriptions, lists;
  ZArray::arrayWithObject(descriptions, name.get());
  ZArray::arrayWithObject(lists, const_cast<ZArray*>(extensions));
  setFileTypes(descriptions, lists);
}
