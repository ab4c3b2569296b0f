#!/usr/bin/env bash
# Installs, builds and runs every test. Needs root (btrfs loop volumes and
# namespaces of the unit sandbox).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/need_root.sh"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_BUILD:-$root/build}
bash "$root/scripts/setup.sh"
# Two tests per core, but no more than eight at once: the unit tests share the
# kernel's loop devices, btrfs and namespaces, and past eight a run on more
# cores only gets slower and its timings looser.
jobs=$(( $(nproc) * 2 ))
if (( jobs > 8 )); then jobs=8; fi
status=0
# A test that fails only on a loaded machine gets one more run; every test
# that needed it is named at the end, so that no flake goes unseen.
log="$build/Testing/Temporary/LastTest.log"
failed_log="$build/Testing/Temporary/LastTestsFailed.log"
rm -f "$log" "$failed_log"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 || status=$?
retried=$(bash "$root/scripts/retried_tests.sh" "$log" || true)
# A short fuzz run: a target that no longer builds or crashes at once fails.
# The targets share 315 s of fuzzing (seven targets of 45 s each when there
# were seven), all at once; TIDEWELL_FUZZ_SECONDS gives each its own time.
if [ -n "${TIDEWELL_FUZZ_SECONDS:-}" ]; then
    bash "$root/scripts/fuzz.sh" "$TIDEWELL_FUZZ_SECONDS" || status=1
else
    bash "$root/scripts/fuzz.sh" --budget 315 || status=1
fi
# A test that ran out of time takes its units along as it ends (they are
# owned by it); what is left of one all the same (its owner's watch itself
# killed, say) goes here: nothing may outlive the run.
bash "$root/scripts/unit" gc || status=1
if [[ -n ${retried:-} ]]; then echo "$retried"; fi
# The fuzz build prints much after ctest's own summary: the failures are named
# again last, where a cut log still shows them.
if [[ -s $failed_log ]]; then
    echo "failed tests:"
    sed 's/^[0-9]*:/  /' "$failed_log"
fi
exit $status
