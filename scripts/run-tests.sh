#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DWZ_SANITIZE=ON -DWZ_WERROR="$werror" -DWZ_BUILD_BENCH=ON >/dev/null
cmake --build build/test
cd build/test
ctest --output-on-failure -j"$(nproc)" "$@"
