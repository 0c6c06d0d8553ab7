// ZAttributedString: a text with attribute dictionaries over stretches of it
// (a font and colours for the text-drawing code, for instance), kept as a
// sorted list of runs, each a range with its own dictionary. Characters
// outside every run carry no attributes. ZMutableAttributedString edits text
// and runs together; after every edit neighbouring runs with equal
// dictionaries are merged. ZAttributedStringEnumerator walks the runs in
// order.
//
// Ranges and indexes are in UTF-16 units; the editing operations clip them to
// the text, as the string operations do.
//
// Threading: an immutable attributed string may be shared between threads.
// A mutable one and its enumerators serve one thread at a time; no locks.
#pragma once

#include <cstdint>

#include "foundation/ZEnumerator.h"
#include "foundation/ZObject.h"
#include "foundation/ZRange.h"
#include "foundation/ZVector.h"

class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZMutableString;
class ZString;

class ZAttributedString : public ZObject {
  Z_DECLARE_CLASS(ZAttributedString, ZObject)

 public:
  // Shares the text; with attributes, one run over the whole text holding
  // that very dictionary. A null text reads as the empty text.
  ZAttributedString(const ZString* text, ZDictionary* attributes);
  // As attributedSubstringFromRange.
  ZAttributedString(const ZAttributedString* other, ZRange range);
  ~ZAttributedString() override;

  // Equal texts, equal attribute lists and the same runs.
  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  // The text with each run written as "<r loc:len key:value...>text</r>",
  // then the list of runs in brackets.
  void description(ZSmartPtr<ZString>& out) const override;
  // A ZAttributedString with the same text and runs and copies of the
  // dictionaries; a mutable text is copied rather than shared.
  void copy(ZSmartPtr<ZObject>& out) const override;
  // A ZMutableAttributedString made from this one.
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  // Borrowed; valid while this object lives and, for the mutable form,
  // until the next edit.
  ZString* string() const { return m_text.get(); }
  uint64_t length() const;
  const ZRangeVector& runs() const { return m_runs; }
  ZMutableArray* attributeList() const { return m_attributes.get(); }

  // The dictionary of the run holding the index and that run's range; null
  // (and range untouched) for an index without attributes.
  void attributesAtIndex(ZSmartPtr<ZDictionary>& out, uint64_t index,
                         ZRange* range = nullptr) const;
  // The substring with the runs that overlap the range, clipped to it and
  // moved to start at 0, each with a copy of its dictionary.
  void attributedSubstringFromRange(ZSmartPtr<ZAttributedString>& out, ZRange range) const;
  // Positioned before the first run. It borrows the run list: this object
  // must outlive the walk and must not change during it.
  void attributeEnumerator(ZSmartPtr<ZEnumerator>& out) const;

  // The first run with location <= index < end, or ZNotFound.
  uint64_t runIndexAt(uint64_t index) const;
  // The run holding the index; in a gap, for direction -1 the first run
  // after the index, for +1 the last run ending at or before it, for 0
  // none. ZNotFound when there is none.
  uint64_t runIndexBeside(uint64_t index, int direction) const;

 protected:
  // An empty attributed string with an empty attribute list, no text yet.
  ZAttributedString();
  // Appends the runs of other that overlap the range, clipped and moved to
  // start at 0, with copies (or mutable copies) of their dictionaries.
  void appendRunsFrom(const ZAttributedString* other, ZRange range, bool mutableCopies);
  ZDictionary* dictionaryAt(uint64_t runIndex) const;

  ZRangeVector m_runs;
  ZSmartPtr<ZMutableArray> m_attributes;
  ZSmartPtr<ZString> m_text;
};

class ZMutableAttributedString : public ZAttributedString {
  Z_DECLARE_CLASS(ZMutableAttributedString, ZAttributedString)

 public:
  // A mutable copy of the other's text, its runs and mutable copies of its
  // dictionaries.
  explicit ZMutableAttributedString(const ZAttributedString* other);
  // As the substring, with mutable copies of the dictionaries.
  ZMutableAttributedString(const ZAttributedString* other, ZRange range);
  // A mutable copy of the text and, with attributes, one run over the whole
  // text holding a mutable copy of them.
  ZMutableAttributedString(const ZString* text, const ZDictionary* attributes);

  using ZAttributedString::attributesAtIndex;
  void attributesAtIndex(ZSmartPtr<ZMutableDictionary>& out, uint64_t index,
                         ZRange* range = nullptr) const;

  // Replaces the characters of the range with the string, which gets a run
  // with a new empty dictionary.
  void replaceCharactersInRange(ZRange range, const ZString* string);
  void deleteCharactersInRange(ZRange range);
  // The range's attributes become a copy of the dictionary (null: empty).
  void setAttributes(const ZDictionary* attributes, ZRange range);
  void addAttribute(ZObject* key, ZObject* value, ZRange range);
  // Adds the pairs to every character of the range; an equal key is replaced.
  void addAttributes(const ZDictionary* attributes, ZRange range);
  void removeAttribute(const ZObject* key, ZRange range);
  // Inserts the other's text and runs before the character at index.
  void insertAttributedString(const ZAttributedString* other, uint64_t index);
  void appendAttributedString(const ZAttributedString* other);
  void replaceCharactersWithAttributedString(ZRange range, const ZAttributedString* other);
  // Takes a mutable copy of the other's whole content.
  void setAttributedString(const ZAttributedString* other);

 private:
  ZMutableDictionary* mutableDictionaryAt(uint64_t runIndex) const;
  ZRange clipped(ZRange range) const;
  void takeMutableCopyOf(const ZString* text);

  // Afterwards a run boundary lies at index whenever index is inside a run.
  void splitRunAt(uint64_t index);
  // Moves every run from runIndexBeside(index, -1) on by distance.
  void shiftRuns(uint64_t index, int64_t distance);
  // Gives every gap inside the range a run of its own holding a mutable
  // copy of the attributes, or a new empty dictionary when they are null.
  void fillGaps(ZRange range, const ZDictionary* attributes);
  // Opens a stretch of the range's length at its location holding a mutable
  // copy of the attributes.
  void insertRun(ZRange range, const ZDictionary* attributes);
  // Removes the runs of the range and closes the stretch.
  void removeRuns(ZRange range);
  void removeEmptyRuns();
  void mergeRuns();
  void insertRunAt(uint64_t runIndex, ZRange range, ZMutableDictionary* attributes);
  void removeRunAt(uint64_t runIndex);

  ZSmartPtr<ZMutableString> m_mutableText;
};

class ZAttributedStringEnumerator : public ZEnumerator {
  Z_DECLARE_CLASS(ZAttributedStringEnumerator, ZEnumerator)

 public:
  // Borrows the runs; holds the attribute list.
  ZAttributedStringEnumerator(const ZRangeVector* runs, ZMutableArray* attributes);

  // The next run's dictionary, or null after the last run.
  bool nextObject(ZSmartPtr<ZObject>& out) override;
  // As nextObject, also writing the run's range (untouched at the end).
  bool nextObjectWithRange(ZSmartPtr<ZDictionary>& out, ZRange* range);

 private:
  const ZRangeVector* m_runs;
  ZSmartPtr<ZMutableArray> m_attributes;
  uint64_t m_index = 0;
};
