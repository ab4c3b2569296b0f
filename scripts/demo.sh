#!/usr/bin/env bash
# The main job: two simulated NAS units joined by a network link; a shared
# folder with generated data on the first; read-only snapshots of it sent to
# the second through a replica of the replica engine, first in full, then
# twice incrementally on the parent and clone sources the engine chooses,
# with progress from the engine; finally the copy on the second unit is
# checked against the source.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/unit_pair.sh"
step() { printf '\n== %s\n' "$*"; }

snapdir=/volume1/@sharesnap/share

step "Two units joined by a network link"
unit_pair demo "--volume 2G" "--volume 2G"
echo "  $src (sending, 10.77.0.1) and $dst (receiving, 10.77.0.2)"

step "A shared folder with generated data on $src"
on "$src" '
    b=/usr/bin/btrfs
    $b -q subvolume create /volume1/share
    mkdir -p /volume1/share/photos /volume1/share/docs '"$snapdir"'
    for i in $(seq 1 12); do head -c 12M /dev/urandom > /volume1/share/photos/img$i.raw; done
    for i in $(seq 1 200); do seq $i 3 40000 > /volume1/share/docs/note$i.txt; done
    du -sh /volume1/share | sed "s/^/  data: /"'

step "The units become peers: web API hosts, and a credential on $src for $dst"
pair_peers
echo "  $src is node $node_src, $dst is node $node_dst"

step "A replica of the share's snapshots on $src for $dst"
on "$dst" "mkdir -p $snapdir"
created=$(on "$src" "$replica_driver create $snapdir $snapdir $node_dst")
id=$(printf '%s' "$created" | sed -n 's/.*"replica_id":"\([^"]*\)".*/\1/p')
case "$created" in *'"result":0'*) ;; *) echo "demo: no replica: $created" >&2; exit 1 ;; esac
echo "  replica $id (the same id on both units)"

# Takes a read-only snapshot of the share on the sending unit.
snapshot() { on "$src" "/usr/bin/btrfs -q subvolume snapshot -r /volume1/share $snapdir/$1"; }
# Sends snapshots of the replica in a child process, showing the engine's
# progress as it goes; the engine picks the parent and clone sources.
send() {
    local out
    out=$(on "$src" "$replica_driver send $id 10.77.0.2 --fork --auto $*")
    printf '%s\n' "$out" | sed 's/^/  /'
    case "$(printf '%s\n' "$out" | tail -1)" in
        *'"result":0'*) ;;
        *) echo "demo: the send failed" >&2; exit 1 ;;
    esac
}

step "Full send of snap1"
snapshot snap1
send snap1

step "Incremental send of snap2 (the engine picks snap1 as parent)"
on "$src" '
    head -c 20M /dev/urandom > /volume1/share/photos/img13.raw
    rm /volume1/share/docs/note7.txt
    cp --reflink=always /volume1/share/photos/img1.raw /volume1/share/photos/img1-edit.raw
    echo edited >> /volume1/share/photos/img1-edit.raw'
snapshot snap2
send snap2

step "Incremental send of snap3 (parent snap2, clone source snap1), over TLS"
on "$src" '
    mv /volume1/share/docs /volume1/share/documents
    cp --reflink=always /volume1/share/photos/img2.raw /volume1/share/img2-copy.raw
    head -c 8M /dev/urandom >> /volume1/share/photos/img3.raw'
snapshot snap3
send --tls snap3

step "Check: every file of every snapshot, and the snapshots' identities"
# One line per file: checksum and path, relative to the snapshot.
sums() { on "$1" "cd $snapdir/$2 && find . -type f -print0 | sort -z | xargs -0 sha256sum"; }
field() { on "$1" "/usr/bin/btrfs subvolume show $snapdir/$2" | awk -v k="$3" -F':[ \t]*' '$1 ~ "^[ \t]*"k"$" {print $2}'; }
ok=1
for s in snap1 snap2 snap3; do
    a=$(sums "$src" "$s"); b=$(sums "$dst" "$s")
    uuid=$(field "$src" "$s" UUID); received=$(field "$dst" "$s" "Received UUID")
    ro=$(on "$dst" "/usr/bin/btrfs property get -ts $snapdir/$s ro")
    files=$(printf '%s\n' "$a" | wc -l)
    if [ "$a" = "$b" ] && [ -n "$uuid" ] && [ "$uuid" = "$received" ] && [ "$ro" = "ro=true" ]; then
        echo "  $s: $files files equal, received UUID $received matches, read-only"
    else
        echo "  $s: MISMATCH (uuid $uuid, received $received, $ro)"; ok=0
    fi
done
[ $ok = 1 ] || { echo "demo: the copy differs from the source" >&2; exit 1; }
echo
echo "The copy on $dst equals the source on $src."
