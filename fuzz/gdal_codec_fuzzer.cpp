// The GDAL plugin's compressor and decompressor, registered by GDALRegisterMe
// and called through the CPL registry as GDAL's Zarr driver calls them, on
// arbitrary option lists and chunks, in each of the three output modes of
// cpl_compressor.h. They must fail (false) or deliver what the contract says:
// the size needed, a buffer of that size, or the caller's buffer filled no
// further than its size. A compressed chunk must decode back to the samples
// (exactly when lossless, within the loss factor in the graphics engine).
//
// Input: byte 0 the mode (bit 0 compress, bits 1-2 the output mode: size
// only, allocated by the codec, the caller's buffer; bit 3 the chunk at an
// odd address), bytes 1-2 the caller's buffer size (little-endian), byte 3
// the length of the option text, then the option text (one KEY=VALUE a
// line), then the chunk.
#include <vrk/vrk.h>

#include <cpl_compressor.h>
#include <cpl_error.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" void GDALRegisterMe();

namespace {

// As in the decoder's target: the most samples a chunk the codec allocates
// for may declare, so that a few bytes declaring 65535 x 65535 do not take the run.
constexpr std::uint64_t max_samples = std::uint64_t{1} << 15;

struct Codec {
    const CPLCompressor* compressor;
    const CPLCompressor* decompressor;
    Codec() {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        GDALRegisterMe();
        compressor = CPLGetCompressor("vrk");
        decompressor = CPLGetDecompressor("vrk");
        if (compressor == nullptr || decompressor == nullptr) std::abort();
    }
};

const Codec& codec() {
    static const Codec instance;
    return instance;
}

enum class Mode { size_only, allocate, caller };

// A copy of the bytes at an address of their own, where reading past them is a finding.
struct Bytes {
    std::vector<std::uint8_t> storage;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Bytes(const std::uint8_t* bytes, std::size_t count, bool odd) : storage(count + (odd ? 1 : 0)), size(count) {
        data = storage.data() + (odd ? 1 : 0);
        if (count != 0) std::memcpy(storage.data() + (odd ? 1 : 0), bytes, count);
    }
};

// One call in `mode`; `out` gets what it delivered.
bool call(const CPLCompressor* codec, const Bytes& in, CSLConstList options, Mode mode, std::size_t capacity,
          std::vector<std::uint8_t>& out, std::size_t& out_size) {
    CPLErrorReset();
    out.clear();
    switch (mode) {
    case Mode::size_only:
        out_size = 0;
        return codec->pfnFunc(in.data, in.size, nullptr, &out_size, options, codec->user_data);
    case Mode::allocate: {
        void* buffer = nullptr;
        out_size = 0;
        const bool ok = codec->pfnFunc(in.data, in.size, &buffer, &out_size, options, codec->user_data);
        if (ok != (buffer != nullptr)) std::abort();
        if (ok) {
            // Reading all of it: AddressSanitizer finds it if it is shorter than the size given.
            out.assign(static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + out_size);
            VSIFree(buffer);
        }
        return ok;
    }
    case Mode::caller: {
        // Exactly `capacity` bytes, so that writing past them is a finding.
        auto* buffer = static_cast<std::uint8_t*>(std::malloc(capacity == 0 ? 1 : capacity));
        void* pointer = buffer;
        out_size = capacity;
        const bool ok = codec->pfnFunc(in.data, in.size, &pointer, &out_size, options, codec->user_data);
        if (pointer != buffer) std::abort();
        if (ok) {
            if (out_size > capacity) std::abort();
            out.assign(buffer, buffer + out_size);
        } else if (out_size != capacity && out_size <= capacity) {
            std::abort(); // a failure may only change the size to report a larger one needed
        }
        std::free(buffer);
        return ok;
    }
    }
    return false;
}

unsigned distance(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    if (size == 1) return static_cast<unsigned>(std::abs(a[0] - b[0]));
    std::uint16_t x, y;
    std::memcpy(&x, a, 2);
    std::memcpy(&y, b, 2);
    return static_cast<unsigned>(std::abs(x - y));
}

void check_compressed(const Bytes& samples, const std::vector<std::uint8_t>& compressed) {
    vrk_info info;
    vrk_info_init(&info);
    if (vrk_inspect(compressed.data(), compressed.size(), &info) != VRK_OK) std::abort();
    const std::size_t sample_size = info.bytes_per_sample;
    if (std::size_t{info.width} * info.height * info.channels * sample_size != samples.size) std::abort();
    std::vector<std::uint8_t> back;
    std::size_t back_size = 0;
    if (!call(codec().decompressor, Bytes(compressed.data(), compressed.size(), false), nullptr, Mode::allocate, 0,
              back, back_size) ||
        back_size != samples.size)
        std::abort();
    if (info.loss_factor == 0) {
        if (std::memcmp(back.data(), samples.data, samples.size) != 0) std::abort();
    } else if (info.graphics) {
        for (std::size_t i = 0; i < samples.size; i += sample_size)
            if (distance(samples.data + i, back.data() + i, sample_size) > info.loss_factor) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const bool compress = (data[0] & 1) != 0, odd = (data[0] & 8) != 0;
    const auto mode = static_cast<Mode>((data[0] >> 1 & 3) % 3);
    const std::size_t capacity = data[1] | data[2] << 8, text_size = data[3];
    if (size < 4 + text_size) return 0;

    // The option list: each line of the text one entry, none at all for empty text.
    std::vector<std::string> lines;
    const std::string text(reinterpret_cast<const char*>(data + 4), text_size);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> list;
    for (const auto& line : lines) list.push_back(line.c_str());
    list.push_back(nullptr);
    const CSLConstList options = lines.empty() ? nullptr : list.data();

    const Bytes chunk(data + 4 + text_size, size - 4 - text_size, odd);
    const CPLCompressor* function = compress ? codec().compressor : codec().decompressor;
    // The codec allocates what a chunk declares: large images are decoded only into the caller's buffer.
    vrk_info info;
    vrk_info_init(&info);
    const bool large = !compress && vrk_inspect(chunk.data, chunk.size, &info) == VRK_OK &&
                       std::uint64_t{info.width} * info.height * info.channels > max_samples;
    if (large && mode == Mode::allocate) return 0;
    std::vector<std::uint8_t> out;
    std::size_t out_size = 0;
    if (!call(function, chunk, options, mode, capacity, out, out_size)) return 0;

    // The size alone, or the output in a buffer, is the same as the codec's own allocation. The
    // decompressor tells the size from the headers alone: the rest of the chunk may still be damaged.
    std::vector<std::uint8_t> reference;
    std::size_t reference_size = 0;
    if (mode != Mode::allocate && !large) {
        const bool ok = call(function, chunk, options, Mode::allocate, 0, reference, reference_size);
        if (!ok && (compress || mode == Mode::caller)) std::abort();
        if (ok && (reference_size != out_size || (mode == Mode::caller && reference != out))) std::abort();
    }
    if (compress) check_compressed(chunk, mode == Mode::allocate ? out : reference);
    return 0;
}
