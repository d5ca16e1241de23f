#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: `pg-cluster.sh start DIR` creates and starts one
# (listening on 127.0.0.1 on a free port; no fsync, and no autovacuum, which would take locks the tests
# count) and writes its connection URI to DIR/uri; `pg-cluster.sh restart DIR` restarts it on the same
# port (its clients lose their connections); `pg-cluster.sh stop DIR` stops it and removes DIR.
# PostgreSQL refuses to run as root, so
# under root the cluster belongs to the postgres user. The cluster itself lives in a short folder under
# /tmp named in DIR/home, which that user can reach and whose socket path stays short whatever DIR is.
# On failure DIR/error says why.
set -euo pipefail

usage() {
  echo "usage: $0 start|restart|stop DIR" >&2
  exit 64
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

bindir=${PG_BINDIR:-}
if [ -z "$bindir" ]; then
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && bindir=$candidate
  done
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    # From a folder postgres may enter: the checkout may sit under one it cannot (mode 700, /root).
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

fail() {
  echo "$1" >"$dir/error"
  echo "pg-cluster: $1" >&2
  exit 1
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  stop
  mkdir -p "$dir"
  [ -n "$bindir" ] || fail "PostgreSQL server binaries not found (install postgresql)"
  home=$(mktemp -d /tmp/dimesc-pg.XXXXXX)
  echo "$home" >"$dir/home"
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || fail "running as root and there is no postgres user to run the cluster"
    chown postgres: "$home"
  fi
  as_owner "$bindir/initdb" -D "$home/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || fail "initdb failed: $(tail -n 3 "$dir/initdb.log" | tr '\n' ' ')"
  local port attempt
  for attempt in 1 2 3; do
    port=$(free_port)
    if as_owner "$bindir/pg_ctl" -D "$home/data" -l "$home/server.log" -w -t 30 \
      -o "-p $port -k $home -c listen_addresses=127.0.0.1 -c fsync=off -c autovacuum=off -c max_connections=200" \
      start >/dev/null 2>&1; then
      echo "postgresql://postgres@127.0.0.1:$port/postgres" >"$dir/uri"
      rm -f "$dir/error"
      return 0
    fi
  done
  fail "pg_ctl start failed: $(tail -n 3 "$home/server.log" 2>/dev/null | tr '\n' ' ')"
}

restart() {
  [ -f "$dir/uri" ] || fail "no cluster running in $dir"
  home=$(cat "$dir/home")
  # Immediate: every backend ends at once without letting go of its locks first, so a call waiting for a
  # lock cannot slip through between its holder's end and its own (with a fast shutdown it sometimes did).
  as_owner "$bindir/pg_ctl" -D "$home/data" -l "$home/server.log" -m immediate -w -t 30 restart >/dev/null 2>&1 ||
    fail "pg_ctl restart failed: $(tail -n 3 "$home/server.log" 2>/dev/null | tr '\n' ' ')"
}

stop() {
  if [ -f "$dir/home" ]; then
    home=$(cat "$dir/home")
    if [ -d "$home/data" ] && [ -n "$bindir" ]; then
      as_owner "$bindir/pg_ctl" -D "$home/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    case $home in /tmp/dimesc-pg.*) rm -rf "$home" ;; esac
  fi
  rm -rf "$dir"
}

case $action in
start) start ;;
restart) restart ;;
stop) stop ;;
*) usage ;;
esac
