/* Every cut and every changed byte of the .vrk files named on the command line,
 * through the gdk-pixbuf loader as GTK programs call it (GDK_PIXBUF_MODULE_FILE
 * names the loader's cache): each one either fails with a GError whose message
 * is the library's for those bytes, or, when the library decodes them, shows
 * the same picture as the undamaged file. Built with the sanitizers in their
 * build, where a read outside a buffer stops it. */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vrk/vrk.h>

/* The loader's own limit, which it names after the library's message. */
#define MAX_PIXELS ((uint64_t)16384 * 16384)

typedef struct outcome {
    GdkPixbuf* pixbuf;
    char* message;
} outcome;

static outcome load(const uint8_t* data, size_t size) {
    outcome result = {NULL, NULL};
    GError* error = NULL;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("vrk", &error);
    if (!loader) {
        fprintf(stderr, "no vrk loader: %s\n", error->message);
        exit(2);
    }
    const gboolean written = size == 0 || gdk_pixbuf_loader_write(loader, data, size, &error);
    if (written && gdk_pixbuf_loader_close(loader, &error)) {
        result.pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (result.pixbuf) g_object_ref(result.pixbuf);
    } else if (written) {
        result.message = g_strdup(error ? error->message : "(no message)");
    } else {
        result.message = g_strdup(error->message);
        gdk_pixbuf_loader_close(loader, NULL);
    }
    g_clear_error(&error);
    g_object_unref(loader);
    return result;
}

/* The library's verdict on the bytes: VRK_OK and the samples, or the status it ends with. */
static vrk_status library_decode(const uint8_t* data, size_t size, uint8_t** samples, size_t* bytes) {
    *samples = NULL;
    *bytes = 0;
    vrk_info info;
    vrk_info_init(&info);
    vrk_status status = vrk_inspect(data, size, &info);
    if (status != VRK_OK) return status;
    if ((uint64_t)info.width * info.height > MAX_PIXELS) return VRK_LIMIT_EXCEEDED;
    *bytes = (size_t)info.width * info.height * info.channels * info.bytes_per_sample;
    *samples = malloc(*bytes);
    vrk_decode_options options;
    vrk_decode_options_init(&options);
    options.max_pixels = MAX_PIXELS;
    options.threads = 1; /* the verdict is the same on any number of threads; a thread's start is the most of it here */
    return vrk_decode(data, size, *samples, 0, *bytes, &options);
}

static int same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return 0;
    for (int y = 0; y < height; ++y)
        if (memcmp(gdk_pixbuf_get_pixels(a) + (size_t)y * gdk_pixbuf_get_rowstride(a),
                   gdk_pixbuf_get_pixels(b) + (size_t)y * gdk_pixbuf_get_rowstride(b), (size_t)width * 3) != 0)
            return 0;
    return 1;
}

/* One damaged copy: 0 when the loader's answer is the library's. */
static int check(const char* what, const uint8_t* data, size_t size, const uint8_t* original_samples,
                 size_t original_bytes, GdkPixbuf* original) {
    uint8_t* samples;
    size_t bytes;
    const vrk_status status = library_decode(data, size, &samples, &bytes);
    outcome shown = load(data, size);
    int failed = 0;
    if (status == VRK_OK) {
        /* Bytes the decoder never reads: the same samples, so the same picture. */
        const int same_samples = bytes == original_bytes && memcmp(samples, original_samples, bytes) == 0;
        if (!shown.pixbuf || (same_samples && !same_pixels(shown.pixbuf, original))) {
            fprintf(stderr, "%s: the library decodes it, the loader %s\n", what,
                    shown.pixbuf ? "shows another picture" : shown.message);
            failed = 1;
        }
    } else {
        const char* message = vrk_status_message(status);
        const size_t length = strlen(message);
        const int matches = shown.message && strncmp(shown.message, message, length) == 0 &&
                            (shown.message[length] == '\0' || status == VRK_LIMIT_EXCEEDED);
        if (!matches) {
            fprintf(stderr, "%s: the library says \"%s\", the loader %s%s\n", what, message,
                    shown.message ? "says " : "shows a picture", shown.message ? shown.message : "");
            failed = 1;
        }
    }
    free(samples);
    g_free(shown.message);
    if (shown.pixbuf) g_object_unref(shown.pixbuf);
    return failed;
}

int main(int argc, char** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        gchar* contents;
        gsize size;
        if (!g_file_get_contents(argv[i], &contents, &size, NULL)) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        const uint8_t* data = (const uint8_t*)contents;
        uint8_t* original_samples;
        size_t original_bytes;
        outcome original = load(data, size);
        if (library_decode(data, size, &original_samples, &original_bytes) != VRK_OK || !original.pixbuf) {
            fprintf(stderr, "%s: does not load: %s\n", argv[i], original.message ? original.message : "");
            return 2;
        }
        int file_failures = 0;
        char what[512];
        for (size_t cut = 0; cut < size; ++cut) {
            snprintf(what, sizeof what, "%s cut to %zu bytes", argv[i], cut);
            file_failures += check(what, data, cut, original_samples, original_bytes, original.pixbuf);
        }
        uint8_t* changed = g_memdup2(data, size);
        for (size_t at = 0; at < size; ++at) {
            changed[at] ^= 0x41;
            snprintf(what, sizeof what, "%s with byte %zu changed", argv[i], at);
            file_failures += check(what, changed, size, original_samples, original_bytes, original.pixbuf);
            changed[at] ^= 0x41;
        }
        printf("%s: %zu cuts and %zu changed bytes, %d failures\n", argv[i], size, size, file_failures);
        failures += file_failures;
        g_free(changed);
        free(original_samples);
        g_object_unref(original.pixbuf);
        g_free(contents);
    }
    return failures == 0 ? 0 : 1;
}
