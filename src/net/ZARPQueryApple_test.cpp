/*
 * Checks that the registry hands out ZARPQueryApple and that its lookup tells a complete neighbour
 * entry from the other cases. The entries are made in a separate network namespace, so the host's
 * own table plays no part. Where such a namespace cannot be set up, that test is skipped.
 */
#include "net/ZARPQueryApple.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZData.h"
#include "net/ZSocketAddress.h"
#include "support/NetNamespace.h"

namespace {

TEST(ZARPQueryTest, CreateGivesTheRegisteredImplementation) {
  ZSmartPtr<ZARPQuery> query;
  ZARPQuery::create(query);
  ASSERT_TRUE(query);
  EXPECT_STREQ(query->className(), "ZARPQueryApple");
  EXPECT_TRUE(query->castTo(ZARPQuery::kClassName));
}

TEST(ZARPQueryTest, LooksUpNeighbourEntriesOfTheNamespace) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  ASSERT_TRUE(space.addLinkPair("v0", "v1"));
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  ASSERT_TRUE(space.ip({"neigh", "add", "10.9.0.2", "lladdr", "02:11:22:33:44:55", "dev", "v0"}));
  ASSERT_TRUE(space.ip({"neigh", "add", "10.9.0.3", "dev", "v0", "nud", "incomplete"}));
  // Resolution was given up for a failed neighbour, so like the incomplete one it has no hardware
  // address to return.
  ASSERT_TRUE(space.ip({"neigh", "add", "10.9.0.4", "dev", "v0", "nud", "failed"}));

  struct Case {
    const char* address;
    ZResult result;
  };
  const Case cases[] = {
      {"10.9.0.2", kZResultOK},
      {"10.9.0.3", kZResultFail},  // incomplete: no link-layer address
      {"10.9.0.4", kZResultFail},
      {"10.9.0.9", kZResultFail},  // no entry at all
      {"fd00::2", kZResultFail},   // not IPv4
  };
  // The table dump covers the calling thread's namespace, so the thread has to be inside before
  // the first lookup.
  wztest::NetNamespace::Enter inside(space);
  ASSERT_TRUE(inside.ok());
  ZSmartPtr<ZARPQuery> query;
  ZARPQuery::create(query);
  ASSERT_TRUE(query);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ZSmartPtr<ZSocketAddress> address;
    ZSocketAddress::fromCString(address, c.address);
    // The IPv6 text must parse too, so that its failure comes from lookup's family check.
    ASSERT_TRUE(address);
    ZSmartPtr<ZData> hardware;
    EXPECT_EQ(query->lookup(address, hardware), c.result);
    if (c.result == kZResultOK) {
      ASSERT_TRUE(hardware);
      std::vector<uint8_t> bytes(hardware->bytes(), hardware->bytes() + hardware->length());
      EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    }
  }
  ZSmartPtr<ZData> hardware;
  // A null address is turned down before the table is read.
  EXPECT_EQ(query->lookup(nullptr, hardware), kZResultFail);
}

}  // namespace
