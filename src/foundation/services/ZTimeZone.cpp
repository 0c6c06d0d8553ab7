/*
 * Maps zone names to Windows ids and back by scanning constant tables, and picks the object that
 * answers for the client's zone. Names in a table entry form one space-separated string, which the
 * helpers below split without copying. A look-up by name tries the id pairs directly and then
 * repeats that for the name's aliases. Scans run from the front, so the order of the tables
 * decides between several matches.
 */
#include "foundation/services/ZTimeZone.h"

#include <string>
#include <string_view>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"
#include "foundation/services/ZTimeZoneGeneric.h"
#include "foundation/services/ZTimeZoneTables.h"

Z_CLASS_NAME_DEF(ZTimeZone);

namespace {

// Whether the space-separated list holds name as one whole item.
bool listContains(std::string_view list, std::string_view name) {
  // Only whole items count: "Europe" is not found in "Europe/Berlin". For the last item there is
  // no space, and substr then takes the rest of the list.
  while (!list.empty()) {
    size_t space = list.find(' ');
    if (list.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// Returns the text of the whole group, not the matching item, so callers can split it again.
const char* aliasGroupFor(std::string_view name) {
  const char* const* groups = zTimeZoneAliasGroups();
  for (size_t i = 0, n = zTimeZoneAliasGroupCount(); i < n; ++i)
    if (listContains(groups[i], name)) return groups[i];
  return nullptr;
}

// Each item of the list except the one equal to skip.
void appendItems(ZMutableArray* out, std::string_view list, const std::string* skip) {
  while (!list.empty()) {
    size_t space = list.find(' ');
    std::string_view item = list.substr(0, space);
    if (!skip || item != *skip) {
      ZSmartPtr<ZString> s;
      // The item is a slice of the list without a terminator of its own, so its length has to be
      // passed.
      ZString::stringWithBytes(s, item.data(), item.size(), kZStringEncodingUTF8);
      if (s) out->addObject(s);
    }
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
}

}  // namespace

void ZTimeZone::create(ZSmartPtr<ZTimeZone>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZTimeZone>();
  // A missing registry, no implementation and one of another class all leave out null here, so the
  // caller gets an object in each case.
  if (!out) out = new ZTimeZoneGeneric();
}

void ZTimeZone::windowsIdForZoneNameDirect(ZSmartPtr<ZString>& out, const ZString* name) {
  // Cleared first, because null is how windowsIdForZoneName recognises a miss.
  out = nullptr;
  if (!name) return;
  std::string key = name->stdString();
  const ZTimeZoneIdPair* pairs = zTimeZoneIdPairs();
  for (size_t i = 0, n = zTimeZoneIdPairCount(); i < n; ++i) {
    if (listContains(pairs[i].zoneNames, key)) {
      ZString::stringWithLiteral(out, pairs[i].windowsId);
      return;
    }
  }
}

void ZTimeZone::otherAliasesForZoneName(ZSmartPtr<ZArray>& out, const ZString* name) {
  ZSmartPtr<ZMutableArray> aliases;
  ZMutableArray::create(aliases);
  if (name) {
    std::string key = name->stdString();
    if (const char* group = aliasGroupFor(key)) appendItems(aliases, group, &key);
  }
  out = aliases.get();
}

void ZTimeZone::aliasGroupForZoneName(ZSmartPtr<ZArray>& out, const ZString* name) {
  ZSmartPtr<ZMutableArray> group;
  ZMutableArray::create(group);
  // A null name gives an empty array. A name without a group is added as the same object, not as a
  // copy.
  if (name) {
    const char* found = aliasGroupFor(name->stdString());
    if (found)
      appendItems(group, found, nullptr);
    else
      group->addObject(const_cast<ZString*>(name));
  }
  out = group.get();
}

void ZTimeZone::windowsIdForZoneName(ZSmartPtr<ZString>& out, const ZString* name) {
  windowsIdForZoneNameDirect(out, name);
  if (out) return;
  ZSmartPtr<ZArray> aliases;
  // A null name or one without a group gives an empty array, so the loop is skipped and the result
  // is the empty string.
  otherAliasesForZoneName(aliases, name);
  for (uint64_t i = 0, n = aliases->count(); i < n && !out; ++i)
    windowsIdForZoneNameDirect(out, static_cast<ZString*>(aliases->objectAtIndexUnretained(i)));
  if (!out) ZString::stringWithLiteral(out, "");
}

void ZTimeZone::zoneNamesForWindowsId(ZSmartPtr<ZString>& out, const ZString* windowsId) {
  // The Windows id must match in full and in case; null ends at the empty string like an unknown
  // id.
  if (windowsId) {
    std::string key = windowsId->stdString();
    const ZTimeZoneIdPair* pairs = zTimeZoneIdPairs();
    for (size_t i = 0, n = zTimeZoneIdPairCount(); i < n; ++i) {
      if (key == pairs[i].windowsId) {
        ZString::stringWithLiteral(out, pairs[i].zoneNames);
        return;
      }
    }
  }
  ZString::stringWithLiteral(out, "");
}

uint64_t ZTimeZone::windowsIdPairCount() { return zTimeZoneIdPairCount(); }
