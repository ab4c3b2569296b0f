#!/usr/bin/env bash
# Installs and builds Tidewell, then runs the main job.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/need_root.sh"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
exec bash "$root/scripts/demo.sh"
