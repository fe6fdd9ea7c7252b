#!/bin/sh
# The installed tree as a user meets it: cmake --install into a staging
# directory, a C client built against it once with pkg-config and once with
# find_package, each run with the installed qmx-regsvr and server.
#
#   InstallTree.sh <build dir> <CClient.c> <qmx-client-run>
set -eu
build=$1
source=$2
run=$3
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/qmx-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /opt/qmx >/dev/null
root=$stage/opt/qmx
for f in bin/qmx-regsvr lib/libqmxautomation.so lib/libVornQMX4800.so \
         include/VornQMX4800/VornQMX4800.h include/VornQMX4800/QmxAutomation.h \
         share/VornQMX4800/VornQMX4800.idl; do
  [ -e "$root/$f" ] || { echo "missing from the install: $f" >&2; exit 1; }
done

# pkg-config
flags=$(PKG_CONFIG_PATH=$root/lib/pkgconfig pkg-config --cflags --libs VornQMX4800)
server=$(PKG_CONFIG_PATH=$root/lib/pkgconfig pkg-config --variable=server VornQMX4800)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source" $flags -lm \
   -Wl,-rpath,"$root/lib" -o "$stage/pc-client"
"$run" "$root/bin/qmx-regsvr" "$server" "$stage/pc-client"

# find_package
cmake -S "$here" -B "$stage/cmake-client" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
      -DCLIENT_SOURCE="$source" -DCMAKE_BUILD_RPATH="$root/lib" >/dev/null
cmake --build "$stage/cmake-client" >/dev/null
"$run" "$root/bin/qmx-regsvr" "$root/lib/libVornQMX4800.so" "$stage/cmake-client/c-client"
