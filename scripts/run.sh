#!/usr/bin/env bash
# Builds everything and runs the main job: analyses the bundled example statements.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
./build/tools/tablewright check examples/*.sql
# Installs the version 4 component package as the design environment would: palette and
# the streamed component.
./build/tools/tablewright design --stream build/registration/QrvLib4.so
