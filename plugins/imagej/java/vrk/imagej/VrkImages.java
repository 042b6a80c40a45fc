package vrk.imagej;

import ij.IJ;
import ij.ImagePlus;
import ij.io.FileInfo;
import ij.process.ByteProcessor;
import ij.process.ColorProcessor;
import ij.process.ImageProcessor;
import ij.process.ShortProcessor;
import java.awt.image.IndexColorModel;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;

/** Opening .vrk files as ImageJ images and saving ImageJ images as .vrk files. */
public final class VrkImages {
    /** The image property that keeps a 16-bit image's bits per sample, which saving uses again. */
    public static final String BITS_PROPERTY = "vrk.bits_per_sample";

    // vrk_format in <vrk/vrk.h>.
    private static final int FORMAT_RAW = 1, FORMAT_SUN_RASTER = 2, FORMAT_PGM = 3, FORMAT_PPM = 4;
    private static final int SUN_RASTER_HEADER = 32, SUN_RASTER_RGB_MAP = 1;
    private static final int SMALLEST_SIDE = 32, LARGEST_SIDE = 65535, LARGEST_LOSS = 12;

    private VrkImages() {}

    /** How to save: the options of the vrk command, and the bits per sample of a 16-bit image. */
    public static final class Settings {
        public int lossFactor;
        public boolean fast;
        public boolean graphics;
        public int bits = 16;
    }

    /**
     * Opens a .vrk file, or shows ImageJ's error message and returns null. The title names a reader, as
     * ImageJ's own readers do: after IJ.redirectErrorMessages() a macro gets the message in the Log
     * window and goes on, as it does when ImageJ's readers fail; otherwise the message aborts it.
     */
    public static ImagePlus openOrReport(String path) {
        try {
            return open(new File(path));
        } catch (IOException e) {
            IJ.error("vrk Reader", "Cannot open " + new File(path).getName() + ": " + e.getMessage());
        } catch (OutOfMemoryError e) {
            IJ.outOfMemory("vrk: " + new File(path).getName());
        }
        return null;
    }

    /** The image in a .vrk file, with its size, bit depth and options in the image's info. */
    public static ImagePlus open(File file) throws IOException {
        if (file.length() > Integer.MAX_VALUE - 8) throw new IOException("the file is larger than 2 GB");
        byte[] data = Files.readAllBytes(file.toPath());
        VrkNative.load();
        long[] fields = VrkNative.inspect(data);
        int width = (int) fields[0], height = (int) fields[1], channels = (int) fields[2], bits = (int) fields[3];
        int lossFactor = (int) fields[4], format = (int) fields[7];
        boolean fast = fields[5] != 0, graphics = fields[6] != 0;
        byte[] header = new byte[(int) fields[9]];
        System.arraycopy(data, (int) fields[8], header, 0, header.length);

        // Decoding holds the samples twice for a moment: the library's and Java's.
        long pixels = (long) width * height;
        long needed = pixels * (channels == 3 ? 3 + 4 : bits > 8 ? 2 + 2 : 1 + 1);
        Runtime runtime = Runtime.getRuntime();
        long free = runtime.maxMemory() - (runtime.totalMemory() - runtime.freeMemory());
        if (needed > free)
            throw new IOException("not enough memory for an image of " + width + " x " + height + " pixels ("
                    + (needed >> 20) + " MB needed, " + (free >> 20)
                    + " MB free): give ImageJ more in Edit > Options > Memory & Threads");

        Object samples = VrkNative.decode(data, format == FORMAT_SUN_RASTER);
        data = null;
        ImageProcessor processor;
        int fileType;
        int maxval = (1 << bits) - 1;
        if (channels == 3) {
            processor = new ColorProcessor(width, height, (int[]) samples);
            fileType = FileInfo.RGB;
        } else if (bits > 8) {
            processor = new ShortProcessor(width, height, (short[]) samples, null);
            fileType = FileInfo.GRAY16_UNSIGNED;
        } else {
            IndexColorModel map = format == FORMAT_SUN_RASTER ? sunRasterColourMap(header) : null;
            processor = new ByteProcessor(width, height, (byte[]) samples, map);
            fileType = map != null ? FileInfo.COLOR8 : FileInfo.GRAY8;
        }
        int declared = format == FORMAT_PGM || format == FORMAT_PPM ? pnmMaxval(header) : -1;
        if (declared > 0 && declared <= maxval) maxval = declared;

        ImagePlus image = new ImagePlus(file.getName(), processor);
        // Grey shows the file's own range: 0..4095 for 12 bits, 0..maxval for a PGM file that says so.
        if (fileType == FileInfo.GRAY8 || fileType == FileInfo.GRAY16_UNSIGNED) image.setDisplayRange(0, maxval);
        FileInfo info = new FileInfo();
        info.fileFormat = FileInfo.UNKNOWN;
        info.fileType = fileType;
        info.fileName = file.getName();
        info.directory = directoryOf(file);
        info.width = width;
        info.height = height;
        image.setFileInfo(info);

        String engine = graphics ? "graphics" : "wavelet";
        String coder = fast ? "prefix codes (fast)" : "arithmetic";
        image.setProperty("Info", "vrk image " + file.getName() + "\n"
                + "Width: " + width + " pixels\n"
                + "Height: " + height + " pixels\n"
                + "Channels: " + channels + (channels == 3 ? " (colour)" : " (grey)") + "\n"
                + "Bits per sample: " + bits + "\n"
                + (channels == 1 ? "Largest sample: " + maxval + "\n" : "")
                + "Loss factor: " + lossFactor + (lossFactor == 0 ? " (lossless)" : "") + "\n"
                + "Engine: " + engine + "\n"
                + "Coder: " + coder + "\n"
                + "Compressed from: " + formatName(format) + "\n"
                + "Compressed size: " + file.length() + " bytes\n");
        image.setProp(BITS_PROPERTY, bits);
        image.setProp("vrk.loss_factor", lossFactor);
        image.setProp("vrk.engine", engine);
        image.setProp("vrk.fast", fast ? 1 : 0);
        return image;
    }

