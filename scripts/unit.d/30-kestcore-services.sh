# The directories of the service configuration layers: base, persistent
# override and run-time.
set -euo pipefail
mkdir -p -m 0755 /usr/kest/etc/kestservice.d /usr/kest/etc/kestservice.override \
    /run/kestservice/service
