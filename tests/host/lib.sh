# Shared by the host process checks: a private app directory, the binary
# started in the background, and a tally of the checks.
set -u
scratch=$(mktemp -d)
# The store runs its database server under its own account when we are root:
# it must be able to reach the app directory.
chmod 0755 "$scratch"
export BR_APP_DIR=$scratch/app XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
# Preview mode's token for this run, and the header a command carries it in.
BR_PREVIEW_TOKEN=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
export BR_PREVIEW_TOKEN
auth="Authorization: Bearer $BR_PREVIEW_TOKEN"
passed=0
failed=0
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
  fi
}

# Runs COMMAND until it succeeds; fails once SECONDS have passed or the host
# has ended. The deadlines are generous: a busy machine may be slow to start
# the host, but a host that never gets there must not hang the suite.
until_deadline() {  # until_deadline SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    [ -z "$host_pid" ] || kill -0 "$host_pid" 2>/dev/null || return 1
    sleep 0.05
  done
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Runs "$binary --preview --port 0" from the folder given (else the current
# one), output in $scratch/out and $scratch/err; sets base and host_pid once
# the address is printed.
start_preview() {
  rm -f "$scratch/out" "$scratch/err"
  (cd "${1:-.}" && exec "$binary" --preview --port 0 >"$scratch/out" 2>"$scratch/err") &
  host_pid=$!
  until_deadline 120 grep -qs "preview at" "$scratch/out" || true
  base=$(grep -o 'http://127.0.0.1:[0-9]*' "$scratch/out" | head -1)
  [ -n "$base" ] || { echo "the host did not start"; cat "$scratch/err"; exit 1; }
}

# The revision the binary must report: the first seven characters of HEAD.
expected_commit() {
  git -C "$(dirname "$0")" rev-parse HEAD 2>/dev/null | cut -c1-7 || echo 0000000
}

# The main window under the display: has_window sets win to its id; drawn
# takes a screenshot of it into SHOT and succeeds once that shows a drawn
# page (not a single flat colour), leaving 1 or 0 in spread.
win=
spread=0
has_window() {
  win=$(xwininfo -root -tree 2>/dev/null | grep '"Brindlemar Desktop"' | awk '{print $1}' | head -1)
  [ -n "$win" ]
}
drawn() {  # drawn SHOT
  timeout 60 import -window "$win" "$1" 2>/dev/null || return 1
  spread=$(/usr/bin/convert "$1" -format '%[fx:standard_deviation > 0.02 ? 1 : 0]' info:)
  [ "$spread" = 1 ]
}
