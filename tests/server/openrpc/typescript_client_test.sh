#!/usr/bin/env bash
# The OpenRPC document as an integrator uses it: fetched from a running server without credentials,
# turned into a TypeScript client by @open-rpc/generator, and compiled with tsc. The tools and the
# client's dependencies are installed once into a cache (DIMESC_TOOL_CACHE, default ~/.cache/dimesc);
# without them and without the npm registry the test is skipped (77), saying why.
# Usage: typescript_client_test.sh DIMESC_SERVER
set -euo pipefail
server=$1
cache=${DIMESC_TOOL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dimesc}/openrpc-typescript
skip() {
  echo "skipped: $*"
  exit 77
}
command -v npm >/dev/null || skip "npm is not installed"

# shellcheck source=../../support/script_work.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/script_work.sh"
npm_install() { # DIR: installs what DIR/package.json names, quietly, within a bound
  (cd "$1" && timeout 300 npm install --no-audit --no-fund --loglevel=error >npm.log 2>&1) ||
    fail "npm install in $1: $(tail -n 5 "$1/npm.log")"
}

tools=$cache/tools
if [ ! -x "$tools/node_modules/.bin/open-rpc-generator" ] || [ ! -x "$tools/node_modules/.bin/tsc" ]; then
  timeout 20 npm ping >/dev/null 2>&1 || skip "the npm registry cannot be reached and $tools is empty"
  rm -rf "$tools" && mkdir -p "$tools"
  echo '{"name":"dimesc-openrpc-tools","private":true,"dependencies":{"@open-rpc/generator":"2.1.1","typescript":"5.7.3"}}' \
    >"$tools/package.json"
  npm_install "$tools"
fi

# A server with users: the document is served without credentials all the same.
"$server" init-db --db "$work/dimesc.db" >/dev/null
echo "senha-do-integrador" | "$server" user add --db "$work/dimesc.db" integrador --all >/dev/null
"$server" --db "$work/dimesc.db" --listen 127.0.0.1:0 >"$work/banner.txt" 2>"$work/log.txt" &
server_pid=$!
port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9][0-9]*\) .*/\1/p' "$work/banner.txt")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server did not start: $(cat "$work/log.txt")"
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not name its port"
curl -sf "http://127.0.0.1:$port/rpc/Fis06200.rdmDimeSC/openrpc.json" -o "$work/openrpc.json" ||
  fail "GET openrpc.json without credentials"

cat >"$work/generator.json" <<JSON
{"openrpcDocument": "$work/openrpc.json", "outDir": "$work/generated",
 "components": [{"type": "client", "language": "typescript", "name": "DimescClient"}]}
JSON
(cd "$work" && timeout 120 "$tools/node_modules/.bin/open-rpc-generator" generate -c generator.json \
  >generate.log 2>&1) || fail "the generator: $(tail -n 5 "$work/generate.log")"
client=$work/generated/client/typescript
[ -f "$client/src/index.ts" ] || fail "no client generated"

# The client's own dependencies, once for each set the generator asks for.
deps=$cache/client-$(sha256sum "$client/package.json" | cut -c1-16)
if [ ! -d "$deps/node_modules" ]; then
  timeout 20 npm ping >/dev/null 2>&1 || skip "the npm registry cannot be reached for the client's dependencies"
  rm -rf "$deps" && mkdir -p "$deps"
  cp "$client/package.json" "$deps/"
  npm_install "$deps"
fi
ln -s "$deps/node_modules" "$client/node_modules"
(cd "$client" && timeout 300 "$tools/node_modules/.bin/tsc" --noEmit -p . >"$work/tsc.log" 2>&1) ||
  fail "the generated client does not compile: $(head -n 20 "$work/tsc.log")"
for type in GetRegistroResult Packet Delta Row; do
  grep -q "$type" "$client/src/index.ts" || fail "the client has no type named $type"
done
echo "the generated TypeScript client compiles"
