// The entropy coder's body for one pair of arithmetic model types: the 30
// models, the strip code buffer and the value coders of one direction. The
// portable build instantiates it with ArithmeticModel and
// ArithmeticDecodingModel; the AVX2 copy with its vector models.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/strip_planes.hpp"
#include "entropy/arithmetic_coder.hpp"
#include "entropy/band_coders.hpp"
#include "entropy/entropy_coder_body.hpp"
#include "entropy/magnitude_sets.hpp"
#include "entropy/prefix_model.hpp"
#include "entropy/raw_bit_stream.hpp"
#include "entropy/target_namespace.hpp"
#include "entropy/value_coders.hpp"

namespace vrk {

namespace strip_coding {
// The most bytes the flush and the arithmetic finish add to a strip, with room
// to spare, and the slack the decoder's read-ahead may use.
inline constexpr std::size_t finish_bytes = 16;
inline constexpr std::size_t read_ahead_bytes = 4;
// Kept free beyond a call's worst case while encoding: the flush and finish,
// and the 8 bytes past the raw-bit stream that its writer uses as scratch.
inline constexpr std::size_t call_reserve_bytes = 8;

// The most bits one value can take in both streams together: a codeword of
// at most alphabet - 1 bits (the depth of a code tree), which also bounds the
// arithmetic coder's at most two bytes per symbol, and the widest extra bits.
constexpr std::size_t max_bits_per_value(int alphabet) noexcept {
    return static_cast<std::size_t>(alphabet - 1 + set_bits[alphabet - 1]);
}
} // namespace strip_coding

inline namespace VRK_TARGET_NAMESPACE {

template <class EncodingModel, class DecodingModel>
class StripCoding final : public EntropyCoderBody {
public:
    StripCoding(bool encoding_, bool fast_, int bits_per_sample, EntropyCoder::StripLimits limits)
        : encoding(encoding_), fast(fast_), max_cols(limits.max_cols) {
        assert(bits_per_sample >= min_coded_sample_bits && bits_per_sample <= max_coded_sample_bits);
        assert(limits.max_cols >= 3);
        alphabet = alphabet_size(bits_per_sample);
        capacity = EntropyCoder::code_buffer_capacity(limits.max_values, bits_per_sample);
        // Encoding writes every byte it hands out, so its buffer is left as
        // allocated: only the pages the streams reach are ever touched.
        // Decoding reads ahead of the streams into zeros.
        code_buffer_.reset(encoding ? new std::uint8_t[capacity] : new std::uint8_t[capacity]());
        // The class row is indexable from -1 to max_cols, the parent row from 0 to max_cols - 1.
        context_rows.assign(2 * static_cast<std::size_t>(max_cols) + 2, 0);
        class_row = context_rows.data() + 1;
        parent_row = class_row + max_cols + 1;
        // 5 plane models, then 25 band models, all alike.
        if (fast)
            prefix_models.assign(model_count, PrefixModel(alphabet, !encoding));
        else if (encoding)
            encoding_models.assign(model_count, EncodingModel(alphabet));
        else
            decoding_models.assign(model_count, DecodingModel(alphabet));
    }

    std::span<std::uint8_t> code_buffer() noexcept override {
        assert(!encoding && !in_strip);
        return {code_buffer_.get(), capacity};
    }

    void begin_strip() override {
        assert(!in_strip);
        in_strip = true;
        std::uint8_t* const buffer = code_buffer_.get();
        if (encoding) {
            writer = RawBitWriter(buffer);
            arith_encoder = ArithmeticEncoder(buffer, capacity);
            return;
        }
        reader = RawBitReader(buffer, capacity);
        // A fast-mode strip has no arithmetic stream to prime.
        if (!fast) arith_decoder = ArithmeticDecoder(buffer, capacity);
    }

    EntropyCoder::StripStreams finish_strip() override {
        assert(in_strip);
        in_strip = false;
        if (!encoding) return {};
        assert(has_room(0));
        writer.flush();
        // Fast mode never writes the arithmetic stream, not even its finish.
        if (!fast) arith_encoder.finish();
        const std::uint8_t* const buffer = code_buffer_.get();
        return {{buffer, writer.bytes()}, {buffer + arith_encoder.back(), capacity - arith_encoder.back()}};
    }

    // The arithmetic encoder takes sets split beforehand, from the bytes
    // beside the values when the strip has them.
    bool codes_split_sets() const noexcept override { return encoding && !fast; }

    void code_plane(StripRows strip, int row_count, int cols) override {
        // The guards and the above-left term need three columns.
        assert(row_count > 0 && cols >= 3 && cols <= max_cols);
        const auto values = static_cast<std::size_t>(row_count) * static_cast<std::size_t>(cols);
        if (codes_split_sets() && strip.has_bytes())
            with_set_encoder(values,
                             [&](auto& coder) { code_plane_values(coder, strip.bytes(), class_row, row_count, cols); });
        else
            with_value_coder(values, [&](auto& coder) { code_plane_values(coder, strip, class_row, row_count, cols); });
    }

    void code_band(int orientation, StripRows strip, int row_count, int cols) override {
        assert(orientation >= 1 && orientation <= 3);
        assert(row_count > 0 && cols >= 3 && cols <= max_cols);
        const auto values = static_cast<std::size_t>(row_count) * static_cast<std::size_t>(cols);
        if (codes_split_sets() && strip.has_bytes())
            with_set_encoder(values, [&](auto& coder) {
                code_band_values(coder, orientation, strip.bytes(), row_count, cols, class_row, parent_row);
            });
        else
            with_value_coder(values, [&](auto& coder) {
                code_band_values(coder, orientation, strip, row_count, cols, class_row, parent_row);
            });
    }

private:
    // The code buffer is sized for the worst case of the largest strip, so a
    // call (or the strip's flush and finish, with no values) always fits
    // between the two streams.
    bool has_room(std::size_t values) const noexcept {
        const std::size_t used = writer.bytes_committed() + (capacity - arith_encoder.back()) + arith_encoder.pending();
        const std::size_t needed =
            (values * strip_coding::max_bits_per_value(alphabet) + 7) / 8 + strip_coding::call_reserve_bytes;
        return used <= capacity && capacity - used >= needed;
    }

    // Runs body(value_coder) with the value coder of this run's direction and
    // symbol coder, then keeps its stream state.
    template <class Body>
    void with_value_coder([[maybe_unused]] std::size_t values, Body&& body) {
        assert(in_strip);
        if (encoding) {
            assert(has_room(values));
            if (fast) {
                PrefixValueEncoder coder{writer, prefix_models.data(), alphabet};
                body(coder);
                writer = coder.bits;
            } else {
                ArithmeticValueEncoder<EncodingModel> coder{arith_encoder, writer, encoding_models.data(), alphabet};
                body(coder);
                arith_encoder = coder.arith;
                writer = coder.bits;
            }
        } else if (fast) {
            PrefixValueDecoder coder{reader, prefix_models.data()};
            body(coder);
            reader = coder.bits;
        } else {
            ArithmeticValueDecoder<DecodingModel> coder{arith_decoder, reader, decoding_models.data()};
            body(coder);
            arith_decoder = coder.arith;
            reader = coder.bits;
        }
    }

    template <class Body>
    void with_set_encoder([[maybe_unused]] std::size_t values, Body&& body) {
        assert(in_strip && codes_split_sets() && has_room(values));
        ArithmeticSetEncoder<EncodingModel> coder{arith_encoder, encoding_models.data()};
        body(coder);
        arith_encoder = coder.arith;
    }

    bool encoding;
    bool fast;
    int max_cols;
    int alphabet = 0;

    std::unique_ptr<std::uint8_t[]> code_buffer_; // one strip's two streams
    std::size_t capacity = 0;
    bool in_strip = false;
    std::vector<std::int32_t> context_rows;
    std::int32_t* class_row = nullptr;  // the set last coded in each column, with a guard at each end
    std::int32_t* parent_row = nullptr; // five times the parent context of each column
    RawBitWriter writer;
    ArithmeticEncoder arith_encoder;
    RawBitReader reader;
    ArithmeticDecoder arith_decoder;

    std::vector<EncodingModel> encoding_models;
    std::vector<DecodingModel> decoding_models;
    std::vector<PrefixModel> prefix_models;
};

} // namespace VRK_TARGET_NAMESPACE
} // namespace vrk
