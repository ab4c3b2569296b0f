#!/usr/bin/env bash
# Runs a small ctest project with --repeat until-pass:2, as the suite does,
# and checks that the retry report names exactly the tests that failed once
# and then passed: not those that passed at once, not those that failed
# twice, and not a test whose own output imitates ctest's log lines.
set -euo pipefail
report=${1:?usage: retried_tests_test.sh RETRIED_TESTS_SH}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/marks"
cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(retry_report NONE)
enable_testing()
# Fails on its first run only.
add_test(NAME flaky COMMAND sh -c "test -e $work/marks/flaky || { touch $work/marks/flaky; exit 1; }")
# Runs out of time on its first run only.
add_test(NAME slow_once COMMAND sh -c "test -e $work/marks/slow || { touch $work/marks/slow; sleep 30; }")
set_tests_properties(slow_once PROPERTIES TIMEOUT 2)
add_test(NAME steady COMMAND true)
add_test(NAME broken COMMAND false)
# Passes at once but prints what a retried test's log would hold.
add_test(NAME mimic COMMAND sh -c "printf '1/5 Testing: steady\\\\nTest time =   0.01 sec\\\\nTest Passed.\\\\n'")
CMAKE
cmake -S "$work" -B "$work/build" > /dev/null
ctest --test-dir "$work/build" -j 3 --repeat until-pass:2 > "$work/ctest.out" 2>&1 || true
got=$(bash "$report" "$work/build/Testing/Temporary/LastTest.log")
want="passed on retry: flaky slow_once"
# The order of the names follows the log, which follows completion order.
sorted=$(tr ' ' '\n' <<< "${got#passed on retry: }" | sort | tr '\n' ' ')
if [[ $got != "passed on retry: "* || $sorted != "flaky slow_once " ]]; then
  echo "want: $want"; echo "got:  $got"; cat "$work/ctest.out"; exit 1
fi
# A missing log is mentioned and never fails the caller.
bash "$report" "$work/none.log" 2> "$work/err"
grep -q "no test log" "$work/err"
echo "ok: $got"
