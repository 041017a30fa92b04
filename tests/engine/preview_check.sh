#!/usr/bin/env bash
# The engine commands through the real host in preview mode, against the
# test engine listed in an engines.local.json in the host's working folder.
. "$(dirname "$0")/../host/lib.sh"
binary=$1
# The store runs its database server as another account, which must reach the app directory.
chmod 0755 "$scratch"
engine=$2

mkdir -p "$scratch/work"
cat >"$scratch/work/engines.local.json" <<JSON
{"engines":[{"id":"bep-test","name":"Test engine","command":"$engine","instances":2},
            {"id":"dies","name":"Dies","command":"$engine","args":["--echo","--exit-after","1"]}]}
JSON
cd "$scratch/work"
"$binary" --preview --port 0 >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
for _ in $(seq 1 200); do grep -q "preview at" "$scratch/out" 2>/dev/null && break; sleep 0.05; done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$scratch/out" | head -1)
[ -n "$base" ] || { echo "the host did not start"; cat "$scratch/err"; exit 1; }

post() { curl -s -m 10 -X POST -H 'Content-Type: application/json' -H "$auth" -d "${2:-{\}}" "$base/$1"; }

check "list_engines" \
  "{\"result\":[{\"id\":\"bep-test\",\"name\":\"Test engine\",\"command\":\"$engine\",\"args\":[],\"workingDir\":null,\"instances\":2},{\"id\":\"dies\",\"name\":\"Dies\",\"command\":\"$engine\",\"args\":[\"--echo\",\"--exit-after\",\"1\"],\"workingDir\":null,\"instances\":null}]}" \
  "$(post list_engines)"
check "describe" '"bgvelm"' \
  "$(post engine_request '{"engineId":"bep-test","method":"describe"}' | grep -o '"family":"[a-z]*"' | cut -d: -f2)"
check "evaluateMoves ranks all 16 plays of 3-1" 16 \
  "$(post engine_request '{"engineId":"bep-test","method":"evaluateMoves","params":{"positionId":"4HPwATDgc/ABMA","matchId":"cAkAAAAAAAAA","level":"2ply","die1":3,"die2":1}}' | grep -o '"Rank"' | wc -l)"
check "unknown engine" '{"error":"unknown engine nope"}' "$(post engine_request '{"engineId":"nope","method":"describe"}')"
check "engine_source" '{"result":{"devFilePresent":true,"useDevFile":true,"active":"dev"}}' "$(post engine_source)"

# An engine that exits after one answer: the host lives, and a later
# request is served by a fresh process.
post engine_request '{"engineId":"dies","method":"m"}' >/dev/null
post engine_request '{"engineId":"dies","method":"m"}' >/dev/null
sleep 0.2
check "replaced after exit" '"method":"m"' \
  "$(post engine_request '{"engineId":"dies","method":"m"}' | grep -o '"method":"m"')"

kill -TERM "$host_pid"
wait "$host_pid"
host_pid=
finish
