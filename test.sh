#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

BUILD_TESTING=ON source scripts/setup.sh

# Real timers and pseudo-terminals: one test at a time keeps the timing honest.
ctest --test-dir "$build_dir" --output-on-failure
