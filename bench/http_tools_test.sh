#!/usr/bin/env bash
# http_load against trivial_http: each mode's output, no failed call, one
# connection per client kept alive, and a failure told as one (exit status 1
# and a message) when the server goes away. Asserts nothing about speed.
#   http_tools_test.sh <trivial_http> <http_load>
set -euo pipefail
trivial=$1 load=$2
work=$(mktemp -d)
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Starts the floor server; sets server (its pid), url and port.
start_server() {
  exec {out}< <(exec "$trivial")
  server=$!
  read -r -t 5 -u "$out" url || fail "trivial_http printed no URL"
  [[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/$ ]] || fail "first line '$url'"
  port=${BASH_REMATCH[1]}
}
stop_server() {
  kill -TERM "$server"
  wait "$server" || fail "trivial_http exited $? on SIGTERM"
  server=
}
# expect_lines <output> <regex per line>...: the output has exactly these lines.
expect_lines() {
  local output=$1; shift
  local pattern
  pattern=$(printf '%s\n' "$@")
  [[ $(wc -l <<< "$output") -eq $# ]] || fail "expected $# lines, got: $output"
  paste <(echo "$output") <(echo "$pattern") | while IFS=$'\t' read -r line re; do
    [[ $line =~ ^$re$ ]] || fail "line '$line' does not match '$re'"
  done
}
number='[0-9]+(\.[0-9])?'

echo '{"jsonrpc":"2.0","id":1,"method":"ping"}' > "$work/small.json"
# Larger than the server reads at once: the body spans several reads.
head -c 300000 /dev/zero | tr '\0' 'x' > "$work/large.json"

start_server

# A request whose blank line and body are split over several writes, then a
# second one on the same connection. The body holds a blank line of its own:
# a server that framed the request without its Content-Length would answer
# three times.
exec 5<>"/dev/tcp/127.0.0.1/$port"
printf 'POST /mcp HTTP/1.1\r\nHost: x\r\nconTent-LENGTH: 6\r' >&5; sleep 0.1
printf '\n\r' >&5; sleep 0.1
printf '\na\r' >&5; sleep 0.1
printf '\n\r\n' >&5; sleep 0.1
printf 'b' >&5; sleep 0.1
printf 'GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n' >&5
IFS= read -r -d '' -t 1 -u 5 replies || true
exec 5>&-
[[ $(grep -o 'HTTP/1.1 200 OK' <<< "$replies" | wc -l) -eq 2 ]] || fail "two requests, answers: $replies"

out=$("$load" latency "${url}mcp" "$work/large.json" 20 -H "X-Probe: 1")
expect_lines "$out" "median_us $number" "p90_us $number" "connections 1"
out=$("$load" latency "${url}mcp" "$work/small.json" 200)
expect_lines "$out" "median_us $number" "p90_us $number" "connections 1"

out=$("$load" throughput "${url}mcp" "$work/small.json" 8 1)
expect_lines "$out" "calls [1-9][0-9]*" "failed 0" "calls_per_s $number" "connections 8"

# Idle connections: all held while the server lives, none once it is gone.
# start_idle <count> starts the driver with its input held open (hold).
start_idle() {
  rm -f "$work/in" "$work/idle"
  mkfifo "$work/in"
  "$load" idle 127.0.0.1 "$port" "$1" > "$work/idle" 2>&1 < "$work/in" & idle_pid=$!
  exec {hold}> "$work/in"
  for _ in $(seq 200); do [[ -s $work/idle ]] && break; sleep 0.1; done
  [[ $(cat "$work/idle") == "ready $1" ]] || fail "idle: $(cat "$work/idle")"
}
finish_idle() {
  exec {hold}>&-
  wait "$idle_pid" || fail "idle exited $?: $(cat "$work/idle")"
  idle_out=$(cat "$work/idle")
}
start_idle 300
finish_idle
[[ $idle_out == $'ready 300\nstill_open 300' ]] || fail "idle with the server up: $idle_out"
start_idle 50
stop_server
finish_idle
[[ $idle_out == $'ready 50\nstill_open 0' ]] || fail "idle with the server gone: $idle_out"

# Nobody listens on the port any more.
status=0
"$load" latency "${url}mcp" "$work/small.json" 5 > "$work/out" 2> "$work/err" || status=$?
[[ $status -eq 1 && -s $work/err ]] || fail "latency against a closed port: status $status, $(cat "$work/err")"
status=0
"$load" idle 127.0.0.1 "$port" 5 > "$work/out" 2> "$work/err" || status=$?
[[ $status -eq 1 && -s $work/err ]] || fail "idle against a closed port: status $status, $(cat "$work/err")"

# The server goes away in the middle of a throughput run: its calls fail.
start_server
status=0
"$load" throughput "${url}mcp" "$work/small.json" 4 2 > "$work/out" 2> "$work/err" & load_pid=$!
sleep 0.5
stop_server
wait "$load_pid" || status=$?
out=$(cat "$work/out")
expect_lines "$out" "calls [1-9][0-9]*" "failed [1-9][0-9]*" "calls_per_s $number" "connections [0-9]+"
[[ $status -eq 1 ]] || fail "throughput with failed calls exited $status"
grep -q 'calls failed' "$work/err" || fail "no message for the failed calls: $(cat "$work/err")"
echo "all passed"
