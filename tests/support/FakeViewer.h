// A session viewer that notes what it is told, for the tests of what drives
// viewers (the dispatcher, the per-connection controller, the session view).
// It notes into its own journal, or into one shared with other fakes so a
// test sees the order across objects: each entry then starts with the
// viewer's name ("v1: cleanup"), and its release is noted too.
//
// Threading: main thread only, as HVViewer; it takes no lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/HVViewer.h"
#include "foundation/ZData.h"

namespace wztest {

class FakeViewer : public HVViewer {
 public:
  using Journal = std::vector<std::string>;

  // What the viewer was told, when it keeps its own journal.
  Journal journal;

  FakeViewer() : m_journal(&journal) {}
  FakeViewer(Journal* shared, std::string name)
      : m_journal(shared), m_prefix(std::move(name) + ": ") {}
  ~FakeViewer() override {
    if (m_journal != &journal) note("released");
  }

  void cleanup() override { note("cleanup"); }
  void activate() override { note("activate"); }
  void screenshot(ZSmartPtr<ZMutableData>& out, int32_t, int32_t) override { out = nullptr; }
  void close() override { note("close"); }
  void initialize(bool observe) override { note("initialize " + std::to_string(observe)); }
  void framebufferFetched() override { note("show session"); }
  void updateCursor(ZObject*, int64_t hotX, int64_t hotY, double, int64_t x, int64_t y) override {
    note("cursor " + std::to_string(hotX) + "," + std::to_string(hotY) + " at " +
         std::to_string(x) + "," + std::to_string(y));
  }
  void activated(ZObject*, ZNotification*) override {}
  void deactivated(ZObject*, ZNotification*) override {}
  void applicationDeactivated() override { note("app deactivated"); }

  // Reports that the viewer cannot go on, as a failed window would.
  void fail(ZObject* error) { failureList().invoke(error); }

 protected:
  void note(const std::string& what) { m_journal->push_back(m_prefix + what); }

 private:
  Journal* m_journal;
  std::string m_prefix;
};

}  // namespace wztest
