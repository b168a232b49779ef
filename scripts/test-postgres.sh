#!/usr/bin/env bash
# The tests' own PostgreSQL server: a cluster of its own in a temporary folder, on a free loopback
# port, with a password, owned by an unprivileged user (PostgreSQL refuses to run as root; as root
# the cluster belongs to "nobody").
#   scripts/test-postgres.sh start STATE   starts one; STATE/address gets its postgresql:// address
#   scripts/test-postgres.sh stop STATE    stops it and removes everything it left
# STATE is a folder of the build (ctest starts the server before the tests that need it and stops
# it after them). A start first stops a server an earlier, broken-off run left in STATE.
set -euo pipefail

action=${1:?start or stop}
state=${2:?the state folder}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ]; then
  echo "test-postgres: no PostgreSQL server installed (scripts/setup.sh installs postgresql-15)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

stop_server() {
  [ -f "$state/data" ] || return 0
  local data
  data=$(cat "$state/data")
  if [ -f "$data/cluster/postmaster.pid" ]; then
    as_owner "$bin/pg_ctl" -D "$data/cluster" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$data"
  rm -f "$state/data" "$state/address"
}

case "$action" in
  stop)
    stop_server
    ;;
  start)
    mkdir -p "$state"
    stop_server
    data=$(mktemp -d /tmp/mirava-postgres.XXXXXX)
    echo "$data" >"$state/data"
    if [ "$(id -u)" -eq 0 ]; then
      chown nobody:nogroup "$data"
    fi
    chmod 700 "$data"
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    printf '%s\n' "$password" >"$data/password"
    [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$data/password"
    as_owner "$bin/initdb" -D "$data/cluster" -U mirava --pwfile="$data/password" \
      -A scram-sha-256 -E UTF8 --locale=C --no-sync >"$data/initdb.log" 2>&1 ||
      { cat "$data/initdb.log" >&2; stop_server; exit 1; }
    rm -f "$data/password"
    # A port that is free now; a server that loses it to another program in the next moment
    # fails to start and says so.
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Durability is not what the tests check: no fsync, so a test run is not bound by the disk.
    as_owner "$bin/pg_ctl" -D "$data/cluster" -l "$data/server.log" -w -t 60 \
      -o "-h 127.0.0.1 -p $port -k $data -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      start >/dev/null ||
      { cat "$data/server.log" >&2; stop_server; exit 1; }
    echo "postgresql://mirava:$password@127.0.0.1:$port/postgres" >"$state/address"
    echo "test-postgres: server on 127.0.0.1:$port ($data)"
    ;;
  *)
    echo "test-postgres: start or stop, not $action" >&2
    exit 2
    ;;
esac
