#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Without root it prints the apt-get command to run instead and fails.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  clang libclang-rt-14-dev            # libFuzzer targets
  libgtest-dev libgmock-dev           # tests
  libbenchmark-dev                    # benchmarks
  libcli11-dev nlohmann-json3-dev     # command line, JSON output
  libsqlite3-dev                      # local SQL front end, export --to sqlite
  libpq-dev                           # export --to postgresql --connect (optional at build)
  postgresql                          # the server the export tests start, tests only
  sqlite3                             # the shell: peer of the import benchmark, loads paradox.so in tests
  python3                             # runs the extension's tests (its sqlite3 module loads paradox.so)
  libreadline-dev                     # line editing in 'tablewright shell'
  help2man                            # tablewright's man page, from its help text
  pxlib-dev                           # independent reader of our files, tests only
  qt6-base-dev                        # the demo program
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
