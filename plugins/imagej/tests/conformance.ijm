// Every conformance vector through the ImageJ plugin (tests/data/conformance/cases.tsv): each .vrk file
// opens, alternately by open() (ImageJ's opener, as File > Open and drag and drop reach the plugin)
// and by File > Import > vrk image..., with the samples of the image it was made from (the input
// itself when lossless, else the decoded file), read by ImageJ's raw importer; then its input is
// saved by File > Save As > vrk... in the case's mode, and the file written is byte for byte the
// vector when the input's header is the one the library writes for its samples (P5 or P6, width,
// height, maxval, one newline each), and opens with the vector's samples always.
// Argument: "CONFORMANCE_DIR|WORK_DIR|0" (MacroRunner runs it once: it returns "done").

var passed = 0;
var failed = 0;

// ImageJ 1.53t's macro interpreter hangs or stops on some comparisons outside an if (of strings, or
// passed as an argument with other expressions), so every comparison stands in an if of these helpers.
function checkEqual(actual, expected, what) {
    if (actual == expected) passed++;
    else {
        failed++;
        print("FAILED: " + what + ": " + actual + ", not " + expected);
    }
}

function checkAtMost(actual, limit, what) {
    if (actual <= limit) passed++;
    else {
        failed++;
        print("FAILED: " + what + ": " + actual + ", above " + limit);
    }
}

function equal(a, b) {
    if (a == b) return true;
    return false;
}

function contains(text, part) {
    if (indexOf(text, part) >= 0) return true;
    return false;
}

// The largest difference between two samples of the images a and b (IDs), each colour channel on
// its own; -1 when their sizes or types differ.
function largestError(a, b) {
    selectImage(a);
    w = getWidth(); h = getHeight(); depth = bitDepth();
    selectImage(b);
    if (w != getWidth() || h != getHeight() || depth != bitDepth()) return -1;
    selectImage(a);
    va = newArray(w * h);
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) va[y * w + x] = getPixel(x, y);
    selectImage(b);
    largest = 0;
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
        p = getPixel(x, y); q = va[y * w + x];
        if (depth == 24) {
            for (shift = 0; shift < 24; shift += 8)
                largest = maxOf(largest, abs(((p >> shift) & 255) - ((q >> shift) & 255)));
        } else largest = maxOf(largest, abs(p - q));
    }
    return largest;
}

// The samples of an uncompressed image file (PGM, PPM, Sun raster or raw), read by ImageJ's raw
// importer from the end of the file: its header is whatever comes before w * h pixels.
function openSamples(path, w, h, depth) {
    if (depth == 8) { type = "8-bit"; size = 1; }
    else if (depth == 16) { type = "16-bit Unsigned"; size = 2; }
    else if (endsWith(path, ".ras")) { type = "24-bit BGR"; size = 3; }
    else { type = "24-bit RGB"; size = 3; }
    offset = File.length(path) - w * h * size;
    run("Raw...", "open=[" + path + "] image=[" + type + "] width=" + w + " height=" + h + " offset=" + offset
        + " number=1 gap=0 big-endian");
    return getImageID();
}

// The maxval of a PGM or PPM file (its fourth token, after any comments), else 0.
function pnmMaxval(path) {
    head = File.openAsRawString(path, 256);
    lines = split(head, "\n");
    tokens = newArray(0);
    for (i = 0; i < lines.length && tokens.length < 4; i++) {
        line = lines[i];
        if (indexOf(line, "#") >= 0) line = substring(line, 0, indexOf(line, "#"));
        words = split(line, " \t\r");
        tokens = Array.concat(tokens, words);
    }
    if (tokens.length < 4) return 0;
    return parseInt(tokens[3]);
}

// The header the library writes for samples of this size and maxval, if the file has exactly that one.
function hasLibraryHeader(path, w, h, maxval) {
    if (endsWith(path, ".pgm")) magic = "P5";
    else if (endsWith(path, ".ppm")) magic = "P6";
    else return false;
    header = magic + "\n" + w + " " + h + "\n" + maxval + "\n";
    return equal(File.openAsRawString(path, lengthOf(header)), header);
}

