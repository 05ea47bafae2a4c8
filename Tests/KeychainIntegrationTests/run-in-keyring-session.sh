#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a gnome-keyring-daemon of its own, whose login
# keyring is created and unlocked with a throw-away password, in a temporary home. The keychain
# integration tests run through it; listing the tests needs no session.
#
# Usage: run-in-keyring-session.sh <command> [arguments...]
set -euo pipefail

for argument in "$@"; do
  if [[ $argument == --gtest_list_tests ]]; then
    exec "$@"
  fi
done

fail() {
  echo "run-in-keyring-session: $*; scripts/setup installs what the keychain tests need" >&2
  exit 1
}

command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing (package dbus-daemon)"
command -v dbus-send >/dev/null || fail "dbus-send is missing (package dbus-bin)"
command -v gnome-keyring-daemon >/dev/null || fail "gnome-keyring-daemon is missing (package gnome-keyring)"

session=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-keyring-session.XXXXXX")
chmod 700 "$session"
trap 'rm -rf "$session"' EXIT

export HOME="$session/home"
export XDG_DATA_HOME="$session/data"
export XDG_CONFIG_HOME="$session/config"
export XDG_CACHE_HOME="$session/cache"
export XDG_RUNTIME_DIR="$session/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export TARVO_KEYRING_SESSION=1

dbus-run-session -- bash -c '
  set -euo pipefail
  # --unlock reads the password from standard input and creates the login keyring with it.
  printf "tarvo-test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
  daemon=$!
  trap "kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true" EXIT
  for _ in $(seq 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      "$@"
      exit $?
    fi
    sleep 0.05
  done
  echo "run-in-keyring-session: gnome-keyring-daemon did not start: $(cat "$XDG_RUNTIME_DIR/keyring.log")" >&2
  exit 1
' run-in-keyring-session "$@"
