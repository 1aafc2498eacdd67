#!/usr/bin/env bash
# Installs the release build into a scratch prefix and builds and runs an
# external CMake project against it: find_package(btrv), btrv::btrv, <btrv.h>.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
cmake -S "$root/examples/consumer" -B "$prefix/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer" "$prefix/data"
echo "package check: 1 passed, 0 failed"
