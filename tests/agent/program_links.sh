#!/bin/sh
# The agent and the session helper link the protocol, never the console's
# core: neither needs libcurl or carries the console's agent link
# (bc::net::, ClientConnection), and the agent, a root service, needs no
# Qt Gui, Widgets or Network either. The agent serves with Beast, never
# with cpp-httplib (the test fake agent's and the frame server's).
#   program_links.sh AGENT SESSION
set -eu
agent=$1
session=$2
failed=0

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

for lib in $(needed "$agent"); do
  case $lib in
    libcurl* | libQt6Gui* | libQt6Widgets* | libQt6Network*)
      echo "brindlecove-agent needs $lib"; failed=1 ;;
  esac
done
for lib in $(needed "$session"); do
  case $lib in
    libcurl*) echo "brindlecove-session needs $lib"; failed=1 ;;
  esac
done
for program in "$agent" "$session"; do
  count=$(nm -C "$program" | grep -c 'bc::net::\|ClientConnection' || true)
  if [ "$count" -ne 0 ]; then
    echo "$(basename "$program") holds $count symbols of the console's agent link"; failed=1
  fi
done
count=$(nm -C "$agent" | grep -c 'httplib::' || true)
if [ "$count" -ne 0 ]; then
  echo "brindlecove-agent holds $count symbols of cpp-httplib"; failed=1
fi
exit $failed
