#!/usr/bin/env bash
# Builds everything and runs the main job: analyses the bundled example statements, then
# builds the demo's example tables in a fresh directory and describes each one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
./build/tools/tablewright check examples/*.sql
# Installs the version 4 component package as the design environment would: palette and
# the streamed component.
./build/tools/tablewright design --stream build/registration/QrvLib4.so
# The demo's example scripts, in example order (n_m.sql by n, then m), through the
# component's ExecSQL into a fresh directory; then every table they made.
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
mapfile -t examples < <(ls demo/examples/*_*.sql | sort -t/ -k3 -V)
./build/tools/tablewright exec --dir "$tables" "${examples[@]}"
mapfile -t made < <(cd "$tables" && ls -- *.DB | sort)
./build/tools/tablewright describe --dir "$tables" "${made[@]}"
