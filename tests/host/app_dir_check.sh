#!/usr/bin/env bash
# One host per app directory: a second start on a directory in use stops with
# its message before it touches the store, and the first goes on unharmed. A
# start also clears the temporary files that cut-short settings writes left,
# and only those.
. "$(dirname "$0")/lib.sh"
binary=$(realpath "$1")

stop() {
  kill -TERM "$host_pid"
  wait "$host_pid"
  host_pid=
}
result() { curl -s -X POST -H 'Content-Type: application/json' -H "$auth" -d '{}' "$base/$1"; }
exists() { [ -e "$1" ] && echo yes || echo no; }
servers() { pgrep -f -- "-D $BR_APP_DIR/store/pgdata" | wc -l; }

mkdir -p "$BR_APP_DIR"
ours=$BR_APP_DIR/.settings.json.4242.7.tmp
for f in "$ours" "$BR_APP_DIR/.settings.json.4242.tmp" "$BR_APP_DIR/.settings.json.notes.1.tmp" \
  "$BR_APP_DIR/settings.json.4242.7.tmp"; do
  printf '{' >"$f"
done
start_preview
check "a cut-short write's file is removed at start" no "$(exists "$ours")"
check "files of other names stay" "yes yes yes" "$(exists "$BR_APP_DIR/.settings.json.4242.tmp") $(exists \
  "$BR_APP_DIR/.settings.json.notes.1.tmp") $(exists "$BR_APP_DIR/settings.json.4242.7.tmp")"

first=$host_pid
check "the first host's store answers" '{"result":[]}' "$(result list_matches)"
log_before=$(md5sum <"$BR_APP_DIR/store/server.log")
# Bounded: a host that wrongly starts would otherwise serve until stopped.
timeout 120 "$binary" --preview --port 0 >"$scratch/out2" 2>"$scratch/err2"
check "a second host on the same app directory ends with 101" 101 "$?"
check "and says why" \
  "Failed to setup app: error encountered during setup hook: the app directory $BR_APP_DIR is in use by another Brindlemar Desktop (process $first)" \
  "$(grep -a 'Failed to setup app' "$scratch/err2")"
check "it started no database server" 1 "$(servers)"
check "it left the store's files alone" "$log_before" "$(md5sum <"$BR_APP_DIR/store/server.log")"
check "the first host still answers" '{"result":[]}' "$(result list_matches)"
stop

# The lock file stays behind; the lock itself ended with its host.
start_preview
check "the next host starts on the same directory" '{"result":[]}' "$(result list_matches)"
stop
finish
