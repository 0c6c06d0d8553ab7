// Remote print jobs against a private CUPS scheduler: the sheet is offered
// the scheduler's queues, a chosen job arrives on its queue byte for byte,
// and the other choices save and open the document or drop it.
#include "viewer/display/HVViewerPrintJobs.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "support/PrivateCups.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;

// A PDF of one page, with the title in its information dictionary unless
// the title is empty.
std::string makePdf(const std::string& title, const std::string& text) {
  std::string out;
  // cairo hands the PDF over in pieces, and the callback appends each to the string passed as its
  // closure.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out, 200, 100);
  if (!title.empty())
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_t* cr = cairo_create(surface);
  cairo_move_to(cr, 10, 50);
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  // Finishing the surface writes out what is left of the PDF, so it has to come before the string
  // is returned.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

// The length is passed along, so bytes after a zero byte are kept.
ZSmartPtr<ZData> data(const std::string& bytes) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, bytes.data(), bytes.size());
  return d;
}

std::string readFile(const fs::path& path) { return wztest::cupsdetail::readText(path); }

// Stands in for the viewer: records the sheets it is asked to show and the
// files it is asked to open.
class RecordingViewer : public ZObject, public MHVPrintJobDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(RecordingViewer, ZObject, MHVPrintJobDelegate)

 public:
  struct Sheet {
    std::vector<std::string> printers;
    std::string title;  // "(null)" for none
  };
  void showPrintDialog(const ZArray* names, const ZString* title) override {
    // Copies the texts into plain strings, so the record still holds after printChoice() has
    // released the job's list and title.
    Sheet sheet;
    for (uint64_t i = 0, n = names ? names->count() : 0; i < n; ++i)
      sheet.printers.push_back(zCast<ZString>(names->objectAtIndexUnretained(i))->stdString());
    sheet.title = title ? title->stdString() : "(null)";
    sheets.push_back(sheet);
  }
  void openFile(const ZString* path) override { opened.push_back(path->stdString()); }

  std::vector<Sheet> sheets;
  std::vector<std::string> opened;
};
Z_CLASS_NAME_DEF(RecordingViewer);

// One scheduler serves the whole suite, while each test gets its own viewer and print jobs object.
// Job files therefore pile up from test to test, which is why the tests compare against an earlier
// listing.
class HVViewerPrintJobsPeerTest : public ::testing::Test {
 protected:
  // Problems are only noted here; SetUp() turns them into a skip or a failure of each test. The
  // queues are made with the raw model, which passes documents on unfiltered, as the byte
  // comparison needs.
  static void SetUpTestSuite() {
    if (!wztest::PrivateCups::available()) {
      s_skip = "cupsd or lpadmin is not installed (Debian package cups); skipping";
      return;
    }
    s_cups = new wztest::PrivateCups;
    std::string error;
    if (!s_cups->start(error)) {
      s_failure = error;
      return;
    }
    // The program's own virtual printer among two ordinary queues.
    for (const char* name : {"wz-alpha", kOwn, "wz-beta"})
      if (!s_cups->lpadmin({"-p", name, "-E", "-v", "wzsink:/", "-m", "raw"}))
        s_failure = "lpadmin failed:\n" + s_cups->log();
  }
  static void TearDownTestSuite() {
    // Also fine after a skipped setup, as deleting a null pointer does nothing.
    delete s_cups;
    s_cups = nullptr;
  }
  void SetUp() override {
    // A missing scheduler skips the test, while one that was found but did not start or take its
    // queues fails it.
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_TRUE(s_failure.empty()) << s_failure;
    m_viewer = new RecordingViewer;
    m_jobs = new HVViewerPrintJobs(m_viewer);
  }

  // The job files the sink has written so far.
  static std::set<std::string> jobFiles() {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(s_cups->dir() / "out")) {
      const std::string name = entry.path().filename().string();
      // A job's title is kept beside it as the job's name plus ".title"; leaving out names with a
      // dot counts each job once.
      if (name.find('.') == std::string::npos) files.insert(name);
    }
    return files;
  }
  // Waits for one job file more than before and gives its name.
  static std::string nextJob(const std::set<std::string>& before) {
    // Stays empty when the wait gives up, which callers must check before they build a path from
    // it.
    std::string found;
    wztest::waitUntil(
        [&] {
          for (const std::string& name : jobFiles())
            if (!before.count(name)) found = name;
          return !found.empty();
        },
        30, 0.01);
    return found;
  }

  static constexpr const char* kOwn = HVViewerPrintJobs::kOwnPrinterName;
  static inline wztest::PrivateCups* s_cups = nullptr;
  static inline std::string s_skip;
  static inline std::string s_failure;

  // Declared before m_jobs and so destroyed after it: the print jobs object holds only a plain
  // pointer to the viewer.
  ZSmartPtr<RecordingViewer> m_viewer;
  ZSmartPtr<HVViewerPrintJobs> m_jobs;
};

