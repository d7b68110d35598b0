# Sourced by the run and screenshot scripts: starts the project's service
# stand-in on loopback and points the program at it.
#   start_fake_service <build dir> <state file> <log dir>
# Sets TAVLO_SERVICE_URL and fake_pid; fails when it does not come up.
start_fake_service() {
  local build=$1 state=$2 logs=$3
  mkdir -p "$(dirname "$state")" "$logs"
  "$build/bin/tavlo_fake_service" --state "$state" >"$logs/fake-service.out" 2>"$logs/fake-service.err" &
  fake_pid=$!
  local url=""
  for _ in $(seq 100); do
    url=$(sed -n 's/^listening on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$logs/fake-service.out" 2>/dev/null)
    [[ -n "$url" ]] && break
    kill -0 "$fake_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$url" ]]; then
    echo "the service stand-in did not start: $(cat "$logs/fake-service.err" 2>/dev/null)" >&2
    return 1
  fi
  export TAVLO_SERVICE_URL=$url
}
