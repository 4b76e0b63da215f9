# Sourced by the download benchmarks: the server they download from.
#
# A deployment serves components as static files from a standard web server; the Python test
# server (kept for the tests' fault injection) is slower than the roads being compared (curl
# itself took 1.2-3.1 s per GiB through it), so a benchmark against it measures the server.
# Here Debian's nginx serves the site folder with the demo's account-server configuration
# (scripts/nginx/account-server.conf) on a loopback port, and a second loopback port is a
# plain forward proxy to it (for the roads that take a proxy).
#   bench_free_port                        prints a free loopback port
#   bench_nginx_start <site> <run folder> <port> [<proxy port>]
#                                          starts nginx in the background (NGINX_PID), waits
#                                          until it accepts connections; the site folder holds
#                                          manifests/, settings/, files/
#   bench_nginx_stop                       ends it (only the process it started)
# BENCH_NGINX_TIMED_LOG=<file> makes nginx log every request as "<uri> <status> <bytes sent>
# <request time in s>" there: the time the server needed to send each body.
NGINX_PID=
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bench_nginx_start() {
  local site=$1 run=$2 port=$3 proxy=${4:-} root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  command -v nginx >/dev/null || { echo "nginx is missing (scripts/bootstrap.sh installs nginx-light)" >&2; return 2; }
  mkdir -p "$run/nginx"
  # nginx's workers run as an unprivileged user: they must be able to read the site.
  chmod 755 "$run" "$(dirname "$site")" 2>/dev/null || true
  chmod -R a+rX "$site"
  local proxy_block=
  if [ -n "$proxy" ]; then
    # Absolute-form requests to the loopback server only; the body is passed on as it comes,
    # never spooled to a temporary file.
    proxy_block="server {
        listen 127.0.0.1:$proxy;
        location / {
            proxy_pass http://127.0.0.1:$port;
            proxy_http_version 1.1;
            proxy_buffering off;
            proxy_buffer_size 256k;
            proxy_buffers 4 256k;
            proxy_busy_buffers_size 512k;
        }
    }"
  fi
  # The account server's locations send their signature from this map; the benchmark's
  # installer trusts no key, so the map stays empty.
  : >"$run/nginx/tavo-signatures.map"
  cat >"$run/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $run/nginx/nginx.pid;
error_log $run/nginx/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    log_format timed '\$request_uri \$status \$body_bytes_sent \$request_time';
    access_log ${BENCH_NGINX_TIMED_LOG:-off}${BENCH_NGINX_TIMED_LOG:+ timed};
    sendfile on;
    tcp_nopush on;
    include $root/scripts/nginx/account-server-signatures.conf;
    server {
        listen 127.0.0.1:$port;
        server_name localhost;
        root $site;
        include $root/scripts/nginx/account-server.conf;
    }
    $proxy_block
}
CONF
  nginx -t -q -e "$run/nginx/error.log" -c "$run/nginx/nginx.conf" || return 1
  nginx -e "$run/nginx/error.log" -c "$run/nginx/nginx.conf" </dev/null >/dev/null 2>&1 &
  NGINX_PID=$!
  local p
  for p in $port $proxy; do
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && break; sleep 0.1; done
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || {
      echo "nginx did not start on 127.0.0.1:$p:" >&2; cat "$run/nginx/error.log" >&2; return 1
    }
  done
}

bench_nginx_stop() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  fi
}
