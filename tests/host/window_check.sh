#!/usr/bin/env bash
# The real binary in a window: its size, title and icon, the page loaded from
# the app's own scheme talking to the host, a screenshot that is not blank,
# and SIGTERM closing the window with exit 0.
# Usage: window_check.sh BINARY [SCREENSHOT.png]
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
. "$(dirname "$0")/lib.sh"
binary=$1
shot=${2:-$scratch/window.png}

NO_AT_BRIDGE=1 "$binary" >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
until_deadline 90 has_window
[ -n "$win" ] || { echo "no window appeared"; cat "$scratch/err"; exit 1; }
info=$(xwininfo -id "$win")
check "window width" 1100 "$(awk '/Width:/ {print $2}' <<<"$info")"
check "window height" 800 "$(awk '/Height:/ {print $2}' <<<"$info")"
check "window icon is 32 by 32" "32 32" "$(xprop -id "$win" -notype 32c _NET_WM_ICON | grep -o '= [0-9]*, [0-9]*' | tr -d '=,' | xargs)"

# The page reports the host's build and platform once its first commands
# have come back through the bridge (the web view writes the page's console
# to standard error).
page_line() { grep -a '\[br\] Brindlemar Desktop' "$scratch/err" | head -1; }
has_page_line() { [ -n "$(page_line)" ]; }
until_deadline 90 has_page_line
check "the page talked to the host" "0.1.31 ($(expected_commit)) on linux, secure context" \
  "$(page_line | grep -a -o '0\.1\.31 .*')"

# The page may still be painting its first frame: take screenshots until one
# shows a drawn page (not a single flat colour).
until_deadline 90 drawn "$shot"
kill -0 "$host_pid" 2>/dev/null || { echo "the host ended early:"; cat "$scratch/err"; exit 1; }
check "the screenshot is not blank" 1 "$spread"

kill -TERM "$host_pid"
wait "$host_pid"
check "closing the window exits 0" 0 "$?"
host_pid=

# The window lives in a module beside the binary (or, installed, in the
# private library folder): a binary without it says so and ends with setup's
# failure code instead of crashing.
cp "$binary" "$scratch/alone"
NO_AT_BRIDGE=1 "$scratch/alone" >"$scratch/alone.out" 2>"$scratch/alone.err"
check "a binary without its window module exits 101" 101 "$?"
check "and names the module it could not load" 1 \
  "$(grep -c "^Failed to setup app: cannot load the window from /.*/brindlemar-window.so: " "$scratch/alone.err")"

finish
