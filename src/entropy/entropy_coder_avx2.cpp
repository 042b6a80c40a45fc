// The entropy coder's loops compiled for AVX2, BMI and POPCNT, with the vector
// models. Everything shared with the portable code is included first, under
// the default target; the pragma then applies to the loops and models
// alone, which sit in their own inline namespace (target_namespace.hpp).
#define VRK_TARGET_NAMESPACE avx2

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/strip_planes.hpp"
#include "entropy/arithmetic_decoding_model.hpp"
#include "entropy/arithmetic_model.hpp"
#include "entropy/band_geometry.hpp"
#include "entropy/entropy_coder.hpp"
#include "entropy/entropy_coder_body.hpp"
#include "entropy/magnitude_sets.hpp"
#include "entropy/prefix_model.hpp"
#include "entropy/raw_bit_stream.hpp"
#include "entropy/target_namespace.hpp"
#include "entropy/total_division.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif

#include "entropy/strip_coding.hpp"
#include "entropy/vector_model.hpp"

namespace vrk {

std::unique_ptr<EntropyCoderBody> make_avx2_body(bool encoding, bool fast, int bits_per_sample,
                                                 EntropyCoder::StripLimits limits) {
    return std::make_unique<StripCoding<VectorEncodingModel, VectorDecodingModel>>(encoding, fast, bits_per_sample,
                                                                                   limits);
}

} // namespace vrk

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
