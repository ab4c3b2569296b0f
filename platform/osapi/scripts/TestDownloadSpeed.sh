#!/bin/bash
# Stand-in of the package's download speed test:
#   TestDownloadSpeed.sh URL RETRIES TIMEOUT
# Downloads URL (http or https only; https verified against the unit's
# trusted certificates, as the credential layer does) and prints the mean
# speed in bytes per second on one line.
set -u
[ $# -eq 3 ] || exit 2
url=$1 retries=$2 timeout=$3
[[ $retries =~ ^[0-9]+$ && $timeout =~ ^[0-9]+$ ]] || exit 2
case $url in
    http://* | https://*) ;;
    *) exit 2 ;;
esac
trust=$(mktemp) || exit 1
trap 'rm -f "$trust"' EXIT
cat /usr/kest/etc/credential/trust/*.pem >"$trust" 2>/dev/null
# The URL is one word after "--": nothing in it is read as an option.
curl -sS -o /dev/null --proto =http,https --proto-redir =http,https --cacert "$trust" \
    --retry "$retries" --max-time "$timeout" -w '%{speed_download}\n' -- "$url"
