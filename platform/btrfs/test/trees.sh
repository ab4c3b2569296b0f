# Source trees for the receive comparison. $v is the source volume, $T the
# tree tool; every case ends as a read-only snapshot $v/snaps/<case>.
set -euo pipefail
mkdir -p $v/snaps
mk() { btrfs subvolume create "$v/src-$1" >/dev/null; cd "$v/src-$1"; }
snap() { btrfs subvolume snapshot -r "$v/src-$1" "$v/snaps/$1" >/dev/null; }

mk files
printf 'hello\n' >small; : >empty; head -c 3145728 /dev/urandom >random
truncate -s 64M sparse; dd if=/dev/urandom of=sparse bs=4096 count=3 seek=2560 conv=notrunc status=none
head -c 70001 /dev/urandom >odd; chown 1234:5678 odd; chmod 0640 odd
chmod 4755 small; mkdir -p deep/a/b/c; echo x >deep/a/b/c/file; chmod 0701 deep/a
echo long >"$(printf 'n%.0s' $(seq 255))"; echo sp >'with space'
touch -d '2001-02-03 04:05:06.789' odd deep/a/b
snap files

mk links
echo data >one; ln one two; mkdir d; ln one d/three
ln -s one rel; ln -s /etc/passwd abs; ln -s missing dangling; ln -s d dirlink; chown -h 42:43 rel
snap links

mk special
mkfifo fifo; chmod 0600 fifo; mknod chr c 1 3; mknod blk b 7 200; chown 5:6 blk
perl -MSocket -e 'socket(S, AF_UNIX, SOCK_STREAM, 0) or die; bind(S, pack_sockaddr_un("sock")) or die'
snap special

mk xattrs
echo f >file; mkdir dir; echo cap >capfile; chmod 0755 capfile; chown 100:100 capfile
$T setxattr file user.small 68656c6c6f
$T setxattr file user.big "$(head -c 3000 /dev/urandom | od -An -tx1 | tr -d ' \n')"
$T setxattr dir user.d 01
$T setxattr . user.root 02
# cap_net_raw, permitted and effective
$T setxattr capfile security.capability 0100000200200000000000000000000000000000
snap xattrs

mk reflink
head -c 2097152 /dev/urandom >orig; cp --reflink=always orig copy
cp --reflink=always orig patched; dd if=/dev/urandom of=patched bs=4096 count=4 seek=10 conv=notrunc status=none
snap reflink

# An incremental: inc-a, a clone source, then inc-b with renames, deletes and a clone.
mk inc
mkdir -p a/b c; for i in 1 2 3; do head -c 100000 /dev/urandom >a/f$i; done
echo keep >c/keep; echo s1 >s1; echo s2 >s2; echo gone >gone; mkdir rmdir; echo x >rmdir/x
head -c 1000000 /dev/urandom >edit; $T setxattr edit user.x 01; $T setxattr edit user.y 02; ln a/f1 hl
btrfs subvolume snapshot -r . $v/snaps/inc-a >/dev/null
mk donor
head -c 1048576 /dev/urandom >donor
snap donor
cd $v/src-inc
mv a/b c/moved; mv a c/moved/a
mv s1 tmp; mv s2 s1; mv tmp s2
rm gone; rm -r rmdir; rm hl; ln c/moved/a/f2 hl2
dd if=/dev/urandom of=edit bs=4096 count=2 seek=5 conv=notrunc status=none; truncate -s 500000 edit
$T rmxattr edit user.x; $T setxattr edit user.y 0303
chmod 0600 c/keep; chown 7:8 c/keep; touch -d '2010-01-01' c/keep
cp --reflink=always $v/snaps/donor/donor cloned
btrfs subvolume snapshot -r . $v/snaps/inc-b >/dev/null
