#!/bin/sh
# Builds examples/app-cpp and examples/app-c out of tree against an install
# of the build, once through find_package and once through pkg-config, and
# runs each against the prefix's own vantu-host, started with no options. The
# prefix is only read.
#
#   examples_test.sh PREFIX SOURCE_DIR C_COMPILER CXX_COMPILER BUILD_DIR
set -eu
prefix=$1
source=$2
build=$5
# shellcheck source=scripts/host-env
. "$source/scripts/host-env"
export CC="$3" CXX="$4"

work=$(mktemp -d "${TMPDIR:-/tmp}/vantu-examples.XXXXXX")
host_pid=""
cleanup() {
    exec 3>&-
    if [ -n "$host_pid" ]; then
        kill -TERM "$host_pid" 2>/dev/null || true
        wait "$host_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "examples: $*" >&2
    exit 1
}

[ -x "$prefix/bin/vantu-host" ] || fail "no install in $prefix"

# An app-only build, with the packages it must not need hidden from it.
if ! { cmake -S "$source" -B "$work/app-only" -DVANTU_APP_ONLY=ON -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON \
           -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON &&
       cmake --build "$work/app-only" --parallel 4 &&
       cmake --install "$work/app-only" --prefix "$work/app-prefix"; } >"$work/app-only.log" 2>&1; then
    cat "$work/app-only.log" >&2
    fail "the app-only build failed"
fi

cmp -s "$prefix/share/doc/vantu/LICENSE" "$source/LICENSE" ||
    fail "the prefix has no share/doc/vantu/LICENSE, or another one than the tree's"

# find_package_build EXAMPLE PREFIX FOLDER [CMAKE_ARGUMENT...]
find_package_build() {
    example=$1 from=$2 folder=$3
    shift 3
    if ! { cmake -S "$source/examples/$example" -B "$folder" -DCMAKE_PREFIX_PATH="$from" "$@" &&
           cmake --build "$folder"; } >"$folder.log" 2>&1; then
        cat "$folder.log" >&2
        fail "$example did not build with find_package against $from"
    fi
}
# An app that asks for an older C++ still gets the C++17 the headers need
# from Vantu::app.
find_package_build app-cpp "$prefix" "$work/app-cpp" -DCMAKE_CXX_STANDARD=14
find_package_build app-c "$prefix" "$work/app-c"
find_package_build app-c "$work/app-prefix" "$work/app-c-only"

# Through pkg-config, which sees only the prefix.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
unset PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs vantu-app) || fail "pkg-config knows no vantu-app"
pkg-config --exists vantu-ipc || fail "pkg-config knows no vantu-ipc"
libdir=$(pkg-config --variable=libdir vantu-app)
# shellcheck disable=SC2086
"$CXX" -std=c++17 -o "$work/app-cpp-pc" "$source/examples/app-cpp/main.cpp" $flags -Wl,-rpath,"$libdir" ||
    fail "app-cpp did not build with pkg-config"
# shellcheck disable=SC2086
"$CC" -std=c99 -o "$work/app-c-pc" "$source/examples/app-c/main.c" $flags -Wl,-rpath,"$libdir" ||
    fail "app-c did not build with pkg-config"

# The IPC library alone, from C, through vantu-ipc.pc; <vantu/ipc.h> declares
# the packet helpers too.
cat >"$work/ipc_check.c" <<'SOURCE'
#include <stdio.h>
#include <vantu/ipc.h>
#include <vantu/version.h>
int main(void) {
    printf("%s %d\n", VANTU_VERSION, IPCIsActive() || IPCPacketIsResponse(NULL) ? 1 : 0);
    return 0;
}
SOURCE
# shellcheck disable=SC2046
"$CC" -std=c99 -o "$work/ipc-check" "$work/ipc_check.c" $(pkg-config --cflags --libs vantu-ipc) \
    -Wl,-rpath,"$(pkg-config --variable=libdir vantu-ipc)" || fail "a C program did not build with vantu-ipc.pc"
[ "$("$work/ipc-check")" = "$(pkg-config --modversion vantu-ipc) 0" ] ||
    fail "the IPC check printed '$("$work/ipc-check")', not the version and an inactive layer"

