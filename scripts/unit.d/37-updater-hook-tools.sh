# Stand-ins of the programs that the updater's pre-update check and hooks
# run: the package tool, the high-availability tool and the cluster node
# tool. rsync is the stock one.
set -euo pipefail

tools=$TW_SRC/platform/tools/updater_hooks
install -D -m 0755 "$tools/kestpkg" /usr/kest/bin/kestpkg
install -D -m 0755 "$tools/kestha" /usr/kest/kestha/sbin/kestha
install -D -m 0755 "$tools/crm_node" /bin/crm_node
