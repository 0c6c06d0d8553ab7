#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs all
# tests in stages, quickest first, so that a failure shows early: the unit
# tests (built before the rest), the window tests, then the tests against real
# servers and the cross-checks. Arguments go to every stage's ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
# The library order first: it takes a second, the build takes minutes.
python3 scripts/check-layering.py
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# ccache keeps objects between builds on this machine; paths are taken
# relative to the checkout, so other clones and work trees share them.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1
# clang (installed with the test packages) builds the sanitizer build with
# about half the processor time GCC needs. A folder configured with another
# compiler starts afresh: CMake would drop the other settings with it.
if [ -f build/test/CMakeCache.txt ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' build/test/CMakeCache.txt; then
  rm -rf build/test/CMakeCache.txt build/test/CMakeFiles
fi
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
  -DWZ_SANITIZE=ON -DWZ_WERROR="$werror" -DWZ_BUILD_BENCH=ON -DWZ_BENCH_COMPILE_ONLY=ON >/dev/null

failed=()
# stage NAME EXTRA-JOBS CTEST-ARGUMENTS...: runs one stage to its end, with
# EXTRA-JOBS tests more than the processors, and notes a failure.
stage() {
  local name="$1" extra="$2" started=$SECONDS
  shift 2
  echo "=== Stage: $name"
  if ! (cd build/test && ctest --output-on-failure -j"$(( $(nproc) + extra ))" "$@"); then
    failed+=("$name")
    echo "=== Stage FAILED: $name ($(( SECONDS - started )) s)"
  else
    echo "=== Stage passed: $name ($(( SECONDS - started )) s)"
  fi
}

started=$SECONDS
cmake --build build/test --target unit_tests
echo "=== Built the unit tests ($(( SECONDS - started )) s)"
# Many suites wait on peers and timers: running the unit tests on two
# cores kept them 145 % busy (of 200) with two tests more than the
# processors and 161 % with four (413 s -> 335 s).
stage "unit tests" 4 -L '^unit$' "$@"
started=$SECONDS
cmake --build build/test
# The benchmarks' objects only (see WZ_BENCH_COMPILE_ONLY): nothing here
# runs them, and a sanitizer build would not time them.
ninja -C build/test $(ninja -C build/test -t targets all |
                      sed -n 's/^\(bench\/CMakeFiles\/[^:]*\.o\): .*/\1/p')
echo "=== Built everything ($(( SECONDS - started )) s)"
# The window suites draw in software and wait for frames within limits:
# two more than the processors, the longest suite takes most of the stage.
stage "window tests" 2 -L '^window$' "$@"
# Whatever is neither, so that no test is left out. The program suites
# count two processors each (PROCESSORS).
stage "peer and cross-check tests" 4 -LE '^(unit|window)$' "$@"

if [ "${#failed[@]}" -gt 0 ]; then
  echo "=== Failed stages: ${failed[*]}"
  exit 1
fi
