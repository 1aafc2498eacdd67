#!/usr/bin/env bash
# Installs the release build into a scratch prefix and builds and runs an
# external CMake project against it: find_package(btrv), btrv::btrv, <btrv.h>,
# and, when the build has the Qt component, find_package(btrv COMPONENTS qt),
# btrv::qt, <btrv_qt.h>.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
qt=OFF
if [ -n "$(find "$prefix/usr" -name btrv_qtTargets.cmake)" ]; then qt=ON; fi
cmake -S "$root/examples/consumer" -B "$prefix/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix/usr" -DCONSUMER_QT=$qt >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/consumer" "$prefix/data"
passed=1
if [ "$qt" = ON ]; then
  # Against the installed libraries only: nothing of the build tree on the search path.
  # (grep reads all of ldd's output: with -q it could stop early, and the SIGPIPE of ldd
  # would fail the pipeline under pipefail.)
  ldd "$prefix/consumer/consumer_qt" | grep "$prefix/usr/.*libbtrv_qt" >/dev/null ||
    { echo "consumer_qt does not load the installed btrv_qt" >&2; exit 1; }
  QT_QPA_PLATFORM=offscreen "$prefix/consumer/consumer_qt" "$prefix/data"
  passed=2
fi
echo "package check: $passed passed, 0 failed"
