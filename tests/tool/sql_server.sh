#!/usr/bin/env bash
# A throwaway PostgreSQL or MariaDB server for the tests: its data and its
# Unix socket in a folder of its own, no TCP port, so that several test runs
# at once never meet. As root (CI) the server and its clients run as
# nobody, since initdb refuses root.
#
#   sql_server.sh start postgres|mariadb     prints the server's folder
#   sql_server.sh load  KIND DIR < FILE       runs the script in database fcd
#   sql_server.sh query KIND DIR SQL          rows on standard output:
#       postgres as COPY TO STDOUT writes them, mariadb as mariadb -B -N
#   sql_server.sh stop  KIND DIR              stops it and removes DIR
#
# A watcher stops the server too once the program that started it has
# gone, so that a test killed on a timeout or a crash leaves none behind.
#
# start exits with 77 when the server's programs are not installed.
set -euo pipefail

kind=${2:-}
as=()
if [ "$(id -u)" = 0 ]; then as=(runuser -u nobody --); fi

postgres_bin() {
    if command -v initdb >/dev/null 2>&1; then
        dirname "$(command -v initdb)"
        return
    fi
    local found
    found=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -n "$found" ] && [ -x "$found/initdb" ] && echo "$found"
}

start() {
    case $kind in
    postgres) bin=$(postgres_bin) || { echo "PostgreSQL (initdb) is not installed" >&2; exit 77; } ;;
    mariadb)
        command -v mariadbd >/dev/null 2>&1 || [ -x /usr/sbin/mariadbd ] ||
            { echo "MariaDB (mariadbd) is not installed" >&2; exit 77; }
        command -v mariadb-install-db >/dev/null 2>&1 ||
            { echo "MariaDB (mariadb-install-db) is not installed" >&2; exit 77; } ;;
    *) echo "usage: $0 start postgres|mariadb" >&2; exit 2 ;;
    esac
    dir=$(mktemp -d "${TMPDIR:-/tmp}/fcd-$kind.XXXXXX")
    chmod 755 "$dir"
    if [ ${#as[@]} -gt 0 ]; then chown nobody "$dir"; fi
    if ! start_$kind >"$dir/start.log" 2>&1; then
        cat "$dir/start.log" >&2
        stop_$kind >/dev/null 2>&1 || true
        rm -rf "$dir"
        exit 1
    fi
    setsid bash "$0" watch "$kind" "$dir" "$PPID" </dev/null >/dev/null 2>&1 &
    echo "$dir"
}

stop() {
    case $dir in "${TMPDIR:-/tmp}"/fcd-"$kind".*) ;; *) echo "not a server folder: $dir" >&2; exit 2 ;; esac
    stop_"$kind" >/dev/null 2>&1 || true
    rm -rf "$dir"
}

watch() {
    while [ -d "$dir" ] && kill -0 "$1" 2>/dev/null; do sleep 1; done
    if [ -d "$dir" ]; then stop; fi
}

# Each step must succeed: set -e does not hold in a function called from if.
start_postgres() {
    "${as[@]}" "$bin/initdb" -D "$dir/data" -U fcd -A trust -E UTF8 --no-locale || return 1
    "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
        -o "-k $dir -c listen_addresses='' -c fsync=off" start || return 1
    "${as[@]}" psql -X -q -h "$dir" -U fcd -d postgres -c "CREATE DATABASE fcd"
}

start_mariadb() {
    local server
    server=$(command -v mariadbd || echo /usr/sbin/mariadbd)
    # A temporary folder of its own: servers bootstrapping at once in /tmp
    # delete each other's temporary tables.
    "${as[@]}" mkdir "$dir/tmp" || return 1
    "${as[@]}" mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal --skip-test-db || return 1
    # setsid: the server outlives this script, not the caller's session.
    "${as[@]}" setsid "$server" --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" \
        --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" --skip-networking \
        --tmpdir="$dir/tmp" \
        --innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=0 </dev/null &
    # Not mariadb-admin ping, which succeeds while the server still refuses
    # logins.
    for _ in $(seq 1 300); do
        if "${as[@]}" mariadb --no-defaults -S "$dir/mysqld.sock" -u root \
            -e "CREATE DATABASE fcd" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    cat "$dir/error.log"
    return 1
}

stop_postgres() {
    bin=$(postgres_bin)
    "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop
}

stop_mariadb() {
    [ -f "$dir/mysqld.pid" ] || return 0
    local pid
    pid=$(cat "$dir/mysqld.pid")
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

load() {
    case $kind in
    postgres) "${as[@]}" psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -U fcd -d fcd -f - ;;
    mariadb) "${as[@]}" mariadb --no-defaults -S "$dir/mysqld.sock" -u root fcd ;;
    esac
}

# Rows as the server's client writes them for a program: COPY's text form
# (\N for NULL), and mariadb's batch form in the full character set.
query() {
    case $kind in
    postgres) "${as[@]}" psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -U fcd -d fcd \
        -c "COPY ($1) TO STDOUT" ;;
    mariadb) "${as[@]}" mariadb --no-defaults -S "$dir/mysqld.sock" -u root \
        --default-character-set=utf8mb4 -B -N fcd -e "$1" ;;
    esac
}

case ${1:-} in
start) start ;;
load) dir=$3; load ;;
query) dir=$3; query "$4" ;;
stop) dir=$3; stop ;;
watch) dir=$3; watch "$4" ;;
*) echo "usage: $0 start|load|query|stop KIND [DIR] [SQL]" >&2; exit 2 ;;
esac
