# What the operating system provides for the core library: the lock
# directory of its shared resources, and the maker's kernel files that this
# machine's kernel lacks, added to /proc/sys/kernel beside the real entries.
set -euo pipefail

mkdir -p /run/kestsdk/lock

tool=$TW_BUILD/libkestcore/kestcore-kernel-files
if [ -x "$tool" ]; then
    # This unit's serial number and MAC addresses, derived from its name.
    digest=$(printf '%s' "$TW_NAME" | md5sum | cut -c1-10)
    "$tool" "kest_serial=TW$(printf '%s' "$digest" | tr a-f A-F)" \
        "kest_custom_serial=" \
        "kest_hw_version=TWN1000-j1" \
        "kest_hw_revision=" \
        "kest_mac_addresses=02${digest}
02${digest:0:8}ff" \
        "kest_internal_netif_num=2" \
        "kest_install_flag=0"
    # The kernel keeps a reference count behind this file; here it is a plain file.
    chmod 0644 /proc/sys/kernel/kest_install_flag
fi
