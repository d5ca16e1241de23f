#!/usr/bin/env bash
# The export over a simulated office LAN: the server and the host in two network namespaces of their
# own, joined by a vde2 switch and a wirefilter that sets the bandwidth and a delay each way. For each
# link, rounds alternate a raw download of the finished file (curl from nginx, into a file, fsynced)
# with an export of the same declaration (the host offers compressed pages off loopback); best and
# median of each and their ratio. Sets everything up and tears it down by itself; needs root.
#
# Usage: bench/lan_bench.sh [BUILD_DIR] [--lines N] [--width W] [--rounds K] [--delay MS]
#                           [--links "100 1000"] [--keep DIR]
# BUILD_DIR defaults to build-bench/ (built as bench/export_bench.sh builds it). --links lists the
# bandwidths in Mbit/s. Goals: the export within 0.35 times the raw download at 100 Mbit/s, within 0.8
# times at 1 Gbit/s (1 ms each way).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
lines=1000000
width=200
rounds=3
delay=1
links="100 1000"
keep=
while [ $# -gt 0 ]; do
  case $1 in
  --lines) lines=$2 ;;
  --width) width=$2 ;;
  --rounds) rounds=$2 ;;
  --delay) delay=$2 ;;
  --links) links=$2 ;;
  --keep) keep=$2 ;;
  *)
    echo "unknown option $1" >&2
    exit 2
    ;;
  esac
  shift 2
done
if [ "$(id -u)" -ne 0 ]; then
  echo "lan_bench.sh makes network namespaces and tap devices: run it as root" >&2
  exit 2
fi
for program in vde_switch wirefilter ip curl zstd /usr/sbin/nginx; do
  if ! command -v "$program" >/dev/null; then
    echo "lan_bench.sh needs $program (scripts/setup.sh installs it)" >&2
    exit 2
  fi
done
for program in dimesc-server dimesc-host; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "no $build/bin/$program: build the benchmark first (bench/export_bench.sh builds it)" >&2
    exit 2
  fi
done

dir=${keep:-$(mktemp -d /tmp/dimesc-lan.XXXXXX)}
mkdir -p "$dir/out" "$dir/www" "$dir/nginx/temp"
tag=$$
srv=dimesc-lan-srv-$tag
cli=dimesc-lan-cli-$tag
srv_ip=192.168.231.1
cli_ip=192.168.231.2
pids=()

teardown() {
  set +e
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pidfile in "$dir/nginx/nginx.pid" "$dir/wirefilter.pid" "$dir/switch.pid"; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  done
  sleep 0.2
  ip netns del "$srv" 2>/dev/null
  ip netns del "$cli" 2>/dev/null
  if [ -z "$keep" ]; then
    rm -rf "$dir"
  fi
}
trap teardown EXIT

# Starts a program in the background, its output in a log; its id joins those killed at the end.
background() {
  local log=$1
  shift
  setsid "$@" </dev/null >"$log" 2>&1 &
  pids+=($!)
}

now() { date +%s.%N; }
elapsed() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.3f\n", to - from }'; }

# best and median of the numbers on standard input
summary() {
  sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%.3f %.3f\n", v[1], m }'
}

echo "building the database of $lines lines..." >&2
"$build/bin/dimesc-server" init-db --db "$dir/dimesc.db" --large-lines "$lines" --line-width "$width" >/dev/null

echo "setting up the link..." >&2
ip netns add "$srv"
ip netns add "$cli"
ip -n "$srv" link set lo up
ip -n "$cli" link set lo up
ip netns exec "$srv" vde_switch --daemon --pidfile "$dir/switch.pid" --hub --tap tapsrv --sock "$dir/switch" \
  </dev/null >"$dir/switch.log" 2>&1
for _ in $(seq 100); do
  if [ -S "$dir/switch/ctl" ] && ip -n "$srv" link show tapsrv >/dev/null 2>&1; then break; fi
  sleep 0.05
done
ip -n "$srv" addr add "$srv_ip/24" dev tapsrv
ip -n "$srv" link set tapsrv up

# The wirefilter between the switch and the client's tap: bandwidth in Mbit/s, the delay each way.
link() {
  local mbits=$1
  if [ -f "$dir/wirefilter.pid" ]; then
    kill "$(cat "$dir/wirefilter.pid")" 2>/dev/null || true
    rm -f "$dir/wirefilter.pid"
    for _ in $(seq 100); do
      ip -n "$cli" link show tapcli >/dev/null 2>&1 || break
      sleep 0.05
    done
  fi
  ip netns exec "$cli" wirefilter --daemon --pidfile "$dir/wirefilter.pid" -v "$dir/switch:tap://tapcli" \
    -d "$delay" -b $((mbits * 125000)) </dev/null >"$dir/wirefilter.log" 2>&1
  for _ in $(seq 100); do
    if ip -n "$cli" link show tapcli >/dev/null 2>&1; then break; fi
    sleep 0.05
  done
  ip -n "$cli" addr add "$cli_ip/24" dev tapcli
  ip -n "$cli" link set tapcli up
  for _ in $(seq 100); do
    if ip netns exec "$cli" timeout 1 bash -c "</dev/tcp/$srv_ip/8080" 2>/dev/null; then return; fi
    sleep 0.1
  done
  echo "the link does not answer" >&2
  exit 1
}