# The prefix's host, with an IPC folder and a store of this run's own, and
# no other option: it finds the prefix's plug-in and example profile itself.
export VANTU_IPC_DIR="$work/ipc"
mkdir -m 700 "$VANTU_IPC_DIR"
# Up to 30 s, as long as the other tests wait for an event: a loaded machine
# can take more than a few.
host_start "$work" "$prefix/bin/vantu-host" --store "$work/store.db" || fail "vantu-host did not get ready"
wait_for vantu-host "$host_pid" "$work/host.err" \
    "^vantu-host: serving the example profile $prefix/share/doc/vantu/examples/profile.json;" "$work/host.err" ||
    fail "vantu-host did not say that it serves the prefix's example profile"

# vantu-app notify reaches a listening app through the host's control
# channel, and vantu-app monitor shows a live getinfo of this host, which was
# started without --trace.
"$prefix/bin/vantu-app" --name 1000_x listen --count 1 >"$work/listen.out" 2>"$work/listen.err" &
listen_pid=$!
wait_for vantu-app "$listen_pid" "$work/listen.err" "listening as 1000_x" "$work/listen.err" ||
    fail "vantu-app listen did not start"
"$prefix/bin/vantu-app" notify 1000_x "hello" >"$work/notify.out" 2>&1 ||
    fail "vantu-app notify failed: $(cat "$work/notify.out")"
wait "$listen_pid" || fail "vantu-app listen failed: $(cat "$work/listen.err")"
[ "$(cat "$work/listen.out")" = "hello" ] || fail "the listening app got '$(cat "$work/listen.out")', not hello"
# Three lines: the request, its reply and the app's disconnect, of which the
# last two come in either order (the reply goes out on the host's UI thread,
# the disconnect is seen on a worker).
"$prefix/bin/vantu-app" monitor --count 3 >"$work/monitor.out" 2>"$work/monitor.err" &
monitor_pid=$!
wait_for vantu-app "$monitor_pid" "$work/monitor.err" "attached to " "$work/monitor.err" ||
    fail "vantu-app monitor did not attach"
"$prefix/bin/vantu-app" --name 1000_asker getinfo >/dev/null 2>&1 || fail "getinfo failed"
wait "$monitor_pid" || fail "vantu-app monitor failed: $(cat "$work/monitor.err")"
for event in request reply; do
    grep -q "$event  *1000_asker  ch1 #1  getinfo" "$work/monitor.out" ||
        fail "vantu-app monitor showed no live getinfo $event: $(cat "$work/monitor.out")"
done

# expect NAME TEXT COMMAND...: runs the app and fails unless it exits 0 and
# its output holds TEXT.
expect() {
    name=$1 text=$2
    shift 2
    if ! "$@" >"$work/$name.out" 2>&1; then
        cat "$work/$name.out" >&2
        fail "$name failed"
    fi
    grep -qF "$text" "$work/$name.out" || fail "$name printed no '$text':
$(cat "$work/$name.out")"
}
# notified NAME APP TEXT COMMAND...: runs the example, sends it the
# notification TEXT through the host once it waits for one, and fails unless
# it exits 0, printed it, took its replies and told the reason of its
# refused call.
notified() {
    name=$1 app=$2 text=$3
    shift 3
    "$@" >"$work/$name.out" 2>&1 &
    example_pid=$!
    wait_for "$name" "$example_pid" "$work/$name.out" '^waiting ' "$work/$name.out" || fail "$name did not wait"
    echo "notify $app $text" >&3
    wait "$example_pid" || fail "$name failed: $(cat "$work/$name.out")"
    for line in "notification: $text" 'refused as expected: '; do
        grep -qF "$line" "$work/$name.out" || fail "$name printed no '$line': $(cat "$work/$name.out")"
    done
}
notified app-cpp 1234_cppexample 'from the host to C++' "$work/app-cpp/app-cpp" 10002 30
grep -qF '10002: Sam "Sparky" Ortiz' "$work/app-cpp.out" || fail "app-cpp printed no nickname: $(cat "$work/app-cpp.out")"
grep -qF "refused as expected: no reply will come: the uin value \"+1\" is refused" "$work/app-cpp.out" ||
    fail "app-cpp gave no reason for its refused call: $(cat "$work/app-cpp.out")"
notified app-c 1234_cexample 'from the host to C' "$work/app-c/app-c" metric 30
grep -qF 'reply to request' "$work/app-c.out" || fail "app-c took no reply on its loop: $(cat "$work/app-c.out")"
expect app-cpp-pc 'Ada Quill' "$work/app-cpp-pc" 10001 0
# Each C build stores its own value and reads back that one.
expect app-c-pc 'units: imperial' "$work/app-c-pc" imperial 0
if grep -q 'metric' "$work/app-c-pc.out"; then
    fail "app-c-pc read back the other build's value"
