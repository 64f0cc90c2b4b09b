#!/usr/bin/env bash
# HTTPS throughput of orvane against nginx on 127.0.0.1, both with TLS 1.2, the same certificate,
# suites and files: a 1 KB file and a 5 MB .mp3, keep-alive, wrk with 8 threads and 64
# connections. Prints req/s, MB/s, p50/p99 latency and the ratio to nginx. Stops by itself.
#
#   bash bench/http/run.sh [build-dir] [seconds]     (default: build/release, 10)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build/release}
secs=${2:-10}
bin=$build/bin/orvane
[ -x "$bin" ] || { echo "no $bin: build the release first" >&2; exit 1; }
command -v wrk >/dev/null && [ -x /usr/sbin/nginx ] || { echo "needs wrk and nginx" >&2; exit 1; }

work=$(mktemp -d /tmp/orvane-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local p
  while :; do
    p=$(shuf -i 20000-60999 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "port $1 never opened" >&2; return 1
}

# Same files for both servers.
root=$work/start
mkdir -p "$root/files" "$root/Audios"
head -c 1024 /dev/urandom | base64 -w 0 | head -c 1024 > "$root/files/1k.txt"
head -c $((5 * 1024 * 1024)) /dev/urandom > "$root/Audios/5m.mp3"
bash "$repo/scripts/make-cert" "$root" >/dev/null
cat "$root/cert.pem" "$root/root.pem" > "$work/chain.pem"
chmod -R a+rX "$work"

# Ours on a port the system picks, read from its console.
ORVANE_START_DIR=$root ORVANE_TLS_PORT=0 ORVANE_OPENER=/bin/true "$bin" >/dev/null 2>"$work/orvane.err" &
pids+=($!)
ours=
for _ in $(seq 600); do
  ours=$(sed -n 's/.*listening on https:\/\/.*:\([0-9]*\)$/\1/p' "$work/orvane.err" | head -n 1)
  [ -n "$ours" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.05
done
[ -n "$ours" ] || { echo "orvane did not start:" >&2; cat "$work/orvane.err" >&2; exit 1; }

theirs=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
master_process on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log error;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { audio/mpeg mp3; text/plain txt; }
  sendfile on;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$theirs ssl;
    ssl_certificate $work/chain.pem;
    ssl_certificate_key $root/key.pem;
    ssl_protocols TLSv1.2;
    ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;
    ssl_prefer_server_ciphers on;
    root $root;
    location /files/ { }
    location /Audios/ { }
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$ours"
wait_port "$theirs"

# wrk output -> "req/s MB/s p50_ms p99_ms"
measure() {
  local out
  out=$(timeout $((secs + 30)) wrk -t8 -c64 -d"${secs}s" --latency "$1")
  echo "$out" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    function mb(v) { if (v ~ /GB$/) return v * 1024; if (v ~ /MB$/) return v + 0; if (v ~ /KB$/) return v / 1024; return v / 1048576 }
    /Requests\/sec/ { rps = $2 }
    /Transfer\/sec/ { tps = mb($2) }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.1f %.3f %.3f\n", rps, tps, p50, p99 }'
}

printf '%-10s %-7s %12s %10s %9s %9s\n' case server req/s MB/s p50_ms p99_ms
declare -A result
for case in 1k:/files/1k.txt 5m:/Audios/5m.mp3; do
  name=${case%%:*}; path=${case#*:}
  for who in orvane nginx; do
    port=$ours; [ $who = nginx ] && port=$theirs
    r=$(measure "https://127.0.0.1:$port$path")
    result[$name.$who]=$r
    read -r rps tps p50 p99 <<<"$r"
    printf '%-10s %-7s %12s %10s %9s %9s\n' "$name" "$who" "$rps" "$tps" "$p50" "$p99"
  done
done
echo
for name in 1k 5m; do
  read -r ro to _ _ <<<"${result[$name.orvane]}"
  read -r rn tn _ _ <<<"${result[$name.nginx]}"
  awk -v n="$name" -v ro="$ro" -v rn="$rn" -v to="$to" -v tn="$tn" \
    'BEGIN { printf "%s: orvane/nginx req/s %.2f, MB/s %.2f\n", n, (rn ? ro / rn : 0), (tn ? to / tn : 0) }'
done
echo "goals: 5m MB/s >= 0.85, 1k req/s >= 0.50"
