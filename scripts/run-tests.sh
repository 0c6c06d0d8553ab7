#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs all tests.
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
# about half the processor time GCC needs.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
  -DWZ_SANITIZE=ON -DWZ_WERROR="$werror" -DWZ_BUILD_BENCH=ON >/dev/null
cmake --build build/test
cd build/test
ctest --output-on-failure -j"$(nproc)" "$@"
