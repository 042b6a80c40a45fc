package vrk.imagej;

import ij.IJ;
import ij.ImagePlus;
import ij.Prefs;
import ij.gui.GenericDialog;
import ij.io.SaveDialog;
import ij.plugin.PlugIn;
import java.io.File;
import java.io.IOException;

/**
 * File > Save As > vrk...: saves the current image as a .vrk file, with the vrk command's options in a
 * dialog, or in a macro {@code run("vrk...", "save=[/path/image.vrk] loss=0 fast graphics bits=12")}:
 * loss is the loss factor (0 lossless, 1 to 12), fast the prefix coder, graphics the graphics engine,
 * bits the bits per sample of a 16-bit image (9 to 16; by default those it was opened with, else 16).
 * A checkbox left out of a macro's options is off.
 */
public class Vrk_Writer implements PlugIn {
    private static final String PREFS = "vrk.save.";

    @Override
    public void run(String arg) {
        ImagePlus image = IJ.getImage();
        SaveDialog where = new SaveDialog("Save as vrk", image.getTitle(), ".vrk");
        if (where.getFileName() == null) return; // cancelled
        File target = new File(where.getDirectory(), where.getFileName());

        boolean wide = image.getType() == ImagePlus.GRAY16;
        GenericDialog dialog = new GenericDialog("vrk options");
        dialog.addNumericField("Loss factor", (int) Prefs.get(PREFS + "loss", 0), 0);
        dialog.addMessage("0 is lossless; 1 to 12 trade quality for size");
        dialog.addCheckbox("Fast (prefix codes instead of arithmetic coding)", Prefs.get(PREFS + "fast", false));
        dialog.addCheckbox("Graphics engine (text, charts, screenshots; near-lossless when lossy)",
                Prefs.get(PREFS + "graphics", false));
        if (wide) dialog.addNumericField("Bits per sample", VrkImages.bitsOf(image), 0);
        dialog.showDialog();
        if (dialog.wasCanceled()) return;

        VrkImages.Settings settings = new VrkImages.Settings();
        double loss = dialog.getNextNumber();
        settings.fast = dialog.getNextBoolean();
        settings.graphics = dialog.getNextBoolean();
        double bits = wide ? dialog.getNextNumber() : 8;
        if (dialog.invalidNumber() || loss != Math.rint(loss) || bits != Math.rint(bits)) {
            IJ.error("vrk", "Cannot save " + target.getName() + ": the loss factor and the bits per sample "
                    + "are whole numbers");
            return;
        }
        settings.lossFactor = (int) Math.max(Integer.MIN_VALUE, Math.min(Integer.MAX_VALUE, loss));
        settings.bits = (int) Math.max(0, Math.min(64, bits));

        IJ.showStatus("Saving " + target.getName());
        try {
            VrkImages.save(image, target, settings);
        } catch (IOException e) {
            IJ.error("vrk", "Cannot save " + target.getName() + ": " + e.getMessage());
            return;
        } catch (OutOfMemoryError e) {
            IJ.outOfMemory("vrk: " + target.getName());
            return;
        }
        if (!IJ.isMacro()) {
            Prefs.set(PREFS + "loss", settings.lossFactor);
            Prefs.set(PREFS + "fast", settings.fast);
            Prefs.set(PREFS + "graphics", settings.graphics);
        }
        if (wide) image.setProp(VrkImages.BITS_PROPERTY, settings.bits);
        image.setTitle(target.getName());
        IJ.showStatus("");
    }
}
