#!/usr/bin/env python3
"""Fails when a library includes a header of a library above it.

The libraries come from the wz_subsystem() calls in src/CMakeLists.txt: each
names its folders (DIRS), its tier (TIER) and the libraries it builds on
(DEPENDS). A library's code may include its own headers and those of the
libraries below it, that is the ones it depends on, directly or through
another. The program in src/app sits above every library.

The tiers, lowest first, are the wz_tiers() call's, then the
wz_presentation_tiers() call's (the presentation tier, ordered in sub-tiers
such as scene, widgets, shell, windows). A library depends on libraries of
its own tier or lower ones only, so a window's library may build on the shell
and the shell on the widgets, never the other way round. In the tiers of
wz_tiers(), no code includes a toolkit's, GL's or the sound server's headers
(<gtk/...>, <gdk/...>, <EGL/...>, <GL/...>, <epoxy/...>, <pulse/...>) and no
library links them: the protocols, the control library and their test
programs stay free of them.

Test code (*_test.cpp, *_test.h, and helper headers named *Testing.h or
*TestSupport.h) may also include tests/support and the headers of the
libraries its test program links (TEST_LIBS) and those below them; code that
ships includes neither test helpers nor tests/support.

With --graph it prints the import graph of src/ instead: for each library,
lowest tier first, the libraries whose headers its code includes (tests
left out), and fails the same way when an include breaks the order.

Usage: check-layering.py [--root DIR] [--graph]   (default: the checkout holding this script)
"""
import argparse
import os
import re
import sys

PROGRAM_DIRS = {"app"}
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inl", ".c", ".cc", ".cpp", ".cxx")
TEST_CODE = re.compile(r"(_test\.(cpp|h)|Testing\.h|TestSupport\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SUBSYSTEM = re.compile(r"\bwz_subsystem\s*\(([^)]*)\)")
TIERS = re.compile(r"\bwz_tiers\s*\(([^)]*)\)")
PRESENTATION_TIERS = re.compile(r"\bwz_presentation_tiers\s*\(([^)]*)\)")
KEYWORDS = {"NAME", "DIRS", "TIER", "DEPENDS", "LIBS", "TEST_LIBS"}
PRESENTATION = "presentation"
# {library: {library whose headers its shipped code includes}}, filled by check().
imports = {}
TOOLKIT_INCLUDE = re.compile(r"^(gtk|gdk|EGL|GL|epoxy|pulse)/")
# Link items naming GTK, GDK, EGL, OpenGL, libepoxy or PulseAudio
# (PkgConfig::GTK4, OpenGL::EGL, PkgConfig::LIBPULSE ...), not GLib.
TOOLKIT_LIB = re.compile(r"gtk|gdk|egl|epoxy|pulse|opengl|(^|::|\$\{)gl($|[^a-z])", re.I)


# {library: the subsystem libraries and others its test program links}.
test_libs = {}


