#!/usr/bin/env bash
# Engines that misbehave, through the real host in preview mode: junk
# replies, an engine that stops reading, engines that die or outlive the
# host, and engine files that are damaged or nest too deeply. Each case is
# answered with its clear error while the same host process lives on.
. "$(dirname "$0")/../host/lib.sh"
binary=$(realpath "$1")
test_engine=$(realpath "$2")
export BR_PREVIEW_TOKEN=hostile-engines-check
work=$scratch/work
mkdir -p "$work"
app_log=$BR_APP_DIR/logs/Brindlemar-Desktop.log
# The engines run through a link of their own, so every engine of this
# check can be told from any other on the machine by its command.
engine=$scratch/bep-hostile
ln -s "$test_engine" "$engine"

start() {  # runs the host from $work; sets base and host_pid
  rm -f "$scratch/out" "$scratch/err"
  (cd "$work" && exec "$binary" --preview --port 0 >"$scratch/out" 2>"$scratch/err") &
  host_pid=$!
  for _ in $(seq 1 600); do
    grep -q "preview at" "$scratch/out" 2>/dev/null && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.05
  done
  base=$(grep -o 'http://127.0.0.1:[0-9]*' "$scratch/out" | head -1)
  [ -n "$base" ] || { echo "the host did not start"; cat "$scratch/err"; exit 1; }
  first_pid=$host_pid
}
post() {
  curl -s -m 60 -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $BR_PREVIEW_TOKEN" \
    --data-binary "${2:-{\}}" "$base/$1"
}
error() { post "$@" | jq -r .error; }
request() { printf '{"engineId":"%s","method":"%s"}' "$1" "${2:-describe}"; }
# Still the same host process, and it still answers.
alive() {
  check "$1: the host lives on" "$first_pid yes" \
    "$host_pid $(kill -0 "$host_pid" 2>/dev/null && post build_info | grep -q '"result"' && echo yes || echo no)"
}
# Processes that run our engine link, and zombies among the host's children.
engine_pids() { pgrep -f "^$engine( |\$)" | sort; }
zombies() { ps --ppid "$host_pid" -o stat= 2>/dev/null | grep -c '^Z'; }
# Waits, with a generous deadline, until the command prints what is expected.
eventually() {  # eventually EXPECTED COMMAND...
  local expected=$1 got
  shift
  for _ in $(seq 1 400); do
    got=$("$@")
    [ "$got" = "$expected" ] && break
    sleep 0.05
  done
  echo "$got"
}
log_has() { grep -qF -- "$1" "$app_log" && echo yes || echo no; }
dev_file() { printf '%s' "$1" >"$work/engines.local.json"; }
reload() { post set_use_dev_engine_file '{"useDevFile":true}' >/dev/null; }
entry() { printf '{"id":"%s","name":"%s","command":"%s","args":%s%s}' "$1" "$1" "$engine" "$2" "${3:+,$3}"; }

engines="$(entry not-json '["--junk","not-json"]'),$(entry bad-utf8 '["--junk","bad-utf8"]')"
engines+=",$(entry nan '["--junk","nan"]'),$(entry string-id '["--junk","string-id"]')"
engines+=",$(entry neither '["--neither"]'),$(entry deep-result '["--junk","deep-result"]')"
engines+=",$(entry deep-error '["--junk","deep-error"]'),$(entry deep-other '["--junk","deep-other"]')"
engines+=",$(entry stray '["--echo","--unknown-id"]'),$(entry dies '["--echo","--exit-after","1"]')"
engines+=",$(entry stuck '["--no-read"]'),$(entry echo '["--echo"]')"
engines+=",$(entry lost '["--echo"]' '"workingDir":"'"$scratch"'/no-such-folder"')"
dev_file "{\"engines\":[$engines]}"
start

# --- junk replies break the protocol: the request fails at once, naming why -
not_json='the engine sent a frame that is not JSON'
deep="$not_json: nests deeper than 128 levels"
starts() {  # starts PREFIX TEXT: "yes", or the text that does not start so
  case "$2" in "$1"*) echo yes ;; *) echo "$2" ;; esac
}
while IFS='|' read -r id reason; do
  check "junk from $id" yes "$(starts "engine error: {\"message\":\"$id: $reason" "$(error engine_request "$(request "$id")")")"
  # The broken process is replaced: the next request reaches a fresh one,
  # which breaks the same way.
  check "junk from $id, again" yes \
    "$(starts "engine error: {\"message\":\"$id: $reason" "$(error engine_request "$(request "$id")")")"
  alive "junk from $id"
done <<CASES
not-json|$not_json
bad-utf8|$not_json
nan|$not_json
string-id|the engine sent a reply whose id is a string (\\"1\\")
neither|the engine sent a reply with neither result nor error (id 1)
deep-result|$deep
deep-error|$deep
deep-other|$deep
CASES
check "a broken process is stopped once replaced" 1 "$(eventually 1 sh -c "pgrep -f '^$engine --junk deep-other' | wc -l")"

# A well-formed reply for no request is logged and dropped.
check "stray reply" '"method":"describe"' \
  "$(post engine_request "$(request stray)" | grep -o '"method":"describe"')"
check "stray reply logged" yes "$(log_has '[stray] response for unknown request 987654321')"

