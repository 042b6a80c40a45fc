// The automatic engine choice for an image file, before its headers are
// written: it reads the sampled rows at their place in the file, so that
// the encoder can still read the file front to back afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codec/engine_choice.hpp"
#include "core/image_parameters.hpp"

namespace vrk {

struct FileEngine {
    std::uint32_t header_crc = 0;
    // The image's strips, when the choice coded them already.
    std::optional<CodedStrips> coded;
};

// Sets the engine bit of `image` (its parameters read from the file, which
// stands at its first pixel byte) by the automatic choice, from the whole
// image file `file` or the file at `path`; renews the container header and
// gives the header CRC. A file too short for its pixels keeps the wavelet
// engine: the encoder then reports it as it always does.
FileEngine choose_file_engine(ImageParameters& image, std::span<const std::uint8_t> file, int threads);
FileEngine choose_file_engine(ImageParameters& image, const std::string& path, int threads);

} // namespace vrk
