#!/bin/bash
# Stand-in of the package's sync speed test:
#   TestSyncSpeed.sh setup
# Makes a test file of random bytes in the directory that the web server
# offers under "/webman/modules/kestdr/" and prints its name.
set -eu
[ "${1:-}" = setup ] || exit 2
dir=/usr/kest/kestdr/www
mkdir -p "$dir"
name=synctest.$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
head -c 4M /dev/urandom >"$dir/$name.part"
chmod 0644 "$dir/$name.part"
mv "$dir/$name.part" "$dir/$name"
printf '%s\n' "$name"
