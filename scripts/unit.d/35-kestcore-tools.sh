# System programs that stock Debian lacks or answers differently, installed
# in this unit only: the checksum program answers "-o 3" (the stock one
# refuses it) and hands every other use to the stock program kept beside it.
set -euo pipefail

tools=$TW_BUILD/platform/tools
if [ -x "$tools/cksum" ]; then
    install -D -m 0755 /usr/bin/cksum /usr/lib/tidewell/stock/cksum
    install -m 0755 "$tools/cksum" /usr/bin/cksum
fi
