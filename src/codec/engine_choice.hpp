// The automatic engine choice for lossless coding: which of the wavelet and
// the graphics engine codes an image smaller, found from samples of it.
//
// Trial coding is the judge: bands of 32 rows spread evenly down the image
// are coded with both engines and their sizes compared. The sample grows
// (4, 12, then 36 bands) while the two sizes are too close to call, within
// a budget of rows that keeps the trial a small part of the encode. Two
// shortcuts come first: a small image is coded whole with both engines, and
// an image whose samples mostly equal their neighbours' prediction (drawn
// or rendered, not photographed) goes to the graphics engine without a
// trial. The choice depends on the samples alone, never on threads.
#pragma once

#include <cstdint>

#include "core/image_parameters.hpp"

namespace vrk {

// The rows of the image being chosen for, in any order, any number of times.
// Rows are width * channels samples, packed, as SampleSource gives them; a
// reader may throw the error that reading the image would throw.
class ImageRows {
public:
    virtual ~ImageRows() = default;
    virtual void read_rows(int first, int count, std::uint8_t* samples) = 0;
    virtual void read_rows(int first, int count, std::uint16_t* samples) = 0;
};

// True when the graphics engine should code `image` (its shape, depth and
// fast flag; lossless), false for the wavelet engine. `threads` as
// RunSettings::threads: with two stage threads the engines' trials run side
// by side.
bool graphics_engine_fits(const ImageParameters& image, ImageRows& rows, int threads);

} // namespace vrk