echo "starting the server and nginx..." >&2
background "$dir/server.log" ip netns exec "$srv" "$build/bin/dimesc-server" --db "$dir/dimesc.db" \
  --listen "$srv_ip:0" --output-dir "$dir/out" --insecure
port=
for _ in $(seq 200); do
  port=$(sed -n 's/.*serving.* on [0-9.]*:\([0-9]*\) .*/\1/p' "$dir/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  cat "$dir/server.log" >&2
  exit 1
fi
cat >"$dir/nginx/nginx.conf" <<EOF
user root;
worker_processes 1;
error_log $dir/nginx/error.log;
pid $dir/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off; sendfile on; tcp_nopush on; tcp_nodelay on;
  client_body_temp_path $dir/nginx/temp/body; proxy_temp_path $dir/nginx/temp/proxy;
  fastcgi_temp_path $dir/nginx/temp/fastcgi; uwsgi_temp_path $dir/nginx/temp/uwsgi;
  scgi_temp_path $dir/nginx/temp/scgi;
  server { listen $srv_ip:8080; root $dir/www; }
}
EOF
ip netns exec "$srv" /usr/sbin/nginx -q -p "$dir/nginx" -c "$dir/nginx/nginx.conf"
cat >"$dir/host.ini" <<EOF
[AppServer]
Host=$srv_ip
Port=$port
Compression=auto
[Database]
Path=$dir/dimesc.db
EOF

export_once() {
  ip netns exec "$cli" "$build/bin/dimesc-host" --config "$dir/host.ini" export --tax 01 --company 90 \
    --registration 259000001 --from 01/2020 --to 12/2020 --file "$1" >"$dir/host.log" 2>&1 ||
    { cat "$dir/host.log" >&2; exit 1; }
}

download_once() {
  ip netns exec "$cli" sh -c "curl -sf -o '$dir/raw.txt' 'http://$srv_ip:8080/LAN.TXT' && sync '$dir/raw.txt'"
}

# The finished file compressed as the server compresses its pages (zstd, level 1), fetched, unpacked
# into a file and flushed: what compression alone buys on this link, beside what the export makes of it.
packed_download_once() {
  ip netns exec "$cli" sh -c "curl -sf 'http://$srv_ip:8080/LAN.TXT.zst' | zstd -dqc >'$dir/packed.txt' &&
    sync '$dir/packed.txt'"
}

printf 'declaration: %s lines of about %s characters; %s ms each way; %s rounds (taken on %s)\n' \
  "$lines" "$width" "$delay" "$rounds" "$(uname -n)"
first=yes
for mbits in $links; do
  echo "link of $mbits Mbit/s..." >&2
  link "$mbits"
  if [ $first = yes ]; then
    export_once LAN.TXT # the finished file the raw downloads fetch
    ln -f "$dir/out/LAN.TXT" "$dir/www/LAN.TXT"
    zstd -q -1 -f "$dir/www/LAN.TXT" -o "$dir/www/LAN.TXT.zst"
    first=no
  fi
  : >"$dir/exports"
  : >"$dir/downloads"
  : >"$dir/packed"
  for round in $(seq "$rounds"); do
    echo "  round $round of $rounds..." >&2
    start=$(now)
    download_once
    elapsed "$start" >>"$dir/downloads"
    start=$(now)
    packed_download_once
    elapsed "$start" >>"$dir/packed"
    start=$(now)
    export_once ROUND.TXT
    elapsed "$start" >>"$dir/exports"
  done
  if ! cmp -s "$dir/out/ROUND.TXT" <(sed '1s/LAN\.TXT/ROUND.TXT/' "$dir/out/LAN.TXT"); then
    echo "the export over the link differs from the first one" >&2
  fi
  read -r dbest dmed < <(summary <"$dir/downloads")
  read -r ebest emed < <(summary <"$dir/exports")
  goal=0.8
  [ "$mbits" -le 100 ] && goal=0.35
  printf '%5s Mbit/s: raw download best %7.2f s median %7.2f s; export best %7.2f s median %7.2f s; ' \
    "$mbits" "$dbest" "$dmed" "$ebest" "$emed"
  awk -v eb="$ebest" -v db="$dbest" -v em="$emed" -v dm="$dmed" -v goal="$goal" \
    'BEGIN { printf "export / download best %.2f median %.2f (goal: at most %s)\n", eb / db, em / dm, goal }'
  read -r pbest pmed < <(summary <"$dir/packed")
  printf '%5s Mbit/s: compressed download best %7.2f s median %7.2f s; ' "$mbits" "$pbest" "$pmed"
  awk -v eb="$ebest" -v pb="$pbest" -v em="$emed" -v pm="$pmed" \
    'BEGIN { printf "export / compressed download best %.2f median %.2f\n", eb / pb, em / pm }'
done
