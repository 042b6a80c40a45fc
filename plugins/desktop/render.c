/* The viewer page's rules (web/render.js), replicated to the rounding: the
 * automatic window (autoWindow), the grey table through it (greyTable), a Sun
 * raster's colour map (rasterPalette) and its blue-first colour (blueFirst).
 * Files hold unsigned samples, so the page's offset for signed zarr samples is
 * 0 here. */
#include "render.h"

#include <math.h>
#include <stdlib.h>

enum { raster_magic = 0x59a66a95, raster_type_rgb = 3, raster_map_rgb = 1, raster_header_size = 32 };

/* JavaScript's Math.round: the nearest integer, halves toward +infinity.
 * x - floor(x) is exact for the values met here (|x| < 2^52). */
static double js_round(double x) {
    const double below = floor(x);
    return x - below >= 0.5 ? below + 1 : below;
}

vrk_window vrk_auto_window(const uint64_t* histogram, uint64_t count) {
    /* Counts compared as doubles, as the page's numbers are: exact below 2^53. */
    const double low_count = floor((double)count * 0.005);
    const double high_count = ceil((double)count * 0.995);
    vrk_window window = {-1, -1};
    uint64_t seen = 0;
    for (int key = 0; key < 0x10000 && window.high < 0; ++key) {
        seen += histogram[key];
        if (window.low < 0 && (double)seen > low_count) window.low = key;
        if ((double)seen >= high_count) window.high = key;
    }
    if (window.high <= window.low) window.high = window.low + 1; /* a flat image still gets a usable window */
    return window;
}

static uint32_t big_endian32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The length in bytes of the colour map in a Sun raster's header (planes of
 * red, green, blue), or 0 when it has none: its indices are then grey. */
static uint32_t raster_map_length(const vrk_info* info) {
    const uint8_t* header = info->header;
    if (info->format != VRK_FORMAT_SUN_RASTER || info->channels != 1 || info->header_size < raster_header_size)
        return 0;
    const uint32_t map_type = big_endian32(header + 24);
    const uint32_t map_length = big_endian32(header + 28);
    if (big_endian32(header) != raster_magic || map_type != raster_map_rgb || map_length == 0 || map_length % 3 != 0 ||
        info->header_size - raster_header_size < map_length)
        return 0;
    return map_length;
}

static int raster_map(vrk_palette* palette, const vrk_info* info, uint32_t map_length) {
    /* Sample values past the map's end, up to 65535 in a deep image, show black. */
    palette->entries = info->bytes_per_sample == 1 ? 0x100 : 0x10000;
    palette->rgb = calloc(palette->entries, sizeof *palette->rgb);
    if (!palette->rgb) return -1;
    const uint32_t entries = map_length / 3;
    const uint8_t* map = info->header + raster_header_size;
    for (uint32_t i = 0; i < entries && i < 0x100; ++i) {
        palette->rgb[i][0] = map[i];
        palette->rgb[i][1] = map[entries + i];
        palette->rgb[i][2] = map[2 * entries + i];
    }
    return 0;
}

int vrk_render_needs_histogram(const vrk_info* info) {
    return info->channels == 1 && info->bytes_per_sample == 2 && raster_map_length(info) == 0;
}

int vrk_palette_make(vrk_palette* palette, const vrk_info* info, const uint64_t* histogram, uint64_t count) {
    palette->rgb = NULL;
    palette->entries = 0;
    palette->blue_first = 0;
    if (info->channels == 3) {
        const uint8_t* header = info->header;
        palette->blue_first = info->format == VRK_FORMAT_SUN_RASTER &&
                              (info->header_size < 24 || big_endian32(header + 20) != raster_type_rgb);
        return 0;
    }
    const uint32_t map_length = raster_map_length(info);
    if (map_length != 0) return raster_map(palette, info, map_length);

    palette->entries = info->bytes_per_sample == 1 ? 0x100 : 0x10000;
    palette->rgb = malloc(palette->entries * sizeof *palette->rgb);
    if (!palette->rgb) return -1;
    const int windowed = info->bytes_per_sample == 2;
    const vrk_window window = windowed ? vrk_auto_window(histogram, count) : (vrk_window){0, 0};
    const double width = window.high - window.low;
    const double level = (window.low + window.high) / 2.0;
    const double low = level - width / 2;
    for (size_t key = 0; key < palette->entries; ++key) {
        double grey = (double)key; /* 8 bits: the sample itself */
        if (windowed) {
            grey = js_round((((double)key - low) / width) * 255);
            grey = grey < 0 ? 0 : grey > 255 ? 255 : grey;
        }
        palette->rgb[key][0] = palette->rgb[key][1] = palette->rgb[key][2] = (uint8_t)grey;
    }
    return 0;
}

void vrk_palette_free(vrk_palette* palette) {
    free(palette->rgb);
    palette->rgb = NULL;
}

void vrk_render_row(const vrk_palette* palette, const vrk_info* info, const void* row, uint8_t* rgb) {
    const uint32_t width = info->width;
    if (info->channels == 3) {
        const uint8_t* samples = row;
        const int red = palette->blue_first ? 2 : 0;
        for (uint32_t x = 0; x < width; ++x, samples += 3, rgb += 3) {
            rgb[0] = samples[red];
            rgb[1] = samples[1];
            rgb[2] = samples[2 - red];
        }
    } else if (info->bytes_per_sample == 1) {
        const uint8_t* samples = row;
        for (uint32_t x = 0; x < width; ++x, rgb += 3)
            for (int c = 0; c < 3; ++c) rgb[c] = palette->rgb[samples[x]][c];
    } else {
        const uint16_t* samples = row;
        for (uint32_t x = 0; x < width; ++x, rgb += 3)
            for (int c = 0; c < 3; ++c) rgb[c] = palette->rgb[samples[x]][c];
    }
}
