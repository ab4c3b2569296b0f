# The storage manager's volume table: one row per volume mounted at
# /volumeN, in volume order.
set -euo pipefail
mkdir -p /run/keststorage
awk '$2 ~ /^\/volume[0-9]+$/ { print substr($2, 8), $1, $2 }' /proc/mounts | sort -n |
    awk '{ print $2, $3, "normal none loc-internal cnr-internal" }' >/run/keststorage/volumetab.tmp
mv /run/keststorage/volumetab.tmp /run/keststorage/volumetab
