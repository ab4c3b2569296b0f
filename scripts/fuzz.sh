#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in a clang build of their own and
# runs each for SECONDS (default 60), all at once, from the checked-in seeds
# and a working corpus kept in the build directory. Prints per target the
# executions, executions per second, the coverage reached and any finding
# with its reproducer; fails when a target does not build or finds anything.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    e.g. scripts/fuzz.sh 30 core_text
#   scripts/fuzz.sh --budget TOTAL [TARGET...]
#
# --budget shares TOTAL seconds of fuzzing among the targets (at least 10 s
# each), so that adding a target does not lengthen a run.
# TIDEWELL_FUZZ_PARALLEL caps the targets that run at once (default: all).
#
# A unit that runs longer than TIDEWELL_FUZZ_TIMEOUT seconds (default 120: a loaded
# machine slows the sanitizers a lot) counts as a hang.
# A finding is replayed with: build-fuzz/tests/fuzz/<target>_fuzz <reproducer>
# (with ASAN_OPTIONS=malloc_context_size=30 for whole allocation stacks).
# A leak report is replayed that way at once, its input run twice in a fresh
# process. A report that the replay does not reproduce is printed with its
# stack but fails nothing: one such came from a target's first inputs on a
# loaded machine and never showed again in thousands of runs of those inputs,
# and no test could hold it.
# Needs root (the applier target mounts a tmpfs in a mount namespace of its own).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_FUZZ_BUILD:-$root/build-fuzz}
# Working corpora, logs and findings of the runs.
runs=${TIDEWELL_FUZZ_RUNS:-$build/fuzz-run}
budget=
if [ "${1:-}" = --budget ]; then
    budget=$2
    shift 2
fi
seconds=60
if [ -z "$budget" ] && [ $# -gt 0 ]; then
    seconds=$1
    shift
fi
fuzz_dir=$root/tests/fuzz
unit_timeout=${TIDEWELL_FUZZ_TIMEOUT:-120}

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "fuzz: clang is not installed here (scripts/setup.sh installs it); fuzzing skipped"
    exit 0
fi

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTIDEWELL_FUZZ=ON >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log"
    echo "fuzz: configuring the fuzz build failed"
    exit 1
}
if ! cmake --build "$build" -j "${TIDEWELL_FUZZ_JOBS:-$(nproc)}" --target tidewell_fuzzers; then
    echo "fuzz: the fuzz targets do not build"
    exit 1
fi

# Every corpus directory names a target.
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for d in "$fuzz_dir"/corpus/*/; do targets+=("$(basename "$d")"); done
fi

# Replays a leak reproducer in a fresh process with whole stacks; succeeds only
# when the replay ends clean. Its report is kept beside the run's log.
leak_unreproduced() {
    local name=$1 work=$2 file=$3
    ASAN_OPTIONS=malloc_context_size=30 "$build/tests/fuzz/${name}_fuzz" -runs=2 -timeout="$unit_timeout" \
        -artifact_prefix="$work/replay-" "$work/findings/$file" >"$work/replay.log" 2>&1
}

# The first allocation stack of a leak report.
leak_stack() {
    sed -n '/^\(Direct\|Indirect\) leak/,/^$/p' "$1" | head -12
}

run_target() {
    local name=$1 work=$runs/$1
    mkdir -p "$work/corpus" "$work/findings"
    local args=(-max_total_time="$seconds" -timeout="$unit_timeout" -rss_limit_mb=4096 -print_final_stats=1
                -artifact_prefix="$work/findings/")
    [ -f "$fuzz_dir/dict/$name.dict" ] && args+=(-dict="$fuzz_dir/dict/$name.dict")
    local rc=0
    "$build/tests/fuzz/${name}_fuzz" "${args[@]}" "$work/corpus" "$fuzz_dir/corpus/$name" \
        >"$work/log" 2>&1 || rc=$?
    # Kept in a file: a capped run reaps targets in any order.
    echo "$rc" >"$work/rc"
}

if [ -n "$budget" ]; then
    seconds=$(( budget / ${#targets[@]} ))
    [ "$seconds" -ge 10 ] || seconds=10
    echo "fuzz: $budget s shared by ${#targets[@]} targets: $seconds s each"
fi

parallel=${TIDEWELL_FUZZ_PARALLEL:-${#targets[@]}}
pids=()
for name in "${targets[@]}"; do
    if [ ! -x "$build/tests/fuzz/${name}_fuzz" ]; then
        echo "fuzz: no target ${name}_fuzz"
        exit 1
    fi
    rm -rf "$runs/$name/findings" "$runs/$name/rc" "$runs/$name"/replay*
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    run_target "$name" &
    pids+=($!)
done

status=0
# Executions per second say little without how busy the machine was.
echo "fuzz: load average as the last target starts: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %12s %8s %8s %9s %8s  %s\n' target executions exec/s cov features corpus result
for i in "${!targets[@]}"; do
    name=${targets[$i]}
    work=$runs/$name
    wait "${pids[$i]}" 2>/dev/null || true
    rc=$(cat "$work/rc" 2>/dev/null || echo 99)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
    line=$(grep -E '^#[0-9]+.*cov: ' "$work/log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$line")
    # Slow units are kept for a look, not counted: a loaded machine makes them.
    findings=$(ls "$work/findings" 2>/dev/null | grep -v '^slow-unit-' || true)
    # A target that ended without its final figures did not end by itself.
    if ! grep -q '^stat::number_of_executed_units' "$work/log" && [ "$rc" -eq 0 ]; then rc=99; fi
    unreproduced=
    if [ "$rc" -eq 0 ] && [ -z "$findings" ]; then
        result=ok
    elif [[ $findings == leak-* && $findings != *[[:space:]]* ]] &&
        leak_unreproduced "$name" "$work" "$findings"; then
        result="ok (a leak report its input does not reproduce)"
        unreproduced=$findings
    else
        result="FAILED (exit $rc)"
        status=1
    fi
    printf '%-16s %12s %8s %8s %9s %8s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
        "${corp:-?}" "$result"
    if [ -n "$unreproduced" ]; then
        { grep -E 'SUMMARY' "$work/log" || true; } | sed 's/^/    /'
        leak_stack "$work/log" | sed 's/^/    /'
        echo "    reproducer: $work/findings/$unreproduced (replayed: $work/replay.log)"
    elif [ "$result" != ok ]; then
        # A failure without such lines (a set-up that failed) must not end the report.
        { grep -E 'ERROR|FINDING|SUMMARY|runtime error|fuzz target setup' "$work/log" || true; } |
            head -20 | sed 's/^/    /'
        if [ -f "$work/replay.log" ]; then leak_stack "$work/replay.log" | sed 's/^/    /'; fi
        for f in $findings; do
            echo "    reproducer: $work/findings/$f"
            echo "    replay:     $build/tests/fuzz/${name}_fuzz $work/findings/$f"
        done
        echo "    log:        $work/log"
    fi
done
exit $status
