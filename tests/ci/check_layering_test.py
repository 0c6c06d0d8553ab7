"""scripts/check-layering.py against small fixture trees: a tree that keeps
the order passes; each bad include fails with the file, the include and both
libraries named; a library on a higher tier or sub-tier, or a toolkit
included or linked below presentation, fails likewise; the import graph
lists what each library includes."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-layering.py")

CMAKELISTS = """\
wz_tiers(base transport control)
wz_presentation_tiers(widgets shell windows)
wz_subsystem(NAME wz_foundation TIER base
  DIRS foundation platform/appkit   # comment (with parentheses)
  LIBS PkgConfig::GLIB ${CMAKE_DL_LIBS})
wz_subsystem(NAME wz_services TIER base DIRS foundation/services DEPENDS wz_foundation)
wz_subsystem(NAME wz_net TIER transport DIRS net DEPENDS wz_services LIBS OpenSSL::SSL)
wz_subsystem(NAME wz_control TIER control DIRS control DEPENDS wz_net)
wz_subsystem(NAME wz_widgets TIER widgets DIRS widgets DEPENDS wz_net LIBS PkgConfig::GTK4)
wz_subsystem(NAME wz_shell TIER shell DIRS shell DEPENDS wz_control wz_widgets)
wz_subsystem(NAME wz_viewer TIER windows DIRS viewer DEPENDS wz_shell
             LIBS PkgConfig::GTK4 OpenGL::EGL PkgConfig::LIBPULSE)
