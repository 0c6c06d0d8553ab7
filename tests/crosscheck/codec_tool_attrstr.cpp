// codec_tool mode over attributed strings (see attrstr_crosscheck.py).
//
//   codec_tool attrstr   a program in, one operation a line; each query
//                        answers one line.
//
// Strings live in numbered slots. TEXT is the UTF-16 units in hex, four
// digits each ("-" for the empty text); DICT is "k=v,k=v" with string keys
// and values, "-" for an empty dictionary, "null" for none.
// Making: new K MUT TEXT DICT; mcopy K J; msub K J LOC LEN; isub K J LOC LEN;
// subr K J LOC LEN; copy K J; mutcopy K J.
// Editing (mutable slots): rep K LOC LEN TEXT; del K LOC LEN;
// set K LOC LEN DICT; add K LOC LEN DICT; add1 K LOC LEN KEY VALUE;
// rem K LOC LEN KEY; ins K J INDEX; app K J; repa K LOC LEN J; seta K J;
// poke K INDEX KEY VALUE (changes the dictionary attributesAtIndex gives).
// Queries: state K (text, then "loc:len{k=v,...}" per run, pairs sorted);
// at K INDEX; enum K; eq K J (isEqual both ways and whether the hashes
// agree); desc K (hex units); cls K; dcls K (class of each run's
// dictionary).
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZAttributedString.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

namespace {

struct Slot {
  ZSmartPtr<ZAttributedString> str;
  ZMutableAttributedString* mut = nullptr;
};

std::string num(uint64_t v) { return std::to_string(v); }

bool parseText(const std::string& hex, ZSmartPtr<ZString>& out) {
  if (hex == "-") {
    ZString::stringWithUTF8String(out, "");
    return true;
  }
  if (hex.size() % 4) return false;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned u = 0;
    for (size_t j = i; j < i + 4; ++j) {
      const char c = hex[j];
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) return false;
      u = u << 4 | static_cast<unsigned>(v);
    }
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  ZString::stringWithBytes(out, bytes.data(), bytes.size(), kZStringEncodingUTF16LE);
  return out.get() != nullptr;
}

std::string hexUnits(const ZString* s) {
  static const char digits[] = "0123456789abcdef";
  std::string t;
  for (uint64_t i = 0; i < s->length(); ++i) {
    const char16_t u = s->characterAtIndex(i);
    for (int shift = 12; shift >= 0; shift -= 4) t.push_back(digits[(u >> shift) & 0xF]);
  }
  return t.empty() ? "-" : t;
}

void makeString(ZSmartPtr<ZString>& out, const std::string& s) {
  ZString::stringWithStdString(out, s);
}

// "null" gives no dictionary; the dictionary is mutable so pairs can be added.
bool parseDict(const std::string& text, ZSmartPtr<ZMutableDictionary>& out) {
  if (text == "null") {
    out = nullptr;
    return true;
  }
  ZMutableDictionary::dictionary(out);
  if (text == "-") return true;
  std::istringstream pairs(text);
  std::string pair;
  while (std::getline(pairs, pair, ',')) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) return false;
    ZSmartPtr<ZString> k, v;
    makeString(k, pair.substr(0, eq));
    makeString(v, pair.substr(eq + 1));
    out->setObjectForKey(v, k);
  }
  return true;
}

std::string dictText(const ZDictionary* d) {
  if (!d) return "null";
  std::vector<std::pair<std::string, std::string>> pairs;
  ZDictionaryIterator it(d, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    auto* k = zCast<ZString>(key.get());
    auto* v = zCast<ZString>(value.get());
    pairs.emplace_back(k ? k->stdString() : "?", v ? v->stdString() : "?");
  }
  std::sort(pairs.begin(), pairs.end());
  std::string t = "{";
  for (size_t i = 0; i < pairs.size(); ++i)
    t += (i ? "," : "") + pairs[i].first + "=" + pairs[i].second;
  return t + "}";
}

std::string rangeText(ZRange r) { return num(r.location) + ":" + num(r.length); }

std::string stateText(const ZAttributedString* s) {
  std::string t = hexUnits(s->string());
  const ZRangeVector& runs = s->runs();
  ZMutableArray* list = s->attributeList();
  if (list->count() != runs.count) t += " MISMATCH";
  for (uint64_t i = 0; i < runs.count && i < list->count(); ++i)
    t += " " + rangeText(runs[i]) +
         dictText(zCast<ZDictionary>(list->objectAtIndexUnretained(i)));
  return t;
}

}  // namespace

