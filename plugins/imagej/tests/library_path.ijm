// The native library not beside the jar but in a folder on java.library.path (as Debian's imagej
// command adds the folders that files in /usr/share/imagej/jni/ list): the plugin finds it there.
// Argument: "CONFORMANCE_DIR|WORK_DIR|0" (MacroRunner runs it once: it returns "done").
arguments = split(getArgument(), "|");
setBatchMode(true);
open(arguments[0] + "/expected/rgb-photo.n0.vrk");
if (nImages == 1 && bitDepth() == 24 && getWidth() == 50 && getHeight() == 33) print("1 passed, 0 failed");
else print("FAILED: the image did not open as 50 x 33 RGB");
return "done";
