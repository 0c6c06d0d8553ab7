// ZDictionary maps keys to values, both non-null objects, on one ZHashTable;
// ZMutableDictionary is its changeable form. Keys are matched by their own
// hash() and isEqual(). A missing key is not an error: look-ups answer null,
// false or 0. ZDictionaryEnumerator and the stack record ZDictionaryIterator
// walk the entries in the table's enumeration order.
//
// Threading: no lock inside; a dictionary must not change while a walk is
// under way. Owners guard dictionaries shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZEnumerator.h"
#include "foundation/ZHashTable.h"
#include "foundation/ZObject.h"

class ZArray;
class ZData;
class ZMutableDictionary;
class ZDate;
class ZMutableArray;
class ZNumber;
class ZString;

class ZDictionary : public ZObject {
  Z_DECLARE_CLASS(ZDictionary, ZObject)

 public:
  ZDictionary() = default;

  static void dictionaryWithObjectForKey(ZSmartPtr<ZDictionary>& out, ZObject* value,
                                         ZObject* key);
  // dictionaryWithObjectForKey under its other name.
  static void initWithObjectForKey(ZSmartPtr<ZDictionary>& out, ZObject* value, ZObject* key) {
    dictionaryWithObjectForKey(out, value, key);
  }
  static void createWithTwoEntries(ZSmartPtr<ZDictionary>& out, ZObject* value1, ZObject* key1,
                                   ZObject* value2, ZObject* key2);
  // The pairs are set in the order given, value first; a later equal key
  // replaces the value of an earlier one.
  static void createWithThreeEntries(ZSmartPtr<ZDictionary>& out, ZObject* value1,
                                     ZObject* key1, ZObject* value2, ZObject* key2,
                                     ZObject* value3, ZObject* key3);
  static void createWithFiveEntries(ZSmartPtr<ZDictionary>& out, ZObject* value1, ZObject* key1,
                                    ZObject* value2, ZObject* key2, ZObject* value3,
                                    ZObject* key3, ZObject* value4, ZObject* key4,
                                    ZObject* value5, ZObject* key5);
  // Entry i is keys[i] -> values[i].
  static void dictionaryWithObjectsForKeys(ZSmartPtr<ZDictionary>& out, const ZArray* values,
                                           const ZArray* keys);
  static void initWithObjectsForKeys(ZSmartPtr<ZDictionary>& out, ZObject* const* keys,
                                     ZObject* const* values, uint64_t count);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void description(ZSmartPtr<ZString>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  virtual void allKeys(ZSmartPtr<ZMutableArray>& out) const;
  virtual void allValues(ZSmartPtr<ZMutableArray>& out) const;
  virtual uint64_t count() const;
  virtual void keyEnumerator(ZSmartPtr<ZEnumerator>& out) const;
  virtual void objectEnumerator(ZSmartPtr<ZEnumerator>& out) const;
  virtual void objectForKey(ZSmartPtr<ZObject>& out, const ZObject* key) const;
  // The number's value when the value is a ZNumber, else false or 0.
  virtual bool boolForKey(const ZObject* key) const;
  virtual int32_t intForKey(const ZObject* key) const;
  virtual int64_t longForKey(const ZObject* key) const;
  virtual int64_t longLongForKey(const ZObject* key) const;
  virtual void stringForKey(ZSmartPtr<ZString>& out, const ZObject* key) const;
  virtual void numberForKey(ZSmartPtr<ZNumber>& out, const ZObject* key) const;

  // objectForKey cast by name to one class; null when absent or of another
  // class. Other subsystems add their own look-ups through objectForKeyAs.
  void arrayForKey(ZSmartPtr<ZArray>& out, const ZObject* key) const;
  void dictionaryForKey(ZSmartPtr<ZDictionary>& out, const ZObject* key) const;
  void mutableDictionaryForKey(ZSmartPtr<ZMutableDictionary>& out, const ZObject* key) const;
  void dataForKey(ZSmartPtr<ZData>& out, const ZObject* key) const;
  void dateForKey(ZSmartPtr<ZDate>& out, const ZObject* key) const;
  template <class T>
  bool objectForKeyAs(ZSmartPtr<T>& out, const ZObject* key) const {
    ZHashNode* node = m_table.find(key);
    out = node ? zCast<T>(node->value) : nullptr;
    return static_cast<bool>(out);
  }

  const ZHashTable& table() const { return m_table; }

 protected:
  ZHashTable m_table;
};

class ZMutableDictionary : public ZDictionary {
  Z_DECLARE_CLASS(ZMutableDictionary, ZDictionary)

