#!/usr/bin/env bash
# A window whose setup fails shows why in a message before the process ends:
# the store that cannot open, in the sentence the log has, and where that log
# is. The process waits until the message is closed, then ends with 101 and
# its line on the error output; with BR_FAILURE_DIALOG=no-wait it ends by
# itself.
# Usage: failure_dialog_check.sh BINARY
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
. "$(dirname "$0")/lib.sh"
binary=$1

mkdir -p "$BR_APP_DIR"
printf 'not a folder' >"$BR_APP_DIR/store"
reason="cannot open the local store at $BR_APP_DIR/store: $BR_APP_DIR/store exists and is not a folder"

dialog=
has_dialog() {
  dialog=$(xdotool search --name '^Brindlemar Desktop cannot start$' 2>/dev/null | head -1)
  [ -n "$dialog" ]
}
# The explanation comes selected, so the X selection holds its text.
shown=
has_text() {
  shown=$(timeout 10 xclip -o -selection primary 2>/dev/null)
  [ -n "$shown" ]
}

NO_AT_BRIDGE=1 "$binary" >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
until_deadline 90 has_dialog
[ -n "$dialog" ] || { echo "no message appeared"; cat "$scratch/err"; exit 1; }
until_deadline 30 has_text
check "the message gives the sentence and the log file" \
  "the local store is unavailable: $reason

The log is in $BR_APP_DIR/logs/Brindlemar-Desktop.log" "$shown"
check "the log file it names holds the sentence" 1 \
  "$(grep -c "the local store is unavailable: $reason" "$BR_APP_DIR/logs/Brindlemar-Desktop.log")"
check "the host waits while the message is open" yes "$(kill -0 "$host_pid" 2>/dev/null && echo yes || echo no)"
# The message has the input focus, as a window manager would give it.
xdotool windowfocus --sync "$dialog"
xdotool key Return
host=$host_pid
host_pid=
gone() { ! kill -0 "$host" 2>/dev/null || [ "$(ps -o stat= -p "$host")" = Z ]; }
until_deadline 60 gone || kill -KILL "$host"
wait "$host"
check "closing it ends the host with 101" 101 "$?"
check "the error output keeps its line" 1 \
  "$(grep -c "^Failed to setup app: error encountered during setup hook: $reason$" "$scratch/err")"

# Nobody to close it: the message goes by and the host ends on its own.
BR_FAILURE_DIALOG=no-wait NO_AT_BRIDGE=1 timeout 120 "$binary" >"$scratch/out2" 2>"$scratch/err2"
check "with no-wait the host ends by itself with 101" 101 "$?"
check "and keeps its line on the error output" 1 \
  "$(grep -c "^Failed to setup app: error encountered during setup hook: $reason$" "$scratch/err2")"
finish
