// codec_tool mode over the containers and byte storage (see
// collections_crosscheck.py and collections_model.py, which list the
// operations).
//
//   codec_tool collections   a program in, one operation a line; every line
//                            answers one line ("." when it answers nothing).
//
// Objects live in a pool filled by "new V" (an int number) and "news TEXT" (a
// string); operations name them by pool index, "-" for null. An object prints
// as VALUE@INDEX with INDEX the first pool slot holding that very object, or
// "*" for one made outside the pool; a string prints as s:TEXT@INDEX.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZRingBuffer.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

namespace {

// Indexed by a nibble value from 0 to 15; hex() and elemHex() share it, so both print lower-case
// digits.
const char* kHex = "0123456789abcdef";

// Two digits a byte, high nibble first, so 0x1f prints as "1f". With n at 0 the pointer is not
// read, so it may be null.
std::string hex(const uint8_t* p, uint64_t n) {
  std::string s;
  for (uint64_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Reverse of hex(), with "-" standing for no bytes because an empty word cannot survive the split
// on whitespace. "0aff" gives 0x0a, 0xff. An odd last digit is dropped, and a pair that does not
// start as a number makes std::stoul throw.
std::vector<uint8_t> unhex(const std::string& t) {
  std::vector<uint8_t> b;
  if (t == "-") return b;
  for (size_t i = 0; i + 1 < t.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(t.substr(i, 2), nullptr, 16)));
  return b;
}

// The description comes back through the smart pointer argument. A null object and a description
// that leaves the pointer null both print as "(null)".
std::string text(const ZObject* o) {
  if (!o) return "(null)";
  ZSmartPtr<ZString> d;
  o->description(d);
  return d ? d->stdString() : "(null)";
}

std::string escaped(const std::string& s) {
  std::string r;
  for (char c : s) r += c == '\n' ? std::string("\\n") : std::string(1, c);
  return r;
}

// Answers whether a number's value modulo M (C remainder) differs from R.
class ModPredicate : public ZPredicate {
 public:
  // m must not be 0, since invoke() divides by it.
  ModPredicate(int64_t m, int64_t r) : m_m(m), m_r(r) {}
  bool isTarget(const ZObject*) const override { return false; }
  bool invoke(ZObject* o) override {
    ZNumber* n = zCast<ZNumber>(o);
    // An object that is not a number counts as differing, whatever M and R are.
    if (!n) return true;
    // The remainder takes the sign of the value: -7 with M 3 gives -1, so it matches R -1 and not
    // R 2.
    int64_t v = n->longLongValue() % m_m;
    return v != m_r;
  }

 private:
  int64_t m_m, m_r;
};

// One vector under test. All three storages exist, but width picks the one that operations touch:
// 1 for bytes, 4 for u32, 8 for words. bytes sits behind a pointer so that "vcopy" can put a
// copy-constructed storage in its place.
struct Vec {
  int width = 1;
  std::unique_ptr<ZByteStorage> bytes = std::make_unique<ZByteStorage>();
  ZU32Vector u32;
  ZPtrArrayStorage words;
};

// State that lasts for a whole program. Each kind of object has its own numbered slots, so array 1
// and set 1 are unrelated, and filling a slot again replaces what it held. The three iterator maps
// differ: they share one range of handles, and an operation that creates an iterator clears that
// handle from the other two maps first.
struct Machine {
  std::vector<ZSmartPtr<ZObject>> pool;
  // Maps an object's address to its lowest pool slot. The pool does not shrink while the program
  // runs, so a listed object stays alive and its address cannot pass to a new object.
  std::unordered_map<const ZObject*, size_t> first;
  std::map<uint64_t, ZSmartPtr<ZArray>> arrays;
  std::map<uint64_t, ZSmartPtr<ZDictionary>> dicts;
  std::map<uint64_t, ZSmartPtr<ZSet>> sets;
  std::map<uint64_t, ZSmartPtr<ZData>> datas;
  std::map<uint64_t, ZSmartPtr<ZEnumerator>> enums;
  std::map<uint64_t, std::unique_ptr<ZArrayIterator>> iters;
  std::map<uint64_t, std::unique_ptr<ZDictionaryIterator>> dictIters;
  std::map<uint64_t, std::unique_ptr<Vec>> vecs;
  std::map<uint64_t, std::unique_ptr<ZRingBuffer>> rings;

  ZObject* obj(const std::string& t) {
    if (t == "-") return nullptr;
    // An index past the end of the pool throws std::out_of_range, and a word that does not start
    // with a number throws from std::stoull.
    return pool.at(std::stoull(t)).get();
  }

  // Looks the object up by address, not by equality, so the answer shows whether a collection
  // handed back the same object or an equal one. A number 7 from slot 2 prints as "7@2", while
  // another object with value 7 that is not in the pool prints as "7@*". Kinds other than numbers
  // and strings print as "?" and the class name.
  std::string fmt(const ZObject* o) {
    if (!o) return "null";
    auto it = first.find(o);
    const std::string id = it == first.end() ? "*" : std::to_string(it->second);
    if (auto* n = zCast<ZNumber>(o)) return std::to_string(n->longLongValue()) + "@" + id;
    if (zCast<ZString>(o)) return "s:" + text(o) + "@" + id;
    return std::string("?") + o->className();
  }

  // Joins the elements with single spaces, as in "(1@0 2@1)"; an empty array gives "()".
  std::string list(const ZArray* a) {
    std::string s = "(";
    for (uint64_t i = 0; i < a->count(); ++i)
      s += (i ? " " : "") + fmt(a->objectAtIndexUnretained(i));
    return s + ")";
  }

  // The four casts below serve the operations that change a collection. The slot must be filled,
  // or at() throws, and must hold the mutable class, because callers use the result of the cast
  // directly.
  ZMutableArray* marray(uint64_t k) { return zCast<ZMutableArray>(arrays.at(k).get()); }
  ZMutableDictionary* mdict(uint64_t k) { return zCast<ZMutableDictionary>(dicts.at(k).get()); }
  ZMutableSet* mset(uint64_t k) { return zCast<ZMutableSet>(sets.at(k).get()); }
  ZMutableData* mdata(uint64_t k) { return zCast<ZMutableData>(datas.at(k).get()); }

  std::string run(const std::vector<std::string>& w);
  std::string runArray(const std::vector<std::string>& w);
  std::string runDict(const std::vector<std::string>& w);
  std::string runSet(const std::vector<std::string>& w);
  std::string runVec(const std::vector<std::string>& w);
  std::string runData(const std::vector<std::string>& w);
  std::string runRing(const std::vector<std::string>& w);
};

// Both readers throw when the word is missing or is not a number, so callers test for "-" before
// calling them where null is allowed. std::stoull accepts a minus sign and wraps, so "-1" reads as
// 18446744073709551615, which lets a program pass the largest index or length.
uint64_t u(const std::vector<std::string>& w, size_t i) { return std::stoull(w.at(i)); }
int64_t s64(const std::vector<std::string>& w, size_t i) { return std::stoll(w.at(i)); }

// Runs one operation and returns its answer without the newline. The caller guarantees at least
// one word. Errors from at() and the number parsers are not caught here.
std::string Machine::run(const std::vector<std::string>& w) {
  const std::string& op = w[0];
  if (op == "new" || op == "news") {
    ZSmartPtr<ZObject> o;
    if (op == "new") {
      ZSmartPtr<ZNumber> n;
      // The value is narrowed to 32 bits, so 2147483648 becomes -2147483648.
      ZNumber::numberWithInt(n, static_cast<int32_t>(s64(w, 1)));
      o = n.get();
    } else {
      ZSmartPtr<ZString> s;
      ZString::stringWithUTF8String(s, w.at(1).c_str());
      o = s.get();
    }
    // Must come before push_back, while pool.size() is still the index the object is about to get.
    // emplace leaves an existing entry alone, so if the library returns the same object twice, the
    // lower slot remains its printed index.
    first.emplace(o.get(), pool.size());
    pool.push_back(o);
    return ".";
  }
  // The first letter picks the family, so names within a family must keep that letter. Operations
  // starting with "e" or "i" match no case and are handled below.
  switch (op[0]) {
    case 'a':
      return runArray(w);
    case 'd':
      return runDict(w);
    case 's':
      return runSet(w);
    case 'v':
      return runVec(w);
    case 'm':
      return runData(w);
    case 'r':
      return runRing(w);
    default:
      break;
  }
  // A handle lives in at most one of the three maps, and erasing an absent key does nothing, so
  // the caller need not know which kind it drops.
  if (op == "edrop") {
    enums.erase(u(w, 1));
    iters.erase(u(w, 1));
    dictIters.erase(u(w, 1));
    return ".";
  }
  if (op == "enext" || op == "estr") {
    const uint64_t e = u(w, 1);
    // Array iterators are looked up first, and a handle missing there must be an enumerator, or
    // enums.at() throws. This is why creating an enumerator has to erase an array iterator with
    // the same handle: the old one would otherwise answer in its place.
    if (iters.count(e)) {
      if (op == "estr") {
        ZSmartPtr<ZString> s;
        iters[e]->nextString(s);
        return fmt(s.get());
      }
      ZSmartPtr<ZObject> o;
      iters[e]->next(o);
      return fmt(o.get());
    }
    if (op == "estr") {
      ZSmartPtr<ZString> s;
      enums.at(e)->nextString(s);
      return fmt(s.get());
    }
    ZSmartPtr<ZObject> o;
    enums.at(e)->nextObject(o);
    return fmt(o.get());
  }
  if (op == "inext") {
    ZSmartPtr<ZObject> k, v;
    // The end of the dictionary answers a bare "null", while a pair prints as KEY=VALUE with both
    // sides in the form fmt() gives.
    if (!dictIters.at(u(w, 1))->nextKeyAndValue(k, v)) return "null";
    return fmt(k.get()) + "=" + fmt(v.get());
  }
  return "?";
}

// Word 1 is the slot the operation creates, changes or reads. Operations that build from another
// array take the source slot in word 2. Branches that return no value of their own fall through to
// the "." at the end.
std::string Machine::runArray(const std::vector<std::string>& w) {
  const std::string& op = w[0];
  const uint64_t k = u(w, 1);
  // A lambda rather than a reference, because "anew" and the other creating operations run before
  // slot k exists, and looking it up at the start would throw.
  auto arr = [&]() { return arrays.at(k).get(); };
  if (op == "anew") {
    ZSmartPtr<ZMutableArray> m;
    ZMutableArray::create(m);
    arrays[k] = m.get();
  } else if (op == "aempty") {
    ZSmartPtr<ZArray> a;
    ZArray::createEmpty(a);
    arrays[k] = a.get();
  } else if (op == "aimm") {
    ZSmartPtr<ZArray> a;
    // The result is built in a local pointer and stored afterwards, so source and target may be
    // the same slot.
    ZArray::arrayWithArray(a, arrays.at(u(w, 2)).get());
    arrays[k] = a.get();
  } else if (op == "amwith") {
    ZSmartPtr<ZMutableArray> a;
    ZMutableArray::arrayWithArray(a, arrays.at(u(w, 2)).get());
    arrays[k] = a.get();
  } else if (op == "aobjs") {
    // A "-" among the words becomes a null entry and still counts towards the length passed on.
    std::vector<ZObject*> objs;
    for (size_t i = 2; i < w.size(); ++i) objs.push_back(obj(w[i]));
    ZSmartPtr<ZArray> a;
    ZArray::initWithObjects(a, objs.data(), objs.size());
    arrays[k] = a.get();
  } else if (op == "acopy" || op == "amcopy") {
    ZSmartPtr<ZObject> c;
    if (op == "acopy")
      arrays.at(u(w, 2))->copy(c);
    else
      arrays.at(u(w, 2))->mutableCopy(c);
    arrays[k] = zCast<ZArray>(c.get());
    // Answers the class name of the copy, so the run shows which class copy and mutableCopy
    // produced and not just the contents.
    return c ? c->className() : "null";
  } else if (op == "aadd") {
    marray(k)->addObject(obj(w[2]));
  } else if (op == "aaddarr") {
    marray(k)->addObjectsFromArray(w[2] == "-" ? nullptr : arrays.at(u(w, 2)).get());
  } else if (op == "ains") {
    marray(k)->insertObjectAtIndex(obj(w[3]), u(w, 2));
  } else if (op == "armat") {
    marray(k)->removeObjectAtIndex(u(w, 2));
  } else if (op == "armobj") {
    marray(k)->removeObject(obj(w[2]));
  } else if (op == "armall") {
    marray(k)->removeAllObjects();
  } else if (op == "armfirst") {
    marray(k)->removeFirstObject();
  } else if (op == "armlast") {
    marray(k)->removeLastObject();
  } else if (op == "armrange") {
    marray(k)->removeObjectsInRange(u(w, 2), u(w, 3));
  } else if (op == "arepl") {
    marray(k)->replaceObjectAtIndex(u(w, 2), obj(w[3]));
  } else if (op == "axchg") {
    marray(k)->exchangeObjectAtIndex(u(w, 2), u(w, 3));
  } else if (op == "afilter") {
    // Word 2 is M and word 3 is R. "aallpass" builds its predicate the same way.
    ZSmartPtr<ModPredicate> p(new ModPredicate(s64(w, 2), s64(w, 3)));
    marray(k)->filterUsingPredicate(p);
  } else if (op == "aallpass") {
    ZSmartPtr<ModPredicate> p(new ModPredicate(s64(w, 2), s64(w, 3)));
    return arr()->allObjectsPass(p) ? "1" : "0";
  } else if (op == "adump") {
    return list(arr());
  } else if (op == "acount") {
    return std::to_string(arr()->count());
  } else if (op == "aat" || op == "afirst" || op == "alast") {
    ZSmartPtr<ZObject> o;
    if (op == "aat")
      arr()->objectAtIndex(o, u(w, 2));
    else if (op == "afirst")
      arr()->firstObject(o);
    else
      arr()->lastObject(o);
    return fmt(o.get());
  } else if (op == "aidx") {
    return std::to_string(arr()->indexOfObject(obj(w[2])));
  } else if (op == "aidxr") {
    return std::to_string(arr()->indexOfObjectInRange(obj(w[2]), u(w, 3), u(w, 4)));
  } else if (op == "ahas") {
    return arr()->containsObject(obj(w[2])) ? "1" : "0";
  } else if (op == "adesc") {
    return text(arr());
  } else if (op == "ajoin") {
    ZSmartPtr<ZString> sep, out;
    ZString::stringWithUTF8String(sep, w.at(2).c_str());
    arr()->componentsJoinedByString(out, sep);
    return out ? out->stdString() : "null";
  } else if (op == "ahash") {
    return std::to_string(arr()->hash());
  } else if (op == "aeq") {
    return arr()->isEqual(w[2] == "-" ? nullptr : arrays.at(u(w, 2)).get()) ? "1" : "0";
  } else if (op == "aenum") {
    ZSmartPtr<ZEnumerator> e;
    arr()->objectEnumerator(e);
    // Frees the handle in the other two maps before storing, since "enext" would prefer an array
    // iterator left under the same number.
    iters.erase(u(w, 2));
    dictIters.erase(u(w, 2));
    enums[u(w, 2)] = e;
    return e ? e->className() : "null";
  } else if (op == "aiter") {
    enums.erase(u(w, 2));
    dictIters.erase(u(w, 2));
    iters[u(w, 2)] = std::make_unique<ZArrayIterator>(arr());
  } else {
    return "?";
  }
  return ".";
}

// Laid out like runArray(), with word 1 as the slot. Operations that store an entry take the value
// before the key, so "dset 0 5 6" stores pool object 5 under pool object 6.
std::string Machine::runDict(const std::vector<std::string>& w) {
  const std::string& op = w[0];
  const uint64_t k = u(w, 1);
  auto dict = [&]() { return dicts.at(k).get(); };
  if (op == "dnew") {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::dictionary(d);
    dicts[k] = d.get();
  } else if (op == "dcopy" || op == "dmcopy") {
    ZSmartPtr<ZObject> c;
    if (op == "dcopy")
      dicts.at(u(w, 2))->copy(c);
    else
      dicts.at(u(w, 2))->mutableCopy(c);
    dicts[k] = zCast<ZDictionary>(c.get());
    return c ? c->className() : "null";
  } else if (op == "done") {
    ZSmartPtr<ZDictionary> d;
    ZDictionary::dictionaryWithObjectForKey(d, obj(w[2]), obj(w[3]));
    dicts[k] = d.get();
  } else if (op == "dtwo") {
    ZSmartPtr<ZDictionary> d;
    ZDictionary::createWithTwoEntries(d, obj(w[2]), obj(w[3]), obj(w[4]), obj(w[5]));
    dicts[k] = d.get();
  } else if (op == "dwith") {
    ZSmartPtr<ZDictionary> d;
    // Both words name slots in arrays, not in dicts, so the two arrays have to be created first.
    ZDictionary::dictionaryWithObjectsForKeys(d, arrays.at(u(w, 2)).get(),
                                              arrays.at(u(w, 3)).get());
    dicts[k] = d.get();
  } else if (op == "dset") {
    mdict(k)->setObjectForKey(obj(w[2]), obj(w[3]));
  } else if (op == "dsetv") {
    mdict(k)->setValueForKey(obj(w[2]), obj(w[3]));
  } else if (op == "dsetb") {
    // The value is a literal and not a pool index: "1" means true and any other word false.
    mdict(k)->setBoolForKey(w[2] == "1", obj(w[3]));
  } else if (op == "dseti") {
    mdict(k)->setIntegerForKey(s64(w, 2), obj(w[3]));
  } else if (op == "drm") {
    mdict(k)->removeObjectForKey(obj(w[2]));
  } else if (op == "drmall") {
    mdict(k)->removeAllObjects();
  } else if (op == "dadd") {
    mdict(k)->addEntriesFromDictionary(dicts.at(u(w, 2)).get());
  } else if (op == "dget") {
    ZSmartPtr<ZObject> o;
    dict()->objectForKey(o, obj(w[2]));
    return fmt(o.get());
  } else if (op == "dcount") {
    return std::to_string(dict()->count());
  } else if (op == "dbuckets") {
    // Prints the table's bucket count, so a difference in how the table grows shows up even when
    // the contents agree.
    return std::to_string(dict()->table().bucketCount());
  } else if (op == "dkeys" || op == "dvals") {
    ZSmartPtr<ZMutableArray> a;
    if (op == "dkeys")
      dict()->allKeys(a);
    else
      dict()->allValues(a);
    return list(a);
  } else if (op == "ddesc") {
    // Goes through escaped(), because a newline in the description would split the answer over
    // several lines.
    return escaped(text(dict()));
  } else if (op == "dhash") {
    return std::to_string(dict()->hash());
  } else if (op == "deq") {
    return dict()->isEqual(w[2] == "-" ? nullptr : dicts.at(u(w, 2)).get()) ? "1" : "0";
  } else if (op == "dbool") {
    return dict()->boolForKey(obj(w[2])) ? "1" : "0";
  } else if (op == "dint") {
    return std::to_string(dict()->intForKey(obj(w[2])));
  } else if (op == "dlong") {
    return std::to_string(dict()->longLongForKey(obj(w[2])));
  } else if (op == "dstr") {
    ZSmartPtr<ZString> s;
    dict()->stringForKey(s, obj(w[2]));
    return fmt(s.get());
  } else if (op == "dnum") {
    ZSmartPtr<ZNumber> n;
    dict()->numberForKey(n, obj(w[2]));
    return fmt(n.get());
  } else if (op == "dkenum" || op == "dvenum") {
    ZSmartPtr<ZEnumerator> e;
    if (op == "dkenum")
      dict()->keyEnumerator(e);
    else
      dict()->objectEnumerator(e);
    iters.erase(u(w, 2));
    dictIters.erase(u(w, 2));
    enums[u(w, 2)] = e;
    return e ? e->className() : "null";
  } else if (op == "ditkv") {
    enums.erase(u(w, 2));
    iters.erase(u(w, 2));
    // Read back with "inext"; "enext" does not look in dictIters.
    dictIters[u(w, 2)] = std::make_unique<ZDictionaryIterator>(dict(), true);
  } else {
    return "?";
  }
  return ".";
}

// Follows the same pattern as runArray() and runDict(). "saddarr" takes its elements from an array
// slot, while "sunion" takes another set slot.
std::string Machine::runSet(const std::vector<std::string>& w) {
  const std::string& op = w[0];
  const uint64_t k = u(w, 1);
  auto set = [&]() { return sets.at(k).get(); };
  if (op == "snew") {
    ZSmartPtr<ZMutableSet> s;
    ZMutableSet::set(s);
    sets[k] = s.get();
  } else if (op == "sone") {
    ZSmartPtr<ZSet> s;
    ZSet::setWithObject(s, obj(w[2]));
    sets[k] = s.get();
  } else if (op == "sobjs") {
    std::vector<ZObject*> objs;
    for (size_t i = 2; i < w.size(); ++i) objs.push_back(obj(w[i]));
    ZSmartPtr<ZSet> s;
    ZSet::initWithObjects(s, objs.data(), objs.size());
    sets[k] = s.get();
  } else if (op == "scopy" || op == "smcopy") {
    ZSmartPtr<ZObject> c;
    if (op == "scopy")
      sets.at(u(w, 2))->copy(c);
    else
      sets.at(u(w, 2))->mutableCopy(c);
    sets[k] = zCast<ZSet>(c.get());
    return c ? c->className() : "null";
  } else if (op == "sadd") {
    mset(k)->addObject(obj(w[2]));
  } else if (op == "srm") {
    mset(k)->removeObject(obj(w[2]));
  } else if (op == "srmall") {
    mset(k)->removeAllObjects();
  } else if (op == "sunion") {
    mset(k)->unionSet(w[2] == "-" ? nullptr : sets.at(u(w, 2)).get());
  } else if (op == "saddarr") {
    mset(k)->addObjectsFromArray(w[2] == "-" ? nullptr : arrays.at(u(w, 2)).get());
  } else if (op == "smember") {
    // Answers the object handed back and not just yes or no, so the printed index tells which of
    // several equal pool objects it is.
    ZSmartPtr<ZObject> o;
    set()->member(o, obj(w[2]));
    return fmt(o.get());
  } else if (op == "shas") {
    return set()->containsObject(obj(w[2])) ? "1" : "0";
  } else if (op == "scount") {
    return std::to_string(set()->count());
  } else if (op == "sbuckets") {
    return std::to_string(set()->table().bucketCount());
  } else if (op == "sall") {
    ZSmartPtr<ZMutableArray> a;
    set()->allObjects(a);
    return list(a);
  } else if (op == "sdesc") {
    return text(set());
  } else if (op == "shash") {
    return std::to_string(set()->hash());
  } else if (op == "seq") {
    return set()->isEqual(w[2] == "-" ? nullptr : sets.at(u(w, 2)).get()) ? "1" : "0";
  } else if (op == "senum") {
    ZSmartPtr<ZEnumerator> e;
    set()->objectEnumerator(e);
    iters.erase(u(w, 2));
    dictIters.erase(u(w, 2));
    enums[u(w, 2)] = e;
  } else {
    return "?";
  }
  return ".";
}

// Elements of the three vector kinds, read as unsigned values.
std::vector<uint64_t> parseElems(const std::string& t, int width) {
  std::vector<uint64_t> v;
  for (size_t i = 0; i + 2 * width <= t.size(); i += 2 * size_t(width))
    v.push_back(std::stoull(t.substr(i, 2 * size_t(width)), nullptr, 16));
  return v;
}

// Writes the bytes from the highest down by shifting, so the text does not depend on the machine's
// byte order. 0x0102 with width 4 gives "00000102", which parseElems() reads back to the same
// value.
std::string elemHex(uint64_t x, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) {
    const auto b = static_cast<uint8_t>(x >> (8 * i));
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Drives the three storages through one set of operations. Widths 1 and 4 have their own branches
// and any other width takes the words branch, so "vnew" should be given 1, 4 or 8 for "vstate" to
// print the elements.
std::string Machine::runVec(const std::vector<std::string>& w) {
  const std::string& op = w[0];
  const uint64_t k = u(w, 1);
  if (op == "vnew") {
    auto v = std::make_unique<Vec>();
    v->width = static_cast<int>(u(w, 3));
    const auto flags = static_cast<uint8_t>(u(w, 2));
    // Words are "vnew SLOT FLAGS WIDTH". The flags go to all three storages, so they are in place
    // whichever one the width selects, before any operation can allocate.
    v->bytes->flags = v->u32.flags = v->words.flags = flags;
    vecs[k] = std::move(v);
    return ".";
  }
  if (op == "vcopy") {
    // Here word 1 is the source and word 2 the target, the reverse of "acopy". The new Vec keeps
    // its default width of 1, which is why other widths are turned away.
    Vec& src = *vecs.at(k);
    if (src.width != 1) return "?";
    auto v = std::make_unique<Vec>();
    v->bytes = std::make_unique<ZByteStorage>(*src.bytes);
    vecs[u(w, 2)] = std::move(v);
    return ".";
  }
  Vec& v = *vecs.at(k);
  // Hands the chosen storage's capacity, length and flags to fn by reference, hiding that the byte
  // storage calls its length "length" and the others "count". Being references, they let "vflags"
  // write through them.
  auto each = [&](auto&& fn) {
    if (v.width == 1)
      fn(v.bytes->capacity, v.bytes->length, v.bytes->flags);
    else if (v.width == 4)
      fn(v.u32.capacity, v.u32.count, v.u32.flags);
    else
      fn(v.words.capacity, v.words.count, v.words.flags);
  };
  if (op == "vflags") {
    each([&](uint64_t&, uint64_t&, uint8_t& f) { f = static_cast<uint8_t>(u(w, 2)); });
  } else if (op == "vresize") {
    if (v.width == 1)
      v.bytes->setLength(u(w, 2));
    else if (v.width == 4)
      v.u32.resize(u(w, 2));
    else
      v.words.setCount(u(w, 2));
  } else if (op == "vins") {
    const uint64_t x = u(w, 3);
    if (v.width == 1) {
      const auto b = static_cast<uint8_t>(x);
      // The byte storage inserts by replacing zero bytes with one, and "vrm" removes by replacing
      // one byte with none. The value is decimal and cut to the element width, so 300 inserts 44.
      v.bytes->replaceBytes(u(w, 2), 0, &b, 1);
    } else if (v.width == 4) {
      v.u32.insertAt(u(w, 2), static_cast<uint32_t>(x));
    } else {
      // The number itself is stored as the pointer value. Nothing here dereferences it, and
      // "vstate" turns it back into a number.
      v.words.insertAt(u(w, 2), reinterpret_cast<void*>(x));
    }
  } else if (op == "vrm") {
    if (v.width == 1)
      v.bytes->replaceBytes(u(w, 2), 1, nullptr, 0);
    else if (v.width == 4)
      v.u32.removeAt(u(w, 2));
    else
      v.words.removeAt(u(w, 2));
  } else if (op == "vrepl") {
    const std::string& t = w.at(4);
    // Word 4 is either hex elements or "-N", which passes a null source with a count of N: "-3"
    // gives nullptr and 3. The number is required, so a zero count is written "-0" and a lone "-"
    // throws.
    const bool none = t[0] == '-';
    std::vector<uint64_t> e = none ? std::vector<uint64_t>() : parseElems(t, v.width);
    const uint64_t n = none ? std::stoull(t.substr(1)) : e.size();
    if (v.width == 1) {
      std::vector<uint8_t> b(e.begin(), e.end());
      v.bytes->replaceBytes(u(w, 2), u(w, 3), none ? nullptr : b.data(), n);
    } else if (v.width == 4) {
      std::vector<uint32_t> b(e.begin(), e.end());
      v.u32.replaceRange(u(w, 2), u(w, 3), none ? nullptr : b.data(), n);
    } else {
      std::vector<void*> b;
      for (uint64_t x : e) b.push_back(reinterpret_cast<void*>(x));
      v.words.replaceRange(u(w, 2), u(w, 3), none ? nullptr : b.data(), n);
    }
  } else if (op == "vres") {
    if (v.width != 1) return "?";
    v.bytes->reserve(u(w, 2));
  } else if (op == "vstate") {
    std::string out;
    each([&](uint64_t& cap, uint64_t& len, uint8_t& f) {
      out = "cap=" + std::to_string(cap) + " len=" + std::to_string(len) +
            " flags=" + std::to_string(f) + " ";
    });
    if (v.width == 1) out += hex(v.bytes->bytes, v.bytes->length);
    // The width test is part of the loop condition, so at most one of the two loops runs and
    // neither does for width 1. A byte vector holding two bytes prints like "cap=8 len=2 flags=0
    // 0aff".
    for (uint64_t i = 0; v.width == 4 && i < v.u32.count; ++i) out += elemHex(v.u32[i], 4);
    for (uint64_t i = 0; v.width == 8 && i < v.words.count; ++i)
      out += elemHex(reinterpret_cast<uint64_t>(v.words[i]), 8);
    return out;
  } else {
    return "?";
  }
  return ".";
}

// Slots hold mutable and constant data side by side. Reading operations accept both, while those
// that go through mdata() need a slot holding mutable data.
std::string Machine::runData(const std::vector<std::string>& w) {
  const std::string& op = w[0];
  const uint64_t k = u(w, 1);
  auto data = [&]() { return datas.at(k).get(); };
  if (op == "mnew" || op == "mcap" || op == "mlen" || op == "mbytes") {
    ZSmartPtr<ZMutableData> m;
    if (op == "mnew") {
      ZMutableData::data(m);
    } else if (op == "mcap") {
      ZMutableData::dataWithCapacity(m, u(w, 2));
    } else if (op == "mlen") {
      ZMutableData::dataWithLength(m, u(w, 2));
    } else {
      const std::vector<uint8_t> b = unhex(w.at(2));
      // An empty vector's data() may or may not be null, so null is passed explicitly to keep the
      // call the same on every platform.
      ZMutableData::dataWithBytes(m, b.empty() ? nullptr : b.data(), b.size());
    }
    datas[k] = m.get();
  } else if (op == "mconst") {
    const std::vector<uint8_t> b = unhex(w.at(2));
    ZSmartPtr<ZData> d;
    ZData::dataWithBytes(d, b.empty() ? nullptr : b.data(), b.size());
    datas[k] = d.get();
  } else if (op == "mcopy" || op == "mmcopy") {
    ZSmartPtr<ZObject> c;
    if (op == "mcopy")
      datas.at(u(w, 2))->copy(c);
    else
      datas.at(u(w, 2))->mutableCopy(c);
    datas[k] = zCast<ZData>(c.get());
    return c ? c->className() : "null";
  } else if (op == "msub") {
    ZSmartPtr<ZConstData> c;
    datas.at(u(w, 2))->subdataWithRange(c, u(w, 3), u(w, 4));
    datas[k] = c.get();
  } else if (op == "mflags") {
    mdata(k)->storage().flags = static_cast<uint8_t>(u(w, 2));
  } else if (op == "msetlen") {
    mdata(k)->setLength(u(w, 2));
  } else if (op == "mappb") {
    mdata(k)->appendByte(static_cast<uint8_t>(u(w, 2)));
  } else if (op == "mapp") {
    const std::vector<uint8_t> b = unhex(w.at(2));
    mdata(k)->appendBytes(b.empty() ? nullptr : b.data(), b.size());
  } else if (op == "mappd") {
    mdata(k)->appendData(w[2] == "-" ? nullptr : datas.at(u(w, 2)).get());
  } else if (op == "mrepl") {
    const std::string& t = w.at(4);
    const bool none = t[0] == '-';
    const std::vector<uint8_t> b = none ? std::vector<uint8_t>() : unhex(t);
    mdata(k)->replaceBytesInRange(u(w, 2), u(w, 3), none ? nullptr : b.data(),
                                  none ? std::stoull(t.substr(1)) : b.size());
  } else if (op == "mreplself") {
    ZMutableData* m = mdata(k);
    // The source points into the buffer being changed, so this covers a replacement whose input
    // may overlap the replaced range or move with it. Words 2 and 3 give the range, word 4 the
    // source offset and word 5 the source length.
    m->replaceBytesInRange(u(w, 2), u(w, 3), m->mutableBytes() + u(w, 4), u(w, 5));
  } else if (op == "mrm") {
    mdata(k)->removeBytes(u(w, 2), u(w, 3));
  } else if (op == "mstate") {
    // A failed cast marks constant data, which prints "cap=-" because the capacity is read through
    // the mutable class.
    ZMutableData* m = zCast<ZMutableData>(data());
    return "cap=" + (m ? std::to_string(m->storage().capacity) : std::string("-")) +
           " len=" + std::to_string(data()->length()) + " " +
           hex(data()->bytes(), data()->length());
  } else if (op == "mget") {
    // One byte more than requested, all set to 0xEE. If the last byte changes, the call wrote past
    // the requested length and the answer is "overrun". Requested bytes that the call leaves alone
    // print as "ee", so a short copy is visible too.
    std::vector<uint8_t> b(u(w, 2) + 1, 0xEE);
    data()->getBytes(b.data(), u(w, 2));
    if (b.back() != 0xEE) return "overrun";
    return hex(b.data(), u(w, 2));
  } else if (op == "mfind" || op == "mfindd") {
    ZRange r{};
    if (op == "mfind") {
      const std::vector<uint8_t> b = unhex(w.at(2));
      r = data()->rangeOfBytes(b.empty() ? nullptr : b.data(), b.size(),
                               static_cast<uint32_t>(u(w, 3)), u(w, 4), u(w, 5));
    } else {
      r = data()->rangeOfData(datas.at(u(w, 2)).get(), static_cast<uint32_t>(u(w, 3)),
                              u(w, 4), u(w, 5));
    }
    // Prints "location,length" as unsigned decimals, exactly as the search returned them.
    return std::to_string(r.location) + "," + std::to_string(r.length);
  } else if (op == "mhash") {
    return std::to_string(data()->hash());
  } else if (op == "mdesc") {
    return text(data());
  } else if (op == "mhex") {
    ZSmartPtr<ZString> s;
    data()->hexString(s);
    return s ? s->stdString() : "null";
  } else if (op == "meq") {
    return data()->isEqual(w[2] == "-" ? nullptr : datas.at(u(w, 2)).get()) ? "1" : "0";
  } else {
    return "?";
  }
  return ".";
}

// The two creating operations come first because the reference taken after them needs a filled
// slot.
std::string Machine::runRing(const std::vector<std::string>& w) {
  const std::string& op = w[0];
  const uint64_t k = u(w, 1);
  if (op == "rnew") {
    rings[k] = std::make_unique<ZRingBuffer>();
    return ".";
  }
  if (op == "rnewn") {
    rings[k] = std::make_unique<ZRingBuffer>(u(w, 2));
    return ".";
  }
  ZRingBuffer& r = *rings.at(k);
  if (op == "rres") {
    r.reserve(u(w, 2));
  } else if (op == "rwrite") {
    const std::vector<uint8_t> b = unhex(w.at(2));
    r.write(b.data(), b.size());
  } else if (op == "rread") {
    // The extra byte keeps data() usable when zero bytes are requested. The buffer starts zeroed,
    // so positions that read() does not fill print as "00".
    std::vector<uint8_t> b(u(w, 2) + 1);
    r.read(b.data(), u(w, 2));
    return hex(b.data(), u(w, 2));
  } else if (op == "rcons") {
    r.consume(u(w, 2));
  } else if (op == "rput") {
    const std::vector<uint8_t> b = unhex(w.at(2));
    // Writes straight into the ring's memory instead of calling write(). The size check must come
    // before the copy, since the write pointer is good for just that many contiguous bytes, and
    // the commit must follow it. "no room" leaves the ring as it was.
    if (b.size() > r.contiguousWriteSize()) return "no room";
    // std::memcpy must not be given a null pointer even for zero bytes, and an empty vector may
    // supply one. The commit of zero bytes still runs.
    if (!b.empty()) std::memcpy(r.writePointer(), b.data(), b.size());
    r.commitWrite(b.size());
  } else if (op == "rstate") {
    std::string content;
    for (uint64_t i = 0; i < r.m_used; ++i) {
      // Walks the used bytes in reading order without consuming them, wrapping at the end:
      // capacity 8, read position 6 and 4 used bytes visit 6, 7, 0, 1. With nothing used the loop
      // does not run, so a capacity of 0 is not divided by.
      const uint8_t b = r.m_storage[(r.m_readPosition + i) % r.m_capacity];
      content += hex(&b, 1);
    }
    return "cap=" + std::to_string(r.capacity()) + " used=" + std::to_string(r.usedBytes()) +
           " r=" + std::to_string(r.m_readPosition) +
           " crs=" + std::to_string(r.contiguousReadSize()) +
           " cws=" + std::to_string(r.contiguousWriteSize()) + " " + content;
  } else {
    return "?";
  }
  return ".";
}

}  // namespace

// Appends to out without clearing it. One Machine serves the whole input, so slots filled by one
// line are there for later ones. An exception from an operation passes through to the caller, with
// the earlier answers already in out.
ZResult collectionsProgram(const std::string& in, std::string& out) {
  Machine m;
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream ws(line);
    std::vector<std::string> w;
    // Splitting on whitespace means the text of "news" and the separator of "ajoin" are single
    // words without spaces.
    for (std::string t; ws >> t;) w.push_back(t);
    // A blank line is skipped and adds no answer, so it must not be counted when matching answers
    // to operations.
    if (w.empty()) continue;
    out += m.run(w) + "\n";
  }
  return kZResultOK;
}
