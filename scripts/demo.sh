#!/usr/bin/env bash
# The main job: what an administrator does with two NAS units and the
# package's own tools. The units become peers; a shared folder on A is
# replicated to a read-only share on B; snapshots go over in full and
# incrementally, with progress, a pause and a resume that sends only the
# rest; the writable side switches to B; B's share is checked, file by file,
# against A's last snapshot. Then a DR plan of a second shared folder goes
# to B and back with kestdr, fails over to B while A's site is down, and,
# once A is back, is reprotected with B as its main site. Any failed step
# ends the demo with an error line and a non-zero status; the units are
# removed on exit.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/unit_pair.sh"

share=projects
snapdir=/volume1/@sharesnap/$share
# Once a second, as an administrator watching a transfer would; a transfer
# that shows no end within this many polls ends the demo.
max_polls=600

step() { printf '\n== %s\n' "$*"; }
say() { printf '   %s\n' "$*"; }
fail() {
    printf '\ndemo: FAILED: %s\n' "$*" >&2
    exit 1
}
# Any other failing command ends the demo with the same line (once: not
# again in the subshells of command substitutions).
set -E
shopt -s inherit_errexit
trap 'failed_command $? "$BASH_COMMAND"' ERR
failed_command() {
    [ "$BASHPID" = "$$" ] || return 0
    local i=0 frame where=
    while frame=$(caller $i); do where=$frame; i=$((i + 1)); done
    fail "'$2' ended with status $1 (${BASH_SOURCE[0]##*/} line ${where%% *})"
}
name_of() { if [ "$1" = "$src" ]; then echo A; elif [ "$1" = "$dst" ]; then echo B; fi; }

# Runs an administrator's command line inside unit $1 with the package's
# programs on the path, showing it and its output. Leaves the output in
# $out and the exit status in $status.
admin() {
    local u=$1
    shift
    printf '   %s# %s\n' "$(name_of "$u")" "$*"
    status=0
    out=$(on "$u" "PATH=$target/bin:$target/sbin:\$PATH; $*" 2>&1) || status=$?
    [ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/      /'
}
# The same; the demo ends unless the command succeeds.
must() {
    admin "$@"
    [ "$status" = 0 ] || fail "$(name_of "$1"): '${*:2}' ended with status $status"
}
pair_say() {
    if [ -n "$1" ]; then printf '   %s# %s\n' "$(name_of "$1")" "$2"; else say "$2"; fi
    [ -z "${3:-}" ] || say "$3"
}

# "writable" or "read-only": whether a file can be made at the top of the
# share on unit $1 (and is removed again at once).
access() {
    on "$1" "f=/volume1/$share/.demo-probe-\$\$
        if touch \"\$f\" 2>/dev/null; then rm -f \"\$f\"; echo writable; else echo read-only; fi"
}
expect_access() {
    local got
    got=$(access "$1")
    say "$(name_of "$1")'s share \"$share\" is $got"
    [ "$got" = "$2" ] || fail "$(name_of "$1")'s share should be $2"
}

# Bytes received so far by unit $1's link to the other unit.
rx_bytes() {
    on "$1" "cat /sys/class/net/\$(ip -o -4 addr show to $addr_src/24 | awk '{print \$2; exit}')/statistics/rx_bytes"
}

# The fields of the last progress line: state, synced bytes, total bytes.
progress_fields() {
    printf '%s\n' "$out" |
        sed -n 's/^Progress: state: \([A-Za-z]*\), sync size: \([0-9]*\), totalSize: \([0-9]*\),.*/\1 \2 \3/p'
}

# Polls the replica's progress on A once a second. Returns when the state is
# $1 ("Finish"), or, with $2, as soon as the synced bytes reach $2 while the
# transfer goes on; any other end (failed, stopped, paused, unknown) ends the
# demo.
watch_progress() {
    local want=$1 enough=${2:-} polls=0 state synced total
    while :; do
        admin "$src" "kestsharereplica -p $id"
        read -r state synced total < <(progress_fields) || true
        case "$state" in
            "$want")
                [ "$want" != Finish ] || [ "$synced" = "$total" ] ||
                    fail "the transfer finished with $synced of its $total bytes synced"
                return 0 ;;
            Process | StandBy)
                if [ -n "$enough" ] && [ "${synced:-0}" -ge "$enough" ]; then return 0; fi ;;
            *) fail "the transfer ended in state '${state:-none}' (status $status)" ;;
        esac
        polls=$((polls + 1))
        [ "$polls" -lt "$max_polls" ] || fail "no end of the transfer after $max_polls seconds"
        sleep 1
    done
}