 public:
  static void dictionary(ZSmartPtr<ZMutableDictionary>& out);
  static void createEmpty(ZSmartPtr<ZMutableDictionary>& out) { dictionary(out); }
  static void initWithObjectForKey(ZSmartPtr<ZMutableDictionary>& out, ZObject* value,
                                   ZObject* key);
  // value1 under key1, then value2 under key2.
  static void initWithTwoEntries(ZSmartPtr<ZMutableDictionary>& out, ZObject* value1,
                                 ZObject* key1, ZObject* value2, ZObject* key2);

  // Retains both; an entry with an equal key keeps its key object and takes
  // the new value.
  void setObjectForKey(ZObject* value, ZObject* key);
  // A null value removes the key.
  void setValueForKey(ZObject* value, ZObject* key);
  // Stores the shared true or false number.
  void setBoolForKey(bool flag, ZObject* key);
  void setIntegerForKey(int64_t value, ZObject* key);
  void removeObjectForKey(const ZObject* key);
  // Empties the table and resets it to 8 buckets.
  void removeAllObjects();
  // Sets every entry of the other dictionary, in its enumeration order.
  void addEntriesFromDictionary(const ZDictionary* other);
};

// A loop over a dictionary's keys (keys set) or values on the caller's stack.
// It holds the dictionary; the dictionary must not change during the walk.
struct ZDictionaryIterator {
  ZSmartPtr<ZDictionary> dictionary;
  bool keys = true;
  const ZHashTable* table = nullptr;
  ZHashNode* node = nullptr;
  int64_t bucket = -1;
  ZSmartPtr<ZObject> current;

  ZDictionaryIterator() = default;
  ZDictionaryIterator(const ZDictionary* d, bool walkKeys) { init(d, walkKeys); }
  void init(const ZDictionary* d, bool walkKeys);

  // The next key or value (retained), or null at the end and after it.
  bool next(ZSmartPtr<ZObject>& out);
  // The next key; value is replaced by the entry's value.
  bool nextKeyAndValue(ZSmartPtr<ZObject>& key, ZSmartPtr<ZObject>& value);
  // next, kept as current and answered cast to ZString.
  bool nextString(ZSmartPtr<ZString>& out);
  // nextString under its other names.
  bool nextEnumeratedString(ZSmartPtr<ZString>& out) { return nextString(out); }
  bool nextStringFromEnumerator(ZSmartPtr<ZString>& out) { return nextString(out); }

 private:
  ZHashNode* advance();
};

class ZDictionaryEnumerator : public ZEnumerator {
  Z_DECLARE_CLASS(ZDictionaryEnumerator, ZEnumerator)

 public:
  ZDictionaryEnumerator(const ZDictionary* dictionary, bool keys) : m_iterator(dictionary, keys) {}
  bool nextObject(ZSmartPtr<ZObject>& out) override { return m_iterator.next(out); }

 private:
  ZDictionaryIterator m_iterator;
};

void dictionaryNumberForKey(ZSmartPtr<ZNumber>& out, const ZDictionary* dictionary,
                            const ZObject* key);
void dictionaryMutableArrayForKey(ZSmartPtr<ZMutableArray>& out, const ZDictionary* dictionary,
                                  const ZObject* key);
// copy of the object cast to ZDictionary.
void copyAsDictionary(ZSmartPtr<ZDictionary>& out, const MObject* object);
// mutableCopy of the object's primary object cast to ZMutableDictionary.
void mutableDictionaryCopy(ZSmartPtr<ZMutableDictionary>& out, const MObject* object);
