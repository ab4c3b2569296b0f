#!/usr/bin/env bash
# Installs, builds and runs every test. Needs root (btrfs loop volumes and
# namespaces of the unit sandbox).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/need_root.sh"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_BUILD:-$root/build}
bash "$root/scripts/setup.sh"
jobs=$(( $(nproc) * 2 ))
status=0
# A test that fails only on a loaded machine gets one more run; every test
# that needed it is named at the end, so that no flake goes unseen.
log="$build/Testing/Temporary/LastTest.log"
rm -f "$log"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 || status=$?
retried=$(bash "$root/scripts/retried_tests.sh" "$log" || true)
# A short fuzz run: a target that no longer builds or crashes at once fails.
bash "$root/scripts/fuzz.sh" "${TIDEWELL_FUZZ_SECONDS:-45}" || status=1
# Tests that ran out of time leave their units; nothing may outlive the run.
bash "$root/scripts/unit" gc || status=1
if [[ -n ${retried:-} ]]; then echo "$retried"; fi
exit $status
