#!/usr/bin/env bash
# Throughput of a full send of about 1 GiB through the receive daemon of
# another unit (plain and TLS) against stock `btrfs send | btrfs receive`
# through a local pipe, on the same snapshot in one run, as ratios; the
# limits of the two ends on that snapshot (the stock send alone, and each
# receiver alone applying a stream file held in memory) with the checks the
# daemon's times are held to; and the peak memory of the daemon's session
# process for a 1 GiB and a 256 MiB snapshot (it should not grow with the
# snapshot). Each way runs twice, alternating; the best time counts. Not a
# test: it prints and exits 0.
#
#   bash bench/transfer_bench.sh        (after scripts/setup.sh, as root)
set -euo pipefail

# Volumes in memory when there is room, so that the host's disk does not
# drown the difference in noise.
own_units=
if [ -z "${TIDEWELL_UNITS:-}" ] && [ "$(df --output=avail -k /dev/shm | tail -1)" -gt $((12 << 20)) ]; then
    own_units=/dev/shm/tidewell-bench-units-$$
    export TIDEWELL_UNITS=$own_units
fi
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/unit_pair.sh"
pair_need "$driver"
# The in-memory mount goes with the units, also when a unit cannot be made.
pair_cleanup_more() {
    if [ -n "$own_units" ]; then
        umount "$own_units" 2>/dev/null || true
        rmdir "$own_units" 2>/dev/null || true
        rm -f "$own_units.lock"
    fi
}
unit_pair bench "--volume 3G --volume 3G" "--volume 6G"

snapdir=/volume1/@sharesnap/share
echo "making the data (1 GiB and 256 MiB of incompressible files) ..."
on "$src" "
    b=/usr/bin/btrfs; mkdir -p $snapdir
    \$b -q subvolume create /volume1/big; \$b -q subvolume create /volume1/small
    for i in \$(seq 1 16); do head -c 64M /dev/urandom > /volume1/big/f\$i; done
    for i in \$(seq 1 4); do head -c 64M /dev/urandom > /volume1/small/f\$i; done
    \$b -q subvolume snapshot -r /volume1/big $snapdir/big
    \$b -q subvolume snapshot -r /volume1/small $snapdir/small
    sync -f /volume1"
bytes=$(on "$src" "du -sb /volume1/big | cut -f1")

