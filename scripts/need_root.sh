# Sourced by the top-level scripts: they install packages and make loop
# devices and namespaces, which only root can.
if [ "$(id -u)" -ne 0 ]; then
    echo "$(basename "$0"): run this as root (it installs packages and makes btrfs loop volumes)" >&2
    exit 1
fi