fi
expect app-c-only 'units: celsius' "$work/app-c-only/app-c" celsius 0
# The prefix's Python package finds the prefix's library with no variable set.
python_dir=$(echo "$prefix"/lib/python3*/site-packages)
[ -f "$python_dir/vantu/__init__.py" ] || fail "the prefix has no Python package under lib/python3*/site-packages"
cat >"$work/python_app.py" <<'SOURCE'
import vantu
with vantu.App("1000_python") as app:
    print(vantu.library_path)
    print(app.getinfo()["nickname"])
SOURCE
(cd "$work" && env -u VANTU_PREFIX -u VANTU_APP_LIBRARY PYTHONPATH="$python_dir" PYTHONDONTWRITEBYTECODE=1 \
    python3 python_app.py) >"$work/python.out" 2>&1 || fail "the Python app failed: $(cat "$work/python.out")"
[ "$(dirname "$(sed -n 1p "$work/python.out")")" = "$prefix/lib" ] ||
    fail "the Python package loaded $(sed -n 1p "$work/python.out"), not the prefix's libvantuapp"
grep -qx 'Ada Quill' "$work/python.out" || fail "the Python app printed no nickname: $(cat "$work/python.out")"
# The Python example on asyncio, with the prefix's package.
notified app-py 1234_pyexample 'from the host to Python' env -u VANTU_PREFIX -u VANTU_APP_LIBRARY \
    PYTHONPATH="$python_dir" PYTHONDONTWRITEBYTECODE=1 python3 "$source/examples/app.py" 30
grep -qF '10002: Sam "Sparky" Ortiz' "$work/app-py.out" || fail "app.py printed no nickname: $(cat "$work/app-py.out")"
grep -qF 'refused as expected: the host Vantu_999999 is not running' "$work/app-py.out" ||
    fail "app.py gave no reason for its refused open: $(cat "$work/app-py.out")"

# The sh blocks of README.md and docs/, each run as written from a folder of
# its own with HOME a folder whose vantu is this prefix, the examples beside,
# build/dev this build (the blocks' build tree), my-app.c the C example, no
# LD_LIBRARY_PATH or pkg-config variables, the host up, and quit on standard
# input, which ends a host that a block starts.
mkdir "$work/home"
ln -s "$prefix" "$work/home/vantu"
printf 'quit\n' >"$work/quit"
blocks=0
for doc in "$source/README.md" "$source"/docs/*.md; do
    awk -v out="$work/block" '
        /^```sh$/ { inside = 1; n++; file = out "-" n ".sh"; printf "" >file; next }
        /^```/ { inside = 0; next }
        inside { print >>file }
    ' "$doc"
    for block in "$work"/block-*.sh; do
        [ -f "$block" ] || continue
        blocks=$((blocks + 1))
        folder="$work/docs-$blocks"
        mkdir "$folder"
        ln -s "$source/examples" "$folder/examples"
        mkdir "$folder/build"
        ln -s "$build" "$folder/build/dev"
        cp "$source/examples/app-c/main.c" "$folder/my-app.c"
        if ! (cd "$folder" && env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR HOME="$work/home" \
                  sh -eu "$block" <"$work/quit") >"$folder.log" 2>&1; then
            fail "a command block of $doc failed as written:
$(cat "$block")
$(cat "$folder.log")"
        fi
        rm "$block"
    done
done
[ "$blocks" -gt 0 ] || fail "no sh blocks found in README.md and docs/"

# The programs docs/apps.md shows, each behind a line naming its file, are the
# examples built and run above.
for example in app-c/main.c app-cpp/main.cpp app.py; do
    awk -v marker="<!-- examples/$example -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }
    ' "$source/docs/apps.md" >"$work/shown"
    cmp -s "$work/shown" "$source/examples/$example" || fail "docs/apps.md does not show examples/$example as it is"
done

echo "examples: app-cpp and app-c built with find_package and with pkg-config, app-c against an app-only prefix, each taking a notification, the Python package from the prefix and the Python example, the docs' command blocks and programs, all answered by vantu-host started with no option; vantu-app notify and monitor through its control channel; a C program linked through vantu-ipc.pc"
