# The partition tool that the updater asks for partition facts; stock Debian
# has none. Its partitions come from /etc/sfdisk.partitions of the unit.
set -euo pipefail

tool=$TW_BUILD/platform/tools/sfdisk/sfdisk
if [ -x "$tool" ]; then
    install -D -m 0755 "$tool" /sbin/sfdisk
fi
