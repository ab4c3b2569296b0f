#!/usr/bin/env bash
# Installs and builds Tidewell, then runs the main job.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
if [ -x "$root/scripts/demo.sh" ]; then
    exec bash "$root/scripts/demo.sh"
fi
echo "Built into ${TIDEWELL_BUILD:-$root/build}."
echo "The replication demo between two units arrives with the snapshot sender;"
echo "until then, scripts/unit creates simulated NAS units (see scripts/unit --help)."
