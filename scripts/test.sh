#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, a build under AddressSanitizer
# and UndefinedBehaviorSanitizer, and a short run of every libFuzzer target.
# FUZZ_SECONDS sets the time per fuzz target (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/deps.sh

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
echo "== install and use from another project"
bash scripts/install_check.sh build

echo "== build under ASan/UBSan"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=ON -DTW_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests under ASan/UBSan"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")

echo "== fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTW_FUZZ=ON -DTW_SANITIZE=ON -DTW_DEMO=OFF -DTW_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
seconds=${FUZZ_SECONDS:-15}
shopt -s nullglob
for f in build-fuzz/fuzz/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$root/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/tests/fuzz-seeds/$name" ] && seeds=("$root/tests/fuzz-seeds/$name")
  echo "-- $name for ${seconds}s"
  # A fixed seed makes a failure in CI reproducible; FUZZ_SEED explores other paths.
  "$f" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
done
echo "all test stages passed"
