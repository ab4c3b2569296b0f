# Sends whose size estimate is checked against the real stream. $v is the
# volume. Prints one line per case: its name, the bytes of the stock send's
# stream and the estimate's last figure.
set -euo pipefail
B=/sbin/btrfs stock=/usr/bin/btrfs
mkdir -p $v/snaps
$stock subvolume create $v/share >/dev/null
cd $v/share
# A team's files: photos, minutes, base64 plans, a link, a hard link, a
# sparse image with some data, a fifo.
mkdir -p photos/2026 docs/plans docs/minutes build
for i in $(seq 1 8); do head -c 1M /dev/urandom >photos/2026/img$i.raw; done
for i in $(seq 1 120); do seq $i 7 30000 >docs/minutes/meeting$i.txt; done
for i in $(seq 1 20); do head -c 64K /dev/urandom | base64 >docs/plans/plan$i.txt; done
ln -s ../photos/2026/img1.raw docs/cover.raw
ln docs/minutes/meeting1.txt docs/first-meeting.txt
truncate -s 64M build/sparse.img
dd if=/dev/urandom of=build/sparse.img bs=4096 count=3 seek=2560 conv=notrunc status=none
mkfifo build/queue
head -c 70001 /dev/urandom >odd
$stock subvolume snapshot -r . $v/snaps/s1 >/dev/null
# Changed, added, deleted, renamed and reflinked files.
mkdir video
for i in 1 2 3; do head -c 6M /dev/urandom >video/clip$i.raw; done
for i in $(seq 1 20); do echo revised >>docs/minutes/meeting$i.txt; done
rm docs/plans/plan20.txt photos/2026/img8.raw
mv photos/2026 photos/archive-2026
cp --reflink=always photos/archive-2026/img2.raw photos/img2-edit.raw
printf edited | dd of=photos/img2-edit.raw bs=1 seek=4096 conv=notrunc status=none
dd if=/dev/urandom of=build/sparse.img bs=4096 count=5 seek=9000 conv=notrunc status=none
$stock subvolume snapshot -r . $v/snaps/s2 >/dev/null
# Clones of another subvolume's file, whole and edited.
$stock subvolume create $v/donor >/dev/null
head -c 4M /dev/urandom >$v/donor/d
$stock subvolume snapshot -r $v/donor $v/snaps/donor >/dev/null
cp --reflink=always $v/snaps/donor/d from-donor
cp --reflink=always $v/snaps/donor/d from-donor-edited
dd if=/dev/urandom of=from-donor-edited bs=1000 count=3 seek=77 conv=notrunc status=none
rm video/clip3.raw
echo x >>odd
$stock subvolume snapshot -r . $v/snaps/s3 >/dev/null
cd $v/snaps
real() { $stock send -q "$@" | wc -c; }
estimate() { $B send-size "$@" | tail -1 | sed 's/^About://'; }
echo "full $(real s1) $(estimate s1)"
echo "incremental $(real -p s1 s2) $(estimate -p s1 s2)"
echo "clone-sources $(real -p s2 -c donor s3) $(estimate -p s2 -c donor s3)"
echo "chain $(($(real -p s1 s2) + $(real -p s2 -c s1 s3))) $(estimate -p s1 s2 s3)"
echo "full-latest $(real s3) $(estimate s3)"
