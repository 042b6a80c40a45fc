package vrk.imagej;

import ij.ImagePlus;
import ij.io.OpenDialog;
import ij.plugin.PlugIn;

/**
 * File > Import > vrk image...: opens a .vrk file chosen in a file dialog, or in a macro
 * {@code run("vrk image...", "open=[/path/to/image.vrk]")}. A file that cannot be opened shows ImageJ's
 * error message with the library's reason.
 */
public class Vrk_Reader implements PlugIn {
    @Override
    public void run(String arg) {
        OpenDialog dialog = new OpenDialog("Open vrk image", arg);
        if (dialog.getFileName() == null) return; // cancelled
        ImagePlus image = VrkImages.openOrReport(dialog.getPath());
        if (image != null) image.show();
    }
}
