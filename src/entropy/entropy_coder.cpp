/*
 * Picks the run's coder body once, for the direction and instruction set asked, and forwards every
 * later call to it. The AVX2 body is used only when this build holds that code and the processor
 * runs it; otherwise the portable StripCoding body is used. Either way the bytes are the same. The
 * object owns the body through a raw pointer that it deletes in its destructor.
 */
#include "entropy/entropy_coder.hpp"

#include <algorithm>
#include <memory>

#include "core/error.hpp"
#include "core/instruction_set.hpp"
#include "entropy/arithmetic_decoding_model.hpp"
#include "entropy/arithmetic_model.hpp"
#include "entropy/entropy_coder_body.hpp"
#include "entropy/magnitude_sets.hpp"
#include "entropy/strip_coding.hpp"

namespace vrk {

// Any value the coder cannot code is reported as invalid parameters.
void refuse_uncodable_value() { fail(ErrorCode::invalid_parameters); }

std::unique_ptr<EntropyCoderBody> make_baseline_body(bool encoding, bool fast, int bits_per_sample,
                                                     EntropyCoder::StripLimits limits) {
    return std::make_unique<StripCoding<ArithmeticModel, ArithmeticDecodingModel>>(encoding, fast, bits_per_sample,
                                                                                   limits);
}

EntropyCoder::EntropyCoder(Direction direction, bool fast, int bits_per_sample, StripLimits limits,
                           InstructionSet instruction_set) {
    const bool encoding = direction == Direction::encode;
#if defined(VRK_HAVE_AVX2_CODE)
    if (instruction_set == InstructionSet::avx2 && instruction_set_available(InstructionSet::avx2)) {
        // release() hands ownership to body_, and the destructor deletes it; the return skips the
        // portable body.
        body_ = make_avx2_body(encoding, fast, bits_per_sample, limits).release();
        return;
    }
#else
    (void)instruction_set;
#endif
    body_ = make_baseline_body(encoding, fast, bits_per_sample, limits).release();
}

EntropyCoder::~EntropyCoder() { delete body_; }

std::size_t EntropyCoder::code_buffer_capacity(std::size_t values_per_strip, int bits_per_sample) noexcept {
    using namespace strip_coding;
    // Clamping still gives a size for sample depths outside the coded range, using the nearest
    // coded depth's alphabet.
    const int alphabet = alphabet_size(std::clamp(bits_per_sample, min_coded_sample_bits, max_coded_sample_bits));
    // Worst-case bits for every value, rounded up to whole bytes, plus fixed margins for the
    // stream's finish and the decoder's read-ahead. For example, 100 values at 13 bits each give
    // (1300 + 7) / 8 = 163 bytes before the margins.
    return (values_per_strip * max_bits_per_value(alphabet) + 7) / 8 + finish_bytes + read_ahead_bytes;
}

std::span<std::uint8_t> EntropyCoder::code_buffer() noexcept { return body_->code_buffer(); }

void EntropyCoder::begin_strip() { body_->begin_strip(); }

EntropyCoder::StripStreams EntropyCoder::finish_strip() { return body_->finish_strip(); }

void EntropyCoder::code_plane(StripRows strip, int row_count, int cols) { body_->code_plane(strip, row_count, cols); }

void EntropyCoder::code_band(int orientation, StripRows strip, int row_count, int cols) {
    body_->code_band(orientation, strip, row_count, cols);
}

bool EntropyCoder::codes_split_sets() const noexcept { return body_->codes_split_sets(); }

} // namespace vrk
