/* The gdk-pixbuf loader for .vrk images, over the library's C ABI: every
 * program that opens images through gdk-pixbuf (GTK image viewers, file
 * managers' thumbnailers) opens .vrk files. 8-bit grey and colour show as
 * they are, 9..16-bit grey through the viewer page's automatic window
 * (render.h). A file it cannot show is a GError with the library's message. */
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

/* Decoded rows are kept in blocks of about this many bytes, each allocated
 * when its first row arrives: memory grows with the rows the file really
 * holds, not with the size its headers claim. */
#define VRK_PIXBUF_BLOCK_BYTES (1u << 20)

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
    size_t row_bytes;
    uint32_t height;
    uint32_t block_rows;
    uint8_t** blocks;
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
    if (row_bytes != d->row_bytes || y >= d->height) return 1;
    uint8_t** block = &d->blocks[y / d->block_rows];
    if (!*block) {
        *block = malloc(d->row_bytes * d->block_rows);
        if (!*block) {
            d->failed_allocation = 1;
            return 1;
        }
    }
    memcpy(*block + (size_t)(y % d->block_rows) * d->row_bytes, row, row_bytes);
    if (d->histogram) {
        const uint16_t* samples = row;
        for (size_t x = 0; x < row_bytes / 2; ++x) ++d->histogram[samples[x]];
    }
    return 0;
}

static void free_blocks(decoding* d, uint32_t height) {
    if (!d->blocks) return;
    for (uint32_t b = 0; b < (height + d->block_rows - 1) / d->block_rows; ++b) free(d->blocks[b]);
    free(d->blocks);
    d->blocks = NULL;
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

    decoding d = {.data = data, .size = size, .height = info.height};
    d.row_bytes = (size_t)info.width * info.channels * info.bytes_per_sample;
    d.block_rows = d.row_bytes >= VRK_PIXBUF_BLOCK_BYTES ? 1 : (uint32_t)(VRK_PIXBUF_BLOCK_BYTES / d.row_bytes);
    if (d.block_rows > info.height) d.block_rows = info.height;
    d.blocks = calloc((info.height + d.block_rows - 1) / d.block_rows, sizeof *d.blocks);
    const int deep_grey = info.channels == 1 && info.bytes_per_sample == 2;
    if (deep_grey) d.histogram = calloc(0x10000, sizeof *d.histogram);
    if (!d.blocks || (deep_grey && !d.histogram)) {
        free(d.blocks);
        free(d.histogram);
        set_error(error, VRK_OUT_OF_MEMORY, NULL);
        return FALSE;
    }

    vrk_decode_options options;
    vrk_decode_options_init(&options);
    options.max_pixels = VRK_PIXBUF_MAX_PIXELS;
    status = vrk_decode_stream(read_bytes, keep_row, &d, &options, NULL);
    if (status == VRK_CANNOT_WRITE && d.failed_allocation) status = VRK_OUT_OF_MEMORY;

    GdkPixbuf* pixbuf = NULL;
    vrk_palette palette = {0};
    if (status == VRK_OK && vrk_palette_make(&palette, &info, d.histogram, (uint64_t)info.width * info.height) != 0)
        status = VRK_OUT_OF_MEMORY;
    if (status == VRK_OK) {
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)info.width, (int)info.height);
        if (!pixbuf) status = VRK_OUT_OF_MEMORY;
    }
    if (status == VRK_OK) {
        if (l->prepared_func) l->prepared_func(pixbuf, NULL, l->user_data);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        const size_t stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
        for (uint32_t y = 0; y < info.height; ++y) {
            const uint8_t* row = d.blocks[y / d.block_rows] + (size_t)(y % d.block_rows) * d.row_bytes;
            vrk_render_row(&palette, &info, row, pixels + y * stride);
            if ((y + 1) % d.block_rows == 0) {
                free(d.blocks[y / d.block_rows]);
                d.blocks[y / d.block_rows] = NULL;
            }
        }
        if (l->updated_func) l->updated_func(pixbuf, 0, 0, (int)info.width, (int)info.height, l->user_data);
        g_object_unref(pixbuf); /* the prepared function took its own reference */
    }
    vrk_palette_free(&palette);
    free_blocks(&d, info.height);
    free(d.histogram);
    if (status != VRK_OK) {
        set_error(error, status, NULL);
        return FALSE;
    }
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