TEST_F(HVViewerPrintJobsPeerTest, AChosenQueuePrintsTheDocumentAsItCame) {
  const std::string pdf = makePdf("Quarterly report", "Page one");
  // Listed before printing, so nextJob() can tell the new file from those of earlier tests.
  const std::set<std::string> before = jobFiles();
  ZLogCapture log;
  m_jobs->printerDataReceived(nullptr, data(pdf));
  ASSERT_EQ(m_viewer->sheets.size(), 1u);
  // The own printer was added between these two but must not appear, which makes wz-beta index 1
  // in the choice below.
  const std::vector<std::string> offered = {"wz-alpha", "wz-beta"};
  EXPECT_EQ(m_viewer->sheets[0].printers, offered);
  EXPECT_EQ(m_viewer->sheets[0].title, "Quarterly report");
  EXPECT_TRUE(log.contains("got printer data: " + std::to_string(pdf.size()) + " bytes."));

  m_jobs->printChoice(0, 1);
  EXPECT_TRUE(log.contains("action: print, printerIndex: 1."));
  EXPECT_TRUE(log.contains("printing, printerID: [wz-beta]. "));
  EXPECT_TRUE(log.contains("printing done."));
  EXPECT_FALSE(m_jobs->hasPendingJob());
  // "printing done." only tells that the scheduler took the bytes; the file turns up later, hence
  // the wait.
  const std::string job = nextJob(before);
  ASSERT_FALSE(job.empty()) << s_cups->log();
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two binary
  // documents.
  EXPECT_TRUE(readFile(s_cups->dir() / "out" / job) == pdf) << "the bytes differ";
  EXPECT_EQ(readFile(s_cups->dir() / "out" / (job + ".title")), "Quarterly report");
}

TEST_F(HVViewerPrintJobsPeerTest, OneJobAtATime) {
  const std::string first = makePdf("First", "1"), second = makePdf("", "2");
  ZLogCapture log;
  m_jobs->printerDataReceived(nullptr, data(first));
  // Arrives while the first job waits for its choice, so it must bring up no second sheet.
  m_jobs->printerDataReceived(nullptr, data(makePdf("Dropped", "x")));
  EXPECT_TRUE(log.contains("previous print job is not handled yet, ignoring."));
  ASSERT_EQ(m_viewer->sheets.size(), 1u);
  EXPECT_EQ(m_viewer->sheets[0].title, "First");

  // Cancelling frees the place, so the next document is taken and shown.
  m_jobs->printChoice(-1, -1);
  EXPECT_TRUE(log.contains("action: cancel."));
  m_jobs->printerDataReceived(nullptr, data(second));
  ASSERT_EQ(m_viewer->sheets.size(), 2u);
  EXPECT_EQ(m_viewer->sheets[1].title, "(null)") << "a document without a title";
}

TEST_F(HVViewerPrintJobsPeerTest, ChoicesThatPrintNothingDropTheJob) {
  struct Case {
    const char* name;
    int64_t action, printer;
    const char* logged;
  };
  // With two queues offered, 0 and 1 are the valid indexes, so 2 is the first past the end. Action
  // 7 stands for any value without a branch of its own and is treated as a cancel.
  const Case cases[] = {
      {"cancelled sheet", -1, -1, "action: cancel."},
      {"open print dialog", 1, 0, "action: open print dialog."},
      {"another action index", 7, 0, "action: cancel."},
      {"a printer index past the list", 0, 2, "bad printerID."},
      {"a negative printer index", 0, -1, "bad printerID."},
  };
  // Taken before the first case, so a job wrongly printed by any of them would count as new at the
  // end.
  const std::set<std::string> before = jobFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZLogCapture log;
    m_jobs->printerDataReceived(nullptr, data(makePdf(c.name, "no")));
    ASSERT_TRUE(m_jobs->hasPendingJob());
    m_jobs->printChoice(c.action, c.printer);
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_FALSE(m_jobs->hasPendingJob());
  }
  EXPECT_TRUE(m_viewer->opened.empty());
  // The scheduler takes jobs in order: once this one is out, nothing else
  // came before it.
  m_jobs->printerDataReceived(nullptr, data(makePdf("Marker", "m")));
  // Index 0 is valid, so this one does print. Its title and a total of exactly one new file
  // together show that none of the cases reached the scheduler.
  m_jobs->printChoice(0, 0);
  const std::string job = nextJob(before);
  ASSERT_FALSE(job.empty()) << s_cups->log();
  EXPECT_EQ(readFile(s_cups->dir() / "out" / (job + ".title")), "Marker");
  EXPECT_EQ(jobFiles().size(), before.size() + 1);
}

