/* The gdk-pixbuf loader for .vrk images, over the library's C ABI: every
 * program that opens images through gdk-pixbuf (GTK image viewers, file
 * managers' thumbnailers) opens .vrk files. 8-bit grey and colour show as
 * they are (a Sun raster's through its colour map, or blue first), 9..16-bit
 * grey through the viewer page's automatic window: the viewer page's rules,
 * in render.h. A file it cannot show is a GError with the library's message. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vrk/vrk.h>

#include "render.h"

/* The viewer page's limit, and the JavaScript package's default: larger
 * images are refused from their headers, before anything is allocated for
 * them. */
#define VRK_PIXBUF_MAX_SIDE 16384
#define VRK_PIXBUF_MAX_PIXELS ((uint64_t)VRK_PIXBUF_MAX_SIDE * VRK_PIXBUF_MAX_SIDE)

/* A file is taken in memory up to this size: larger ones hold more than any
 * image within the pixel limit needs. */
#define VRK_PIXBUF_MAX_FILE_BYTES (1u << 31)

/* Decoded rows go into one buffer that grows with the rows the file really
 * holds (doubling, from this many), not with the size its headers claim:
 * straight as RGB when the palette is known from the headers, else as samples
 * until their histogram gives the window. */
#define VRK_PIXBUF_FIRST_ROWS 16

typedef struct loader {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* data;
    int refused; /* load_increment refused the file: nothing to show */
} loader;

typedef struct decoding {
    const uint8_t* data;
    size_t size;
    size_t read;
    const vrk_info* info;
    const vrk_palette* palette; /* known from the headers: rows are kept as RGB */
    size_t row_bytes;           /* a decoded row */
    size_t kept_bytes;          /* a kept row: RGB with a palette, else the samples */
    uint8_t* rows;
    uint32_t capacity;   /* rows */
    uint64_t* histogram; /* 9..16-bit grey: the samples' histogram, for the window */
    int failed_allocation;
} decoding;

static void set_error(GError** error, vrk_status status, const char* detail) {
    const int code = status == VRK_OUT_OF_MEMORY || status == VRK_LIMIT_EXCEEDED ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                                                 : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    if (detail)
        g_set_error(error, GDK_PIXBUF_ERROR, code, "%s: %s", vrk_status_message(status), detail);
    else
        g_set_error_literal(error, GDK_PIXBUF_ERROR, code, vrk_status_message(status));
}

static size_t read_bytes(void* user, uint8_t* buffer, size_t capacity) {
    decoding* d = user;
    size_t n = d->size - d->read;
    if (n > capacity) n = capacity;
    memcpy(buffer, d->data + d->read, n);
    d->read += n;
    return n;
}

static int keep_row(void* user, uint32_t y, const void* row, size_t row_bytes) {
    decoding* d = user;
    if (row_bytes != d->row_bytes || y >= d->info->height) return 1;
    if (y >= d->capacity) {
        uint32_t capacity = d->capacity ? d->capacity : VRK_PIXBUF_FIRST_ROWS;
        while (capacity <= y) capacity *= 2;
        if (capacity > d->info->height) capacity = d->info->height;
        uint8_t* grown = realloc(d->rows, d->kept_bytes * capacity);
        if (!grown) {
            d->failed_allocation = 1;
            return 1;
        }
        d->rows = grown;
        d->capacity = capacity;
    }
    uint8_t* kept = d->rows + (size_t)y * d->kept_bytes;
    if (d->palette) {
        vrk_render_row(d->palette, d->info, row, kept);
    } else {
        memcpy(kept, row, row_bytes);
        const uint16_t* samples = row;
        for (size_t x = 0; x < row_bytes / 2; ++x) ++d->histogram[samples[x]];
    }
    return 0;
}

static void free_pixels(guchar* pixels, gpointer data) {
    (void)data;
    free(pixels);
}

