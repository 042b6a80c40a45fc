import ij.ImagePlus;
import ij.plugin.PlugIn;
import java.util.Locale;
import vrk.imagej.VrkImages;

/**
 * ImageJ 1.x's hook for files its own readers do not know: File > Open, drag and drop and a macro's
 * open() call this plugin (ij.io.Opener runs the plugin named HandleExtraFileTypes) with the file's
 * path. It opens .vrk files; for any other file it leaves its width 0, which tells ImageJ the file is
 * not one it handles, and after an error it has already shown, a width of -1 tells ImageJ to show no
 * second one.
 */
public class HandleExtraFileTypes extends ImagePlus implements PlugIn {
    @Override
    public void run(String path) {
        if (path == null || !path.toLowerCase(Locale.ROOT).endsWith(".vrk")) return;
        ImagePlus image = VrkImages.openOrReport(path);
        if (image == null) {
            width = -1;
            return;
        }
        setProcessor(image.getTitle(), image.getProcessor());
        setDisplayRange(image.getDisplayRangeMin(), image.getDisplayRangeMax());
        setFileInfo(image.getOriginalFileInfo());
        setProperty("Info", image.getProperty("Info"));
        setProperties(image.getPropertiesAsArray());
    }
}
