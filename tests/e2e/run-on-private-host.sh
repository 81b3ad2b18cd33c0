#!/usr/bin/env bash
# Runs the end-to-end suite on a host of its own, without touching the machine: new user, mount
# and network namespaces (nothing it starts reaches a real network), a loopback interface of its
# own, and an /etc seen through an overlay in which the suite's service name resolves to loopback
# and the system's time zone is the one given; the boot time in /proc/stat can be set by the suite.
#   run-on-private-host.sh [--as-user] <service host name> <zone> <program> [args...]
# With --as-user the program runs as an ordinary user of a further user namespace (compositors
# refuse to run as root). Exits 77 (a skip for ctest) where the machine allows no such namespaces.
set -euo pipefail

as_user=""
if [ "${1:-}" = "--as-user" ]; then
  as_user="--as-user"
  shift
fi
host="$1" zone="$2"
shift 2

if [ "${LUMENWICK_E2E_HOST_READY:-}" != "1" ]; then
  if ! unshare --user --map-root-user --mount --net true 2>/dev/null; then
    echo "SKIP: this machine does not allow user, mount and network namespaces (unshare failed)" >&2
    exit 77
  fi
  export LUMENWICK_E2E_HOST_READY=1
  exec unshare --user --map-root-user --mount --net -- "$0" $as_user "$host" "$zone" "$@"
fi

if [ ! -e "/usr/share/zoneinfo/$zone" ]; then
  echo "SKIP: the time zone $zone is not installed (tzdata)" >&2
  exit 77
fi

ip link set lo up
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/upper" "$scratch/work"
if ! mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/upper,workdir=$scratch/work" /etc; then
  echo "SKIP: an overlay over /etc cannot be mounted in a user namespace here" >&2
  exit 77
fi
printf '127.0.0.1 localhost\n::1 localhost ip6-localhost\n127.0.0.1 %s\n' "$host" > /etc/hosts
ln -sfn "/usr/share/zoneinfo/$zone" /etc/localtime
printf '%s\n' "$zone" > /etc/timezone
# The boot time the programs read (the btime line of /proc/stat) is a file the suite can rewrite,
# so that a power-off can be followed by a boot.
cp /proc/stat "$scratch/stat"
chmod 0644 "$scratch/stat"
if mount --bind "$scratch/stat" /proc/stat 2>/dev/null; then
  export LUMENWICK_E2E_PROC_STAT="$scratch/stat"
fi

if [ -n "$as_user" ]; then
  unshare --user --map-user=1000 --map-group=1000 -- "$@"
else
  "$@"
fi
