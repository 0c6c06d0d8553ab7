"""cmake/pch-sum.sh with clang and ccache, as cmake/BuildSpeed.cmake uses
them: the same precompiled header made in two clones gets the same
checksum, so a unit built with it in the second clone comes from the cache;
a header made of other text, or with other flags, gets another one."""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake",
                      "pch-sum.sh")
CLANG = shutil.which("clang++")
CCACHE = shutil.which("ccache")

HEADER = "#pragma once\n#include <cstddef>\ninline int answer() { return 42; }\n"
UNIT = "int f() { return answer() + static_cast<int>(sizeof(std::size_t)); }\n"


class PchSumTest(unittest.TestCase):
    def setUp(self):
        if not CLANG or not CCACHE:
            self.skipTest("needs clang++ and ccache")
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.cache = os.path.join(self.tmp, "cache")

    def clone(self, name, header=HEADER, flags=()):
        """A checkout with a header, its precompiled form and a unit built
        with it: the checksum's text and whether the unit came from the cache."""
        root = os.path.join(self.tmp, name)
        build = os.path.join(root, "build")
        os.makedirs(os.path.join(build, "pch"))
        os.makedirs(os.path.join(root, "src"))
        with open(os.path.join(build, "pch", "pch.hxx"), "w") as f:
            f.write(header)
        with open(os.path.join(build, "pch", "pch.hxx.cxx"), "w") as f:
            f.write("/* only carries the header */\n")
        with open(os.path.join(root, "src", "a.cpp"), "w") as f:
            f.write(UNIT)
        env = dict(os.environ, CCACHE_DIR=self.cache, CCACHE_BASEDIR=root, CCACHE_NOHASHDIR="1",
                   CCACHE_DEPEND="1", CCACHE_PCH_EXTSUM="1",
                   CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime",
                   CCACHE_STATSLOG=os.path.join(root, "stats"))
        env.pop("CCACHE_DISABLE", None)
        common = [CLANG, "-std=c++20", "-Xclang", "-fno-pch-timestamp", *flags]
        pch = os.path.join(build, "pch", "pch.hxx.pch")
        subprocess.run(["sh", SCRIPT, CCACHE, *common, "-Xclang", "-emit-pch", "-Xclang",
                        "-include", "-Xclang", os.path.join(build, "pch", "pch.hxx"),
                        "-x", "c++-header", "-MD", "-MT", "pch/pch.hxx.pch",
                        "-MF", "pch/pch.hxx.pch.d", "-o", "pch/pch.hxx.pch",
                        "-c", os.path.join(build, "pch", "pch.hxx.cxx")],
                       cwd=build, env=env, check=True)
        subprocess.run([CCACHE, *common, "-Xclang", "-include-pch", "-Xclang", pch,
                        "-MD", "-MT", "a.o", "-MF", "a.o.d", "-o", "a.o",
                        "-c", os.path.join(root, "src", "a.cpp")],
                       cwd=build, env=env, check=True)
        with open(pch + ".sum") as f:
            checksum = f.read()
        with open(os.path.join(root, "stats")) as f:
            results = f.read()
        hit = "direct_cache_hit" in results.split("# ")[-1]
        return checksum, hit

    def test_second_clone_takes_the_unit_from_the_cache(self):
        first, first_hit = self.clone("one")
        second, second_hit = self.clone("a clone with a longer name")
        self.assertEqual(first, second)
        self.assertFalse(first_hit)
        self.assertTrue(second_hit)

    def test_other_header_text_or_flags_give_another_checksum(self):
        first, _ = self.clone("one")
        other_text, other_text_hit = self.clone("two", header=HEADER.replace("42", "43"))
        other_flags, other_flags_hit = self.clone("three", flags=("-DSOMETHING=1",))
        self.assertNotEqual(first, other_text)
        self.assertNotEqual(first, other_flags)
        self.assertFalse(other_text_hit)
        self.assertFalse(other_flags_hit)

    def test_a_failed_compile_leaves_no_checksum(self):
        with self.assertRaises(subprocess.CalledProcessError):
            self.clone("broken", header="#pragma once\nthis is no C++\n")
        self.assertFalse(os.path.exists(
            os.path.join(self.tmp, "broken", "build", "pch", "pch.hxx.pch.sum")))


if __name__ == "__main__":
    unittest.main()
