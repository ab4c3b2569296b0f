# The web API host's configuration and certificate, private to this unit.
# Accounts are made by the tests (webapi-account), never here.
set -euo pipefail
dir=/usr/kest/etc/webapi
mkdir -p "$dir"
chmod 0700 "$dir"
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=$TW_NAME" -addext "subjectAltName=DNS:$TW_NAME" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -keyout "$dir/privkey.pem" -out "$dir/cert.pem" 2>/dev/null
chmod 0644 "$dir/cert.pem"
cat >"$dir/host.conf" <<CONF
{"http_port": 8080, "https_port": 8443,
 "certificate": "$dir/cert.pem", "private_key": "$dir/privkey.pem"}
CONF
