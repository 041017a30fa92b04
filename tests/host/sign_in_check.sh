#!/usr/bin/env bash
# Sign-in against a server that answers in ISO-8859-1 (a discovery document
# with the byte 0xFF, a 500 page, a token refusal): the real window lives
# through each and its page shows the error, with the bad bytes as U+FFFD;
# preview mode answers the same sign-ins with JSON errors.
# Usage: sign_in_check.sh BINARY
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
. "$(dirname "$0")/lib.sh"
binary=$1
oidc=$(cd "$(dirname "$0")/../oidc" && pwd)

node "$oidc/latin1_provider.mjs" >"$scratch/provider" &
provider_pid=$!
trap 'kill "$provider_pid" 2>/dev/null; cleanup' EXIT
has_issuer() { grep -qs issuer "$scratch/provider"; }
until_deadline 30 has_issuer
issuer=$(grep -o 'http://127.0.0.1:[0-9]*' "$scratch/provider")
[ -n "$issuer" ] || { echo "the sign-in server did not start"; exit 1; }
export BR_OIDC_AUTHORITY=$issuer BR_OIDC_CLIENT_ID=latin1-check BR_OIDC_BROWSER_MODE=follow
export PATH=$oidc:$PATH NO_PROXY=127.0.0.1,localhost

# What each of the three sign-ins must answer, in the server's order.
expected=(
  "the sign-in server's response was not the JSON this app expected (*ill-formed UTF-8 byte*"$'\uFFFD'"*)"
  "the sign-in server returned 500: <html><body>Erreur interne du serveur : "$'\uFFFD'"chec</body></html>"
  'the sign-in server returned 400: {"error":"invalid_grant","error_description":"code expir'$'\uFFFD''"}'
)
# check_pattern NAME PATTERN ACTUAL: ACTUAL matches the glob PATTERN.
check_pattern() {
  # shellcheck disable=SC2053
  if [[ $3 == $2 ]]; then check "$1" 1 1; else check "$1" "$2" "$3"; fi
}

NO_AT_BRIDGE=1 "$binary" --check-script "$(dirname "$0")/sign_in_errors.js" >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
check_line() { grep -a -h -o "\[check\] $1.*" "$scratch/err" "$scratch/out" | head -1; }
has_ended() { [ -n "$(check_line 'done')$(check_line 'failed')" ]; }
until_deadline 180 has_ended
check "the window lives through the three sign-ins" "$host_pid" "$(kill -0 "$host_pid" 2>/dev/null && echo "$host_pid")"
check "the check script ran to its end" "" "$(check_line 'failed')"
for n in 1 2 3; do
  check_pattern "the window shows sign-in error $n" "${expected[$((n - 1))]}" \
    "$(check_line "error $n: " | sed "s/^\[check\] error $n: //")"
done
check "no abort in the window's log" 0 "$(grep -a -c -E 'terminate called|type_error' "$scratch/err")"
kill -TERM "$host_pid"
wait "$host_pid"
check "the window then closes with exit 0" 0 "$?"
host_pid=

start_preview
for n in 1 2 3; do
  reply=$(curl -s -w ' %{http_code}' -X POST -H 'Content-Type: application/json' -H "$auth" -d '{}' \
    "$base/account_sign_in")
  error=$(node -e 'const [body] = process.argv[1].split(/ (?=\d+$)/); console.log(JSON.parse(body).error)' "$reply")
  check "preview answers sign-in $n with HTTP 200" 200 "${reply##* }"
  check_pattern "preview answers sign-in $n with its JSON error" "${expected[$((n - 1))]}" "$error"
done
check "the preview host lives" "$host_pid" "$(kill -0 "$host_pid" 2>/dev/null && echo "$host_pid")"
kill -TERM "$host_pid"
wait "$host_pid"
host_pid=
finish