# --- an engine that dies is reaped at once, not at the next request --------
check "the dying engine answers once" '"method":"describe"' \
  "$(post engine_request "$(request dies)" | grep -o '"method":"describe"')"
check "no zombie after a dead engine" 0 "$(eventually 0 zombies)"
alive "a dead engine"

# --- a missing working folder is named ---------------------------------------
check "missing working folder" \
  "cannot spawn engine \"lost\" ($engine): cannot use the working folder $scratch/no-such-folder: No such file or directory" \
  "$(error engine_request "$(request lost)")"

# --- an engine that does not read: a megabyte of params does not hold up
# the host or other engines (the write waits on the request's own deadline).
big=$(head -c 1048576 /dev/zero | tr '\0' x)
printf '{"engineId":"stuck","method":"m","params":"%s"}' "$big" >"$scratch/big.json"
curl -s -m 600 -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $BR_PREVIEW_TOKEN" \
  --data-binary "@$scratch/big.json" "$base/engine_request" >"$scratch/stuck.out" &
stuck_call=$!
check "a stuck engine runs" 1 "$(eventually 1 sh -c "pgrep -f '^$engine --no-read' | wc -l")"
check "others are served meanwhile" '"method":"describe"' \
  "$(post engine_request "$(request echo)" | grep -o '"method":"describe"')"
alive "a stuck write"

# --- instances above the bound are refused with the place -----------------
dev_file "{\"engines\":[
$(entry many '[]' '"instances":100000')]}"
reload
check "too many instances: the file is not used" '[]' "$(post list_engines | jq -c .result)"
check "too many instances: logged with line and column" yes \
  "$(log_has 'engine catalog: ./engines.local.json is invalid: invalid value: integer `100000`, expected at most 64 instances at line 2 column')"
alive "too many instances"

# --- engine files nested too deeply: reported unreadable, start-up goes on -
deep_value=$(head -c 70000 /dev/zero | tr '\0' '[')$(head -c 70000 /dev/zero | tr '\0' ']')
dev_file "{\"engines\":[],\"x\":$deep_value}"
reload
check "deep developer file logged" yes \
  "$(log_has 'engine catalog: cannot read ./engines.local.json: nests deeper than 128 levels')"
alive "a deep developer file"

# --- a clean end stops every engine, also one stuck in a write --------------
before=$(engine_pids | wc -l)
kill -TERM "$host_pid"
wait "$host_pid"
check "SIGTERM ends the host with exit 0" 0 "$?"
wait "$stuck_call"
host_pid=
check "engines were running before the end" yes "$([ "$before" -gt 0 ] && echo yes || echo no)"
check "no engine left after SIGTERM" "" "$(engine_pids)"
check "the stuck request's caller is told the host stops" \
  '{"error":"the host is shutting down; the outcome of the command is unknown"}' \
  "$(cat "$scratch/stuck.out")"
check "a stop asked for is no warning" no "$(log_has '[WARN] [echo] engine closed stdout')"

# --- a start with damaged installed engines, then SIGKILL -------------------
installed=$XDG_DATA_HOME/Brindlemar/engines
mkdir -p "$installed/good/1" "$installed/deep/1"
ln -s "$test_engine" "$installed/good/1/bep"
printf '{"id":"good","name":"Good","version":"1","command":"bep","args":["--echo"]}' >"$installed/good/1/engine.json"
printf '{"id":"deep","name":"Deep","version":"1","command":"bep","x":%s}' "$deep_value" >"$installed/deep/1/engine.json"
ln -s "$test_engine" "$installed/deep/1/bep"
printf '{"engines":[{"id":"deep","version":"1"},{"id":"good","version":"1"}]}' >"$installed/installed.json"
dev_file "{\"engines\":[$(entry echo '["--echo"]'),$(entry stuck '["--no-read"]'),$(entry outlives '["--echo","--outlive-input"]')]}"
start
post set_use_dev_engine_file '{"useDevFile":false}' >/dev/null
check "a deep manifest leaves out only its engine" '["good"]' "$(post list_engines | jq -c '[.result[].id]')"
check "a deep manifest is reported unreadable" yes \
  "$(log_has "engine deep 1: cannot read $installed/deep/1/engine.json: nests deeper than 128 levels")"
printf '{"engines":%s}' "$deep_value" >"$installed/installed.json"
post set_use_dev_engine_file '{"useDevFile":true}' >/dev/null
post set_use_dev_engine_file '{"useDevFile":false}' >/dev/null
check "a deep index is reported unreadable" yes \
  "$(log_has "engine catalog: cannot read $installed/installed.json: nests deeper than 128 levels")"
alive "deep installed files"
post set_use_dev_engine_file '{"useDevFile":true}' >/dev/null
for id in echo stuck outlives; do post engine_request "$(request "$id")" >/dev/null & done
check "three engines run" 3 "$(eventually 3 sh -c "pgrep -f '^$engine( |\$)' | wc -l")"
kill -KILL "$host_pid"
wait "$host_pid" 2>/dev/null
host_pid=
# They are sent SIGKILL as their parent dies; the wait is only for the
# system to deliver it.
check "no engine left after the host is killed" "" "$(eventually "" engine_pids)"
wait
finish
