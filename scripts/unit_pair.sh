# Sourced by the demo and the transfer benchmark: two units joined by a
# network link, torn down on exit, and the transfer driver that runs in them.
#   unit_pair TAG "SRC-CREATE-OPTIONS" "DST-CREATE-OPTIONS"
# sets src and dst (the sending unit is 10.77.0.1, the receiving one
# 10.77.0.2); `on UNIT SCRIPT` runs a script inside a unit.
pair_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_BUILD:-$pair_root/build}
unit=$pair_root/scripts/unit
driver=$build/tests/replication/transfer_driver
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
