#include "gl/scene/ZGLTransactionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/objects/ZGLObject.h"

namespace {

using Entry = ZGLStateTransactionEntry;
// Per key, each acceptor's entries oldest first: what the table must answer.
using Model = std::map<uint32_t, std::map<const ZGLObject*, std::vector<Entry*>>>;

constexpr uint32_t kKeys[] = {0, 7, 199};

class ZGLTransactionTableTest : public ::testing::Test {
 protected:
  ZGLObject* acceptor(size_t i) {
    while (m_objects.size() <= i) m_objects.emplace_back(new ZGLObject());
    return m_objects[i].get();
  }
  Entry* newEntry(ZGLObject* object, uint32_t key) {
    ZSmartPtr<Entry> entry;
    Entry::createSet(entry, object, nullptr, key);
    m_entries.push_back(entry);
    return entry.get();
  }

  // Every answer of the table for the key against the model.
  static void expectMatches(const ZGLTransactionTable& table, const Model& model, uint32_t key,
                            const std::vector<ZSmartPtr<ZGLObject>>& objects) {
    static const std::map<const ZGLObject*, std::vector<Entry*>> kNone;
    auto found = model.find(key);
    const auto& lists = found == model.end() ? kNone : found->second;
    uint64_t total = 0;
    std::vector<Entry*> all;
    for (const ZSmartPtr<ZGLObject>& object : objects) {
      auto it = lists.find(object.get());
      const std::vector<Entry*> none;
      const std::vector<Entry*>& expected = it == lists.end() ? none : it->second;
      ASSERT_EQ(table.entriesOf(object.get(), key), expected) << "key " << key;
      ASSERT_EQ(table.newest(object.get(), key), expected.empty() ? nullptr : expected.back());
      total += expected.size();
      all.insert(all.end(), expected.begin(), expected.end());
    }
    ASSERT_EQ(table.count(key), total) << "key " << key;
    std::vector<Entry*> listed = table.entriesOfKey(key);
    std::sort(listed.begin(), listed.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(listed, all) << "key " << key;
  }

  std::vector<ZSmartPtr<ZGLObject>> m_objects;
  std::vector<ZSmartPtr<Entry>> m_entries;
};

// Random appends, removals from the front and from the middle, and moves
// between two tables, checked after each step against a plain model. Many
// acceptors share a key and lists empty and refill, so the index grows and
// drops quiet acceptors while others still hold entries.
TEST_F(ZGLTransactionTableTest, ManyAcceptorsOfOneKeyMatchAPlainModel) {
  std::mt19937 random(12345);
  ZGLTransactionTable tables[2];
  Model models[2];
  constexpr size_t kAcceptors = 300;
  for (size_t i = 0; i < kAcceptors; ++i) acceptor(i);

  for (int step = 0; step < 6000; ++step) {
    const int side = static_cast<int>(random() % 2);
    ZGLTransactionTable& table = tables[side];
    Model& model = models[side];
    const uint32_t key = kKeys[random() % std::size(kKeys)];
    ZGLObject* object = acceptor(random() % kAcceptors);
    std::vector<Entry*>& list = model[key][object];
    const unsigned op = random() % 100;
    if (op < 50) {
      Entry* entry = newEntry(object, key);
      table.append(entry);
      list.push_back(entry);
    } else if (op < 75) {
      if (list.empty()) {
        // Never queued here: nothing to remove, nothing changes.
        EXPECT_FALSE(table.remove(newEntry(object, key)));
      } else {
        EXPECT_TRUE(table.remove(list.front()));
        list.erase(list.begin());
      }
    } else if (op < 90) {
      if (list.size() > 1) {
        const size_t at = 1 + random() % (list.size() - 1);
        EXPECT_TRUE(table.remove(list[at]));
        EXPECT_FALSE(table.remove(list[at]));  // gone already
        list.erase(list.begin() + static_cast<ptrdiff_t>(at));
      }
    } else if (op < 97) {
      // Everything moves to the other table behind what it holds.
      Model& other = models[1 - side];
      bool any = false;
      for (auto& [k, lists] : model)
        for (auto& [acceptorOf, entries] : lists) {
          any = any || !entries.empty();
          std::vector<Entry*>& into = other[k][acceptorOf];
          into.insert(into.end(), entries.begin(), entries.end());
          entries.clear();
        }
      EXPECT_EQ(table.moveAllInto(tables[1 - side]), any);
    } else {
      // Entries of one acceptor drain completely, as finished animations do.
      for (Entry* entry : list) EXPECT_TRUE(table.remove(entry));
      list.clear();
    }
    for (int t = 0; t < 2; ++t) {
      auto& lists = models[t][key];
      auto it = lists.find(object);
      const std::vector<Entry*> expected = it == lists.end() ? std::vector<Entry*>() : it->second;
      ASSERT_EQ(tables[t].entriesOf(object, key), expected) << "step " << step;
    }
    if (step % 500 == 499)
      for (int t = 0; t < 2; ++t)
        for (uint32_t k : kKeys) {
          SCOPED_TRACE(testing::Message() << "step " << step << " table " << t);
          expectMatches(tables[t], models[t], k, m_objects);
        }
  }
  for (int t = 0; t < 2; ++t) {
    tables[t].clear();
    for (uint32_t k : kKeys) {
      EXPECT_EQ(tables[t].count(k), 0u);
      EXPECT_TRUE(tables[t].entriesOfKey(k).empty());
    }
  }
}

// One acceptor with a long queue that is consumed from the front while new
// entries join at the back: the consumed part is compacted away without
// losing order.
TEST_F(ZGLTransactionTableTest, ALongQueueConsumedFromTheFrontKeepsItsOrder) {
  ZGLTransactionTable table;
  ZGLObject* object = acceptor(0);
  std::vector<Entry*> expected;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 7; ++i) {
      expected.push_back(newEntry(object, 3));
      table.append(expected.back());
    }
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(table.remove(expected.front()));
      expected.erase(expected.begin());
    }
    ASSERT_EQ(table.entriesOf(object, 3), expected) << "round " << round;
  }
  EXPECT_EQ(table.count(3), expected.size());
  EXPECT_EQ(table.newest(object, 3), expected.back());
}

}  // namespace
