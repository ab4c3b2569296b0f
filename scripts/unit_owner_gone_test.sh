#!/usr/bin/env bash
# A test that ctest ends for its time leaves nothing of its units running for
# the tests after it: ctest kills the test (SIGKILL, to it and its children),
# and its unit goes with it at once: the unit's processes (one started in the
# background inside it too), its namespaces' mounts, its loop devices and its
# state. A unit removed while its owner lives on leaves nothing watching it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/need_root.sh"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_BUILD:-$root/build}
unit=$root/scripts/unit
units=${TIDEWELL_UNITS:-/var/tmp/tidewell-units}
work=$(mktemp -d /tmp/tidewell-owner-gone.XXXXXX)
owner_pid=
cleanup() {
    [ -z "$owner_pid" ] || kill "$owner_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits until the command succeeds, for at most $2 seconds; then fails
# naming what it waited for ($1) and what `$4` shows.
wait_for() {
    local what=$1 seconds=$2 probe=$3 seen=${4:-true} end=$((SECONDS + $2))
    until eval "$probe"; do
        if [ $SECONDS -ge $end ]; then
            echo "waited $seconds s for $what; last saw:" >&2
            eval "$seen" >&2 || true
            exit 1
        fi
        sleep 0.2
    done
}

# Processes (other than this script) whose command line holds $1: "PID ARGS"
# lines, read by one loop of builtins over /proc.
naming() {
    local f pid args
    for f in /proc/[0-9]*/cmdline; do
        pid=${f#/proc/}
        pid=${pid%/cmdline}
        [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
        { mapfile -d '' args <"$f"; } 2>/dev/null || continue
        [[ "${args[*]}" != *"$1"* ]] || echo "$pid ${args[*]}"
    done
}

# What is left of the unit whose state directory was $1: its directory,
# processes naming it, mounts below it, loop devices backed by its images,
# and its init (pid and start time in $2).
leftovers() {
    local s=$1 init=$2
    [ ! -e "$s" ] || echo "state directory $s"
    naming "$s" | sed 's/^/process naming the unit: /'
    naming "tw-owner-gone-helper-" | sed 's/^/process started inside the unit: /'
    grep -F " $s/" /proc/self/mountinfo | sed 's/^/mount: /' || true
    losetup -l -n -O NAME,BACK-FILE | grep -F "$s/" | sed 's/^/loop device: /' || true
    local pid=${init% *} start=${init#* }
    if [ -n "$start" ] && [ "$(cut -d' ' -f22 "/proc/$pid/stat" 2>/dev/null)" = "$start" ]; then
        echo "the unit's init $pid"
    fi
}

# Ends process $1 and all below it as ctest ends a test at its time: held
# first, its children ended, then it (SIGKILL).
kill_tree() {
    local pid=$1 child
    kill -STOP "$pid" 2>/dev/null || return 0
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do kill_tree "$child"; done
    kill -KILL "$pid" 2>/dev/null || true
}

# Whether a mount is at $1 (read with builtins: the wait polls it closely).
mounted_at() {
    local lines
    mapfile -t lines </proc/self/mountinfo
    [[ "${lines[*]}" == *" $1 "* ]]
}

# 1. A test killed by ctest for its time, while it holds a unit.
cat >"$work/owner.sh" <<EOF
set -e
cd /  # not a directory of the host's /tmp, which a unit does not see
name=tw-owner-gone-\$\$
"$unit" create "\$name" --volume 256M --build "$build" --owner \$\$ >/dev/null
s=\$("$unit" path "\$name")
"$unit" sh "\$name" 'setsid bash -c "exec -a tw-owner-gone-helper-\$\$ sleep 3600" </dev/null >/dev/null 2>&1 &'
init=\$(cat "\$s/init.pid")
echo "\$s \$init \$(cut -d' ' -f22 /proc/\$init/stat)" >"$work/unit"
sleep 3600
EOF
killed=
for limit in 30 60 120; do
    rm -f "$work/unit"
    cat >"$work/CTestTestfile.cmake" <<EOF
add_test(owner_killed_at_its_time "bash" "$work/owner.sh")
set_tests_properties(owner_killed_at_its_time PROPERTIES TIMEOUT $limit)
EOF
    (cd "$work" && ctest --output-on-failure >"$work/ctest.out" 2>&1) || true
    grep -q "owner_killed_at_its_time .*Timeout" "$work/ctest.out" ||
        fail "ctest did not end the owner for its time: $(cat "$work/ctest.out")"
    if [ -s "$work/unit" ]; then
        killed=yes
        break
    fi
    # The time ran out before the unit was whole: the kill missed its moment.
    echo "the unit was not whole within $limit s: once more with more time"
done
[ -n "$killed" ] || fail "the unit was never whole before ctest's time-out"
read -r state init_pid init_start <"$work/unit"
init="$init_pid $init_start"
wait_for "nothing left of the killed test's unit" 60 '[ -z "$(leftovers "$state" "$init")" ]' \
    'leftovers "$state" "$init"'
echo "ok: the unit of a test killed by ctest was removed with all it ran"

# 2. A test killed while it makes a unit, between its namespaces and its
# init's pid: the unit goes all the same once its owner is gone. The making
# is held there (SIGSTOP) once seen; a moment missed is tried again.
sleep 600 &
owner_pid=$!
cut=
for try in 1 2 3 4 5; do
    name=tw-owner-cut-$$-$try
    state=$units/$name
    bash "$unit" create "$name" --volume 256M --build "$build" --owner "$owner_pid" \
        >/dev/null 2>&1 &
    create=$!
    end=$((SECONDS + 120))
    until mounted_at "$state/ns/pid" || ! kill -0 "$create" 2>/dev/null; do
        [ $SECONDS -lt $end ] || fail "waited 120 s for the namespaces of $name"
        sleep 0.02
    done
    kill -STOP "$create" 2>/dev/null || true
    [ -e "$state/init.pid" ] || cut=yes
    kill_tree "$create"
    wait "$create" 2>/dev/null || true
    [ -z "$cut" ] || break
    echo "$name had its init named before the making was held: once more"
done
[ -n "$cut" ] || fail "the making of a unit was never held before its init was named"
[ -d "$state" ] || fail "the cut making of $name left no unit to remove"
kill "$owner_pid"
owner_pid=
wait_for "nothing left of the unit whose making was cut short" 60 \
    '[ -z "$(leftovers "$state" "")" ]' 'leftovers "$state" ""'
echo "ok: a unit whose making was cut short is removed once its owner is gone"

# 3. A unit removed while its owner lives on: nothing keeps watching it.
sleep 600 &
owner_pid=$!
name=tw-owner-lives-$$
"$unit" create "$name" --volume 256M --build "$build" --owner "$owner_pid" >/dev/null
state=$units/$name
[ -n "$(naming "$state")" ] || fail "no watch on the owner of $name"
"$unit" destroy "$name"
wait_for "the end of the watch on a removed unit's owner" 20 '[ -z "$(naming "$state")" ]' \
    'naming "$state"'
kill "$owner_pid"
owner_pid=
echo "ok: a unit removed by its owner leaves no watch behind"
