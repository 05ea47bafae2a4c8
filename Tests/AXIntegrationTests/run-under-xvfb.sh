#!/usr/bin/env bash
# Runs a command inside a desktop session of its own: a virtual X display (Xvfb), a D-Bus session
# bus and the AT-SPI accessibility bus. The accessibility integration tests run through it, so
# they pass on a machine without a display. Listing the tests needs no session.
#
# Usage: run-under-xvfb.sh <command> [arguments...]
set -euo pipefail

for argument in "$@"; do
  if [[ $argument == --gtest_list_tests ]]; then
    exec "$@"
  fi
done

fail() {
  echo "run-under-xvfb: $*; scripts/setup installs what the accessibility tests need" >&2
  exit 1
}

command -v Xvfb >/dev/null || fail "Xvfb is missing (package xvfb)"
command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing (package dbus-daemon)"
command -v dbus-send >/dev/null || fail "dbus-send is missing (package dbus-bin)"
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  if [[ -x $candidate ]]; then
    launcher=$candidate
    break
  fi
done
[[ -n $launcher ]] || fail "at-spi-bus-launcher is missing (package at-spi2-core)"

session=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-ax-session.XXXXXX")
chmod 700 "$session"
xvfb_pid=""

cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$session"
}
trap cleanup EXIT

# -displayfd picks a free display number and writes it once the server accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$session/display" >"$session/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $session/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$session/xvfb.log")"
  sleep 0.05
done
[[ -s $session/display ]] || fail "Xvfb did not report its display within 5 s"

export DISPLAY=":$(head -n1 "$session/display")"
export XDG_RUNTIME_DIR="$session"
export TARVO_AX_SESSION=1
export TARVO_AX_LAUNCHER="$launcher"

dbus-run-session -- bash -c '
  set -euo pipefail
  "$TARVO_AX_LAUNCHER" --launch-immediately >"$XDG_RUNTIME_DIR/at-spi.log" 2>&1 &
  launcher_pid=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    sleep 0.05
  done
  if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; then
    echo "run-under-xvfb: the accessibility bus launcher did not start: $(cat "$XDG_RUNTIME_DIR/at-spi.log")" >&2
    exit 1
  fi
  # A window manager, as on a desktop: it names the active window and gives windows the focus.
  wm_pid=""
  if command -v openbox >/dev/null; then
    openbox --sm-disable >"$XDG_RUNTIME_DIR/openbox.log" 2>&1 &
    wm_pid=$!
    sleep 0.3
  fi
  status=0
  "$@" || status=$?
  if [[ -n $wm_pid ]]; then kill "$wm_pid" 2>/dev/null || true; fi
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  exit "$status"
' run-under-xvfb "$@" 2>"$session/session.log" || {
  status=$?
  grep -v -e "Failed to set fd limit" -e "Activating service" -e "Successfully activated" \
    "$session/session.log" >&2 || true
  exit "$status"
}
