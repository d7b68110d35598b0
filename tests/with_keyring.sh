#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring (its secret service only), keyring files under $HOME.
#   with_keyring.sh <command> [args...]
set -u
exec dbus-run-session -- bash -c '
  echo -n tavlo-test | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  exec "$@"' with_keyring "$@"