# Takes a snapshot of the share on A with the share layer's command; sets snap.
take_snapshot() {
    must "$src" "kest-storage snap-take share $share"
    snap=$(printf '%s\n' "$out" | tail -1)
    [ -n "$snap" ] || fail "the snapshot has no name"
}

# Sends the snapshot to B; more options ("-l": over TLS) follow.
send() {
    must "$src" "kestsharereplica -S $id -s $snap -i $addr_dst${1:+ $*}"
    case "$out" in *"Start to send snap: $snap"*) ;; *) fail "the send did not start" ;; esac
}

step "1. Two units, A and B, joined by a network link; they become peers"
unit_pair demo "--volume 3G" "--volume 3G"
on "$src" "test -x $target/bin/kestsharereplica" || fail "the build installed no kestsharereplica"
say "A is $addr_src and B is $addr_dst; the link carries 200 Mbit/s, as between two sites"
link=$(on "$src" "ip -o -4 addr show to $addr_dst/24 | awk '{print \$2; exit}'")
on "$src" "tc qdisc add dev $link root tbf rate 200mbit burst 256kb latency 100ms"
# B keeps a resume point of an interrupted receive every 32 MiB of stream
# (the daemon's default is 1 GiB, larger than anything this demo sends).
must "$dst" "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=33554432 > /usr/local/kestbtrfsreplica/snapreplica_server.config"
pair_peers
say "A's node id is $node_src; B's node id is $node_dst"
must "$dst" "ss -Hltn 'sport = :5566'"
[ -n "$out" ] || fail "B's receive daemon does not listen on port 5566"

step "2. A shared folder \"$share\" on A, filled with the team's files"
must "$src" "kest-storage share-create $share volume1"
on "$src" "set -e; cd /volume1/$share
    mkdir -p photos/2026 docs/plans docs/minutes build
    for i in \$(seq 1 24); do head -c 4M /dev/urandom > photos/2026/img\$i.raw; done
    for i in \$(seq 1 300); do seq \$i 7 30000 > docs/minutes/meeting\$i.txt; done
    for i in \$(seq 1 40); do head -c 64K /dev/urandom | base64 > docs/plans/plan\$i.txt; done
    chmod 0600 docs/plans/plan1.txt
    ln -s ../photos/2026/img1.raw docs/cover.raw
    ln docs/minutes/meeting1.txt docs/first-meeting.txt
    truncate -s 64M build/sparse.img
    mkfifo build/queue" || fail "no data made in the share"
must "$src" "du -sh --apparent-size /volume1/$share; find /volume1/$share -type f | wc -l"

step "3. A replica of \"$share\" on A for B: the read-only share appears on B"
must "$src" "kestsharereplica -c -s $share -d $share -v /volume1 -i $node_dst"
id=$(printf '%s\n' "$out" | sed -n 's/^replication ID = //p')
[ -n "$id" ] || fail "no replica id in the answer"
must "$dst" "kest-storage share-show $share | grep -o '\"read_only_registered\":[a-z]*'"
expect_access "$src" writable
expect_access "$dst" read-only

step "4a. A snapshot of the share, sent in full over TLS; progress once a second"
take_snapshot
send -l
watch_progress Finish

