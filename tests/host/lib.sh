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

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The revision the binary must report: the first seven characters of HEAD.
expected_commit() {
  git -C "$(dirname "$0")" rev-parse HEAD 2>/dev/null | cut -c1-7 || echo 0000000
}
