// What an EntropyCoder does, behind one interface, so that each compiled copy
// of the coding loops (core/instruction_set.hpp) is a body of its own: the
// choice is made once per coder, never per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/strip_planes.hpp"
#include "entropy/entropy_coder.hpp"

namespace vrk {

class EntropyCoderBody {
public:
    virtual ~EntropyCoderBody() = default;
    virtual std::span<std::uint8_t> code_buffer() noexcept = 0;
    virtual void begin_strip() = 0;
    virtual EntropyCoder::StripStreams finish_strip() = 0;
    virtual bool codes_split_sets() const noexcept = 0;
    virtual void code_plane(StripRows strip, int row_count, int cols) = 0;
    virtual void code_band(int orientation, StripRows strip, int row_count, int cols) = 0;
};

// The portable body, and the one compiled for AVX2 (only where the build holds it).
std::unique_ptr<EntropyCoderBody> make_baseline_body(bool encoding, bool fast, int bits_per_sample,
                                                     EntropyCoder::StripLimits limits);
std::unique_ptr<EntropyCoderBody> make_avx2_body(bool encoding, bool fast, int bits_per_sample,
                                                 EntropyCoder::StripLimits limits);

} // namespace vrk
