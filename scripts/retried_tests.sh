#!/usr/bin/env bash
# Prints "passed on retry: NAME..." for every test of a ctest log
# (Testing/Temporary/LastTest.log) that failed at least once and passed on a
# later run, so that a retry never hides a flaky test. Prints nothing when no
# test needed one, and never fails: a log it cannot read is only mentioned.
log=${1:?usage: retried_tests.sh LASTTEST_LOG}
if [[ ! -r $log ]]; then
  echo "retried_tests: no test log at $log" >&2
  exit 0
fi
# A run is "N/M Testing: NAME" ... "Test time = ..." and then its status
# ("Test Passed.", "Test Failed." and the like); the
# test's own output sits between "Output:" and "<end of output>" and is
# skipped, so that a test printing such lines cannot confuse the count.
awk '
  /^Output:$/ { in_output = 1; next }
  in_output && /^<end of output>$/ { in_output = 0; next }
  in_output { next }
  /^[0-9]+\/[0-9]+ Testing: / {
    name = $0
    sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
    if (!(name in runs)) order[++count] = name
    runs[name]++
    next
  }
  /^Test time = / { timed = 1; next }
  timed && /^Test Passed\.$/ && name != "" { last[name] = "passed"; name = ""; timed = 0; next }
  timed && /^Test / && name != "" { last[name] = "failed"; name = ""; timed = 0; next }
  END {
    line = ""
    for (i = 1; i <= count; i++) {
      n = order[i]
      if (runs[n] > 1 && last[n] == "passed") line = line " " n
    }
    if (line != "") print "passed on retry:" line
  }
' "$log" || echo "retried_tests: could not read $log" >&2
exit 0
