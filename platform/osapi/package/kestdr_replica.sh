#!/bin/sh
# The package's control script as the DR tools run it (with a cleared
# environment): "start" starts the package service, which runs the receive
# daemon, and logs a line.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

case "$1" in
start)
    if kest-service start pkgctl-Tidewell; then
        logger -t kestdr_replica.sh "start: package service pkgctl-Tidewell is running"
        exit 0
    fi
    logger -t kestdr_replica.sh "start: package service pkgctl-Tidewell failed to start"
    exit 1
    ;;
*)
    echo "usage: $0 start" >&2
    exit 2
    ;;
esac