/* Decodes the whole file into a new pixbuf, or sets `error`. */
static gboolean show(loader* l, GError** error) {
    static const uint8_t no_bytes[1];
    const uint8_t* data = l->data->len ? l->data->data : no_bytes; /* an empty file is a short one, not NULL */
    const size_t size = l->data->len;
    vrk_info info;
    vrk_info_init(&info);
    vrk_status status = vrk_inspect(data, size, &info);
    if (status != VRK_OK) {
        set_error(error, status, NULL);
        return FALSE;
    }
    if ((uint64_t)info.width * info.height > VRK_PIXBUF_MAX_PIXELS) {
        char detail[128];
        snprintf(detail, sizeof detail, "%" PRIu32 " x %" PRIu32 " pixels, more than %d x %d", info.width, info.height,
                 VRK_PIXBUF_MAX_SIDE, VRK_PIXBUF_MAX_SIDE);
        set_error(error, VRK_LIMIT_EXCEEDED, detail);
        return FALSE;
    }

    int width = (int)info.width, height = (int)info.height;
    if (l->size_func) {
        l->size_func(&width, &height, l->user_data);
        if (width <= 0 || height <= 0) return TRUE; /* the caller wanted the size alone */
    }

    /* 9..16-bit grey needs the samples' histogram for its window; every other palette is known now. */
    vrk_palette palette = {0};
    const int windowed = vrk_render_needs_histogram(&info);
    decoding d = {.data = data, .size = size, .info = &info, .palette = windowed ? NULL : &palette};
    d.row_bytes = (size_t)info.width * info.channels * info.bytes_per_sample;
    d.kept_bytes = windowed ? d.row_bytes : (size_t)info.width * 3;
    if (windowed)
        d.histogram = calloc(0x10000, sizeof *d.histogram);
    else if (vrk_palette_make(&palette, &info, NULL, 0) != 0)
        status = VRK_OUT_OF_MEMORY;
    if (windowed && !d.histogram) status = VRK_OUT_OF_MEMORY;

    if (status == VRK_OK) {
        vrk_decode_options options;
        vrk_decode_options_init(&options);
        options.max_pixels = VRK_PIXBUF_MAX_PIXELS;
        status = vrk_decode_stream(read_bytes, keep_row, &d, &options, NULL);
        if (status == VRK_CANNOT_WRITE && d.failed_allocation) status = VRK_OUT_OF_MEMORY;
    }
    uint8_t* rgb = NULL;
    if (status == VRK_OK && windowed) {
        /* The window from the histogram, then the samples through it. */
        rgb = malloc((size_t)info.width * 3 * info.height);
        if (!rgb || vrk_palette_make(&palette, &info, d.histogram, (uint64_t)info.width * info.height) != 0) {
            status = VRK_OUT_OF_MEMORY;
        } else {
            for (uint32_t y = 0; y < info.height; ++y)
                vrk_render_row(&palette, &info, d.rows + (size_t)y * d.row_bytes, rgb + (size_t)y * info.width * 3);
        }
        free(d.rows);
        d.rows = NULL;
    } else if (status == VRK_OK) {
        rgb = d.rows; /* already RGB, and exactly height rows long */
        d.rows = NULL;
    }
    vrk_palette_free(&palette);
    free(d.rows);
    free(d.histogram);

    GdkPixbuf* pixbuf = NULL;
    if (status == VRK_OK) {
        pixbuf = gdk_pixbuf_new_from_data(rgb, GDK_COLORSPACE_RGB, FALSE, 8, (int)info.width, (int)info.height,
                                          (int)(info.width * 3), free_pixels, NULL);
        if (!pixbuf) status = VRK_OUT_OF_MEMORY;
    }
    if (status != VRK_OK) {
        free(rgb);
        set_error(error, status, NULL);
        return FALSE;
    }
    if (l->prepared_func) l->prepared_func(pixbuf, NULL, l->user_data);
    if (l->updated_func) l->updated_func(pixbuf, 0, 0, (int)info.width, (int)info.height, l->user_data);
    g_object_unref(pixbuf); /* the prepared function took its own reference */
    return TRUE;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    (void)error;
    loader* l = g_new0(loader, 1);
    l->size_func = size_func;
    l->prepared_func = prepared_func;
    l->updated_func = updated_func;
    l->user_data = user_data;
    l->data = g_byte_array_new();
    return l;
}

static gboolean load_increment(gpointer context, const guchar* buf, guint size, GError** error) {
    loader* l = context;
    if (size > VRK_PIXBUF_MAX_FILE_BYTES - l->data->len) {
        set_error(error, VRK_LIMIT_EXCEEDED, "a file of more than 2 GiB");
        l->refused = 1;
        return FALSE;
    }
    g_byte_array_append(l->data, buf, size);
    return TRUE;
}

static gboolean stop_load(gpointer context, GError** error) {
    loader* l = context;
    gboolean shown = FALSE;
    if (l->refused)
        set_error(error, VRK_LIMIT_EXCEEDED, "a file of more than 2 GiB");
    else
        shown = show(l, error);
    g_byte_array_unref(l->data);
    g_free(l);
    return shown;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

void fill_info(GdkPixbufFormat* info) {
    static GdkPixbufModulePattern signature[] = {{"\xf4\x1b", NULL, 100}, {NULL, NULL, 0}};
    static gchar* mime_types[] = {"image/x-vrk", NULL};
    static gchar* extensions[] = {"vrk", NULL};
    info->name = "vrk";
    info->signature = signature;
    info->description = "vrk image";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "other";
}