step "4b. A larger change, sent incrementally: paused mid-stream, then resumed"
on "$src" "set -e; cd /volume1/$share
    mkdir -p video
    for i in \$(seq 1 10); do head -c 32M /dev/urandom > video/clip\$i.raw; done
    for i in \$(seq 1 20); do echo revised >> docs/minutes/meeting\$i.txt; done
    rm docs/plans/plan40.txt
    mv photos/2026 photos/archive-2026
    cp --reflink=always photos/archive-2026/img2.raw photos/img2-edit.raw
    printf edited | dd of=photos/img2-edit.raw bs=1 seek=4096 conv=notrunc status=none" ||
    fail "the share's files could not be changed"
take_snapshot
last=$snap
send
# Waits inside A until 64 MiB of the stream are through, then pauses at once:
# a poll from the host can lag by seconds on a busy machine, long enough for
# the whole send to end before the pause.
pause_after() {
    local enough=$1 line synced
    while :; do
        line=$(kestsharereplica -p "$id")
        synced=$(printf '%s\n' "$line" | sed -n 's/.*sync size: \([0-9]*\),.*/\1/p')
        case "$line" in
            *"state: Process"* | *"state: StandBy"*) ;;
            *) printf '%s\n' "$line"; return 1 ;;
        esac
        if [ "${synced:-0}" -ge "$enough" ]; then
            printf '%s\n' "$line"
            kestsharereplica -x "$id"
            return
        fi
        sleep 0.2
    done
}
say "A# kestsharereplica -p $id    (every 0.2 s until 64 MiB are through)"
say "A# kestsharereplica -x $id"
out=$(on "$src" "PATH=$target/bin:\$PATH; $(declare -f pause_after); id=$id; pause_after $((64 << 20))" 2>&1) ||
    fail "A: the transfer could not be paused mid-stream: $out"
printf '%s\n' "$out" | sed 's/^/      /'
admin "$src" "kestsharereplica -p $id"
read -r state paused_at total < <(progress_fields) || true
[ "${state:-}" = Pause ] || fail "the transfer is not paused (state '${state:-none}')"
say "paused after $paused_at of $total bytes of the stream"
before=$(rx_bytes "$dst")
say "the same snapshot is sent again: the send resumes from B's last resume point"
send
watch_progress Finish
moved=$(($(rx_bytes "$dst") - before))
say "the resumed send moved $moved bytes over the link, for a stream of $total bytes"
[ "$moved" -lt "$total" ] || fail "the resumed send moved the whole stream again"

step "5. Snapshots on B; then a planned switch: B becomes the writable side"
must "$src" "kestsharereplica -L $id -d"
case "$out" in *"$last"*) ;; *) fail "B does not list $last" ;; esac
must "$src" "kestsharereplica -D $id"
must "$dst" "kestsharereplica -P $id"
expect_access "$dst" writable
expect_access "$src" read-only
# Each side's record of the replica: A receives and is demoted, B sends and
# is promoted.
expect_status() {
    must "$1" "kestsharereplica -l | grep -E '\"(direction|share_status)\"'"
    case "$out" in *"\"share_status\" : \"$2\""*) ;; *) fail "$(name_of "$1")'s replica does not read as $2" ;; esac
}
expect_status "$src" demote
expect_status "$dst" promote

step "6. Check: every file of B's share equals A's last snapshot, $last"
# One line per entry (type, mode, link count, owner, path, link target),
# then one per regular file with its content's checksum; paths relative to
# the top.
listing() {
    on "$1" "export LC_ALL=C; cd $2 &&
        find . -mindepth 1 ! -name '.demo-probe-*' -printf '%y %m %n %U:%G %p -> %l\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0 sha256sum"
}
# Compares the tree at $2 on unit $1 with the tree at $4 on unit $3; the
# demo ends with $5 when they differ.
expect_same_files() {
    local one two files
    one=$(listing "$1" "$2")
    two=$(listing "$3" "$4")
    files=$(printf '%s\n' "$one" | grep -c '^f ' || true)
    if [ "$one" != "$two" ]; then
        diff <(printf '%s\n' "$one") <(printf '%s\n' "$two") | head -20 | sed 's/^/   /' >&2 || true
        fail "$5"
    fi
    [ "$files" -gt 0 ] || fail "nothing was compared"
    say "$files files, and every directory, link, mode, owner and hard link, equal"
}
expect_same_files "$src" "$snapdir/$last" "$dst" "/volume1/$share" "B's share differs from $last on A"