add_subdirectory(app)
"""

# A tree that keeps the order, including the includes that look suspect but
# are fine: a system header whose name matches a library folder, a lower
# library's test helper in a test, tests/support in a test, the toolkits in
# the presentation tier and the program, GLib in the base tier.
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
    "src/viewer/HVWindow.cpp": ('#include <gtk/gtk.h>\n#include <EGL/egl.h>\n'
                                '#include <epoxy/gl.h>\n#include "net/ZSocket.h"\n'
                                '#include "shell/HVShell.h"\n'),
    "src/control/HVController.h": '#include "net/ZSocket.h"\n',
    "src/widgets/ZGLView.h": '#include <gtk/gtk.h>\n#include "net/ZSocket.h"\n',
    "src/shell/HVShell.h": '#include "control/HVController.h"\n#include "widgets/ZGLView.h"\n',
    "src/app/main.cpp": '#include <gtk/gtk.h>\n#include "net/ZSocket.h"\n',
    "src/foundation/ZRunLoop.cpp": "#include <glib.h>\n#include <gio/gio.h>\n",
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
    ("shell on a window", {"src/shell/HVBad.cpp": '#include "viewer/HVWindow.h"\n',
                           "src/viewer/HVWindow.h": "#pragma once\n"},
     'src/shell/HVBad.cpp:1: wz_shell includes "viewer/HVWindow.h" of wz_viewer, '
     "a library above it"),
    ("control on the shell", {"src/control/HVBad.cpp": '#include "shell/HVShell.h"\n'},
     'src/control/HVBad.cpp:1: wz_control includes "shell/HVShell.h" of wz_shell, '
     "a library above it"),
    ("folder of no library", {"src/http/ZHTTPClient.cpp": '#include "net/ZSocket.h"\n'},
     "src/http/ZHTTPClient.cpp: the folder src/http belongs to no wz_subsystem() "
     "in src/CMakeLists.txt"),
] + [
    # A toolkit, GL or sound-server header below presentation, in shipped
    # code or in a test (a protocol's test program would link it too).
    (f"<{header}> below presentation", {f"src/{folder}/{file}": f"#include <{header}>\n"},
     f"src/{folder}/{file}:1: {library} (tier {tier}) includes <{header}>, "
     "which only the presentation tiers may include")
    for header, folder, file, library, tier in [
        ("gtk/gtk.h", "net", "ZBad.cpp", "wz_net", "transport"),
        ("gdk/gdk.h", "foundation", "ZBad.h", "wz_foundation", "base"),
        ("EGL/egl.h", "net", "ZBad_test.cpp", "wz_net", "transport"),
        ("GL/gl.h", "foundation/services", "ZBad.cpp", "wz_services", "base"),
        ("epoxy/gl.h", "platform/appkit", "ZBad.cpp", "wz_foundation", "base"),
        ("pulse/simple.h", "net", "ZBad.cpp", "wz_net", "transport"),
        ("gtk/gtk.h", "control", "HVBad.cpp", "wz_control", "control"),
    ]
]

# Graph faults: (name, text replaced in CMAKELISTS, its replacement, message).
GRAPH_CASES = [
    ("library on a higher tier", "add_subdirectory(app)",
     "wz_subsystem(NAME wz_codec TIER base DIRS codec DEPENDS wz_net)\nadd_subdirectory(app)",
     "src/CMakeLists.txt: wz_codec (tier base) depends on wz_net of the higher tier transport"),
    ("widgets on the shell", "add_subdirectory(app)",
     "wz_subsystem(NAME wz_scene TIER widgets DIRS scene DEPENDS wz_shell)\nadd_subdirectory(app)",
     "src/CMakeLists.txt: wz_scene (tier widgets) depends on wz_shell of the higher tier shell"),
    ("GTK linked into the control tier", "DIRS control DEPENDS wz_net",
     "DIRS control DEPENDS wz_net LIBS PkgConfig::GTK4",
     "src/CMakeLists.txt: wz_control (tier control) links PkgConfig::GTK4, "
     "which only the presentation tiers may link"),
    ("GTK linked below presentation", "LIBS OpenSSL::SSL", "LIBS OpenSSL::SSL PkgConfig::GTK4",
     "src/CMakeLists.txt: wz_net (tier transport) links PkgConfig::GTK4, "
     "which only the presentation tiers may link"),
    ("EGL linked below presentation", "LIBS PkgConfig::GLIB", "LIBS PkgConfig::GLIB OpenGL::EGL",
     "src/CMakeLists.txt: wz_foundation (tier base) links OpenGL::EGL, "
     "which only the presentation tiers may link"),
    ("EGL linked into a test program below presentation", "LIBS OpenSSL::SSL",
     "LIBS OpenSSL::SSL TEST_LIBS wz_testenc OpenGL::EGL",
     "src/CMakeLists.txt: wz_net (tier transport) links OpenGL::EGL, "
     "which only the presentation tiers may link"),
    ("PulseAudio linked below presentation", "LIBS OpenSSL::SSL",
     "LIBS OpenSSL::SSL PkgConfig::LIBPULSE",
     "src/CMakeLists.txt: wz_net (tier transport) links PkgConfig::LIBPULSE, "
     "which only the presentation tiers may link"),
]


def run(files, *options):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, "--root", root, *options], capture_output=True,
                           text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


class CheckLayeringTest(unittest.TestCase):
    def test_tree_keeping_the_order_passes(self):
        rc, out, err = run(GOOD)
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("layering: 14 files keep the library order", out)

    def test_import_graph_lists_what_each_library_includes_lowest_tier_first(self):
        rc, out, err = run(GOOD, "--graph")
        self.assertEqual((rc, err), (0, ""))
        rows = [line.split() for line in out.splitlines()[:-1]]
        self.assertEqual([row[1] for row in rows],
                         ["wz_foundation", "wz_services", "wz_net", "wz_control", "wz_widgets",
                          "wz_shell", "wz_viewer", "the"])
        graph = {row[1]: row[row.index("->") + 1:] for row in rows}
        self.assertEqual(graph["wz_net"], ["wz_foundation", "wz_services"])
        self.assertEqual(graph["wz_shell"], ["wz_control", "wz_widgets"])
        # Tests are left out: the test's include of wz_net's helper is none.
        self.assertEqual(graph["wz_foundation"], ["(nothing)"])
        self.assertEqual(graph["wz_viewer"], ["wz_net", "wz_shell"])

    def test_each_bad_include_fails_naming_file_include_and_libraries(self):
        for name, extra, message in CASES:
            with self.subTest(name):
                rc, _, err = run({**GOOD, **extra})
                self.assertEqual(rc, 1)
                self.assertEqual(err.splitlines()[0], message)
                self.assertIn("layering: 1 include(s) or link(s) break the library order", err)

    def test_each_graph_fault_fails_naming_both_libraries_or_the_link(self):
        for name, old, new, message in GRAPH_CASES:
            with self.subTest(name):
                self.assertIn(old, CMAKELISTS)
                rc, _, err = run({**GOOD, "src/CMakeLists.txt": CMAKELISTS.replace(old, new, 1)})
                self.assertEqual(rc, 1)
                self.assertEqual(err.splitlines()[0], message)
                self.assertIn("layering: 1 include(s) or link(s) break the library order", err)

    def test_library_without_a_declared_tier_is_refused(self):
        for name, old, new, message in [
                ("no TIER", "wz_net TIER transport", "wz_net",
                 "wz_net names no TIER of wz_tiers() (base transport control widgets shell windows)"),
                ("unknown tier", "wz_net TIER transport", "wz_net TIER network",
                 "wz_net names no TIER of wz_tiers() (base transport control widgets shell windows)"),
                ("no wz_tiers()", "wz_tiers(base transport control)", "",
                 "expected one wz_tiers() call, found 0"),
                ("no presentation tiers", "wz_presentation_tiers(widgets shell windows)", "",
                 "expected one wz_presentation_tiers() call"),
                ("a tier twice", "wz_presentation_tiers(widgets shell windows)",
                 "wz_presentation_tiers(widgets shell control)", "a tier is named twice")]:
            with self.subTest(name):
                rc, _, err = run({**GOOD, "src/CMakeLists.txt": CMAKELISTS.replace(old, new, 1)})
                self.assertNotEqual(rc, 0)
                self.assertIn(message, err)

    def test_dependency_circle_is_refused(self):
        files = {**GOOD, "src/CMakeLists.txt": CMAKELISTS.replace(
            "DIRS foundation platform/appkit", "DIRS foundation platform/appkit DEPENDS wz_net")}
        rc, _, err = run(files)
        self.assertNotEqual(rc, 0)
        self.assertIn("in a circle: wz_foundation -> wz_net -> wz_services -> wz_foundation", err)


if __name__ == "__main__":
    unittest.main()
