# What the benchmarks that set nginx beside ours share (sourced, not run).

# worker_cpu_affinity's masks, one per CPU number given, on this machine's CPUs.
nginx_cpu_masks() {
  local ncpu c i mask masks=()
  ncpu=$(nproc --all)
  for c in "$@"; do
    mask=""
    for ((i = ncpu - 1; i >= 0; i--)); do [ "$i" -eq "$c" ] && mask+=1 || mask+=0; done
    masks+=("$mask")
  done
  echo "${masks[*]}"
}

# The http block's settings of nginx as it is set up for serving files fast: sendfile with
# tcp_nopush, descriptors kept in open_file_cache, no access log, and keep-alive connections
# that are never closed for their number of requests; its temporary files under DIR.
nginx_fast_http() {
  local dir=$1
  cat <<EOF
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=1000 inactive=60s;
  open_file_cache_valid 60s;
  keepalive_timeout 75s;
  keepalive_requests 1000000000;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
EOF
}
