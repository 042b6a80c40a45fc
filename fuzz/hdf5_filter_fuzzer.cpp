// The HDF5 filter called as HDF5 calls it: the function from the plugin's
// H5PLget_plugin_info, arbitrary cd_values (their count and every slot), a
// chunk in a buffer of exactly *buf_size bytes from H5allocate_memory, in
// either direction. It must fail (0) with the buffer left to HDF5, or hand
// back a buffer of exactly *buf_size bytes: a decoded chunk of the size the
// cd_values give, or a compressed chunk that decodes back to the samples
// (exactly when lossless, within the loss factor in the graphics engine).
// Leaks and accesses outside the buffers are AddressSanitizer's findings.
//
// Input: byte 0 the mode (bit 0 decode, bit 1 fit the chunk to the size the
// cd_values give, by repeating its bytes), byte 1 the number of cd_values
// (0..16), byte 2 the spare bytes after the chunk in HDF5's buffer, then 4
// bytes (little-endian) per cd_value, then the chunk.
#include <H5PLextern.h>
#include <hdf5.h>

#include <vrk/hdf5_filter.h>
#include <vrk/vrk.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// As in the decoder's target: the most samples a chunk may declare and still
// be decoded, so that a few bytes declaring 65535 x 65535 do not take the run.
constexpr std::uint64_t max_samples = std::uint64_t{1} << 15;

struct Filter {
    H5Z_func_t function;
    Filter() {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        const auto* filter_class = static_cast<const H5Z_class2_t*>(H5PLget_plugin_info());
        if (H5PLget_plugin_type() != H5PL_TYPE_FILTER || filter_class->id != VRK_HDF5_FILTER_ID) std::abort();
        function = filter_class->filter;
    }
};

struct Result {
    std::size_t size = 0;          // the filter's return value
    std::vector<std::uint8_t> out; // the buffer it handed back, when it succeeded
};

// One call as HDF5 makes it: `chunk` in a buffer of chunk.size() + spare bytes.
Result run(unsigned flags, const std::vector<unsigned>& cd_values, const std::vector<std::uint8_t>& chunk,
           std::size_t spare) {
    static const Filter filter;
    std::size_t buf_size = chunk.size() + spare;
    void* buf = H5allocate_memory(buf_size == 0 ? 1 : buf_size, false);
    if (buf == nullptr) std::abort();
    if (buf_size == 0) buf_size = 1;
    if (!chunk.empty()) std::memcpy(buf, chunk.data(), chunk.size());
    std::memset(static_cast<std::uint8_t*>(buf) + chunk.size(), 0xA5, buf_size - chunk.size());
    Result result;
    result.size = filter.function(flags, cd_values.size(), cd_values.data(), chunk.size(), &buf_size, &buf);
    H5Eclear2(H5E_DEFAULT);
    if (buf == nullptr) std::abort(); // HDF5 frees the buffer whatever the outcome
    if (result.size != 0) {
        if (buf_size != result.size) std::abort();
        // Read through the whole buffer: AddressSanitizer finds it if it is shorter.
        const auto* bytes = static_cast<const std::uint8_t*>(buf);
        result.out.assign(bytes, bytes + buf_size);
    }
    H5free_memory(buf);
    return result;
}

// |a - b| of two samples, with the sample's size and byte order. Signed
// samples and the offset the filter adds keep their differences mod 2^bits,
// so unsigned arithmetic wrapped to the sample size tells the distance.
unsigned distance(const std::uint8_t* a, const std::uint8_t* b, unsigned size, bool big_endian) {
    if (size == 1) {
        const auto d = static_cast<std::int8_t>(static_cast<std::uint8_t>(a[0] - b[0]));
        return static_cast<unsigned>(std::abs(d));
    }
    const auto word = [big_endian](const std::uint8_t* p) {
        return static_cast<std::uint16_t>(big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    };
    const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(word(a) - word(b)));
    return static_cast<unsigned>(std::abs(d));
}

// A compressed chunk from the filter must decode, through the filter, back to `samples`.
void check_round_trip(const std::vector<unsigned>& cd_values, const std::vector<std::uint8_t>& samples,
                      const std::vector<std::uint8_t>& compressed) {
    vrk_info info;
    vrk_info_init(&info);
    if (vrk_inspect(compressed.data(), compressed.size(), &info) != VRK_OK) std::abort();
    const Result back = run(H5Z_FLAG_REVERSE, cd_values, compressed, 0);
    if (back.size != samples.size()) std::abort();
    if (info.loss_factor == 0) {
        if (back.out != samples) std::abort();
    } else if (info.graphics) {
        const unsigned size = cd_values[VRK_HDF5_CD_ELEMENT_SIZE];
        const bool big_endian = cd_values[VRK_HDF5_CD_BIG_ENDIAN] != 0;
        for (std::size_t i = 0; i + size <= samples.size(); i += size)
            if (distance(&samples[i], &back.out[i], size, big_endian) > info.loss_factor) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool decode = (data[0] & 1) != 0, fit = (data[0] & 2) != 0;
    const std::size_t count = data[1] % 17, spare = data[2];
    if (size < 3 + 4 * count) return 0;
    std::vector<unsigned> cd_values(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* v = data + 3 + 4 * i;
        cd_values[i] = v[0] | v[1] << 8 | v[2] << 16 | static_cast<unsigned>(v[3]) << 24;
    }
    std::vector<std::uint8_t> chunk(data + 3 + 4 * count, data + size);

    // The chunk size the cd_values give, where they have the slots for it.
    // Saturated: no product of four 32-bit slots wraps around to a small size.
    std::uint64_t samples = 0, bytes = 0;
    if (count >= VRK_HDF5_CD_VALUES &&
        (__builtin_mul_overflow(std::uint64_t{cd_values[VRK_HDF5_CD_ROWS]}, cd_values[VRK_HDF5_CD_WIDTH], &samples) ||
         __builtin_mul_overflow(samples, cd_values[VRK_HDF5_CD_CHANNELS], &samples) ||
         __builtin_mul_overflow(samples, cd_values[VRK_HDF5_CD_ELEMENT_SIZE], &bytes)))
        samples = bytes = UINT64_MAX;

    if (decode) {
        // A chunk declaring a large image goes to the filter only with cd_values
        // of a small chunk: the shapes differ, and it must refuse before decoding.
        vrk_info info;
        vrk_info_init(&info);
        if (vrk_inspect(chunk.data(), chunk.size(), &info) == VRK_OK &&
            std::uint64_t{info.width} * info.height * info.channels > max_samples && samples > max_samples)
            return 0;
        const Result result = run(H5Z_FLAG_REVERSE, cd_values, chunk, spare);
        if (result.size == 0) return 0;
        if (result.size != bytes) std::abort();
        // What the filter decoded, it codes again, and that must decode to the same samples.
        const Result again = run(0, cd_values, result.out, 0);
        if (again.size == 0) std::abort();
        check_round_trip(cd_values, result.out, again.out);
        return 0;
    }

    if (fit && bytes != 0 && samples <= max_samples && bytes <= 2 * max_samples && !chunk.empty()) {
        std::vector<std::uint8_t> fitted(bytes);
        for (std::size_t i = 0; i < fitted.size(); ++i) fitted[i] = chunk[i % chunk.size()];
        chunk.swap(fitted);
    }
    if (chunk.size() > max_samples * 2) return 0;
    const Result result = run(0, cd_values, chunk, spare);
    if (result.size == 0) return 0;
    if (chunk.size() != bytes) std::abort();
    check_round_trip(cd_values, chunk, result.out);
    return 0;
}
