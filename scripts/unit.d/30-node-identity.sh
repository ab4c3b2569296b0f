# This unit's node identity: one id in the node identity file, in the form
# the node library writes it (key, "=", the id in double quotes).
set -euo pipefail
dir=/usr/kest/etc/kestdr
mkdir -p "$dir"
chmod 0755 "$dir"
printf 'node_id="%s"\n' "$(uuidgen)" >"$dir/node.info"
