# The scheduler service, started as a NAS starts its scheduler at boot: it
# runs the unit's scheduled tasks (plans' syncs, share and LUN snapshots) as
# root, and ends with the unit. Its output is syslog only.
set -euo pipefail
daemon=/usr/sbin/kestschedulerd
if [ -x "$daemon" ]; then
    setsid "$daemon" </dev/null >/dev/null 2>&1 &
    # Up once it holds its pid file, so that no task made right after the
    # unit is made waits for it.
    for _ in $(seq 600); do
        [ -s /run/kestschedulerd.pid ] && exit 0
        sleep 0.05
    done
    echo "unit: the scheduler service did not start" >&2
    exit 1
fi
