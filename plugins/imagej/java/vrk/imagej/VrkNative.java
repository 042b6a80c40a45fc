package vrk.imagej;

import java.io.File;
import java.io.IOException;
import java.net.URL;
import java.security.CodeSource;

/**
 * The native methods of libvrk_imagej.so, the library's C ABI through JNI. The library is looked for
 * beside the jar that holds this class first (the plugins folder, where a user copies both), then on
 * java.library.path (where Debian's imagej command adds the folders listed in /usr/share/imagej/jni/).
 */
final class VrkNative {
    static final String LIBRARY = "vrk_imagej";

    private static boolean loaded;
    private static String failure;

    private VrkNative() {}

    /** Loads the native library once; a failure is reported again, the same way, on every later call. */
    static synchronized void load() throws IOException {
        if (loaded) return;
        if (failure != null) throw new IOException(failure);
        String file = System.mapLibraryName(LIBRARY);
        File beside = besideJar(file);
        try {
            if (beside != null) System.load(beside.getAbsolutePath());
            else System.loadLibrary(LIBRARY);
            loaded = true;
        } catch (UnsatisfiedLinkError | SecurityException e) {
            String why = String.valueOf(e.getMessage());
            if (why.contains("another classloader"))
                // Help > Refresh Menus loads the plugin's classes again, and Java gives a native library
                // to one class loader only.
                failure = "the native library " + file + " is held by the plugin as ImageJ first loaded it: "
                        + "restart ImageJ";
            else
                failure = "the native library " + file + " could not be loaded (" + why
                        + "). Copy it into the folder of vrk_imagej.jar"
                        + (beside == null && jarFolder() != null ? " (" + jarFolder() + ")" : "")
                        + " or a folder on java.library.path.";
            throw new IOException(failure);
        }
    }

    /** The folder of the jar (or class folder) this class came from, or null if it cannot be told. */
    private static File jarFolder() {
        try {
            CodeSource source = VrkNative.class.getProtectionDomain().getCodeSource();
            URL location = source == null ? null : source.getLocation();
            if (location == null || !"file".equals(location.getProtocol())) return null;
            File where = new File(location.toURI());
            return where.isDirectory() ? where : where.getParentFile();
        } catch (Exception e) {
            return null;
        }
    }

    /** The library beside the jar, or beside the file a symbolic link to the jar leads to; null if neither. */
    private static File besideJar(String file) {
        File folder = jarFolder();
        if (folder == null) return null;
        File candidate = new File(folder, file);
        if (candidate.isFile()) return candidate;
        try {
            CodeSource source = VrkNative.class.getProtectionDomain().getCodeSource();
            File jar = new File(source.getLocation().toURI()).getCanonicalFile();
            File real = new File(jar.getParentFile(), file);
            if (real.isFile()) return real;
        } catch (Exception e) {
            // no other place to look
        }
        return null;
    }

    /**
     * The headers of a .vrk file: {width, height, channels, bits per sample, loss factor, fast, graphics,
     * format, header offset, header size}. IOException with the library's message for what decoding
     * would refuse there.
     */
    static native long[] inspect(byte[] data) throws IOException;

    /**
     * The pixels of a .vrk file: byte[] (8-bit grey), short[] (9 to 16 bits) or int[] (0xRRGGBB colour;
     * blueFirst when the file stored blue, green, red). IOException with the library's message.
     */
    static native Object decode(byte[] data, boolean blueFirst) throws IOException;

    /** The .vrk file of byte[] (8-bit), short[] (bits 9 to 16) or int[] (colour) pixels. */
    static native byte[] encode(Object pixels, int width, int height, int bits, int lossFactor, boolean fast,
            boolean graphics) throws IOException;

    /** The library's version, "MAJOR.MINOR.PATCH". */
    static native String version();
}
