# Sourced by the scripts and shell tests that need an MQTT broker: Debian's
# mosquitto with a configuration of its own, listening on 127.0.0.1 only, on
# a free port, with nothing kept on disk.
#
#   broker_start DIR [LINE...]   starts it in DIR (its configuration and log),
#                                the LINEs added to the configuration (one
#                                that sets allow_anonymous replaces the
#                                default, true); sets
#                                broker_port and broker_pid. Commands in the
#                                array broker_wrap go before mosquitto's (to
#                                run it in another network namespace, say).
#                                Status 1, with the log's end, if it cannot.
#   broker_stop                  stops it and waits for it
broker_port=
broker_pid=
broker_wrap=()

broker_start() {
  local dir=$1 try port log anonymous='allow_anonymous true' line
  shift
  for line in "$@"; do
    case $line in allow_anonymous*) anonymous= ;; esac
  done
  command -v mosquitto >/dev/null || { echo "broker: mosquitto is not installed (scripts/setup.sh)" >&2; return 1; }
  log=$dir/mosquitto.log
  # A port picked at random and refused if taken: the broker names the
  # failure in its log, and another one is tried.
  for try in $(seq 1 20); do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    {
      printf 'listener %d 127.0.0.1\n' "$port"
      printf '%s\npersistence false\n' "$anonymous"
      # Started as root, mosquitto would switch to its own user, which could
      # not write the log in a folder of ours.
      printf 'user root\n'
      printf 'log_dest file %s\nlog_type error\nlog_type warning\nlog_type notice\nlog_type information\n' "$log"
      printf 'connection_messages true\n'
      printf '%s\n' "$@"
    } >"$dir/mosquitto.conf"
    : >"$log"
    "${broker_wrap[@]}" mosquitto -c "$dir/mosquitto.conf" >>"$dir/mosquitto.out" 2>&1 </dev/null &
    broker_pid=$!
    local i
    for i in $(seq 1 100); do
      if grep -q "running" "$log" 2>/dev/null; then
        broker_port=$port
        return 0
      fi
      kill -0 "$broker_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
    broker_pid=
    grep -q "Address already in use" "$log" "$dir/mosquitto.out" 2>/dev/null || break
  done
  echo "broker: mosquitto did not start:" >&2
  tail -n 5 "$log" "$dir/mosquitto.out" >&2 2>/dev/null || true
  return 1
}

broker_stop() {
  [ -n "$broker_pid" ] || return 0
  kill -TERM "$broker_pid" 2>/dev/null || true
  wait "$broker_pid" 2>/dev/null || true
  broker_pid=
}