    /** The .vrk file of an image, written whole beside the target and then moved over it. */
    public static void save(ImagePlus image, File target, Settings settings) throws IOException {
        byte[] bytes = encode(image, settings);
        Path folder = target.getAbsoluteFile().getParentFile().toPath();
        Path temporary = folder.resolve("." + target.getName() + "." + System.nanoTime() + ".part");
        try {
            Files.write(temporary, bytes, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
            Files.move(temporary, target.toPath(), StandardCopyOption.REPLACE_EXISTING,
                    StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(temporary);
        }
    }

    /** The bytes of the .vrk file of an image, or IOException saying why it cannot be one. */
    public static byte[] encode(ImagePlus image, Settings settings) throws IOException {
        if (image.getStackSize() > 1)
            throw new IOException("a .vrk file holds one image, and this is a stack of " + image.getStackSize()
                    + ": save one image of it (Image > Duplicate)");
        int width = image.getWidth(), height = image.getHeight();
        if (width < SMALLEST_SIDE || height < SMALLEST_SIDE || width > LARGEST_SIDE || height > LARGEST_SIDE)
            throw new IOException("vrk images are 32 to 65535 pixels wide and high, and this one is " + width
                    + " x " + height);
        if (settings.lossFactor < 0 || settings.lossFactor > LARGEST_LOSS)
            throw new IOException("the loss factor is 0 (lossless) to 12, not " + settings.lossFactor);
        ImageProcessor processor = image.getProcessor();
        int bits;
        switch (image.getType()) {
        case ImagePlus.GRAY8:
        case ImagePlus.COLOR_256: // the indices, as ImageJ's PGM writer keeps them
        case ImagePlus.COLOR_RGB:
            bits = 8;
            break;
        case ImagePlus.GRAY16:
            bits = settings.bits;
            if (bits < 9 || bits > 16)
                throw new IOException("a 16-bit image is saved with 9 to 16 bits per sample, not " + bits);
            int largest = 0;
            for (short sample : (short[]) processor.getPixels()) largest = Math.max(largest, sample & 0xffff);
            if (largest >= 1 << bits)
                throw new IOException("the image holds samples up to " + largest + ", above " + ((1 << bits) - 1)
                        + ", the largest of " + bits + " bits: save it with more bits per sample");
            break;
        default:
            throw new IOException("vrk saves 8-bit, 16-bit and RGB images: convert this "
                    + image.getBitDepth() + "-bit image first (Image > Type)");
        }
        VrkNative.load();
        return VrkNative.encode(processor.getPixels(), width, height, bits, settings.lossFactor, settings.fast,
                settings.graphics);
    }

    /** The bits per sample to save a 16-bit image with: those it was opened with, else 16. */
    public static int bitsOf(ImagePlus image) {
        double bits = image.getNumericProp(BITS_PROPERTY);
        return bits >= 9 && bits <= 16 ? (int) bits : 16;
    }

    /** The colour map of an 8-bit Sun raster's header (every red, every green, every blue), or null. */
    static IndexColorModel sunRasterColourMap(byte[] header) {
        if (header.length < SUN_RASTER_HEADER) return null;
        long type = bigEndian(header, 24), length = bigEndian(header, 28);
        if (type != SUN_RASTER_RGB_MAP || length == 0 || length % 3 != 0 || length > 3 * 256
                || SUN_RASTER_HEADER + length > header.length)
            return null;
        int colours = (int) length / 3;
        byte[] red = new byte[256], green = new byte[256], blue = new byte[256];
        System.arraycopy(header, SUN_RASTER_HEADER, red, 0, colours);
        System.arraycopy(header, SUN_RASTER_HEADER + colours, green, 0, colours);
        System.arraycopy(header, SUN_RASTER_HEADER + 2 * colours, blue, 0, colours);
        return new IndexColorModel(8, 256, red, green, blue);
    }

    /** The maxval a PGM or PPM header declares (its fourth token, comments skipped), or -1. */
    static int pnmMaxval(byte[] header) {
        String text = new String(header, StandardCharsets.ISO_8859_1).replaceAll("#[^\r\n]*", " ");
        String[] tokens = text.trim().split("\\s+");
        if (tokens.length < 4 || !tokens[3].matches("[0-9]{1,5}")) return -1;
        return Integer.parseInt(tokens[3]);
    }

    private static long bigEndian(byte[] bytes, int at) {
        return (bytes[at] & 0xffL) << 24 | (bytes[at + 1] & 0xffL) << 16 | (bytes[at + 2] & 0xffL) << 8
                | (bytes[at + 3] & 0xffL);
    }

    private static String formatName(int format) {
        switch (format) {
        case FORMAT_RAW: return "raw samples";
        case FORMAT_SUN_RASTER: return "Sun raster";
        case FORMAT_PGM: return "PGM";
        case FORMAT_PPM: return "PPM";
        default: return "format " + format;
        }
    }

    private static String directoryOf(File file) {
        File parent = file.getAbsoluteFile().getParentFile();
        return parent == null ? "" : parent.getPath() + File.separator;
    }
}
