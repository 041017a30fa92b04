#!/usr/bin/env bash
# The real binary in a window: its size, title and icon, the page loaded from
# the app's own scheme talking to the host, a screenshot that is not blank,
# a copied identifier on the X clipboard, and SIGTERM closing the window
# with exit 0.
# Usage: window_check.sh BINARY [SCREENSHOT.png]
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
. "$(dirname "$0")/lib.sh"
binary=$1
shot=${2:-$scratch/window.png}

NO_AT_BRIDGE=1 "$binary" --check-script "$(dirname "$0")/focus_identifier.js" >"$scratch/out" 2>"$scratch/err" &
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
# Without a GPU render node only Mesa's software GL is there, and the LLVM
# it maps stays out of the window's own process; the web process keeps it
# and drew the page above.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then
  check "the window's process maps no software GL" 0 "$(grep -c -E '_dri\.so|libLLVM' "/proc/$host_pid/maps")"
fi

# A copied identifier reaches the X clipboard. The check script opens the
# position editor and focuses its "gnubg ID" button; a real Return from the
# X server presses it, so the page writes the clipboard as for a user.
check_line() { grep -a -h -o "\[check\] $1.*" "$scratch/err" "$scratch/out" | head -1; }
has_focused() { [ -n "$(check_line 'focused')$(check_line 'failed')" ]; }
until_deadline 90 has_focused
check "the check script reached the copy button" "" "$(check_line 'failed')"
offered=$(check_line 'focused' | sed -n 's/^\[check\] focused the copy of //p')
check "the page offers a position and match identifier" 1 \
  "$(grep -c -E '^[A-Za-z0-9+/]{14}:[A-Za-z0-9+/]{12}$' <<<"$offered")"
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
has_copy() { [ "$(clipboard)" = "$offered" ]; }
# A press that came while a dialog held the focus is lost: press again until
# the copy is there (the page gives the focus back to the button meanwhile).
press_for_copy() {
  xdotool windowfocus --sync "$win" key Return
  until_deadline 2 has_copy
}
until_deadline 30 press_for_copy
check "the X clipboard holds the identifier the page offered" "$offered" "$(clipboard)"

kill -TERM "$host_pid"
wait "$host_pid"
check "closing the window exits 0" 0 "$?"
host_pid=

# The review screen's marks that no installed font has (first, last, copy)
# are drawn as icons: the check script opens the sample match and reports
# each control's inline SVG and where it lies; a screenshot of the window
# must show drawn pixels there, and no text is left in those symbols.
review_icons_check() {
  rm -f "$scratch/out" "$scratch/err"
  NO_AT_BRIDGE=1 "$binary" --check-script "$(dirname "$0")/review_icons.js" >"$scratch/out" 2>"$scratch/err" &
  host_pid=$!
  win=
  until_deadline 90 has_window
  has_report() { [ -n "$(check_line 'icons')$(check_line 'failed')" ]; }
  until_deadline 120 has_report
  check "the review check reached the icons" "" "$(check_line 'failed')"
  local report view info boxes
  report=$(check_line 'icons')
  if [ -z "$report" ]; then
    kill -TERM "$host_pid"
    wait "$host_pid"
    host_pid=
    return
  fi
  check "no text in a symbol the fonts lack" "undrawn=0" "$(grep -o 'undrawn=[0-9]*' <<<"$report")"
  view=$(sed -n 's/.* view=\([0-9]*x[0-9]*\) .*/\1/p' <<<"$report")
  info=$(xwininfo -id "$win")
  # The page lies at the window's bottom right: anything above or beside it is the window's own.
  local dx=$(($(awk '/Width:/ {print $2}' <<<"$info") - ${view%x*}))
  local dy=$(($(awk '/Height:/ {print $2}' <<<"$info") - ${view#*x}))
  IFS=';' read -r -a boxes <<<"${report#* undrawn=* }"
  check "four icon controls reported" 4 "${#boxes[@]}"
  # Each icon's box in the screenshot holds more than one flat colour; the
  # page may still be painting, so shots are taken until all of them do.
  icon_pixels() {
    timeout 60 import -window "$win" "$scratch/review.png" 2>/dev/null || return 1
    local entry x y w h
    for entry in "${boxes[@]}"; do
      IFS=, read -r x y w h <<<"${entry#*=}"
      [ -n "$h" ] || return 1
      [ "$(/usr/bin/convert "$scratch/review.png" -crop "${w}x${h}+$((x + dx))+$((y + dy))" +repage \
        -format '%[fx:standard_deviation > 0.05 ? 1 : 0]' info:)" = 1 ] || return 1
    done
  }
  until_deadline 30 icon_pixels
  local entry
  for entry in "${boxes[@]}"; do
    check "${entry%%=*} is an inline SVG" 1 "$(grep -c -E '=[0-9]+,[0-9]+,[1-9][0-9]*,[1-9][0-9]*$' <<<"$entry")"
  done
  check "the icons are drawn in a screenshot of the review screen" 0 "$(icon_pixels && echo 0 || echo 1)"
  kill -TERM "$host_pid"
  wait "$host_pid"
  host_pid=
}
review_icons_check

# The window lives in a module beside the binary (or, installed, in the
# private library folder): a binary without it says so and ends with setup's
# failure code instead of crashing.
cp "$binary" "$scratch/alone"
NO_AT_BRIDGE=1 "$scratch/alone" >"$scratch/alone.out" 2>"$scratch/alone.err"
check "a binary without its window module exits 101" 101 "$?"
check "and names the module it could not load" 1 \
  "$(grep -c "^Failed to setup app: cannot load the window from /.*/brindlemar-window.so: " "$scratch/alone.err")"

# The check script is for the window alone: preview mode, reachable from a
# browser, refuses it instead of starting.
timeout 60 "$binary" --preview --port 0 --check-script "$(dirname "$0")/focus_identifier.js" \
  >"$scratch/refused.out" 2>"$scratch/refused.err"
check "preview mode refuses a check script" 2 "$?"
check "and says why" 1 "$(grep -c '^--check-script works only in the window$' "$scratch/refused.err")"

finish
