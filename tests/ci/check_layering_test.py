"""scripts/check-layering.py against small fixture trees: a tree that keeps
the order passes; each bad include fails with the file, the include and both
libraries named."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-layering.py")

CMAKELISTS = """\
wz_subsystem(NAME wz_foundation
  DIRS foundation platform/appkit   # comment (with parentheses)
  LIBS PkgConfig::GLIB ${CMAKE_DL_LIBS})
wz_subsystem(NAME wz_services DIRS foundation/services DEPENDS wz_foundation)
wz_subsystem(NAME wz_net DIRS net DEPENDS wz_services LIBS OpenSSL::SSL)
add_subdirectory(app)
"""

# A tree that keeps the order, including the includes that look suspect but
# are fine: a system header whose name matches a library folder, a lower
# library's test helper in a test, tests/support in a test.
GOOD = {
    "src/CMakeLists.txt": CMAKELISTS,
    "src/foundation/ZObject.h": "#pragma once\n#include <vector>\n",
    "src/foundation/ZStreamTesting.h": '#include "foundation/ZObject.h"\n',
    "src/platform/appkit/ZMainThreadLoop.h": '#include "foundation/ZObject.h"\n',
    "src/foundation/services/ZBase64.h": '#include "foundation/ZObject.h"\n',
    "src/foundation/services/ZBase64.cpp": '#include "ZBase64.h"\n',
    "src/net/ZSocket.h": ('#include <net/if.h>\n#include "foundation/services/ZBase64.h"\n'
                          '#include "platform/appkit/ZMainThreadLoop.h"\n'),
    "src/net/ZNetTesting.h": '#include "net/ZSocket.h"\n',
    "src/net/ZSocket_test.cpp": ('#include "net/ZNetTesting.h"\n'
                                 '#include "foundation/ZStreamTesting.h"\n'
                                 '#include "../../tests/support/ZWait.h"\n'),
    "src/app/main.cpp": '#include "net/ZSocket.h"\n',
    "tests/support/ZWait.h": "#pragma once\n",
    "bench/net_bench.cpp": '#include "net/ZNetTesting.h"\n',
}

CASES = [
    # (name, files added to GOOD, expected message)
    ("upward include", {"src/foundation/ZBad.cpp": '#include <string>\n#include "net/ZSocket.h"\n'},
     'src/foundation/ZBad.cpp:2: wz_foundation includes "net/ZSocket.h" of wz_net, '
     "a library above it"),
    ("platform folder of a lower library",
     {"src/platform/appkit/ZBad.h": '#include "foundation/services/ZBase64.h"\n'},
     'src/platform/appkit/ZBad.h:1: wz_foundation includes "foundation/services/ZBase64.h" '
     "of wz_services, a library above it"),
    ("relative path", {"src/foundation/services/ZBad.cpp": '#include "../../net/ZSocket.h"\n'},
     'src/foundation/services/ZBad.cpp:1: wz_services includes "../../net/ZSocket.h" of wz_net, '
     "a library above it"),
    ("angle brackets", {"src/foundation/ZBad.h": "  #  include <net/ZSocket.h>\n"},
     "src/foundation/ZBad.h:1: wz_foundation includes <net/ZSocket.h> of wz_net, "
     "a library above it"),
    ("the program", {"src/app/App.h": "#pragma once\n",
                     "src/net/ZBad.cpp": '#include "app/App.h"\n'},
     'src/net/ZBad.cpp:1: wz_net includes "app/App.h" of the program, a library above it'),
    ("test from its own library's test", {"src/net/ZBad_test.cpp": '#include "net/ZSocket.h"\n',
                                          "src/foundation/ZBad_test.cpp": '#include "net/ZNetTesting.h"\n'},
     'src/foundation/ZBad_test.cpp:1: wz_foundation includes "net/ZNetTesting.h" of wz_net, '
     "a library above it"),
    ("test helper in shipped code", {"src/net/ZBad.cpp": '#include "net/ZNetTesting.h"\n'},
     'src/net/ZBad.cpp:1: wz_net includes "net/ZNetTesting.h", a test helper, '
     "from code that is not a test"),
    ("test support in shipped code", {"src/net/ZBad.cpp": '#include "../../tests/support/ZWait.h"\n'},
     'src/net/ZBad.cpp:1: wz_net includes "../../tests/support/ZWait.h", test support, '
     "from code that is not a test"),
    ("folder of no library", {"src/http/ZHTTPClient.cpp": '#include "net/ZSocket.h"\n'},
     "src/http/ZHTTPClient.cpp: the folder src/http belongs to no wz_subsystem() "
     "in src/CMakeLists.txt"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                           text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


class CheckLayeringTest(unittest.TestCase):
    def test_tree_keeping_the_order_passes(self):
        rc, out, err = run(GOOD)
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("layering: 9 files keep the library order", out)

    def test_each_bad_include_fails_naming_file_include_and_libraries(self):
        for name, extra, message in CASES:
            with self.subTest(name):
                rc, _, err = run({**GOOD, **extra})
                self.assertEqual(rc, 1)
                self.assertEqual(err.splitlines()[0], message)
                self.assertIn("layering: 1 include(s) break the library order", err)

    def test_dependency_circle_is_refused(self):
        files = {**GOOD, "src/CMakeLists.txt": CMAKELISTS.replace(
            "DIRS foundation platform/appkit", "DIRS foundation platform/appkit DEPENDS wz_net")}
        rc, _, err = run(files)
        self.assertNotEqual(rc, 0)
        self.assertIn("in a circle: wz_foundation -> wz_net -> wz_services -> wz_foundation", err)


if __name__ == "__main__":
    unittest.main()
