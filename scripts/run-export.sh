#!/usr/bin/env bash
# The main job: builds, creates the embedded demo database, starts the reference application server on
# loopback, and lets the headless host export one declaration of the demo company as a user would.
# Prints where the declaration file is and its first lines; exits with the host's status.
#
# DIMESC_BUILD_DIR chooses the build tree (default: build/ in the repository).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DIMESC_BUILD_DIR:-$root/build}
out=$root/out
declarations=$out/declarations

bash "$root/scripts/setup.sh"

# Only what the main job runs, quietly: the whole log goes to a file, shown when the build fails.
mkdir -p "$out"
build_log=$out/build.log
echo "building dimesc-host, dimesc-server and the module in $build (log: $build_log)..."
started=$SECONDS
if ! { cmake -S "$root" -B "$build" -G Ninja -DDIMESC_WERROR=ON &&
  cmake --build "$build" -j"$(nproc)" --target dimesc-host dimesc-server dimesc; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "the build failed; its log is $build_log" >&2
  exit 2
fi
echo "built in $((SECONDS - started)) s"
bin=$build/bin

# A fresh demo every run, so that earlier runs' parameter changes do not carry over.
mkdir -p "$declarations"
rm -f "$out/dimesc.db" "$out/dimesc.db-wal" "$out/dimesc.db-shm" "$declarations/DIME0309.TXT"
"$bin/dimesc-server" init-db --db "$out/dimesc.db" --demo >/dev/null

# Port 0: the server takes a free port and names it on its first line.
server_log=$out/server.log
"$bin/dimesc-server" --db "$out/dimesc.db" --listen 127.0.0.1:0 --output-dir "$declarations" >"$server_log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT

port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9][0-9]*\) .*/\1/p' "$server_log" | head -n 1)
  [ -n "$port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "dimesc-server did not start:" >&2
    cat "$server_log" >&2
    exit 2
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "dimesc-server did not start listening" >&2
  exit 2
fi

cat >"$out/dimesc.ini" <<INI
[AppServer]
Host=127.0.0.1
Port=$port
[Database]
Driver=sqlite
Path=$out/dimesc.db
[Host]
Module=libdimesc.so
INI

# The demo company 01 with its state registration, whose assessment maps of January to March 2009 are
# locked and whose parameter record is complete; the balance sheet of March 2009.
status=0
file=$("$bin/dimesc-host" --config "$out/dimesc.ini" export \
  --tax 01 --company 01 --registration 251234567 --from 01/2009 --to 03/2009 --book 1 \
  --balance-sheet --asset 01 --liabilities 02 --result 03 --expenses 04 --accounting-month 03/2009 \
  --file DIME0309.TXT --today 2009-04-15) || status=$?

if [ "$status" -eq 0 ] && [ -f "$file" ]; then
  echo "declaration file: $file ($(wc -l <"$file") lines, Windows-1252, CR LF)"
  echo "first lines:"
  head -n 5 "$file" | tr -d '\r' | iconv -f WINDOWS-1252 -t UTF-8 | sed 's/^/  /'
else
  echo "dimesc-host ended with status $status; no declaration file was written" >&2
fi
exit "$status"
