#!/usr/bin/env bash
# The two Debian packages unpacked into a throwaway root (not /usr: the programs find their libraries
# relative to themselves), the installed server run with the packaged settings file pointed at a
# folder of the test, and the installed host exporting the demo declaration through it.
# Usage: installed_packages_test.sh PACKAGE_DIR VERSION. Exits 77 (skipped) when the packages are not
# there: scripts/package.sh makes them (CI does, before the tests).
set -euo pipefail
packages=$1
version=$2
arch=$(dpkg --print-architecture)
server_deb=$packages/dimesc-server_${version}_${arch}.deb
host_deb=$packages/dimesc-host_${version}_${arch}.deb
for deb in "$server_deb" "$host_deb"; do
  if [ ! -f "$deb" ]; then
    echo "skipped: $deb is not there (make it with: bash scripts/package.sh)"
    exit 77
  fi
done

# shellcheck source=../support/script_work.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_work.sh"

root=$work/root
dpkg-deb -x "$server_deb" "$root"
dpkg-deb -x "$host_deb" "$root"
[ "$("$root/usr/bin/dimesc-server" --version)" = "dimesc-server $version" ] || fail "server --version"
[ "$("$root/usr/bin/dimesc-host" --version)" = "dimesc-host $version" ] || fail "host --version"
grep -q '^ExecStartPre=/usr/bin/dimesc-server --config /etc/dimesc/server.conf init-db$' \
  "$root/lib/systemd/system/dimesc-server.service" || fail "the unit does not prepare the schema"

# The packaged settings, with the database, the address and the folders of this test.
mkdir -p "$work/declaracoes"
sed -e "s|^db = .*|db = $work/dimesc.db|" -e "s|^listen = .*|listen = 127.0.0.1:0|" \
  "$root/etc/dimesc/server.conf" >"$work/server.conf"
printf 'output-dir = %s\nlog-file = %s\n' "$work/declaracoes" "$work/server.log" >>"$work/server.conf"
"$root/usr/bin/dimesc-server" --config "$work/server.conf" init-db --demo >"$work/init.txt" ||
  fail "init-db: $(cat "$work/init.txt")"
grep -q "criado na versão" "$work/init.txt" || fail "init-db said: $(cat "$work/init.txt")"

"$root/usr/bin/dimesc-server" --config "$work/server.conf" >"$work/banner.txt" 2>"$work/errors.txt" &
server_pid=$!
port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9][0-9]*\) .*/\1/p' "$work/banner.txt")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server did not start: $(cat "$work/errors.txt")"
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not name its port"

cat >"$work/dimesc.ini" <<INI
[AppServer]
Host=127.0.0.1
Port=$port
[Database]
Driver=sqlite
Path=$work/dimesc.db
[Host]
Module=libdimesc.so
INI
file=$("$root/usr/bin/dimesc-host" --config "$work/dimesc.ini" export \
  --tax 01 --company 01 --registration 251234567 --from 01/2009 --to 03/2009 --book 1 \
  --balance-sheet --asset 01 --liabilities 02 --result 03 --expenses 04 --accounting-month 03/2009 \
  --file DIME0309.TXT --today 2009-04-15) || fail "the installed host did not export"
[ "$file" = "$work/declaracoes/DIME0309.TXT" ] || fail "declaration written to '$file'"
[ "$(wc -l <"$file")" -gt 10 ] || fail "a declaration of $(wc -l <"$file") lines"

kill -TERM "$server_pid"
wait "$server_pid" || fail "the server did not end cleanly"
server_pid=
grep -q "GetRegistro ok" "$work/server.log" || fail "no export in the log: $(cat "$work/server.log")"
if grep -qE "HTTP (401|405)" "$work/server.log"; then
  fail "a failure in the log of a normal run: $(cat "$work/server.log")"
fi
echo "installed packages serve and export: $file"
