#!/bin/sh
# The Debian package as it lands: unpacked with dpkg-deb -x into a scratch
# directory, its files and maintainer scripts checked, then its own
# qmx-regsvr registers its server in a scratch registry (QMX_REGISTRY), its
# own qmx4800-sim serves on a free loopback address and its own qmx reads the
# device's identity from there.
#
#   UnpackedPackage.sh <package.deb> [<source dir>]
#   UnpackedPackage.sh --cpack <build dir> [<source dir>]   (packs the build tree first)
set -eu
stage=$(mktemp -d "${TMPDIR:-/tmp}/qmx-package-XXXXXX")
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$stage"
}
trap cleanup EXIT

if [ "$1" = --cpack ]; then
  cpack -G DEB -B "$stage/pack" --config "$2/CPackConfig.cmake" >"$stage/cpack.log" 2>&1 ||
    { cat "$stage/cpack.log" >&2; exit 1; }
  deb=$(ls "$stage"/pack/qmx4800_*.deb)
  shift 2
else
  deb=$1
  shift
fi
source=${1:-}

root=$stage/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$stage/control"
fail() { echo "package: $*" >&2; exit 1; }
for f in usr/bin/qmx usr/bin/qmx4800-sim usr/bin/TestQMX4800 usr/bin/qmx-regsvr \
         usr/include/VornQMX4800/VornQMX4800.h usr/include/VornQMX4800/QmxAutomation.h \
         usr/share/VornQMX4800/VornQMX4800.idl; do
  [ -e "$root/$f" ] || fail "missing $f"
done
server=$(find "$root/usr" -name libVornQMX4800.so | head -n 1)
[ -n "$server" ] || fail "missing libVornQMX4800.so"
[ -n "$(find "$root/usr" -name 'libqmxautomation.so.1')" ] || fail "missing libqmxautomation.so.1"
if [ -n "$source" ] && [ -d "$source/python/qmx4800" ]; then
  for f in __init__.py _interface.pyi py.typed; do
    [ -f "$root/usr/lib/python3/dist-packages/qmx4800/$f" ] ||
      fail "missing qmx4800/$f of the Python package in /usr/lib/python3/dist-packages"
  done
fi
grep -q "qmx-regsvr register .*libVornQMX4800.so" "$stage/control/postinst" ||
  fail "postinst does not register the server"
grep -q "qmx-regsvr unregister .*libVornQMX4800.so" "$stage/control/prerm" ||
  fail "prerm does not unregister the server"

export QMX_REGISTRY="$stage/registry"
"$root/usr/bin/qmx-regsvr" register --user "$server" >/dev/null

"$root/usr/bin/qmx4800-sim" --ip auto >"$stage/sim.log" 2>&1 &
sim=$!
addr=""
for _ in $(seq 100); do
  addr=$(sed -n 's/.*simulator on \([0-9.]*\):44001.*/\1/p' "$stage/sim.log" | head -n 1)
  [ -n "$addr" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
[ -n "$addr" ] || { cat "$stage/sim.log" >&2; fail "the unpacked simulator did not start"; }

"$root/usr/bin/qmx" info "$addr" --local 127.0.0.1 >"$stage/info" 2>&1 ||
  { cat "$stage/info" >&2; fail "qmx info failed"; }
grep -q "QMX4800  serial 4800001  tag SIM" "$stage/info" || { cat "$stage/info" >&2; fail "no identity"; }
echo "package: $(basename "$deb"): qmx info from the unpacked package read the simulated device"