now() { date +%s.%N; }
best() { awk -v a="$1" -v b="${2:-}" 'BEGIN { if (b != "" && b < a) a = b; printf "%.3f", a }'; }
# When the sending unit's file $1 last changed, in the clock of now().
changed() { on "$src" "stat -c %.9Y $1"; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Both ways start when the host starts the unit command and end at a time
# recorded inside the sending unit, leaving out how long the unit command
# takes to exit and, for the daemon, the steps in which the tool or the
# transfer driver polls the send it waits for.

# The plain road is the administrator's tool; TLS only the transfer driver
# speaks.
tool=/var/packages/Tidewell/target/bin/kestbtrfsreplica

# Every run starts with the snapshot's file data out of the sending unit's
# page cache. Only those files are evicted: the rest of the machine keeps
# its caches.
evict_snapshot() {
    on "$src" "sync -f $snapdir/$1 && find $snapdir/$1 -type f -exec dd if={} iflag=nocache count=0 status=none \\;"
}

# Every timed run writes into a receiving volume that holds no earlier copy
# and has written back what came before: on a volume that kept its copies,
# the same send took 1.17, then 1.78, then 2.39 s. Received copies are
# deleted after each run, outside the time.
# ready_volume UNIT VOLUME; drop_copy UNIT VOLUME SUBVOLUME
ready_volume() { on "$1" "sync -f $2"; }
drop_copy() { on "$1" "/usr/bin/btrfs -q subvolume delete $3 && /usr/bin/btrfs -q subvolume sync $2" >&2; }

# Seconds of the stock pipeline into the sending unit's second volume, to
# the end of btrfs receive.
stock_run() {
    local n=$1 t0 took
    echo "  stock pipeline, run $n ..." >&2
    on "$src" "mkdir -p /volume2/stock$n"
    evict_snapshot big
    ready_volume "$src" /volume2
    t0=$(now)
    on "$src" "/usr/bin/btrfs send -q $snapdir/big | /usr/bin/btrfs receive -q /volume2/stock$n &&
        touch /tmp/stock.end"
    took=$(since "$t0" "$(changed /tmp/stock.end)")
    drop_copy "$src" /volume2 "/volume2/stock$n/big"
    echo "$took"
}

# A receive token of the receiving unit for its new directory $1; then the
# snapshot $2 leaves the sending unit's page cache, as for the stock pipeline.
prepare_send() {
    on "$dst" "mkdir -p /volume1/@sharesnap/$1 && $tool --snap_receive /volume1/@sharesnap/$1" |
        sed -n 's/^token : //p'
    evict_snapshot "$2"
    ready_volume "$dst" /volume1
}

# Sends the snapshot $1 through the daemon with token $3, TLS when $2 is "--tls".
send_with() {
    local ok=0
    if [ "$2" = --tls ]; then
        on "$src" "$driver send $2 10.77.0.2 $3 $snapdir/$1 > /tmp/send.out" || ok=1
    else
        on "$src" "$tool --snap_send 10.77.0.2 5566 $3 $snapdir/$1 > /tmp/send.out" &&
            on "$src" "tail -1 /tmp/send.out | grep -qx 'send done'" || ok=1
    fi
    [ $ok = 0 ] || { echo "bench: the send failed:" >&2; on "$src" "cat /tmp/send.out" >&2; exit 1; }
}

# Seconds of a send through the daemon: snapshot $1, options $2, directory
# $3; to the send process's last change of its status file, its end.
daemon_run() {
    local token t0 took
    echo "  daemon send of $1 ${2:-plain} into $3 ..." >&2
    token=$(prepare_send "$3" "$1")
    t0=$(now)
    send_with "$1" "$2" "$token"
    took=$(since "$t0" "$(changed "/usr/local/kestbtrfsreplica/$token")")
    drop_copy "$dst" /volume1 "/volume1/@sharesnap/$3/$1"
    echo "$took"
}

# The peak memory (VmHWM, kB) of the daemon's session processes during an
# untimed send, arguments as daemon_run: the sampling loop costs the
# receiving unit enough CPU to slow the send it watches, so timed sends run
# without it.
daemon_peak() {
    local token sampler
    echo "  sampled send of $1 ${2:-plain} into $3 ..." >&2
    token=$(prepare_send "$3" "$1")
    on "$dst" "rm -f /tmp/sampled; echo 0 > /tmp/peak"
    # Session processes: every daemon process but the listening one.
    on "$dst" "d=\$(cat /run/kestbtrfsreplicad.pid)
        until [ -e /tmp/sampled ]; do
            for c in \$(pgrep -f /bin/kestbtrfsreplicad | grep -vx \$d); do
                k=\$(awk '/^VmHWM/ {print \$2}' /proc/\$c/status 2>/dev/null || true)
                if [ -n \"\$k\" ] && [ \"\$k\" -gt \"\$(cat /tmp/peak)\" ]; then echo \$k > /tmp/peak; fi
            done
            sleep 0.02
        done" &
    sampler=$!
    send_with "$1" "$2" "$token"
    on "$dst" "touch /tmp/sampled"
    wait "$sampler"
    on "$dst" "cat /tmp/peak"
}

echo "sending ..."
s1=$(stock_run 1); p1=$(daemon_run big "" plain1); t1=$(daemon_run big --tls tls1)
s2=$(stock_run 2); p2=$(daemon_run big "" plain2); t2=$(daemon_run big --tls tls2)
# The ends alone, on the same snapshot. The stream file is made once by the
# stock send and lies in the sending unit's /tmp, which is memory, so reading
# it costs the receivers nothing. Received copies go into the sending unit's
# second volume.
stream=/tmp/big.stream
echo "the ends alone ..."
on "$src" "/usr/bin/btrfs send -q -f $stream $snapdir/big"

# Seconds of the stock send into /dev/null, run $1: the most any send of the
# snapshot can move.
send_only_run() {
    local t0
    echo "  stock send into /dev/null, run $1 ..." >&2
    evict_snapshot big
    t0=$(now)
    on "$src" "/usr/bin/btrfs send -q $snapdir/big > /dev/null && touch /tmp/send-only.end"
    since "$t0" "$(changed /tmp/send-only.end)"
}

# Seconds of one receiver ("ours", the btrfs tool the receive daemon runs,
# or "stock") applying the stream file, run $2.
receive_only_run() {
    local dir=/volume2/$1-receive$2 how t0 took
    echo "  $1 receive of the stream file, run $2 ..." >&2
    if [ "$1" = ours ]; then
        how="/sbin/btrfs receive -e $dir < $stream"
    else
        how="/usr/bin/btrfs receive -q -e -f $stream $dir"
    fi
    on "$src" "mkdir -p $dir"
    ready_volume "$src" /volume2
    t0=$(now)
    on "$src" "$how && touch /tmp/receive-only.end"
    took=$(since "$t0" "$(changed /tmp/receive-only.end)")
    drop_copy "$src" /volume2 "$dir/big"
    echo "$took"
}

# Seconds of the stock send into /dev/null and our receive of the stream
# file run at once and unlinked, run $1, to the end of the later one: what
# this machine gives the two ends when both run, with no pipe or socket
# between them to wait on.
both_ends_run() {
    local dir=/volume2/both$1 t0 took
    echo "  both ends at once, unlinked, run $1 ..." >&2
    evict_snapshot big
    on "$src" "mkdir -p $dir && rm -f /tmp/both-send.end /tmp/both-receive.end"
    ready_volume "$src" /volume2
    t0=$(now)
    on "$src" "{ /usr/bin/btrfs send -q $snapdir/big > /dev/null && touch /tmp/both-send.end; } &
        /sbin/btrfs receive -e $dir < $stream && touch /tmp/both-receive.end; wait"
    took=$(awk -v a="$(changed /tmp/both-send.end)" -v b="$(changed /tmp/both-receive.end)" -v t="$t0" \
        'BEGIN { printf "%.3f", (a > b ? a : b) - t }')
    drop_copy "$src" /volume2 "$dir/big"
    echo "$took"
}

so1=$(send_only_run 1); ro1=$(receive_only_run ours 1); rs1=$(receive_only_run stock 1)
so2=$(send_only_run 2); rs2=$(receive_only_run stock 2); ro2=$(receive_only_run ours 2)
be1=$(both_ends_run 1); be2=$(both_ends_run 2)
on "$src" "rm -f $stream"

echo "sampling memory ..."
m1=$(daemon_peak big "" plain3); mt1=$(daemon_peak big --tls tls3)
ms=$(daemon_peak small "" small); mts=$(daemon_peak small --tls small-tls)
stock=$(best "$s1" "$s2"); plain=$(best "$p1" "$p2"); tls=$(best "$t1" "$t2")
send_only=$(best "$so1" "$so2"); ours=$(best "$ro1" "$ro2"); stock_receive=$(best "$rs1" "$rs2")
both_ends=$(best "$be1" "$be2")
# The slower end alone: what no transfer through both ends can beat.
limit=$(awk -v a="$send_only" -v b="$ours" 'BEGIN { print (a > b ? a : b) }')
mb() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s / 1048576 }'; }
ratio() { awk -v a="$stock" -v b="$1" 'BEGIN { printf "%.2f", a / b }'; }
# The larger of two kB figures, in MiB.
mib() { awk -v a="$1" -v b="${2:-0}" 'BEGIN { if (b > a) a = b; printf "%.1f", a / 1024 }'; }

echo
printf 'snapshot: %s bytes\n' "$bytes"
printf 'stock btrfs send | btrfs receive (local pipe): %7ss  %5s MiB/s\n' "$stock" "$(mb "$stock")"
printf 'daemon, plain:                                 %7ss  %5s MiB/s  ratio %s (target >= 0.95)\n' \
    "$plain" "$(mb "$plain")" "$(ratio "$plain")"
printf 'daemon, TLS:                                   %7ss  %5s MiB/s  ratio %s (target >= 0.85)\n' \
    "$tls" "$(mb "$tls")" "$(ratio "$tls")"
printf 'session process peak memory (target <= 16 MiB, flat in the snapshot size):\n'
printf '  plain: %s MiB for 1 GiB, %s MiB for 256 MiB\n' "$(mib "$m1")" "$(mib "$ms")"
printf '  TLS:   %s MiB for 1 GiB, %s MiB for 256 MiB\n' "$(mib "$mt1")" "$(mib "$mts")"
# Time $1 over time $2 and whether it is within the factor $3.
check() {
    awk -v a="$1" -v b="$2" -v f="$3" \
        'BEGIN { printf "%.2f (target <= %.2f) %s", a / b, f, (a <= f * b ? "PASS" : "MISS") }'
}
printf 'the ends alone, on the same snapshot:\n'
printf '  stock btrfs send into /dev/null:             %7ss  %5s MiB/s\n' "$send_only" "$(mb "$send_only")"
printf '  our receive of the stream file:              %7ss  %5s MiB/s\n' "$ours" "$(mb "$ours")"
printf '  stock btrfs receive of the stream file:      %7ss  %5s MiB/s\n' \
    "$stock_receive" "$(mb "$stock_receive")"
printf '  both at once, unlinked:                    %7ss\n' "$both_ends"
printf 'daemon plain over the slower end alone:  %s\n' "$(check "$plain" "$limit" 1.1)"
printf 'daemon plain over both ends at once:     %s\n' "$(check "$plain" "$both_ends" 1.1)"
printf 'daemon TLS over daemon plain:            %s\n' "$(check "$tls" "$plain" 1.2)"
printf 'our receive over stock receive:          %s\n' "$(check "$ours" "$stock_receive" 0.8)"
