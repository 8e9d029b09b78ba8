#!/usr/bin/env bash
# A one-node Slurm cluster of this machine, for tests: munged, slurmctld and
# slurmd with their configuration, keys, state and logs all in DIR, nothing
# in /etc touched. Clients reach it through SLURM_CONF=DIR/slurm.conf.
#   scripts/slurm.sh start DIR   (exit 0: up; 1: it could not start, DIR/*.log say why)
#   scripts/slurm.sh stop DIR    (stops exactly the daemons `start` started)
# Runs as root: slurmd must, on these machines with ProctrackType=
# proctrack/linuxproc and TaskPlugin=task/none; munged runs as its own user,
# as it refuses root.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$ROOT/scripts/deps.sh"

SLURM_PACKAGES=(slurm-wlm munge)
WAIT_SECONDS=${SLURM_START_SECONDS:-30}

# A free TCP port on the loopback.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  local dir=$1
  need_packages "${SLURM_PACKAGES[@]}" python3
  [ "$(id -u)" -eq 0 ] || {
    echo "slurm.sh: the one-node cluster runs as root" >&2
    return 1
  }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local host cpus memory
  host=$(hostname -s)
  cpus=$(nproc)
  memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)

  # munged: its own user, a key and socket of its own.
  local m="$dir/munge"
  mkdir -p "$m"
  dd if=/dev/urandom of="$m/munge.key" bs=1024 count=1 status=none
  chown -R munge:munge "$m"
  chmod 0700 "$m"
  chmod 0400 "$m/munge.key"
  runuser -u munge -- /usr/sbin/munged --key-file="$m/munge.key" --socket="$m/munge.socket" \
    --pid-file="$m/munged.pid" --log-file="$m/munged.log" --seed-file="$m/munged.seed" --force
  wait_for "munged" test -S "$m/munge.socket" || return 1

  mkdir -p "$dir/state" "$dir/spool"
  cat >"$dir/slurm.conf" <<CONF
ClusterName=ferrowisp
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$m/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
JobRequeue=1
KillWait=20
MinJobAge=600
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=30 State=UP
CONF
  export SLURM_CONF="$dir/slurm.conf"
  /usr/sbin/slurmctld -f "$SLURM_CONF"
  /usr/sbin/slurmd -f "$SLURM_CONF"
  wait_for "the node" node_idle || return 1
}

node_idle() { sinfo -h -o %T 2>/dev/null | grep -qx idle; }

wait_for() {
  local what=$1
  shift
  local i
  for ((i = 0; i < WAIT_SECONDS * 5; ++i)); do
    "$@" && return 0
    sleep 0.2
  done
  echo "slurm.sh: $what did not come up within $WAIT_SECONDS s" >&2
  return 1
}

# Stops a daemon by the process id its pid file holds, and waits for it.
stop_pid_file() {
  local file=$1 pid i
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; ++i)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop() {
  local dir=$1
  stop_pid_file "$dir/slurmd.pid"
  stop_pid_file "$dir/slurmctld.pid"
  stop_pid_file "$dir/munge/munged.pid"
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *)
    echo "usage: scripts/slurm.sh start|stop DIR" >&2
    exit 2
    ;;
esac
