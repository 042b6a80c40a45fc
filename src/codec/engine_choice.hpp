// The automatic engine choice for lossless coding: which of the wavelet and
// the graphics engine codes an image smaller, found from samples of it.
//
// Trial coding is the judge: bands of 32 rows spread evenly down the image
// are coded with both engines and their sizes compared. The sample grows
// (2, 4, 12, then 36 bands) while the two sizes are too close to call, past
// four bands within a budget of rows that keeps the trial a small part of
// the encode. Two
// shortcuts come first: a small image is coded whole with both engines, and
// an image whose samples mostly equal their neighbours' prediction (drawn
// or rendered, not photographed) goes to the graphics engine without a
// trial. The choice depends on the samples alone, never on threads.
//
// Where the whole image is coded both ways and the caller says how the
// encoder sets it up, the winner's strips are kept: the encode is then done.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

// Sets the engine of `image`, the whole image being coded, as the encoder
// will code it (its flags and container header); returns its header CRC.
using EngineSetup = std::function<std::uint32_t(ImageParameters& image, bool graphics)>;

// The strip records of the whole image and its image CRC, as encode_strips
// writes and returns them.
struct CodedStrips {
    std::vector<std::uint8_t> records;
    std::uint32_t crc = 0;
};

struct EngineChoice {
    bool graphics = false;
    // The chosen engine's strips, when the choice coded the whole image as
    // `setup` says: the encoder writes them instead of coding again.
    std::optional<CodedStrips> coded;
};

// Which engine should code `image` (its shape, depth and fast flag;
// lossless). `threads` as RunSettings::threads: with two stage threads the
// engines' trials run side by side. `setup`, when given, says that `rows`
// are the whole image and how the encoder sets it up.
EngineChoice choose_engine(const ImageParameters& image, ImageRows& rows, int threads,
                           const EngineSetup* setup = nullptr);

} // namespace vrk
