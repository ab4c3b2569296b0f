# Joined units trust each other's web API host: each host's certificate is
# issued again (same key) for the unit's name and every address it was
# given, a leaf that can issue no other (CA:FALSE), and a copy goes into the
# other unit's trust directory of the credential library. A host that already runs keeps its old certificate
# until it is restarted, so join units before starting their hosts.
#
#   50-web-trust.sh STATE_A STATE_B ADDR_A ADDR_B      (run on the host by `unit join`)
set -euo pipefail
state_a=$1 state_b=$2 addr_a=$3 addr_b=$4
trust_dir=/usr/kest/etc/credential/trust

in_unit() {
    local s=$1; shift
    nsenter --mount="$s/ns/mnt" --net="$s/ns/net" --pid="$s/ns/pid" --uts="$s/ns/uts" \
        -- env --chdir=/ "$@"
}

reissue() {
    in_unit "$1" bash -s "$2" <<'SH'
set -euo pipefail
dir=/usr/kest/etc/webapi
[ -f "$dir/privkey.pem" ] || exit 0
echo "$1" >>"$dir/addresses"
san="DNS:$(hostname)"
while read -r a; do san="$san,IP:$a"; done < <(sort -u "$dir/addresses")
umask 077
openssl req -x509 -new -key "$dir/privkey.pem" -days 3650 -subj "/CN=$(hostname)" \
    -addext "subjectAltName=$san" -addext "basicConstraints=critical,CA:FALSE" \
    -out "$dir/cert.pem.new" 2>/dev/null
chmod 0644 "$dir/cert.pem.new"
mv "$dir/cert.pem.new" "$dir/cert.pem"
SH
}

trust() {
    local from=$1 to=$2 name
    name=$(basename "$from")
    in_unit "$from" cat /usr/kest/etc/webapi/cert.pem |
        in_unit "$to" bash -c "mkdir -p $trust_dir && cat >$trust_dir/$name.pem.new && mv $trust_dir/$name.pem.new $trust_dir/$name.pem"
}

reissue "$state_a" "$addr_a"
reissue "$state_b" "$addr_b"
trust "$state_a" "$state_b"
trust "$state_b" "$state_a"
