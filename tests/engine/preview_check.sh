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
start_preview "$scratch/work"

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
# Each answering process exits after its answer; once they are gone (and
# so seen as ended), the next request goes to a fresh one.
answered=$(for _ in 1 2; do post engine_request '{"engineId":"dies","method":"m"}' | jq -r '.result.pid // empty'; done)
gone() { for p in $answered; do ! kill -0 "$p" 2>/dev/null || return 1; done; }
until_deadline 60 gone
check "replaced after exit" '"method":"m"' \
  "$(post engine_request '{"engineId":"dies","method":"m"}' | grep -o '"method":"m"')"

kill -TERM "$host_pid"
wait "$host_pid"
host_pid=
finish
