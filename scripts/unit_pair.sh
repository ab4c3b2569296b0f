# Sourced by the demo and the transfer benchmark: two units joined by a
# network link, torn down on exit, and the transfer driver that runs in them.
#   unit_pair TAG "SRC-CREATE-OPTIONS" "DST-CREATE-OPTIONS"
# sets src and dst (the sending unit is 10.77.0.1, the receiving one
# 10.77.0.2); `on UNIT SCRIPT` runs a script inside a unit. `pair_peers`
# makes them peers of the replica engine (see there).
pair_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_BUILD:-$pair_root/build}
unit=$pair_root/scripts/unit
driver=$build/tests/replication/transfer_driver
replica_driver=$build/tests/replica/replica_driver
node_driver=$build/tests/node/kestdrnode-driver
[ -x "$driver" ] || { echo "$0: build first ($driver is missing)" >&2; exit 1; }

on() { local u=$1; shift; "$unit" sh "$u" "$*"; }

pair_cleanup() {
    "$unit" destroy "$src" >/dev/null 2>&1 || true
    "$unit" destroy "$dst" >/dev/null 2>&1 || true
}

unit_pair() {
    src=tw-$1-src-$$
    dst=tw-$1-dst-$$
    trap pair_cleanup EXIT
    # shellcheck disable=SC2086 # the options are words
    "$unit" create "$src" $2 --build "$build" >/dev/null
    # shellcheck disable=SC2086
    "$unit" create "$dst" $3 --build "$build" >/dev/null
    "$unit" join "$src" "$dst" >/dev/null
}

# Both units serve their web API hosts; the receiving unit gets an
# administrator account whose one-time password only the sending unit's new
# credential for it ever sees. Sets node_src and node_dst (the node ids).
pair_peers() {
    local target=/var/packages/Tidewell/target pw
    pw=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
    printf '%s\n' "$pw" | "$unit" sh "$dst" "$target/sbin/webapi-account add admin1 --admin" >/dev/null
    on "$src" "$target/sbin/webapi-host --daemon"
    on "$dst" "$target/sbin/webapi-host --daemon"
    printf '%s\n' "$pw" |
        "$unit" sh "$src" "$node_driver add-cred 10.77.0.2 https 8443 admin1" >/dev/null
    node_src=$(on "$src" "$node_driver node-id")
    node_dst=$(on "$dst" "$node_driver node-id")
}
