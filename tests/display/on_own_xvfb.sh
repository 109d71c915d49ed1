#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb picks a free display itself and writes its number
# once it accepts clients (-displayfd), so tests started side by side never race for a number, as
# `xvfb-run -a` does, and the command never starts before the server is up. The server lets in only
# holders of a fresh cookie and ends with the command, whose exit code is the script's.
#   on_own_xvfb.sh COMMAND [ARG...]     (TM_XVFB_SCREEN overrides the screen, 1600x1000x24)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/tm-xvfb.XXXXXX")
server=""
command=""
finish() {
  if [ -n "$command" ]; then
    kill "$command" 2>/dev/null || true
    wait "$command" 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server loads every cookie of its -auth file whatever display it is listed under; the client
# file gets the cookie under the real number once the server has told it.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$dir/server"
xauth -q -f "$dir/server" add :0 MIT-MAGIC-COOKIE-1 "$cookie"

coproc XVFB { exec Xvfb -displayfd 1 -auth "$dir/server" -nolisten tcp \
  -screen 0 "${TM_XVFB_SCREEN:-1600x1000x24}" 2>"$dir/log"; }
server=$XVFB_PID
number=""
if ! read -r -t 60 number <&"${XVFB[0]}" || [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi

: >"$dir/client"
xauth -q -f "$dir/client" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
# In the background, so that a TERM (ctest's limit) ends the command and the server at once.
DISPLAY=":$number" XAUTHORITY="$dir/client" "$@" &
command=$!
status=0
wait "$command" || status=$?
command=""
exit "$status"
