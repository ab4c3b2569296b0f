# Sourced by the demo and the benchmarks: two units joined by a network link,
# torn down on exit.
#   unit_pair TAG "SRC-CREATE-OPTIONS" "DST-CREATE-OPTIONS"
# sets src and dst (the sending unit is 10.77.0.1, the receiving one
# 10.77.0.2); `on UNIT SCRIPT` runs a script inside a unit. `pair_peers`
# makes them peers (see there). The benchmarks also compare against the test
# drivers named here; `pair_need` checks that the build made what a caller
# runs.
pair_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_BUILD:-$pair_root/build}
unit=$pair_root/scripts/unit
target=/var/packages/Tidewell/target
driver=$build/tests/replication/transfer_driver
replica_driver=$build/tests/replica/replica_driver
addr_src=10.77.0.1
addr_dst=10.77.0.2

pair_need() {
    local f
    for f in "$@"; do
        [ -x "$f" ] || { echo "$0: build first ($f is missing)" >&2; exit 1; }
    done
}
[ -f "$build/build.ninja" ] || { echo "$0: build first ($build is not a build)" >&2; exit 1; }

on() { local u=$1; shift; "$unit" sh "$u" "$*"; }

# What the demo shows of the steps below; the benchmarks stay quiet.
pair_say() { :; }

# A caller with more to undo defines pair_cleanup_more: it runs after the
# units are gone, also when making them failed.
pair_cleanup() {
    "$unit" destroy "$src" >/dev/null 2>&1 || true
    "$unit" destroy "$dst" >/dev/null 2>&1 || true
    if declare -F pair_cleanup_more >/dev/null; then pair_cleanup_more; fi
}

unit_pair() {
    src=tw-$1-src-$$
    dst=tw-$1-dst-$$
    trap pair_cleanup EXIT
    # An interrupted run cleans up too.
    trap 'exit 130' INT TERM
    # Owned by this script: a kill that skips the traps (as ctest's at a
    # time-out) still removes them.
    # shellcheck disable=SC2086 # the options are words
    "$unit" create "$src" $2 --build "$build" --owner $$ >/dev/null
    # shellcheck disable=SC2086
    "$unit" create "$dst" $3 --build "$build" --owner $$ >/dev/null
    "$unit" join "$src" "$dst" "$addr_src" "$addr_dst" >/dev/null
}

# A new administrator account "admin1" on the unit, with a random password
# that only pipes ever carry; sets pair_pw to it.
pair_account() {
    pair_pw=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
    pair_say "$1" "webapi-account add admin1 --admin" "   (the password on standard input)"
    printf '%s\n' "$pair_pw" | "$unit" sh "$1" "$target/sbin/webapi-account add admin1 --admin" >/dev/null
}

# A credential on unit $1 for the peer at address $2, made from the peer's
# administrator login (password $3) through the node credential web API; the
# password goes on standard input only. Sets pair_node to the peer's node id.
pair_credential() {
    local answer
    pair_say "$1" "webapi-run --api KEST.DR.Node.Credential --version 1 --method create --params -" \
        "   (standard input: {\"auth\":\"account\",\"conn\":{\"addr\":\"$2\",\"protocol\":\"https\",\"port\":8443},\"account\":\"admin1\",\"password\":\"...\"})"
    answer=$(printf '{"auth":"account","conn":{"addr":"%s","protocol":"https","port":8443},"account":"admin1","password":"%s"}' \
        "$2" "$3" |
        "$unit" sh "$1" "$target/bin/webapi-run --api KEST.DR.Node.Credential --version 1 --method create --params -") ||
        { echo "$0: no credential on $1 for $2: $answer" >&2; exit 1; }
    pair_node=$(printf '%s' "$answer" | sed -n 's/.*"node_id" *: *"\([^"]*\)".*/\1/p')
    [ -n "$pair_node" ] || { echo "$0: the credential on $1 names no node: $answer" >&2; exit 1; }
}

# Both units get an administrator account, serve their web API hosts and run
# their receive daemons; each gets a credential for the other. Sets node_src
# and node_dst (the node ids).
pair_peers() {
    local pw_src pw_dst u
    for u in "$src" "$dst"; do
        pair_account "$u"
        if [ "$u" = "$src" ]; then pw_src=$pair_pw; else pw_dst=$pair_pw; fi
        pair_say "$u" "webapi-host --daemon"
        on "$u" "$target/sbin/webapi-host --daemon"
        pair_say "$u" "webapi-run --api KEST.Btrfs.Replica --version 1 --method start_recv_server"
        on "$u" "$target/bin/webapi-run --api KEST.Btrfs.Replica --version 1 --method start_recv_server" >/dev/null
    done
    pair_credential "$src" "$addr_dst" "$pw_dst"
    node_dst=$pair_node
    pair_credential "$dst" "$addr_src" "$pw_src"
    node_src=$pair_node
}
