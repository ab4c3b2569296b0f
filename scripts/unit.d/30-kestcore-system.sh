# What the operating system provides for the core library: the lock
# directory of its shared resources, and the maker's kernel files that this
# machine's kernel lacks, added to /proc/sys/kernel beside the real entries.
set -euo pipefail

mkdir -p /run/kestsdk/lock

tool=$TW_BUILD/libkestcore/kestcore-kernel-files
if [ -x "$tool" ]; then
    # This unit's serial number, derived from its name.
    "$tool" "kest_serial=TW$(printf '%s' "$TW_NAME" | md5sum | cut -c1-10 | tr a-f A-F)"
fi
