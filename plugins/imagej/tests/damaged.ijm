// Damaged and hostile .vrk files, and images that cannot be saved as one: each gives ImageJ's error
// message with the reason, opens no image and writes no file. An error inside a command that a
// macro runs aborts the macro (with ImageJ's "Macro Error" dialog), so MacroRunner runs this macro
// once per attempt, with the attempt's number after the arguments, until it returns "done". Before
// each attempt the macro prints "expect: TEXT", and run_imagej.sh checks that the next line of the
// output (the message batch mode prints, or the dialog MacroRunner closes) holds TEXT. The damaged
// files are made by run_imagej.sh. Argument: "CONFORMANCE_DIR|WORK_DIR|ATTEMPT".

var passed = 0;
var failed = 0;
var work = "";

// ImageJ 1.53t's macro interpreter hangs or stops on some comparisons outside an if (of strings, or
// passed as an argument with other expressions), so every comparison stands in an if of this helper.
function checkEqual(actual, expected, what) {
    if (actual == expected) passed++;
    else {
        failed++;
        print("FAILED: " + what + ": " + actual + ", not " + expected);
    }
}

// Saving the current image with these options is refused with this message, and writes nothing.
function refused(options, message) {
    if (!startsWith(message, "Numeric")) message = "Cannot save refused.vrk: " + message;
    print("expect: " + message);
    run("vrk...", "save=[" + work + "/refused.vrk] " + options);
    print("FAILED: " + options + " was not refused");
}

arguments = split(getArgument(), "|");
conformance = arguments[0];
work = arguments[1];
attempt = parseInt(arguments[2]);
setBatchMode(true);

// File name, then what the message says after "Cannot open NAME: ", each opened by ImageJ's opener
// (open(), as File > Open and drag and drop reach the plugin) and by File > Import > vrk image...
damaged = newArray(
    "empty.vrk", "Cannot read from file",
    "headers-cut.vrk", "Cannot read from file",
    "truncated.vrk", "Cannot read from file",
    "flipped.vrk", "Incorrect image CRC",
    "not-vrk.vrk", "Invalid compressed file",
    "huge.vrk", "an image of 65535 x 65535 pixels is larger than ImageJ can hold",
    "large.vrk", "not enough memory for an image of 40000 x 40000 pixels");
opening = damaged.length;
if (attempt < opening) {
    // (An argument of a function that starts with an array's element is taken for the array.)
    name = damaged[attempt - attempt % 2];
    reason = damaged[attempt - attempt % 2 + 1];
    path = work + "/" + name;
    print("expect: Cannot open " + name + ": " + reason);
    if (attempt % 2 == 0) open(path);
    else run("vrk image...", "open=[" + path + "]");
    checkEqual(nImages, 0, name + ": images open");
    exit;
}

// Images vrk cannot hold, and options out of range.
attempt = attempt - opening;
if (attempt < 7) {
    newImage("grey", "16-bit black", 64, 40, 1);
    setPixel(3, 4, 5000);
    if (attempt == 0) refused("loss=0 bits=12", "the image holds samples up to 5000, above 4095, the largest of 12 bits");
    if (attempt == 1) refused("loss=0 bits=17", "a 16-bit image is saved with 9 to 16 bits per sample, not 17");
    if (attempt == 2) refused("loss=0 bits=8", "a 16-bit image is saved with 9 to 16 bits per sample, not 8");
    if (attempt == 3) refused("loss=13", "the loss factor is 0 (lossless) to 12, not 13");
    if (attempt == 4) refused("loss=-1", "the loss factor is 0 (lossless) to 12, not -1");
    if (attempt == 5) refused("loss=1.5", "the loss factor and the bits per sample are whole numbers");
    if (attempt == 6) refused("loss=x", "Numeric value expected in run() function"); // ImageJ's own words
}
if (attempt == 7) {
    newImage("float", "32-bit ramp", 64, 40, 1);
    refused("loss=0", "vrk saves 8-bit, 16-bit and RGB images: convert this 32-bit image first");
}
if (attempt == 8) {
    newImage("narrow", "8-bit ramp", 31, 40, 1);
    refused("loss=0", "vrk images are 32 to 65535 pixels wide and high, and this one is 31 x 40");
}
if (attempt == 9) {
    newImage("stack", "8-bit ramp", 64, 40, 3);
    refused("loss=0", "a .vrk file holds one image, and this is a stack of 3");
}
if (attempt < 10) exit;

// The last run: nothing was written by the refusals, and a good save replaces an existing file whole.
checkEqual(File.exists(work + "/refused.vrk"), false, "a refused save wrote refused.vrk");
newImage("grey", "8-bit ramp", 64, 40, 1);
saved = work + "/replaced.vrk";
File.saveString("not an image", saved);
run("vrk...", "save=[" + saved + "] loss=0");
close();
open(saved);
checkEqual("" + getWidth() + " x " + getHeight() + ", " + bitDepth() + " bits", "64 x 40, 8 bits", "the replaced file");
close();
list = getFileList(work);
for (i = 0; i < list.length; i++) {
    file = list[i];
    checkEqual(endsWith(file, ".part"), false, "a partial file was left: " + file);
}
print(passed + " passed, " + failed + " failed");
return "done";
