#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a gnome-keyring of its own, unlocked with a
# test-only password, in a throw-away home directory; for the Secret Service integration suite.
#   tests/integration/run-with-keyring.sh <program> [args...]
set -euo pipefail

if [ "${LUMENWICK_IN_KEYRING_SESSION:-}" != "1" ]; then
  export LUMENWICK_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch="$(mktemp -d)"
cleanup() {
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --unlock reads the password from standard input and creates the login keyring with it.
eval "$(printf '%s' 'lumenwick-test-only' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID

export LUMENWICK_KEYRING_TEST=1
"$@"
