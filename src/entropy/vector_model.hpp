// The arithmetic coder's adaptive model in AVX2 vectors: the same counts in
// the same order as ArithmeticModel and ArithmeticDecodingModel after every
// symbol, so both give the same bytes, but found and updated without a
// branch on the data.
//
// The counts and the cumulative counts are 32 16-bit lanes each (the
// alphabet has at most 30 symbols and counts stay below 2^12), written and
// read as whole vectors, so that no scalar store is ever forwarded to a
// vector load: scalar reads of single lanes after a vector store are cheap,
// the reverse stalls.
//
// - Decoding: above[j], the sum of the counts at indices after j, falls
//   strictly with j, so the lanes where above[j] times the range step lies
//   above the point form a prefix, and the index is its length, the number
//   of ones of one compare mask.
// - Update: the lanes whose count is above that of the coded index x are the
//   indices before x's run of equal counts, so the same kind of mask gives
//   both the first index i of that run (whose count grows) and the lanes of
//   `above` that grow with it.
//
// Only for code compiled with AVX2, BMI and POPCNT (entropy_coder_avx2.cpp).
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "entropy/arithmetic_model.hpp"
#include "entropy/magnitude_sets.hpp"
#include "entropy/target_namespace.hpp"
#include "entropy/total_division.hpp"

namespace vrk {
inline namespace VRK_TARGET_NAMESPACE {

namespace vector_lanes {
inline __m256i load(const std::uint16_t* p) noexcept { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(std::uint16_t* p, __m256i v) noexcept { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
// The number of lanes set in two 16-bit compare masks.
inline int count_set(__m256i low, __m256i high) noexcept {
    return std::popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(low, high))));
}
} // namespace vector_lanes

// MapsSymbols: the encoder's model, which also goes from a symbol to its index.
template <bool MapsSymbols>
class VectorModel {
public:
    static constexpr int lanes = 32;

    // Every symbol at its own index with a count of 1.
    explicit VectorModel(int size) noexcept : size_(size) {
        counts_.fill(0);
        for (int i = 0; i < size; ++i) {
            freq()[i] = 1;
            above()[i] = static_cast<std::uint16_t>(size - 1 - i);
            index_to_symbol_[i] = static_cast<std::uint8_t>(i);
            symbol_to_index_[i] = static_cast<std::uint8_t>(i);
        }
        set_total(static_cast<std::uint32_t>(size));
    }

    int size() const noexcept { return size_; }
    std::uint32_t total() const noexcept { return counts_[total_slot]; }
    // Sum of the counts at indices above i (i from -1 to size-1): the total
    // sits in the slot before the lanes of `above`.
    std::uint32_t cum(int i) const noexcept { return counts_[above_at + i]; }
    std::uint32_t count(int index) const noexcept { return freq()[index]; }
    int index_of(int symbol) const noexcept { return symbol_to_index_[symbol]; }
    int symbol_at(int index) const noexcept { return index_to_symbol_[index]; }
    // floor(n / total()).
    std::uint32_t divide(std::uint32_t n) const noexcept { return multiply_high(n, reciprocal_); }

    struct Found {
        int index;
        std::uint32_t above; // cum(index)
    };

