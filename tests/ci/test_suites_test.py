"""cmake/TestSuites.cmake against a stand-in test executable (a script that
answers like a GoogleTest program): one CTest test per suite, a failure is
never hidden as a skip, the list follows the executable when it changes, and
a program that cannot list its tests shows up as a failing test."""
import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

CMAKE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")

LISTING = """\
Running main() from ./googletest/src/gtest_main.cc
PassingTest.
  One
  Two
Families/ParamTest.
  Works/IPv4  # GetParam() = 1
  Works/IPv6  # GetParam() = 2
TypedTest/0.  # TypeParam = int
  Holds
FailingTest.
  Breaks
SkippedTest.
  NeedsRoot
FailedAndSkippedTest.
  NeedsRoot
  Breaks
PartlySkippedTest.
  NeedsRoot
  Runs
DISABLED_OffTest.
  Anything
OffCasesTest.
  DISABLED_Anything
"""

# What a suite run prints after its tests, and its exit status.
SKIPPED = "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] {0}.NeedsRoot\n"
FAILED = "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] {0}.Breaks\n\n 1 FAILED TEST\n"
RUNS = {
    "FailingTest": ("[  PASSED  ] 0 tests.\n" + FAILED, 1),
    "SkippedTest": ("[  PASSED  ] 0 tests.\n" + SKIPPED, 0),
    "FailedAndSkippedTest": ("[  PASSED  ] 0 tests.\n" + SKIPPED + FAILED, 1),
    "PartlySkippedTest": ("[  PASSED  ] 1 test.\n" + SKIPPED, 0),
}

FAKE = """\
#!{python}
import sys
LISTING = {listing!r}
RUNS = {runs!r}
if sys.argv[1:] == ["--gtest_list_tests"]:
    if {list_fails!r}:
        print("cannot list", file=sys.stderr)
        sys.exit(1)
    print(LISTING, end="")
    sys.exit(0)
# A filter as GoogleTest reads it: positive patterns, then "-" and the
# negative ones, each "Suite.*"; disabled suites never run.
import fnmatch, os
positive, _, negative = sys.argv[1][len("--gtest_filter="):].partition("-")
def matches(suite, patterns):
    return any(fnmatch.fnmatchcase(suite + ".x", p) for p in patterns.split(":") if p)
suites = [line[:-1] for line in LISTING.splitlines() if line.endswith(".") or ".  #" in line]
suites = [s.split(".")[0] for s in suites]
worst = 0
for suite in suites:
    if suite.startswith("DISABLED_") or not matches(suite, positive or "*") or matches(suite, negative):
        continue
    with open(os.environ["FAKE_RUN_LOG"], "a") as log:
        log.write(suite + "\\n")
    text, status = RUNS.get(suite, ("[  PASSED  ] 1 test.\\n", 0))
    print("[==========] Running tests of " + suite)
    print(text.format(suite), end="")
    worst = max(worst, status)
sys.exit(worst)
"""


class Project:
    """A CMake project whose only test executable is the stand-in."""

    def __init__(self, root, options=""):
        self.root = root
        self.run_log = os.path.join(root, "runs.txt")
        self.exe = os.path.join(root, "fake_tests")
        self.build = os.path.join(root, "build")
        src = os.path.join(root, "src")
        os.makedirs(src)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write(textwrap.dedent(f"""\
                cmake_minimum_required(VERSION 3.25)
                project(suites LANGUAGES NONE)
                enable_testing()
                include([==[{CMAKE_DIR}/TestSuites.cmake]==])
                add_executable(fake_tests IMPORTED)
                set_target_properties(fake_tests PROPERTIES IMPORTED_LOCATION [==[{self.exe}]==])
                wz_add_test_suites(fake_tests LABEL unit MS_PER_TEST 100
                                   TIMEOUT_BASE 60 TIMEOUT_PER_TEST 10 PROCESSORS 2 {options})
                """))
        self.write_exe(LISTING)
        subprocess.run(["cmake", "-S", src, "-B", self.build], check=True, capture_output=True,
                       timeout=60)

    def write_exe(self, listing, list_fails=False, mtime=None):
        with open(self.exe, "w") as f:
            f.write(FAKE.format(python=sys.executable, listing=listing, runs=RUNS,
                                list_fails=list_fails))
        os.chmod(self.exe, 0o755)
        if mtime:
            os.utime(self.exe, (mtime, mtime))

    def tests(self, env=None):
        """{name: (command, {property: value})} as ctest reads them."""
        p = subprocess.run(["ctest", "--test-dir", self.build, "--show-only=json-v1"],
                           check=True, capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, **(env or {})))
        return {t["name"]: (t.get("command", []),
                            {prop["name"]: prop["value"] for prop in t.get("properties", [])})
                for t in json.loads(p.stdout)["tests"]}

    def run(self):
        """({name: status as ctest prints it}, ctest output)."""
        p = subprocess.run(["ctest", "--test-dir", self.build, "--output-on-failure"],
                           capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, FAKE_RUN_LOG=self.run_log))
        statuses = dict(re.findall(r"Test +#\d+: (\S+) \.+ *\**([A-Za-z][A-Za-z ()]*?) +[\d.]+ sec",
                                   p.stdout))
        return statuses, p.stdout


class TestSuitesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.project = Project(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_one_test_per_suite_filtered_to_that_suite(self):
        tests = self.project.tests()
        self.assertEqual(sorted(tests), sorted(
            "fake_tests:" + s for s in
            ["PassingTest", "Families/ParamTest", "TypedTest/0", "FailingTest", "SkippedTest",
             "FailedAndSkippedTest", "PartlySkippedTest", "DISABLED_OffTest", "OffCasesTest"]))
        command, props = tests["fake_tests:Families/ParamTest"]
        self.assertEqual(command, [self.project.exe, "--gtest_filter=Families/ParamTest.*"])
        self.assertEqual(props["LABELS"], ["unit"])
        self.assertEqual(props["WORKING_DIRECTORY"], self.project.build)
        # The time-out grows with the suite.
        self.assertEqual(tests["fake_tests:TypedTest/0"][1]["TIMEOUT"], 70)
        self.assertEqual(props["TIMEOUT"], 80)
        self.assertEqual(props["PROCESSORS"], 2)
        self.assertTrue(tests["fake_tests:DISABLED_OffTest"][1].get("DISABLED"))
        self.assertTrue(tests["fake_tests:OffCasesTest"][1].get("DISABLED"))
        self.assertFalse(props.get("DISABLED"))

    def test_failures_fail_and_only_a_wholly_skipped_suite_is_skipped(self):
        statuses, output = self.project.run()
        expected = {
            "PassingTest": "Passed",
            "FailingTest": "Failed",
            "FailedAndSkippedTest": "Failed",
            "SkippedTest": "Skipped",
            "PartlySkippedTest": "Passed",
        }
        for suite, status in expected.items():
            with self.subTest(suite):
                self.assertEqual(statuses.get("fake_tests:" + suite), status)
        # The failing test case is named in the output and in the summary.
        self.assertIn("[  FAILED  ] FailingTest.Breaks", output)
        self.assertRegex(output, r"tests passed, 2 tests failed out of \d+")
        self.assertRegex(output, r"\d+ - fake_tests:FailingTest \(Failed\)")

    def test_the_time_out_scale_is_read_when_ctest_starts(self):
        # Listed first without a scale: the list is not made again.
        self.project.tests()
        # The time-outs of a suite of two cases (80 s) and of one (70 s).
        cases = [("3", 240, 210), ("1", 80, 70), ("", 80, 70), ("0", 80, 70), ("2.5", 80, 70),
                 ("x", 80, 70)]
        for scale, two, one in cases:
            with self.subTest(scale=scale):
                tests = self.project.tests({"WZ_TEST_TIMEOUT_SCALE": scale})
                self.assertEqual(tests["fake_tests:Families/ParamTest"][1]["TIMEOUT"], two)
                self.assertEqual(tests["fake_tests:TypedTest/0"][1]["TIMEOUT"], one)

    def test_list_follows_a_changed_executable(self):
        self.project.tests()
        self.project.write_exe("NewTest.\n  Works\n", mtime=os.path.getmtime(self.project.exe) + 5)
        self.assertEqual(list(self.project.tests()), ["fake_tests:NewTest"])

    def test_suites_together_run_once_in_one_process_but_those_apart(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        project = Project(tmp.name, "TOGETHER APART FailingTest SkippedTest")
        tests = project.tests()
        self.assertEqual(sorted(tests), ["fake_tests:FailingTest", "fake_tests:SkippedTest",
                                         "fake_tests:together"])
        command, props = tests["fake_tests:together"]
        # The eleven cases of the suites together bound it and cost.
        self.assertEqual(props["TIMEOUT"], 60 + 10 * 11)
        self.assertEqual(props["COST"], 2)
        statuses, output = project.run()
        self.assertEqual(statuses, {"fake_tests:together": "Failed",
                                    "fake_tests:FailingTest": "Failed",
                                    "fake_tests:SkippedTest": "Skipped"})
        # Each enabled suite ran exactly once, whatever test ran it.
        with open(project.run_log) as f:
            ran = sorted(f.read().split())
        self.assertEqual(ran, sorted(["PassingTest", "Families/ParamTest", "TypedTest/0",
                                      "FailingTest", "SkippedTest", "FailedAndSkippedTest",
                                      "PartlySkippedTest", "OffCasesTest"]))
        self.assertIn("[  FAILED  ] FailedAndSkippedTest.Breaks", output)

    def test_executable_that_cannot_list_shows_as_a_failing_test(self):
        self.project.write_exe(LISTING, list_fails=True)
        statuses, output = self.project.run()
        self.assertEqual(statuses, {"fake_tests:list": "Failed"})
        self.assertIn("cannot list", output)
        # Nothing was remembered: the next run lists again.
        self.project.write_exe(LISTING)
        self.assertIn("fake_tests:PassingTest", self.project.tests())


if __name__ == "__main__":
    unittest.main()
