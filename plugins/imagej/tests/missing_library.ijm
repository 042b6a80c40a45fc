// The jar without its native library beside it or on java.library.path: opening a .vrk file says
// what is missing and where it goes, every time, and opens nothing.
// Argument: "CONFORMANCE_DIR|WORK_DIR|0" (MacroRunner runs it once: it returns "done").
arguments = split(getArgument(), "|");
vector = arguments[0] + "/expected/g8-photo.n0.vrk";
setBatchMode(true);
for (i = 0; i < 2; i++) {
    print("expect: Cannot open g8-photo.n0.vrk: the native library libvrk_imagej.so could not be loaded");
    open(vector);
    print("expect: Copy it into the folder of vrk_imagej.jar");
    open(vector);
}
if (nImages == 0) print("1 passed, 0 failed");
else print("FAILED: an image opened without the native library");
return "done";
