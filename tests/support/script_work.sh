# Sourced by the tests written in shell: a work folder removed at exit, with the server the test
# started (its pid in server_pid) stopped first, and fail, which ends the test naming what went wrong.
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
