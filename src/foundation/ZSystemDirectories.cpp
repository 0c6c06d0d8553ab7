/*
 * Asks the shared class registry for the implementation filed under this class's name, and
 * supplies the base answers to the queries that an implementation may leave alone. Most are null;
 * two forward to homeFolder, which a derived class has to supply.
 */
#include "foundation/ZSystemDirectories.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZSystemDirectories);

void ZSystemDirectories::create(ZSmartPtr<ZSystemDirectories>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  // Without a registry nothing is made and object stays null.
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZSystemDirectories>();
}

void ZSystemDirectories::executablePath(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectories::logsFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectories::cachesFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectories::temporaryFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectories::volumesFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
// Resolves to the derived homeFolder, so overriding that one changes this answer too.
void ZSystemDirectories::realHomeFolder(ZSmartPtr<ZString>& out) { homeFolder(out); }
void ZSystemDirectories::documentsFolder(ZSmartPtr<ZString>& out) { homeFolder(out); }
void ZSystemDirectories::musicFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectories::picturesFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectories::videosFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
