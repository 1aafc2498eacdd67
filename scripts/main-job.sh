#!/usr/bin/env bash
# The main job: build a sample database with the command-line program and
# show what the library does with it, on the embedded engine.
set -euo pipefail
build=${1:-build/release}
data=${BTRV_SAMPLE_DIR:-$build/sample}
rm -rf "$data"
"$build/bin/btrv" demo "$data"
