#!/usr/bin/env bash
# Installs what is missing, builds the client and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target wendrow-client
exec ./build/release/src/app/wendrow-client "$@"
