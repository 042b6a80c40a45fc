import ij.macro.Interpreter;
import ij.plugin.Macro_Runner;
import java.awt.Component;
import java.awt.Container;
import java.awt.Dialog;
import java.awt.Label;
import java.awt.TextComponent;
import java.awt.Window;
import java.lang.reflect.Field;
import java.util.ArrayList;
import java.util.List;

/**
 * Runs an ImageJ macro in batch mode, as {@code ij.ImageJ -batch MACRO ARGUMENT} runs it, but again
 * and again in one JVM, with "ARGUMENT|0", "ARGUMENT|1" and so on, until it returns "done" (a macro
 * that an error aborts can so go on with its next attempt in a new run). ImageJ shows some errors in a dialog even in batch mode (an
 * error inside a command that a macro runs aborts the macro with a "Macro Error" dialog), which
 * would wait for a click forever: every dialog that opens is printed, one line,
 * {@code dialog: TITLE: TEXT}, and closed, as a person reading it and clicking OK would.
 */
public final class MacroRunner {
    private static final int MOST_RUNS = 100;

    private MacroRunner() {}

    public static void main(String[] args) {
        Thread watcher = new Thread(MacroRunner::closeDialogs, "dialog watcher");
        watcher.setDaemon(true);
        watcher.start();
        Interpreter.batchMode = true;
        int status = 1;
        for (int run = 0; run < MOST_RUNS; run++) {
            if ("done".equals(new Macro_Runner().runMacroFile(args[0], args[1] + "|" + run))) {
                status = 0;
                break;
            }
        }
        if (status != 0) System.out.println("the macro never returned \"done\"");
        System.out.flush();
        System.exit(status);
    }

    private static void closeDialogs() {
        while (true) {
            for (Window window : Window.getWindows()) {
                if (window instanceof Dialog && window.isShowing()) {
                    List<String> text = new ArrayList<>();
                    collectText(window, text);
                    System.out.println("dialog: " + ((Dialog) window).getTitle() + ": " + String.join(" | ", text));
                    System.out.flush();
                    window.dispose();
                }
            }
            try {
                Thread.sleep(50);
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    private static void collectText(Component component, List<String> text) {
        if (component instanceof Label) text.add(((Label) component).getText());
        else if (component instanceof TextComponent) text.add(((TextComponent) component).getText());
        else if (component instanceof ij.gui.MultiLineLabel) text.add(multiLineText(component));
        if (component instanceof Container)
            for (Component child : ((Container) component).getComponents()) collectText(child, text);
    }

    // MultiLineLabel keeps its lines in a field of its package.
    private static String multiLineText(Component label) {
        try {
            Field lines = label.getClass().getDeclaredField("lines");
            lines.setAccessible(true);
            return String.join(" | ", (String[]) lines.get(label));
        } catch (ReflectiveOperationException | RuntimeException e) {
            return "(" + e + ")";
        }
    }
}
