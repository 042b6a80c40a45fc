/* How a decoded vrk image is shown as 8-bit RGB: the rules of the viewer page
 * (web/render.js), which the gdk-pixbuf loader shares. Change them together. */
#ifndef VRK_DESKTOP_RENDER_H
#define VRK_DESKTOP_RENDER_H

#include <stddef.h>
#include <stdint.h>

#include <vrk/vrk.h>

/* The window of a 9..16-bit grey image: its sample values from `low` to `high`
 * map to 0..255. */
typedef struct vrk_window {
    int low;
    int high;
} vrk_window;

/* The automatic window from the histogram of `count` samples (65536 bins):
 * the 0.5 and 99.5 percentiles, as autoWindow() in web/render.js. */
vrk_window vrk_auto_window(const uint64_t* histogram, uint64_t count);

/* How each sample value is shown: a table of 256 (8-bit) or 65536 (9..16-bit)
 * RGB triples, and whether colour samples come blue first. */
typedef struct vrk_palette {
    uint8_t (*rgb)[3]; /* grey or colour-map entries by sample value; NULL for colour images */
    size_t entries;
    int blue_first; /* colour images: a Sun raster's blue, green, red */
} vrk_palette;

/* Whether the image `info` describes is shown through the automatic window,
 * which needs the histogram of its samples: 9..16-bit grey (with no colour
 * map). */
int vrk_render_needs_histogram(const vrk_info* info);

/* Fills `palette` for the image `info` describes, with the histogram of its
 * `count` samples when vrk_render_needs_histogram says so (NULL otherwise).
 * Returns 0, or -1 when out of memory; vrk_palette_free releases it either
 * way. */
int vrk_palette_make(vrk_palette* palette, const vrk_info* info, const uint64_t* histogram, uint64_t count);
void vrk_palette_free(vrk_palette* palette);

/* One decoded row of info->width pixels to 8-bit RGB. */
void vrk_render_row(const vrk_palette* palette, const vrk_info* info, const void* row, uint8_t* rgb);

#endif
