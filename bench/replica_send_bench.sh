#!/usr/bin/env bash
# The replica engine's send against the sender's direct send: for a full send
# of about 1 GiB between the same two units, the time the engine's begin
# takes (peer record check, receive token, connection) and the throughput of
# its start against the transfer driver's direct send of the same snapshot,
# as a ratio. Each way runs twice, alternating; the best time counts. Not a
# test: it prints and exits 0.
#
#   bash bench/replica_send_bench.sh        (after scripts/setup.sh, as root)
set -euo pipefail

own_units=
if [ -z "${TIDEWELL_UNITS:-}" ] && [ "$(df --output=avail -k /dev/shm | tail -1)" -gt $((10 << 20)) ]; then
    own_units=/dev/shm/tidewell-bench-units-$$
    export TIDEWELL_UNITS=$own_units
fi
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/unit_pair.sh"
pair_need "$driver" "$replica_driver"
unit_pair replica-bench "--volume 3G" "--volume 6G"
bench_cleanup() {
    pair_cleanup
    if [ -n "$own_units" ]; then
        umount "$own_units" 2>/dev/null || true
        rmdir "$own_units" 2>/dev/null || true
        rm -f "$own_units.lock"
    fi
}
trap bench_cleanup EXIT
pair_peers

snapdir=/volume1/snaps
echo "making the data (1 GiB of incompressible files) ..."
on "$src" "
    b=/usr/bin/btrfs; mkdir -p $snapdir
    \$b -q subvolume create /volume1/big
    for i in \$(seq 1 16); do head -c 64M /dev/urandom > /volume1/big/f\$i; done
    \$b -q subvolume snapshot -r /volume1/big $snapdir/big
    sync -f /volume1"
bytes=$(on "$src" "du -sb /volume1/big | cut -f1")

field() { sed -n "s/.*\"$1\":\\([0-9.e+-]*\\).*/\\1/p"; }
best() { awk -v a="$1" -v b="${2:-}" 'BEGIN { if (b != "" && b < a) a = b; printf "%.3f", a }'; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Each run starts with the snapshot's file data out of the sending unit's
# page cache. Only those files are evicted: the rest of the machine keeps
# its caches.
evict_snapshot() {
    on "$src" "sync -f $snapdir/big && find $snapdir/big -type f -exec dd if={} iflag=nocache count=0 status=none \\;"
}

# A replica into the snapshot directory of a new share $1 of the receiving
# unit (the only place a peer's record may hold its copies); its id.
replica_to() {
    on "$dst" "kest-storage share-create $1 volume1 && mkdir -p /volume1/@sharesnap/$1"
    on "$src" "$replica_driver create $snapdir /volume1/@sharesnap/$1 $node_dst" | field_id
}
field_id() { sed -n 's/.*"replica_id":"\([^"]*\)".*/\1/p'; }

# "begin start" seconds of the engine's send of the snapshot over replica $1.
engine_run() {
    local out
    evict_snapshot
    out=$(on "$src" "$replica_driver send $1 10.77.0.2 big")
    case "$out" in *'"result":0'*) ;; *) echo "bench: the send failed: $out" >&2; exit 1 ;; esac
    printf '%s %s\n' "$(printf '%s' "$out" | field begin_seconds)" \
        "$(printf '%s' "$out" | field start_seconds)"
}

# Seconds of the direct send into the new directory $1, to the send
# process's last change of its status file.
direct_run() {
    local token t0
    token=$(on "$dst" "mkdir -p /volume1/$1 && $driver receive-token /volume1/$1")
    evict_snapshot
    t0=$(now)
    on "$src" "$driver send 10.77.0.2 $token $snapdir/big > /tmp/send.out"
    since "$t0" "$(on "$src" "stat -c %.9Y /usr/local/kestbtrfsreplica/$token")"
}

echo "sending ..."
r1=$(replica_to engine1); r2=$(replica_to engine2)
read -r b1 e1 < <(engine_run "$r1"); d1=$(direct_run direct1)
on "$dst" "/usr/bin/btrfs -q subvolume delete /volume1/engine1/big /volume1/direct1/big; /usr/bin/btrfs -q subvolume sync /volume1"
read -r b2 e2 < <(engine_run "$r2"); d2=$(direct_run direct2)
begin=$(best "$b1" "$b2"); engine=$(best "$e1" "$e2"); direct=$(best "$d1" "$d2")
mb() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s / 1048576 }'; }

echo
printf 'snapshot: %s bytes\n' "$bytes"
printf 'SnapSendBegin:                 %7ss  (target <= 1 s)\n' "$begin"
printf 'direct send (transfer driver): %7ss  %5s MiB/s\n' "$direct" "$(mb "$direct")"
printf 'SnapSendStart:                 %7ss  %5s MiB/s  ratio %s (target >= 0.95)\n' \
    "$engine" "$(mb "$engine")" "$(awk -v a="$direct" -v b="$engine" 'BEGIN { printf "%.2f", a / b }')"
