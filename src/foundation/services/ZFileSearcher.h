// Walks directory trees on a thread of its own and reports, in batches,
// every path whose extension is in its filter list (exact, case-sensitive).
// Directories whose extension is "app" in any case are reported when they
// match but never entered.
//
// Threading: the setters, getters, start() and stop() may be called from any
// thread; they and the search share the searcher's recursive mutex. The
// owner fills the callback lists before start(). filesFound callbacks run
// on the search thread with the mutex held; searchStarted and
// searchFinished on the search thread without it. The searcher stays alive
// until its search has ended, whoever else lets it go.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZArray;
class ZMutableArray;
class ZString;
class ZThread;

class ZFileSearcher : public ZObject {
  Z_DECLARE_CLASS(ZFileSearcher, ZObject)

 public:
  // (searcher)
  using SearchList = ZSelectorList<ZFileSearcher*>;
  // (searcher, an immutable array of full paths)
  using FilesList = ZSelectorList<ZFileSearcher*, ZArray*>;

  static void create(ZSmartPtr<ZFileSearcher>& out);
  ~ZFileSearcher() override;

  void setPaths(const ZArray* paths);
  void paths(ZSmartPtr<ZArray>& out);
  // A mutable copy is kept.
  void setFilters(const ZArray* extensions);
  void addFilter(const ZString* extension);
  void filters(ZSmartPtr<ZArray>& out);
  void setRecursive(bool recursive);
  bool isRecursive();
  // 0: no limit; otherwise the results go out whenever this many wait.
  void setBatchSize(uint64_t count);
  uint64_t batchSize();
  // The results go out at least this often; values below 0.5 become 0.5.
  void setNotifyInterval(double seconds);
  double notifyInterval();

  // Starts a search unless one is running.
  void start();
  // Cancels the search and waits for its end.
  void stop();
  bool isSearching();

  SearchList& searchStarted() { return m_searchStarted; }
  SearchList& searchFinished() { return m_searchFinished; }
  FilesList& filesFound() { return m_filesFound; }

 private:
  ZFileSearcher();
  void search();
  // Both with the mutex held.
  void disposeOfThread();
  void deliver();

  pthread_mutex_t m_mutex;
  bool m_running = false;
  bool m_recursive = false;
  uint64_t m_batchSize = 0;
  ZSmartPtr<ZArray> m_paths;
  ZSmartPtr<ZMutableArray> m_filters;
  ZSmartPtr<ZMutableArray> m_pending;
  double m_notifyInterval = 1.0;
  ZSmartPtr<ZThread> m_thread;
  SearchList m_searchStarted;
  SearchList m_searchFinished;
  FilesList m_filesFound;
};
