# A real nginx for the tests: started on a free loopback port with its own configuration, serving
# WORK/www and logging every request to WORK/access.log in the Combined Log Format. Sourced.
#   start_nginx WORK   sets port and nginx_pid; the caller stops it (kill "$nginx_pid")
start_nginx() {
  local work=$1 nginx=nginx
  command -v nginx >/dev/null || nginx=/usr/sbin/nginx
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # The server's own files all in this folder; workers as this user, who owns the folder.
  {
    [ "$(id -u)" -eq 0 ] && echo "user root;"
    cat <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log $work/access.log combined;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
  } > "$work/nginx.conf"
  "$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
  nginx_pid=$!
}
