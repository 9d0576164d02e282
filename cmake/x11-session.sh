#!/bin/sh
# Runs a command on the X server that xvfb-run opened, under a window manager
# (openbox), as a desktop runs GUI programs; ends the window manager it started
# afterwards. Without openbox the command runs alone (windows then cannot be
# activated, and tests that close windows fail).
set -u
wm=""
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  # Ready once it answers the desktop questions a window manager answers.
  tries=0
  until xdotool get_num_desktops >/dev/null 2>&1 || [ $tries -ge 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
fi
"$@"
status=$?
if [ -n "$wm" ]; then
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
fi
exit $status