# The disaster-recovery plan, driven with kestdr as an administrator would.
# The replica above already holds "projects" on B (and B writes it now), so
# the plan protects a second shared folder of A's.
share=designs
snapdir=/volume1/@sharesnap/$share

# The answer's JSON that kestdr printed after "resp:" (in $out).
answer_of() { printf '%s\n' "$out" | sed -n '/^resp:$/,/^cost time: /p' | sed '1d;$d'; }
# A string member of the answer, the last one of that name.
answer_field() { answer_of | sed -n "s/.*\"$1\" : \"\([^\"]*\)\".*/\1/p" | tail -1; }
# Sets cred to the credential unit $1 keeps for node $2 ("kestdr node list").
cred_for() {
    must "$1" "kestdr node list"
    cred=$(printf '%s\n' "$out" | grep "\"node_id\":\"$2\"" | sed -n 's/.*"cred_id":"\([^"]*\)".*/\1/p' | head -1)
}
# Runs a kestdr action on unit $1 that answers a task, then polls the task
# once a second with "plan get_poll_task", showing its state and progress,
# until it ends; the demo ends unless it is done.
run_task() {
    local u=$1 task state polls=0
    shift
    must "$u" "kestdr $*"
    task=$(answer_field task_id)
    [ -n "$task" ] || fail "'kestdr $*' answered no task"
    while :; do
        status=0
        out=$(on "$u" "$target/bin/kestdr plan get_poll_task $task") || status=$?
        state=$(answer_field state)
        local synced total
        synced=$(answer_of | sed -n 's/.*"synced_size" : \([0-9]*\).*/\1/p' | tail -1)
        total=$(answer_of | sed -n 's/.*"total_size" : \([0-9]*\).*/\1/p' | tail -1)
        say "task $task: $state${total:+, $synced of $total bytes}"
        [ "$state" = running ] || break
        polls=$((polls + 1))
        [ "$polls" -lt "$max_polls" ] || fail "no end of the task after $max_polls seconds"
        sleep 1
    done
    [ "$state" = done ] || fail "'kestdr $*' ended $state: $(answer_of | tr -s ' \n' ' ')"
}

step "7. A DR plan protects the shared folder \"$share\" of A, with B as its DR site"
must "$src" "kest-storage share-create $share volume1"
on "$src" "set -e; cd /volume1/$share; mkdir -p drawings
    for i in \$(seq 1 12); do head -c 2M /dev/urandom > drawings/d\$i.bin; done
    for i in \$(seq 1 50); do seq \$i 3 9000 > series\$i.txt; done" || fail "no data made in $share"
cred_for "$src" "$node_dst"
cred_b=$cred
cred_for "$dst" "$node_src"
cred_a=$cred
[ -n "$cred_b" ] && [ -n "$cred_a" ] || fail "the units keep no credentials for each other"
must "$src" "kestdr plan create kestdr share $share $node_dst /volume1 $cred_b $cred_a"
plan=$(answer_field plan_id)
[ -n "$plan" ] || fail "the plan was not created"
say "the plan's id is $plan"
must "$src" "kestdr plan list share mainsite"
must "$dst" "kestdr plan list share drsite"
case "$out" in *"$plan"*) ;; *) fail "B does not list the plan as its DR site" ;; esac

step "8. The plan's first sync, with its progress"
run_task "$src" plan sync "$plan"
must "$src" "kestdr plan sync_info $plan"
say "the plan's health, as the checker tool reports it"
must "$src" "kestdrchecker healthy $plan"
case "$out" in *'"success" : true'*) ;; *) fail "the checker does not find the plan healthy" ;; esac