def read_libraries(root):
    """The tiers, lowest first, and {library: (dirs, direct dependencies,
    tier, link items)} from src/CMakeLists.txt."""
    path = os.path.join(root, "src", "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    tier_calls = TIERS.findall(text)
    if len(tier_calls) != 1:
        sys.exit(f"{path}: expected one wz_tiers() call, found {len(tier_calls)}")
    presentation_calls = PRESENTATION_TIERS.findall(text)
    if len(presentation_calls) != 1 or not presentation_calls[0].split():
        sys.exit(f"{path}: expected one wz_presentation_tiers() call naming the "
                 f"{PRESENTATION} tiers, found {len(presentation_calls)}")
    presentation = presentation_calls[0].split()
    tiers = tier_calls[0].split() + presentation
    if len(set(tiers)) != len(tiers):
        sys.exit(f"{path}: a tier is named twice in wz_tiers() and wz_presentation_tiers()")
    libraries = {}
    test_libs.clear()
    for call in SUBSYSTEM.finditer(text):
        fields, key = {}, None
        for token in call.group(1).split():
            if token in KEYWORDS:
                key = token
                fields.setdefault(key, [])
            elif key:
                fields[key].append(token)
        name = fields.get("NAME", [None])[0]
        if not name:
            sys.exit(f"{path}: a wz_subsystem() call without NAME")
        tier = fields.get("TIER", [None])
        if len(tier) != 1 or tier[0] not in tiers:
            sys.exit(f"{path}: {name} names no TIER of wz_tiers() ({' '.join(tiers)})")
        # A library's test programs link its TEST_LIBS besides its LIBS.
        libraries[name] = (fields.get("DIRS", []), fields.get("DEPENDS", []), tier[0],
                           fields.get("LIBS", []) + fields.get("TEST_LIBS", []))
        test_libs[name] = fields.get("TEST_LIBS", [])
    if not libraries:
        sys.exit(f"{path}: no wz_subsystem() calls found")
    return tiers, presentation, libraries


def check_tiers(tiers, presentation, libraries):
    """Problems of the graph itself: a library on a higher tier's library,
    or a toolkit linked below presentation."""
    rank = {t: i for i, t in enumerate(tiers)}
    first_presentation = rank[presentation[0]]
    problems = []
    for name, (_, deps, tier, libs) in libraries.items():
        for dep in deps:
            if dep in libraries and rank[libraries[dep][2]] > rank[tier]:
                problems.append(f"src/CMakeLists.txt: {name} (tier {tier}) depends on {dep} "
                                f"of the higher tier {libraries[dep][2]}")
        if rank[tier] < first_presentation:
            for lib in libs:
                if TOOLKIT_LIB.search(lib):
                    problems.append(f"src/CMakeLists.txt: {name} (tier {tier}) links {lib}, "
                                    f"which only the {PRESENTATION} tiers may link")
    return problems


def below(libraries):
    """{library: every library it builds on}, and its height in the stack."""
    closure, height = {}, {}

    def visit(name, path):
        if name in closure:
            return
        if name in path:
            sys.exit("src/CMakeLists.txt: libraries depend on each other in a circle: "
                     + " -> ".join(path + [name]))
        if name not in libraries:
            sys.exit(f"src/CMakeLists.txt: {path[-1]} depends on {name}, which is no wz_subsystem()")
        deps = set()
        height[name] = 0
        for dep in libraries[name][1]:
            visit(dep, path + [name])
            deps |= {dep} | closure[dep]
            height[name] = max(height[name], height[dep] + 1)
        closure[name] = deps

    for name in libraries:
        visit(name, [])
    return closure, height


def resolve(root, including, quote, target):
    """The include's path relative to root when it names a file of the tree."""
    bases = [os.path.dirname(including)] if quote == '"' else []
    bases += [os.path.join(root, "src"), root]
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(candidate) and candidate.startswith(root + os.sep):
            return os.path.relpath(candidate, root)
    return None


def check(root):
    root = os.path.realpath(root)
    tiers, presentation, libraries = read_libraries(root)
    closure, height = below(libraries)
    imports.clear()
    dir_owner = {d: "the program" for d in PROGRAM_DIRS}
    for name, (dirs, _, _, _) in libraries.items():
        for d in dirs:
            dir_owner[os.path.normpath(d)] = name
    below_presentation = {name for name, lib in libraries.items()
                          if tiers.index(lib[2]) < tiers.index(presentation[0])}

    problems = check_tiers(tiers, presentation, libraries)
    checked = 0
    src = os.path.join(root, "src")
    for folder, subfolders, files in os.walk(src):
        subfolders.sort()
        rel_dir = os.path.relpath(folder, src)
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, file_name)
            rel = os.path.relpath(path, root)
            owner = dir_owner.get(rel_dir)
            if owner is None:
                problems.append(f"{rel}: the folder src/{rel_dir} belongs to no wz_subsystem() "
                                "in src/CMakeLists.txt")
                continue
            checked += 1
            is_test = bool(TEST_CODE.search(file_name))
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, target = m.groups()
                if owner in below_presentation and TOOLKIT_INCLUDE.match(target):
                    problems.append(f"{rel}:{number}: {owner} (tier {libraries[owner][2]}) includes "
                                    f"{quote}{target}{'>' if quote == '<' else quote}, which only "
                                    f"the {PRESENTATION} tiers may include")
                    continue
                included = resolve(root, path, quote, target)
                if included is None or included == rel:
                    continue
                where = f"{rel}:{number}: {owner} includes {quote}{target}{'>' if quote == '<' else quote}"
                parts = included.split(os.sep)
                if parts[:2] == ["tests", "support"]:
                    if not is_test:
                        problems.append(f"{where}, test support, from code that is not a test")
                    continue
                if parts[0] != "src":
                    problems.append(f"{where}, which lies outside the libraries ({included})")
                    continue
                inc_owner = dir_owner.get(os.path.dirname(os.path.relpath(included, "src")))
                if inc_owner is None:
                    problems.append(f"{where}, whose folder belongs to no wz_subsystem()")
                    continue
                if not is_test and inc_owner != owner:
                    imports.setdefault(owner, set()).add(inc_owner)
                tested_with = set()
                if is_test and owner != "the program":
                    for lib in test_libs.get(owner, []):
                        if lib in closure:
                            tested_with |= {lib} | closure[lib]
                if (owner != "the program" and inc_owner != owner and inc_owner not in closure[owner]
                        and inc_owner not in tested_with):
                    if inc_owner == "the program" or height.get(inc_owner, 0) > height[owner]:
                        relation = "a library above it"
                    else:
                        relation = "a library it does not build on"
                    problems.append(f"{where} of {inc_owner}, {relation}")
                    continue
                if TEST_CODE.search(os.path.basename(included)) and not is_test:
                    problems.append(f"{where}, a test helper, from code that is not a test")
    return problems, checked, tiers, libraries


def graph(tiers, libraries):
    """The import graph as text: a line per library, lowest tier first, with
    the libraries its shipped code includes, and the program last."""
    rank = {t: i for i, t in enumerate(tiers)}
    order = sorted(libraries, key=lambda n: (rank[libraries[n][2]], n))
    lines = []
    for name in order + ["the program"]:
        tier = libraries[name][2] if name in libraries else "program"
        targets = sorted(imports.get(name, ()), key=lambda n: (rank.get(libraries.get(n, ("", "", ""))[2], 99), n))
        lines.append(f"{tier:<10} {name:<22} -> {' '.join(targets) if targets else '(nothing)'}")
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--graph", action="store_true",
                        help="print which libraries each library includes")
    args = parser.parse_args()
    problems, checked, tiers, libraries = check(args.root)
    if args.graph:
        print("\n".join(graph(tiers, libraries)))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"layering: {len(problems)} include(s) or link(s) break the library order "
              "(src/CMakeLists.txt, TIER and DEPENDS)", file=sys.stderr)
        return 1
    print(f"layering: {checked} files keep the library order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
