// codec_tool mode over array searches and sorting (see
// arraysearch_crosscheck.py).
//
//   codec_tool array-ops   lines in, one answer a line. Elements are numbers
//                          written key*1000+id; the comparator orders by key
//                          and answers (ka - kb) * MULT.
//     search MULT OPTIONS LOC LEN X : ELEMENTS  indexOfObjectInSortedRange
//     find LOC LEN X : ELEMENTS                 indexOfObjectInRange
//     sorted MULT : ELEMENTS                    isSortedUsingComparator
//     sort MULT : ELEMENTS                      sortUsingComparator; the sorted
//                                               elements
//     sortf : ELEMENTS                          sortUsingFunction (MULT 1)
#include <cstdint>
#include <sstream>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"

namespace {

int64_t keyOf(ZObject* o) { return zCast<ZNumber>(o)->longLongValue() / 1000; }

class KeyComparator : public ZComparator {
 public:
  explicit KeyComparator(int64_t mult) : m_mult(mult) {}
  bool isTarget(const ZObject*) const override { return false; }
  int64_t invoke(ZObject* a, ZObject* b) override {
    ++calls;
    return (keyOf(a) - keyOf(b)) * m_mult;
  }
  uint64_t calls = 0;

 private:
  int64_t m_mult;
};

int64_t compareKeys(ZObject* a, ZObject* b, void*) { return keyOf(a) - keyOf(b); }

ZSmartPtr<ZNumber> number(int64_t v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, v);
  return n;
}

}  // namespace

ZResult arrayOpsProgram(const std::string& in, std::string& out) {
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      out += "?\n";
      continue;
    }
    std::istringstream head(line.substr(0, colon)), tail(line.substr(colon + 1));
    ZSmartPtr<ZMutableArray> array;
    ZMutableArray::create(array);
    for (int64_t v; tail >> v;) array->addObject(number(v));
    std::string op;
    head >> op;
    int64_t mult = 1, x = 0;
    uint64_t options = 0, loc = 0, len = 0;
    if (op == "search" && (head >> mult >> options >> loc >> len >> x)) {
      ZSmartPtr<KeyComparator> cmp(new KeyComparator(mult));
      out += std::to_string(array->indexOfObjectInSortedRange(
                 number(x), loc, len, static_cast<uint32_t>(options), cmp)) +
             "\n";
    } else if (op == "find" && (head >> loc >> len >> x)) {
      out += std::to_string(array->indexOfObjectInRange(number(x), loc, len)) + "\n";
    } else if (op == "sorted" && (head >> mult)) {
      ZSmartPtr<KeyComparator> cmp(new KeyComparator(mult));
      out += std::string(array->isSortedUsingComparator(cmp) ? "1" : "0") + "\n";
    } else if (op == "sort" || op == "sortf") {
      ZSmartPtr<KeyComparator> cmp(new KeyComparator(1));
      if (op == "sort" && (head >> mult)) cmp = new KeyComparator(mult);
      if (op == "sort")
        array->sortUsingComparator(cmp);
      else
        array->sortUsingFunction(compareKeys);
      std::string t;
      for (uint64_t i = 0; i < array->count(); ++i)
        t += (i ? " " : "") +
             std::to_string(zCast<ZNumber>(array->objectAtIndexUnretained(i))->longLongValue());
      out += t + "\n";
    } else {
      out += "?\n";
    }
  }
  return kZResultOK;
}
