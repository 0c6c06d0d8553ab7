// The picking identifiers of a render manager (its part for them): 24-bit
// numbers handed to objects that draw themselves in flat colours, so that
// a pixel read back names its object. Identifiers come from the top of the
// highest free run; those given back merge into the runs they touch. 0 is
// never handed out as a taken identifier: it names no object.
//
// Threading: none of its own; the manager calls it under its lock.
#pragma once

#include <cstdint>
#include <vector>

class ZGLPickingIds {
 public:
  struct Range {
    uint64_t start = 0;
    uint64_t count = 0;
    bool operator==(const Range&) const = default;
  };
  static constexpr uint64_t kLastId = 0xFFFFFE;

  // count identifiers into ids; 0 for each one the runs no longer have.
  void take(uint32_t count, std::vector<uint32_t>& ids);
  // Gives the identifiers back, skipping 0 and those beyond kLastId;
  // returned(id) hears of each one taken back.
  template <class Returned>
  void giveBack(const std::vector<uint32_t>& ids, Returned returned);
  const std::vector<Range>& freeRanges() const { return m_free; }
  // Puts a run back into disjoint ranges sorted by start, merging it with
  // the ranges it touches.
  static void returnRun(std::vector<Range>& ranges, uint64_t start, uint64_t count);

 private:
  std::vector<Range> m_free{{1, kLastId}};
};

template <class Returned>
void ZGLPickingIds::giveBack(const std::vector<uint32_t>& ids, Returned returned) {
  uint64_t runStart = 0, runCount = 0;
  for (const uint32_t id : ids) {
    // 0 is what an exhausted allocation hands out: it was never taken from
    // the ranges and must never be handed to an object.
    if (id == 0 || id > kLastId) continue;
    returned(id);
    if (runCount > 0 && id == runStart + runCount) {
      ++runCount;
      continue;
    }
    if (runCount > 0) returnRun(m_free, runStart, runCount);
    runStart = id;
    runCount = 1;
  }
  if (runCount > 0) returnRun(m_free, runStart, runCount);
}
