// codec_tool mode over the index sets (see indexset_crosscheck.py).
//
//   codec_tool indexset   a program in, one operation a line; each query
//                         answers one line.
//
// Sets live in numbered slots. Creation: mnew K, mnewi K I, mnewr K LOC LEN,
// mcopy K J (mutable), inew, inewi, inewr, icopy (read-only). Changes (on
// mutable slots): add K LOC LEN, addi K I, rem K LOC LEN, remi K I, clear K,
// adds K J, rems K J, shift K START DELTA. Queries: ranges K (stored ranges
// "loc:len" with spaces), count, first, last K; gt, ge, lt, le K I; has K I;
// hasr K LOC LEN; hasset K J; inter K LOC LEN; eq K J; get K CAP; desc K.
#include <cinttypes>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZIndexSet.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

namespace {

struct Slot {
  ZSmartPtr<ZIndexSet> set;
  ZMutableIndexSet* mut = nullptr;
};

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

ZResult indexSetProgram(const std::string& in, std::string& out) {
  std::vector<Slot> slots(16);
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string op;
    uint64_t k = 0, a = 0, b = 0;
    int64_t d = 0;
    if (!(w >> op >> k) || k >= slots.size()) continue;
    Slot& s = slots[k];
    auto other = [&]() -> const ZIndexSet* {
      return b < slots.size() ? slots[b].set.get() : nullptr;
    };
    auto mutableNew = [&](ZSmartPtr<ZMutableIndexSet>& m) {
      s.mut = m.get();
      s.set = m.get();
    };
    auto readOnlyNew = [&](ZSmartPtr<ZIndexSet>& r) {
      s.mut = nullptr;
      s.set = r;
    };
    ZSmartPtr<ZMutableIndexSet> m;
    ZSmartPtr<ZIndexSet> r;
    if (op == "mnew") {
      ZMutableIndexSet::indexSet(m);
      mutableNew(m);
    } else if (op == "mnewi" && (w >> a)) {
      ZMutableIndexSet::indexSetWithIndex(m, a);
      mutableNew(m);
    } else if (op == "mnewr" && (w >> a >> b)) {
      ZMutableIndexSet::indexSetWithRange(m, a, b);
      mutableNew(m);
    } else if (op == "mcopy" && (w >> b) && other()) {
      ZMutableIndexSet::initWithIndexSet(m, other());
      mutableNew(m);
    } else if (op == "inew") {
      ZIndexSet::indexSet(r);
      readOnlyNew(r);
    } else if (op == "inewi" && (w >> a)) {
      ZIndexSet::indexSetWithIndex(r, a);
      readOnlyNew(r);
    } else if (op == "inewr" && (w >> a >> b)) {
      ZIndexSet::indexSetWithIndexesInRange(r, a, b);
      readOnlyNew(r);
    } else if (op == "icopy" && (w >> b) && other()) {
      ZIndexSet::initWithIndexSet(r, other());
      readOnlyNew(r);
    } else if (!s.set) {
      out += "-\n";
    } else if (op == "add" && s.mut && (w >> a >> b)) {
      s.mut->addIndexesInRange(a, b);
    } else if (op == "addi" && s.mut && (w >> a)) {
      s.mut->addIndex(a);
    } else if (op == "rem" && s.mut && (w >> a >> b)) {
      s.mut->removeIndexesInRange(a, b);
    } else if (op == "remi" && s.mut && (w >> a)) {
      s.mut->removeIndex(a);
    } else if (op == "clear" && s.mut) {
      s.mut->removeAllIndexes();
    } else if (op == "adds" && s.mut && (w >> b) && other()) {
      s.mut->addIndexes(other());
    } else if (op == "rems" && s.mut && (w >> b) && other()) {
      s.mut->removeIndexes(other());
    } else if (op == "shift" && s.mut && (w >> a >> d)) {
      s.mut->shiftIndexesStartingAtIndex(a, d);
    } else if (op == "ranges") {
      std::string t;
      for (uint64_t i = 0; i < s.set->rangeCount(); ++i) {
        const ZRange x = s.set->rangeAtIndex(i);
        t += (i ? " " : "") + num(x.location) + ":" + num(x.length);
      }
      out += t + "\n";
    } else if (op == "count") {
      out += num(s.set->count()) + "\n";
    } else if (op == "first") {
      out += num(s.set->firstIndex()) + "\n";
    } else if (op == "last") {
      out += num(s.set->lastIndex()) + "\n";
    } else if (op == "gt" && (w >> a)) {
      out += num(s.set->indexGreaterThanIndex(a)) + "\n";
    } else if (op == "ge" && (w >> a)) {
      out += num(s.set->indexGreaterThanOrEqualToIndex(a)) + "\n";
    } else if (op == "lt" && (w >> a)) {
      out += num(s.set->indexLessThanIndex(a)) + "\n";
    } else if (op == "le" && (w >> a)) {
      out += num(s.set->indexLessThanOrEqualToIndex(a)) + "\n";
    } else if (op == "has" && (w >> a)) {
      out += num(s.set->containsIndex(a)) + "\n";
    } else if (op == "hasr" && (w >> a >> b)) {
      out += num(s.set->containsIndexesInRange(a, b)) + "\n";
    } else if (op == "hasset" && (w >> b) && other()) {
      out += num(s.set->containsIndexes(other())) + "\n";
    } else if (op == "inter" && (w >> a >> b)) {
      out += num(s.set->intersectsIndexesInRange(a, b)) + "\n";
    } else if (op == "eq" && (w >> b) && other()) {
      out += num(s.set->isEqualToIndexSet(other())) + "\n";
    } else if (op == "get" && (w >> a) && a <= 4096) {
      std::vector<uint64_t> buf(a + 1, 0xA5A5A5A5A5A5A5A5ULL);
      const uint64_t n = s.set->getIndexes(buf.data(), a, nullptr);
      std::string t = num(n);
      for (uint64_t i = 0; i < n && i < a; ++i) t += " " + num(buf[i]);
      // The slot past the capacity must stay untouched.
      if (buf[a] != 0xA5A5A5A5A5A5A5A5ULL) t += " OVERRUN";
      out += t + "\n";
    } else if (op == "desc") {
      ZSmartPtr<ZString> t;
      s.set->description(t);
      out += t->stdString() + "\n";
    } else {
      out += "?\n";
    }
  }
  return kZResultOK;
}
