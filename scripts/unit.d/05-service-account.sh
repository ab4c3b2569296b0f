# The account the web API plug-ins run as: no login, no home, no groups
# beside its own. Only a plug-in's privilege sections act as root.
set -euo pipefail
getent passwd kestwebapi >/dev/null ||
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin kestwebapi
