#!/bin/sh
# The two Debian packages: built with CPack, installed with dpkg -i on this
# machine, checked (files in place, the configuration owner-only, the unit
# valid for systemd), then removed and purged. Nothing is started: the
# agent's package never starts the service by itself.
# Needs root; skipped (77) otherwise, and when either package is already
# installed here (a real installation is never touched).
set -eu
build=$1
packages="brindlecove-admin brindlecove-agent"

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: dpkg -i needs root"
    exit 77
fi
for p in $packages; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        echo "SKIP: $p is installed on this machine"
        exit 77
    fi
done

fail() { echo "FAIL: $*"; exit 1; }
cleanup() { dpkg -P $packages >/dev/null 2>&1 || true; }
trap cleanup EXIT

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack"
admin=$(ls "$build"/packages/brindlecove-admin_*.deb)
agent=$(ls "$build"/packages/brindlecove-agent_*.deb)

# Dependencies: the Debian libraries the programs link.
dpkg-deb -f "$agent" Depends | grep -q "libpam0g" || fail "agent does not depend on libpam0g"
# The agent serves with Beast (header-only): cpp-httplib is the console's.
dpkg-deb -f "$agent" Depends | grep -q "libcpp-httplib" && fail "the agent depends on cpp-httplib"
dpkg-deb -f "$admin" Depends | grep -q "libqt6widgets6" || fail "console does not depend on Qt Widgets"
dpkg-deb -f "$agent" Depends | grep -q "libqt6charts6" && fail "the agent depends on the console's charts"

dpkg -i "$admin" "$agent" || fail "dpkg -i"

for f in /usr/sbin/brindlecove-agent /usr/bin/brindlecove-session /usr/lib/brindlecove/bin/brindlecove-admin \
         /usr/lib/brindlecove/bin/brindlecove-inapp.svg /usr/lib/brindlecove/bin/favicon/favicon-32x32.png \
         /usr/lib/brindlecove/brindlecove-logo.png /usr/share/applications/brindlecove-admin.desktop \
         /usr/share/icons/hicolor/scalable/apps/brindlecove-admin.svg /lib/systemd/system/brindlecove-agent.service \
         /etc/pam.d/brindlecove-agent /etc/xdg/autostart/brindlecove-session.desktop; do
    [ -e "$f" ] || fail "$f missing"
done
[ "$(readlink -f /usr/bin/brindlecove-admin)" = /usr/lib/brindlecove/bin/brindlecove-admin ] || fail "console link"
[ "$(stat -c %a /etc/brindlecove/agent.conf)" = 600 ] || fail "agent.conf is not owner-only"
grep -q '^password =$' /etc/brindlecove/agent.conf || fail "the default configuration holds a password"
systemd-analyze verify /lib/systemd/system/brindlecove-agent.service || fail "systemd-analyze verify"
# The sandbox holds: systemd scores the unit 4.4 (9.6 "UNSAFE" without it);
# a lost directive that matters pushes it past 4.5.
unit=/lib/systemd/system/brindlecove-agent.service
systemd-analyze security --offline=yes --threshold=45 "$unit" >/dev/null || fail "the unit's sandbox weakened"
for d in ProtectKernelTunables=yes ProtectKernelModules=yes ProtectControlGroups=yes \
         MemoryDenyWriteExecute=yes NoNewPrivileges=yes SystemCallArchitectures=native \
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK AF_PACKET"; do
    grep -qx "$d" "$unit" || fail "the unit lacks $d"
done
# The capabilities the agent uses, and none that loads code into the kernel.
caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit")
for c in CAP_SETUID CAP_SETGID CAP_KILL CAP_DAC_OVERRIDE CAP_SYS_PTRACE CAP_NET_RAW CAP_AUDIT_WRITE; do
    echo " $caps " | grep -q " $c " || fail "the unit's capabilities lack $c"
done
echo " $caps " | grep -q -e " CAP_SYS_ADMIN " -e " CAP_SYS_MODULE " && fail "the unit keeps CAP_SYS_ADMIN or CAP_SYS_MODULE"
/usr/sbin/brindlecove-agent --version | grep -q "brindlecove-agent 1.0" || fail "agent --version"
/usr/sbin/brindlecove-agent --help | grep -q "announce_to" || fail "agent --help"
# The installed configuration reads; a group-readable one is refused.
/usr/sbin/brindlecove-agent --config /etc/brindlecove/agent.conf --port nonsense 2>&1 | grep -q "not a whole number" \
    || fail "the installed configuration did not read"
# The key pair is made on first use, the trusted set starts empty.
[ -d /etc/brindlecove/consoles ] || fail "no folder of trusted consoles"
[ -z "$(ls -A /etc/brindlecove/consoles)" ] || fail "a console is trusted on install"
/usr/sbin/brindlecove-agent --fingerprint | grep -Eq '^sha256:[0-9a-f]{64}$' || fail "agent --fingerprint"
[ "$(stat -c %a /var/lib/brindlecove/agent.key)" = 600 ] || fail "agent.key is not owner-only"

dpkg -r brindlecove-agent brindlecove-admin || fail "dpkg -r"
for f in /usr/sbin/brindlecove-agent /usr/bin/brindlecove-session /usr/bin/brindlecove-admin \
         /usr/lib/brindlecove /lib/systemd/system/brindlecove-agent.service; do
    [ -e "$f" ] && fail "$f left after dpkg -r"
done
dpkg -P brindlecove-agent brindlecove-admin >/dev/null || fail "dpkg -P"
[ -e /etc/brindlecove ] && fail "/etc/brindlecove left after purge"
[ -e /var/lib/brindlecove ] && fail "/var/lib/brindlecove left after purge"
[ -e /etc/pam.d/brindlecove-agent ] && fail "PAM service left after purge"
echo "packages built, installed, verified and removed"
