#!/bin/sh
# Runs one test macro in ImageJ 1.x in batch mode (MacroRunner, as ij.ImageJ -batch runs it, again for
# each attempt that aborts the macro), with the plugin installed as a
# user installs it: the jar and the native library side by side in the plugins folder of a
# scratch ImageJ folder (which is also the home folder, so that no preference of the real one is
# read or written). ImageJ 1.53t builds its menus, where plugins' commands live, even in batch
# mode, and AWT menus need a display even when no window opens: Xvfb gives it a virtual one
# (java.awt.headless=true fails in ij.Menus). The macro prints what it checks and closes with "N passed, M failed";
# the test fails on a failure, on a Java exception or stack trace in ImageJ's output, or when the
# closing line never comes.
#   run_imagej.sh JAVA IJ_JAR PLUGIN_JAR NATIVE_LIBRARY RUNNER_JAR SCRATCH MACRO CONFORMANCE_DIR
set -eu
java=$1 ij_jar=$2 plugin_jar=$3 native=$4 runner=$5 scratch=$6 macro=$7 conformance=$8
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$scratch"
mkdir -p "$scratch/ij/plugins" "$scratch/work"
cp "$plugin_jar" "$scratch/ij/plugins/"
# The native library beside the jar; for the test of its absence nowhere, and for the test of
# java.library.path in the work folder, which is that path.
case $macro in
missing_library) ;;
library_path) cp "$native" "$scratch/work/" ;;
*) cp "$native" "$scratch/ij/plugins/" ;;
esac

if [ "$macro" = damaged ]; then
    # Damaged and hostile .vrk files, made from a good one.
    good=$conformance/expected/g8-photo.n0.vrk
    work=$scratch/work
    size=$(wc -c <"$good")
    head -c $((size / 2)) "$good" >"$work/truncated.vrk"
    head -c 6 "$good" >"$work/headers-cut.vrk"
    : >"$work/empty.vrk"
    cp "$good" "$work/flipped.vrk"
    # One byte of the coded image changed: the CRC no longer matches (or the coded data is invalid).
    printf '\125' | dd of="$work/flipped.vrk" bs=1 seek=$((size - 40)) conv=notrunc 2>/dev/null
    # Not a .vrk file at all, under the name of one (nor one that ImageJ knows by its first bytes).
    head -c 3000 "$conformance/cases.tsv" >"$work/not-vrk.vrk"
    # Headers claiming 65535 x 65535 pixels (more than a Java array holds) and 40000 x 40000 (more
    # than the 512 MB this ImageJ may use), over a few kilobytes of data.
    cp "$good" "$work/huge.vrk"
    printf '\377\377\377\377' | dd of="$work/huge.vrk" bs=1 seek=4 conv=notrunc 2>/dev/null
    cp "$good" "$work/large.vrk"
    printf '\234\100\234\100' | dd of="$work/large.vrk" bs=1 seek=4 conv=notrunc 2>/dev/null
fi

# A display of its own: Xvfb takes the first free display number and says which (-displayfd), so
# that tests running side by side never race for one.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
tries=0
until [ -s "$scratch/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] && kill -0 "$xvfb" 2>/dev/null || { cat "$scratch/xvfb.log"; echo "Xvfb did not start"; exit 1; }
    sleep 0.1
done

output=$scratch/output.txt
status=0
DISPLAY=:$(cat "$scratch/display") HOME=$scratch timeout 120 "$java" -Xmx512m -Duser.home="$scratch" \
    -Dplugins.dir="$scratch/ij" -Djava.library.path="$scratch/work" -cp "$ij_jar:$runner" MacroRunner "$here/$macro.ijm" "$conformance|$scratch/work" \
    >"$output" 2>&1 || status=$?
cat "$output"
[ "$status" = 0 ] || { echo "ImageJ ended with status $status"; exit 1; }
if grep -n -E 'Exception|^[[:space:]]+at [a-zA-Z_$]' "$output"; then
    echo "ImageJ's output has an exception or a stack trace (above)"
    exit 1
fi
# Each "expect: TEXT" line must be followed by a line that holds TEXT (an error message), and a
# dialog may open only there.
awk 'expected != "" { if (index($0, expected) == 0) { print "expected \"" expected "\", got \"" $0 "\""; bad = 1 }
         expected = ""; next }
     /^dialog: / { print "a dialog no attempt expected: " $0; bad = 1 }
     /^expect: / { expected = substr($0, 9) }
     END { exit bad }' "$output" || { echo "an error message was not the one expected (above)"; exit 1; }
if grep -n '^FAILED: ' "$output"; then echo "checks failed (above)"; exit 1; fi
grep -q -E '^[0-9]+ passed, 0 failed$' "$output" || { echo "the macro did not pass"; exit 1; }
