# The receive server's self-signed key pair, private to this unit.
set -euo pipefail
dir=/usr/local/etc/certificate/Tidewell/snapshot_receiver
mkdir -p "$dir"
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=$TW_NAME" -keyout "$dir/privkey.pem" -out "$dir/cert.pem" 2>/dev/null
chmod 0600 "$dir/privkey.pem"
chmod 0644 "$dir/cert.pem"