arguments = split(getArgument(), "|");
conformance = arguments[0];
work = arguments[1];
setBatchMode(true);

rows = split(File.openAsString(conformance + "/cases.tsv"), "\n");
byteCompared = 0;
for (row = 1; row < rows.length; row++) {
    fields = split(rows[row], "\t");
    if (fields.length < 4) continue;
    input = conformance + "/" + fields[0];
    command = split(fields[1], " ");
    vector = conformance + "/" + fields[2];
    name = File.getName(vector);
    reference = input;
    if (!startsWith(fields[3], "(")) reference = conformance + "/" + fields[3];

    // Open the vector, by the opener or by the Import command: each way takes lossless and lossy
    // vectors of every input (every other pair of rows).
    if (floor(row / 2) % 2 == 0) open(vector);
    else run("vrk image...", "open=[" + vector + "]");
    opened = getImageID();
    checkEqual(getTitle(), name, name + ": the title");
    w = getWidth(); h = getHeight(); depth = bitDepth();

    // Bits per sample and the display range, from the input's header (a raw or Sun raster input: its depth).
    maxval = pnmMaxval(input);
    if (maxval == 0) maxval = pow(2, depth) - 1;
    if (depth == 24) maxval = 255;
    bits = lengthOf(toBinary(maxval));
    if (bits < 8) bits = 8;
    info = getImageInfo();
    checkEqual(contains(info, "Bits per sample: " + bits + "\n"), true, name + ": 'Bits per sample: " + bits + "' in its info");
    checkEqual(contains(info, "Width: " + w + " pixels\nHeight: " + h + " pixels\n"), true, name + ": its size in its info");
    if (depth == 16) {
        getMinAndMax(low, high);
        checkEqual("" + low + ".." + high, "0.." + maxval, name + ": the display range");
    }

    // The samples it holds.
    samples = openSamples(reference, w, h, depth);
    checkEqual(largestError(opened, samples), 0, name + ": its largest difference from the samples of " + File.getName(reference));

    // Save the input in the vector's mode, and compare.
    switches = "";
    if (startsWith(command[1], "-")) switches = command[1];
    loss = parseInt(command[command.length - 1]);
    if (isNaN(loss)) loss = 0;
    options = "loss=" + loss;
    if (indexOf(switches, "f") >= 0) options = options + " fast";
    if (indexOf(switches, "g") >= 0) options = options + " graphics";
    if (loss == 0) {
        // The image the vector opened as: its bits per sample come along from the file.
        selectImage(opened);
        source = opened;
    } else {
        source = openSamples(input, w, h, depth);
        if (depth == 16) options = options + " bits=" + bits;
    }
    saved = work + "/" + replace(name, ".vrk", ".saved.vrk");
    selectImage(source);
    run("vrk...", "save=[" + saved + "] " + options);
    checkEqual(File.exists(saved), true, name + ": " + options + " wrote a file");
    if (hasLibraryHeader(input, w, h, maxval)) {
        checkEqual(File.length(saved), File.length(vector), name + ": saved with " + options + ", its size");
        same = equal(File.openAsRawString(saved, File.length(saved)), File.openAsRawString(vector, File.length(vector)));
        checkEqual(same, true, name + ": saved with " + options + ", its bytes are the vector's");
        byteCompared++;
    }
    open(saved);
    if (depth == 24 && endsWith(input, ".ras") && loss > 0 && indexOf(switches, "g") >= 0) {
        // The vector coded the raster's blue, green, red; ImageJ saves red, green, blue, which the graphics
        // engine predicts otherwise: its bound holds all the same.
        checkAtMost(largestError(getImageID(), source), loss, name + ": saved with " + options + ", the largest error");
    } else {
        checkEqual(largestError(getImageID(), opened), 0, name + ": saved with " + options + ", its largest difference from the vector");
    }
    run("Close All");
    deleted = File.delete(saved);
}
print(byteCompared + " files saved byte for byte as their vectors");
checkAtMost(60, byteCompared, "files saved and compared byte for byte");
print(passed + " passed, " + failed + " failed");
return "done";
