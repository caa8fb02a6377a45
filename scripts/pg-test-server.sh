#!/usr/bin/env bash
# A throwaway PostgreSQL server (Debian's postgresql package) for the tests
# and the benchmark of the shared record. It lives in a folder of its own and
# listens only on a Unix socket there.
#
#   scripts/pg-test-server.sh start DIR   initdb in DIR (made when missing),
#                                         start the server, print its URL
#   scripts/pg-test-server.sh stop DIR    stop it and remove DIR
#   scripts/pg-test-server.sh pause DIR   stop it, keeping its data
#   scripts/pg-test-server.sh resume DIR  start it again
#   scripts/pg-test-server.sh crash DIR   stop it at once (immediate), keeping
#                                         its data: connections drop mid-call
#   scripts/pg-test-server.sh freeze DIR  SIGSTOP the server and its backends:
#                                         up, connections open, silent
#   scripts/pg-test-server.sh thaw DIR    SIGCONT them
#
# The URL names the database "vilan8" owned by the role "vilan8", the
# schema's owner, which may create databases of its own. Two bench logins,
# "vilan8_bench1" and "vilan8_bench2", are members of the group
# "vilan8_bench", as a workshop's benches are. Their passwords are in
# DIR/pgpass, named by the URL's passfile, so nothing is typed and nothing
# else is touched.
# initdb refuses to run as root: as root the server runs as the user
# postgres, otherwise as the user who calls.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || {
  echo "usage: $0 start|stop|pause|resume|crash|freeze|thaw DIR" >&2
  exit 2
}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

server_start() {
  as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir'" start >/dev/null
}

case "$command" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  (umask 077 && printf '%s\n' "$password" > "$dir/superuser-password")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/superuser-password"
  as_server "$bin/initdb" -D "$dir/data" -U postgres --auth=scram-sha-256 \
    --pwfile="$dir/superuser-password" -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
  }
  server_start
  user_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  bench1_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  bench2_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  PGPASSWORD=$password "$bin/psql" -X -q -h "$dir" -U postgres -d postgres -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE vilan8 LOGIN CREATEDB PASSWORD '$user_password'" \
    -c "CREATE DATABASE vilan8 OWNER vilan8" \
    -c "CREATE ROLE vilan8_bench NOLOGIN" \
    -c "CREATE ROLE vilan8_bench1 LOGIN IN ROLE vilan8_bench PASSWORD '$bench1_password'" \
    -c "CREATE ROLE vilan8_bench2 LOGIN IN ROLE vilan8_bench PASSWORD '$bench2_password'" >/dev/null
  rm -f "$dir/superuser-password"
  # The file of whoever runs the tests, as libpq wants it: theirs, 0600.
  {
    printf '*:*:*:vilan8:%s\n' "$user_password"
    printf '*:*:*:vilan8_bench1:%s\n' "$bench1_password"
    printf '*:*:*:vilan8_bench2:%s\n' "$bench2_password"
  } > "$dir/pgpass"
  chmod 600 "$dir/pgpass"
  echo "postgresql:///vilan8?host=$dir&user=vilan8&passfile=$dir/pgpass"
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null || true
  fi
  rm -rf "$dir"
  ;;
pause)
  as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  ;;
resume)
  server_start
  ;;
crash)
  as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
  ;;
freeze|thaw)
  postmaster=$(head -n 1 "$dir/data/postmaster.pid")
  signal=STOP
  [ "$command" = thaw ] && signal=CONT
  kill "-$signal" "$postmaster" $(pgrep -P "$postmaster")
  ;;
*)
  echo "usage: $0 start|stop|pause|resume|crash|freeze|thaw DIR" >&2
  exit 2
  ;;
esac
