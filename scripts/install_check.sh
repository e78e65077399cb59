#!/usr/bin/env bash
# Checks that other projects can build on Tablewright: installs the build in BUILD
# (default build/) into a scratch prefix, then builds and runs tests/install/consumer.cpp
# three ways: with find_package(Tablewright), with pkg-config, and with the source tree
# as a subproject (add_subdirectory, where tests, benchmarks and the demo are off).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
jobs=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/tablewright"

echo "-- every installed header compiles on its own"
# A public header that includes one that is not installed fails here, whoever includes it.
while IFS= read -r header; do
  echo "#include \"${header#"$scratch/prefix/include/tablewright/"}\"" |
    c++ -std=c++20 -fsyntax-only -I"$scratch/prefix/include/tablewright" -x c++ - ||
    { echo "installed header $header does not compile on its own" >&2; exit 1; }
done < <(find "$scratch/prefix/include/tablewright" -name '*.h' | sort)

echo "-- find_package(Tablewright)"
cmake -S tests/install -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake" -j"$jobs" >/dev/null
mkdir "$scratch/db1" && "$scratch/cmake/consumer" "$scratch/db1"

echo "-- pkg-config tablewright"
# shellcheck disable=SC2046
c++ -o "$scratch/consumer-pc" tests/install/consumer.cpp \
  $(PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --cflags --libs tablewright)
mkdir "$scratch/db2" && "$scratch/consumer-pc" "$scratch/db2"

echo "-- add_subdirectory"
cmake -S tests/install -B "$scratch/sub" -DTABLEWRIGHT_SOURCE="$root" >/dev/null
for option in TW_TESTS TW_BENCH TW_DEMO; do
  grep -q "^$option:BOOL=OFF" "$scratch/sub/CMakeCache.txt" || { echo "$option is on in a subproject" >&2; exit 1; }
done
cmake --build "$scratch/sub" -j"$jobs" --target consumer >/dev/null
mkdir "$scratch/db3" && "$scratch/sub/consumer" "$scratch/db3"
echo "install check passed"
