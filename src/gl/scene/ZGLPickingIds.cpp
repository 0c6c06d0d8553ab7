/*
 * Keeps the unused identifiers as a sorted list of disjoint runs, taking blocks from the back and
 * folding returned runs in again. Because returnRun joins neighbours that touch, a fully returned
 * block leaves no split behind.
 */
#include "gl/scene/ZGLPickingIds.h"

#include <algorithm>
#include <cstddef>

void ZGLPickingIds::take(uint32_t count, std::vector<uint32_t>& ids) {
  // The zeros stay in the tail when the runs give out before count is met.
  ids.assign(count, 0);
  size_t next = 0;
  while (next < count && !m_free.empty()) {
    Range& range = m_free.back();
    const uint64_t taken = std::min<uint64_t>(range.count, count - next);
    // Each block ascends: from the initial run, a request for 2 yields 0xFFFFFD and 0xFFFFFE.
    for (uint64_t id = range.start + range.count - taken; id < range.start + range.count; ++id)
      ids[next++] = static_cast<uint32_t>(id);
    range.count -= taken;
    if (range.count == 0) m_free.pop_back();
  }
}

void ZGLPickingIds::returnRun(std::vector<Range>& ranges, uint64_t start, uint64_t count) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    Range& range = ranges[i];
    if (start == range.start + range.count) {
      range.count += count;
      // Filling a gap joins three runs: {1, 4} and {6, 3} with 5 returned become {1, 8}.
      if (i + 1 < ranges.size() && range.start + range.count == ranges[i + 1].start) {
        range.count += ranges[i + 1].count;
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      }
      return;
    }
    if (start + count == range.start) {
      range.start = start;
      range.count += count;
      if (i > 0 && ranges[i - 1].start + ranges[i - 1].count == range.start) {
        ranges[i - 1].count += range.count;
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return;
    }
    if (start + count < range.start) {
      ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i), Range{start, count});
      return;
    }
  }
  ranges.push_back(Range{start, count});
}