TEST_F(HVViewerPrintJobsPeerTest, OpenDocumentSavesThePrivateCopyAndOpensIt) {
  const std::string pdf = makePdf("Saved", "keep");
  ZLogCapture log;
  m_jobs->printerDataReceived(nullptr, data(pdf));
  // The printer index plays no part in a save.
  m_jobs->printChoice(2, 0);
  EXPECT_TRUE(log.contains("action: save."));
  ASSERT_EQ(m_viewer->opened.size(), 1u);
  const fs::path path = m_viewer->opened[0];
  EXPECT_EQ(path.filename(), "HalvanePrintJob.pdf");
  EXPECT_TRUE(log.contains("saving print job: [" + path.string() + "]."));
  EXPECT_TRUE(readFile(path) == pdf);
  struct stat file, folder;
  // lstat() looks at the entry itself, so the mode is not read through a link.
  ASSERT_EQ(lstat(path.c_str(), &file), 0);
  ASSERT_EQ(stat(path.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // Masks the bits of group and others: a folder of mode 0700 gives 0, whereas 0755 would give
  // 0055.
  EXPECT_EQ(folder.st_mode & 0077, 0u) << "the folder is private";

  // A link put in the file's place is replaced, not written through.
  const fs::path target = path.parent_path() / "elsewhere";
  fs::remove(path);
  // The link's target does not exist, so a write that followed the link would create it, and the
  // check for "elsewhere" would notice.
  fs::create_symlink(target, path);
  const std::string again = makePdf("Again", "two");
  m_jobs->printerDataReceived(nullptr, data(again));
  m_jobs->printChoice(2, 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_TRUE(readFile(path) == again);
  EXPECT_EQ(m_viewer->opened.size(), 2u);

  // A place that cannot be written: logged, nothing opened, the job gone.
  fs::remove(path);
  // A directory under the file's name makes the save fail, whatever rights the user running the
  // test has.
  fs::create_directory(path);
  // A capture of its own, so the lines searched below come from the failing save alone.
  ZLogCapture failure;
  m_jobs->printerDataReceived(nullptr, data(pdf));
  m_jobs->printChoice(2, 0);
  bool warned = false;
  // rfind() with position 0 tests for a prefix. What follows it depends on the error the system
  // reports, so it is not compared.
  for (const std::string& line : failure.lines())
    warned |= line.rfind("print job save error: ", 0) == 0;
  EXPECT_TRUE(warned);
  EXPECT_EQ(m_viewer->opened.size(), 2u);
  EXPECT_FALSE(m_jobs->hasPendingJob());
  // Takes away the empty directory, leaving the name free for a later save.
  fs::remove(path);
}

TEST_F(HVViewerPrintJobsPeerTest, DataThatIsNoDocumentIsDroppedAtOnce) {
  ZLogCapture log;
  // Null data is logged as 0 bytes and returns before the PDF check, so the error line expected
  // further down must come from the loop.
  m_jobs->printerDataReceived(nullptr, nullptr);
  EXPECT_TRUE(log.contains("got printer data: 0 bytes."));
  // A PDF header with no document behind it, no bytes at all, and binary data. The explicit length
  // of 3 matters, since the last string begins with a zero byte and would otherwise be empty.
  for (const std::string& bytes :
       {std::string("%PDF-1.4\n garbage"), std::string(), std::string("\0\1\2", 3)}) {
    m_jobs->printerDataReceived(nullptr, data(bytes));
    EXPECT_FALSE(m_jobs->hasPendingJob());
  }
  EXPECT_TRUE(log.contains("CGPDFDocumentCreateWithProvider error."));
  EXPECT_TRUE(m_viewer->sheets.empty());
  // The next document is taken.
  m_jobs->printerDataReceived(nullptr, data(makePdf("Good", "g")));
  EXPECT_EQ(m_viewer->sheets.size(), 1u);
}

// Last: it takes the ordinary queues away.
TEST_F(HVViewerPrintJobsPeerTest, OnlyTheOwnPrinterGivesAnEmptySheet) {
  // Option -x deletes a queue, which leaves the scheduler with only the own printer. The queues
  // are shared by the suite and are not put back.
  ASSERT_TRUE(s_cups->lpadmin({"-x", "wz-alpha"}) && s_cups->lpadmin({"-x", "wz-beta"}))
      << s_cups->log();
  m_jobs->printerDataReceived(nullptr, data(makePdf("Lonely", "l")));
  ASSERT_EQ(m_viewer->sheets.size(), 1u);
  EXPECT_TRUE(m_viewer->sheets[0].printers.empty());
  ZLogCapture log;
  // With an empty list even index 0 is out of range, so the choice ends as a bad printer and
  // nothing is sent.
  m_jobs->printChoice(0, 0);
  EXPECT_TRUE(log.contains("printing, printerID: [NULL]. "));
  EXPECT_TRUE(log.contains("bad printerID."));
}

}  // namespace

// fontconfig's caches (the test documents' text) live until exit.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  // LeakSanitizer, when linked in, asks this function for its suppressions; a "leak:" entry hides
  // leaks whose stack passes through a matching module. The weak symbol yields to another
  // definition in the same program.
  return "leak:libfontconfig.so\n";
}
