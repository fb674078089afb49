#!/usr/bin/env bash
# bridge-test-broker as a script uses it: a port comes out, a client can
# publish and read back a retained message there, and closing its input
# stops it and removes its folder.
set -euo pipefail
broker=$1
coproc BROKER { exec "$broker"; }
read -r -t 20 port <&"${BROKER[0]}"
[[ $port =~ ^[0-9]+$ ]] || { echo "no port: '$port'"; exit 1; }
timeout 10 mosquitto_pub -h 127.0.0.1 -p "$port" -t cli/check -r -q 1 -m here
got=$(timeout 10 mosquitto_sub -h 127.0.0.1 -p "$port" -t cli/check -C 1 -W 5)
[[ $got == here ]] || { echo "read back '$got'"; exit 1; }
pid=$BROKER_PID
# Other tests' brokers come and go meanwhile: a folder may vanish under ls.
dir=$( (ls -d /tmp/broker-* 2>/dev/null || true) | while read -r d; do
  if grep -q "listener $port " "$d/mosquitto.conf" 2>/dev/null; then echo "$d"; fi; done)
[[ -n $dir ]] || { echo "no broker folder for port $port"; exit 1; }
exec {BROKER[1]}>&-
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "still running"; kill "$pid"; exit 1; fi
[[ ! -e $dir ]] || { echo "$dir left behind"; exit 1; }
if timeout 5 mosquitto_sub -h 127.0.0.1 -p "$port" -t '#' -C 1 -W 1 >/dev/null 2>&1; then
  echo "the broker still answers"; exit 1
fi
echo "ok: port $port, stopped and removed"
