#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring (its secret service only), keyring files under $HOME.
#   with_keyring.sh <command> [args...]
# The daemon takes its name on the bus only after --daemonize has returned
# (10-20 ms later here, far later on a busy machine); a keyring call made
# before that reaches no unlocked keyring but D-Bus activation of another
# daemon. The command starts once the name is owned.
set -u
exec dbus-run-session -- bash -c '
  echo -n tavlo-test | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
  }
  for _ in $(seq 600); do owned && break; sleep 0.05; done
  owned || { echo "with_keyring.sh: the keyring daemon never took org.freedesktop.secrets on the bus" >&2; exit 1; }
  exec "$@"' with_keyring "$@"