ZResult attributedStringProgram(const std::string& in, std::string& out) {
  std::vector<Slot> slots(8);
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string op, text, dict, key, value;
    uint64_t k = 0, j = 0, a = 0, b = 0, mut = 0;
    if (!(w >> op >> k) || k >= slots.size()) {
      out += "?\n";
      continue;
    }
    Slot& s = slots[k];
    auto set = [&](ZAttributedString* made) {
      s.str = made;
      s.mut = zCast<ZMutableAttributedString>(made);
    };
    auto other = [&]() -> ZAttributedString* {
      return j < slots.size() ? slots[j].str.get() : nullptr;
    };
    ZSmartPtr<ZString> str;
    ZSmartPtr<ZMutableDictionary> d;
    ZSmartPtr<ZObject> obj;
    if (op == "new" && (w >> mut >> text >> dict) && parseText(text, str) && parseDict(dict, d)) {
      if (mut)
        set(new ZMutableAttributedString(str, d));
      else
        set(new ZAttributedString(str, d));
    } else if (op == "mcopy" && (w >> j) && other()) {
      set(new ZMutableAttributedString(other()));
    } else if (op == "msub" && (w >> j >> a >> b) && other()) {
      set(new ZMutableAttributedString(other(), ZRange{a, b}));
    } else if (op == "isub" && (w >> j >> a >> b) && other()) {
      set(new ZAttributedString(other(), ZRange{a, b}));
    } else if (op == "subr" && (w >> j >> a >> b) && other()) {
      ZSmartPtr<ZAttributedString> r;
      other()->attributedSubstringFromRange(r, ZRange{a, b});
      set(r.get());
    } else if (op == "copy" && (w >> j) && other()) {
      other()->copy(obj);
      set(zCast<ZAttributedString>(obj.get()));
    } else if (op == "mutcopy" && (w >> j) && other()) {
      other()->mutableCopy(obj);
      set(zCast<ZAttributedString>(obj.get()));
    } else if (!s.str) {
      out += "-\n";
    } else if (op == "rep" && s.mut && (w >> a >> b >> text) && parseText(text, str)) {
      s.mut->replaceCharactersInRange(ZRange{a, b}, str);
    } else if (op == "del" && s.mut && (w >> a >> b)) {
      s.mut->deleteCharactersInRange(ZRange{a, b});
    } else if (op == "set" && s.mut && (w >> a >> b >> dict) && parseDict(dict, d)) {
      s.mut->setAttributes(d, ZRange{a, b});
    } else if (op == "add" && s.mut && (w >> a >> b >> dict) && parseDict(dict, d)) {
      s.mut->addAttributes(d, ZRange{a, b});
    } else if (op == "add1" && s.mut && (w >> a >> b >> key >> value)) {
      ZSmartPtr<ZString> kk, vv;
      makeString(kk, key);
      makeString(vv, value);
      s.mut->addAttribute(kk, vv, ZRange{a, b});
    } else if (op == "rem" && s.mut && (w >> a >> b >> key)) {
      ZSmartPtr<ZString> kk;
      makeString(kk, key);
      s.mut->removeAttribute(kk, ZRange{a, b});
    } else if (op == "ins" && s.mut && (w >> j >> a) && other()) {
      s.mut->insertAttributedString(other(), a);
    } else if (op == "app" && s.mut && (w >> j) && other()) {
      s.mut->appendAttributedString(other());
    } else if (op == "repa" && s.mut && (w >> a >> b >> j) && other()) {
      s.mut->replaceCharactersWithAttributedString(ZRange{a, b}, other());
    } else if (op == "seta" && s.mut && (w >> j) && other()) {
      s.mut->setAttributedString(other());
    } else if (op == "poke" && s.mut && (w >> a >> key >> value)) {
      ZSmartPtr<ZMutableDictionary> md;
      s.mut->attributesAtIndex(md, a);
      if (md) {
        ZSmartPtr<ZString> kk, vv;
        makeString(kk, key);
        makeString(vv, value);
        md->setObjectForKey(vv, kk);
      }
    } else if (op == "state") {
      out += stateText(s.str) + "\n";
    } else if (op == "at" && (w >> a)) {
      // The range must stay as it was for an index without attributes.
      ZRange r{0xABCD, 0x1234};
      ZSmartPtr<ZDictionary> at;
      s.str->attributesAtIndex(at, a, &r);
      out += (at ? rangeText(r) + dictText(at) : "null " + rangeText(r)) + "\n";
    } else if (op == "enum") {
      ZSmartPtr<ZEnumerator> e;
      s.str->attributeEnumerator(e);
      auto* ae = zCast<ZAttributedStringEnumerator>(e.get());
      std::string t;
      ZSmartPtr<ZDictionary> next;
      ZRange r{};
      while (ae && ae->nextObjectWithRange(next, &r)) t += rangeText(r) + dictText(next) + " ";
      // At the end the range stays as it was.
      const ZRange last = r;
      if (ae && (ae->nextObjectWithRange(next, &r) || next || r.location != last.location ||
                 r.length != last.length))
        t += "MOVED ";
      ZSmartPtr<ZObject> after;
      const bool more = ae && ae->nextObject(after);
      t += more || after ? "MORE" : "end";
      // A second enumerator through the plain interface gives the same count.
      s.str->attributeEnumerator(e);
      uint64_t n = 0;
      while (e->nextObject(after) && after) ++n;
      out += t + " " + num(n) + "\n";
    } else if (op == "eq" && (w >> j) && other()) {
      const bool ab = s.str->isEqual(other());
      const bool ba = other()->isEqual(s.str);
      const bool hashes = s.str->hash() == other()->hash();
      out += num(ab) + num(ba) + num(hashes) + "\n";
    } else if (op == "desc") {
      ZSmartPtr<ZString> t;
      s.str->description(t);
      out += (t ? hexUnits(t) : "null") + "\n";
    } else if (op == "cls") {
      out += std::string(s.str->className()) + "\n";
    } else if (op == "dcls") {
      std::string t;
      ZMutableArray* list = s.str->attributeList();
      for (uint64_t i = 0; i < list->count(); ++i)
        t += std::string(i ? " " : "") + list->objectAtIndexUnretained(i)->className();
      out += t + "\n";
    } else {
      out += "?\n";
    }
  }
  return kZResultOK;
}