    // The first index whose cum(index) * scale <= point: the number of lanes
    // above it. The products stay below 2^32: cum(index) is below the total
    // and scale * total is at most the range.
    Found find_scaled(std::uint32_t scale, std::uint32_t point) const noexcept {
        using namespace vector_lanes;
        const __m256i step = _mm256_set1_epi32(static_cast<int>(scale));
        const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
        const __m256i biased_point = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(point)), sign);
        const __m256i a0 = load(above());
        const __m256i a1 = load(above() + 16);
        const auto beyond = [&](__m128i a) {
            const __m256i product = _mm256_mullo_epi32(_mm256_cvtepu16_epi32(a), step);
            return _mm256_cmpgt_epi32(_mm256_xor_si256(product, sign), biased_point); // unsigned >
        };
        const __m256i low =
            _mm256_packs_epi32(beyond(_mm256_castsi256_si128(a0)), beyond(_mm256_extracti128_si256(a0, 1)));
        const __m256i high =
            _mm256_packs_epi32(beyond(_mm256_castsi256_si128(a1)), beyond(_mm256_extracti128_si256(a1, 1)));
        const int x = count_set(low, high);
        return {x, above()[x]};
    }

    // Records one more occurrence of the symbol at index x, after the coder
    // has used the old counts: rescale at the bound, then the first index of
    // x's run of equal counts takes the symbol and the count.
    void update(int x) noexcept {
        using namespace vector_lanes;
        if (total() == ArithmeticModel::max_total) [[unlikely]]
            rescale();
        const __m256i coded = _mm256_set1_epi16(static_cast<short>(freq()[x]));
        const __m256i f0 = load(freq());
        const __m256i f1 = load(freq() + 16);
        const __m256i a0 = load(above());
        const __m256i a1 = load(above() + 16);
        // All ones in the lanes before x's run: those whose `above` grows.
        const __m256i before0 = _mm256_cmpgt_epi16(f0, coded);
        const __m256i before1 = _mm256_cmpgt_epi16(f1, coded);
        const int i = count_set(before0, before1);
        const __m256i first = _mm256_set1_epi16(static_cast<short>(i));
        store(above(), _mm256_sub_epi16(a0, before0));
        store(above() + 16, _mm256_sub_epi16(a1, before1));
        store(freq(), _mm256_sub_epi16(f0, _mm256_cmpeq_epi16(lane_index(0), first)));
        store(freq() + 16, _mm256_sub_epi16(f1, _mm256_cmpeq_epi16(lane_index(16), first)));
        const std::uint8_t moved = index_to_symbol_[i];
        const std::uint8_t symbol = index_to_symbol_[x];
        index_to_symbol_[i] = symbol;
        index_to_symbol_[x] = moved;
        if constexpr (MapsSymbols) {
            symbol_to_index_[moved] = static_cast<std::uint8_t>(x);
            symbol_to_index_[symbol] = static_cast<std::uint8_t>(i);
        }
        set_total(total() + 1);
    }

private:
    // counts_: the counts in lanes 0..31, then the total, then `above` in
    // 32 lanes from a 32-byte boundary, so that the total is cum(-1).
    static constexpr int freq_at = 0;
    static constexpr int above_at = 48;
    static constexpr int total_slot = above_at - 1;

    std::uint16_t* freq() noexcept { return counts_.data() + freq_at; }
    const std::uint16_t* freq() const noexcept { return counts_.data() + freq_at; }
    std::uint16_t* above() noexcept { return counts_.data() + above_at; }
    const std::uint16_t* above() const noexcept { return counts_.data() + above_at; }

    static __m256i lane_index(int first) noexcept {
        return _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(first)),
                                _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    }

    void set_total(std::uint32_t total) noexcept {
        counts_[total_slot] = static_cast<std::uint16_t>(total);
        reciprocal_ = vrk::detail::total_reciprocals[total];
    }

    // Halves every count, rounding up so that none becomes 0; the order
    // stays. Rare, so out of line and scalar.
    [[gnu::noinline, gnu::cold]] void rescale() noexcept {
        std::uint32_t sum = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            above()[i] = static_cast<std::uint16_t>(sum);
            freq()[i] = static_cast<std::uint16_t>((freq()[i] + 1) / 2);
            sum += freq()[i];
        }
        set_total(sum);
    }

    static_assert(max_alphabet_size < lanes);
    static_assert(ArithmeticModel::max_total < 0x7FFF); // signed 16-bit compares

    alignas(64) std::array<std::uint16_t, above_at + lanes> counts_;
    std::uint64_t reciprocal_ = 0;
    int size_;
    std::array<std::uint8_t, lanes> index_to_symbol_;
    std::array<std::uint8_t, lanes> symbol_to_index_;
};

using VectorEncodingModel = VectorModel<true>;
using VectorDecodingModel = VectorModel<false>;

} // namespace VRK_TARGET_NAMESPACE
} // namespace vrk