step "9. A planned switchover: B becomes the writable side, A the copy"
run_task "$src" plan so "$plan"
expect_access "$dst" writable
expect_access "$src" read-only
must "$dst" "echo 'revised on B' > /volume1/$share/from-b.txt"
say "B, now the main site, syncs its change back to A"
run_task "$dst" plan sync "$plan"
on "$src" "grep -q 'revised on B' /volume1/$share/from-b.txt" || fail "A's copy lacks B's change"
say "A's copy holds B's change"

step "10. The switchover back: A is the writable side again"
run_task "$dst" plan so "$plan"
expect_access "$src" writable
expect_access "$dst" read-only
run_task "$src" plan sync "$plan"
must "$src" "kestdr plan sync_info $plan"
last=$(printf '%s\n' "$out" | sed -n 's/.*"snapshots":\["\([^"]*\)"\].*/\1/p')
[ -n "$last" ] || fail "the last sync names no snapshot"

step "11. A's site is lost: its web API host and receive daemon stop"
stop_daemon() {
    must "$src" "pid=\$(cat $1) && kill \$pid && while kill -0 \$pid 2>/dev/null; do sleep 0.1; done; echo stopped $2"
}
stop_daemon /run/webapi-host.pid "the web API host"
stop_daemon /run/kestbtrfsreplicad.pid "the receive daemon"
# What still listens on A for the web API (8443) and for snapshots (5566).
listening() { must "$src" "ss -Hltn '( sport = :8443 or sport = :5566 )'"; }
listening
[ -z "$out" ] || fail "A still listens"
say "nothing on A listens for B any more"

step "12. Failover on B: B's share becomes writable at the last snapshot it holds"
must "$dst" "kestdr ds failover $plan"
case "$(answer_of)" in *'"success" : true'*) ;; *) fail "the failover did not succeed" ;; esac
restored=$(answer_field snapshot)
say "B restored the snapshot $restored"
[ "$restored" = "$last" ] || fail "B restored $restored, not the last synced snapshot $last"
expect_access "$dst" writable
expect_same_files "$dst" "/volume1/$share" "$dst" "$snapdir/$last" "B's share differs from $last"
must "$dst" "echo 'written on B while A was lost' > /volume1/$share/during-outage.txt"

step "13. A is back: its web API host and receive daemon start again"
must "$src" "webapi-host --daemon"
must "$src" "webapi-run --api KEST.Btrfs.Replica --version 1 --method start_recv_server"
listening
case "$out" in *:8443*:5566* | *:5566*:8443*) ;; *) fail "A does not listen again" ;; esac

step "14. Reprotect on B: B becomes the main site and A the copy of B"
must "$dst" "kestdr plan reprotect $plan $node_dst"
case "$(answer_of)" in *'"success" : true'*) ;; *) fail "the reprotect did not succeed" ;; esac
expect_access "$dst" writable
expect_access "$src" read-only
must "$dst" "kestdr plan list share mainsite"
case "$out" in *"$plan"*) ;; *) fail "B does not list the plan as its main site" ;; esac

step "15. B syncs to A: A's copy receives what B wrote while A was lost"
run_task "$dst" plan sync "$plan"
must "$dst" "kestdr plan sync_info $plan"
last=$(printf '%s\n' "$out" | sed -n 's/.*"snapshots":\["\([^"]*\)"\].*/\1/p')
[ -n "$last" ] || fail "the last sync names no snapshot"
on "$src" "grep -q 'while A was lost' $snapdir/$last/during-outage.txt" ||
    fail "A's copy lacks what B wrote while A was lost"
say "A's copy holds B's change, in the snapshot $last"

step "16. Check: every file of B's share \"$share\" equals the last synced snapshot on A, $last"
expect_same_files "$dst" "/volume1/$share" "$src" "$snapdir/$last" "B's share differs from $last on A"
echo
echo "The share \"projects\" on B equals the last snapshot on A, and B is its writable side;"
echo "the DR plan of \"$share\" went to B and back, failed over to B while A was lost, and,"
echo "reprotected, B is its main site and B's share equals the last snapshot on A."
