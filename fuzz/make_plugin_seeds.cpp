// Writes the seed corpora of the plugin fuzz targets, fuzz/corpus/hdf5_filter
// and fuzz/corpus/gdal_codec: chunks of a few shapes, depths and modes, each
// compressed by the library as the plugins compress them, framed as each
// target reads its input (see the comment at the top of each target). Every
// seed stays under the 8 KiB that CI lets an input grow to. Run from the
// source folder, against any build of the library:
//
//   c++ -std=c++20 -Iinclude fuzz/make_plugin_seeds.cpp build/release/libvrk.a -lpthread -o /tmp/seeds && /tmp/seeds
#include <vrk/hdf5_filter.h>
#include <vrk/vrk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    const char* name;
    std::uint32_t width, rows, channels, bits;
    std::uint32_t element_size, big_endian, is_signed; // as the HDF5 dataset stores the samples
    std::int64_t loss_factor;
    bool fast, graphics;
    std::size_t samples() const { return std::size_t{width} * rows * channels; }
};

const Chunk chunks[] = {
    {"grey8", 32, 32, 1, 8, 1, 0, 0, 0, false, false},
    {"grey8-signed-fast", 40, 32, 1, 8, 1, 0, 1, 0, true, false},
    {"grey12", 32, 33, 1, 12, 2, 0, 0, 0, false, false},
    {"grey16-be-signed-graphics", 32, 32, 1, 16, 2, 1, 1, 0, false, true},
    {"grey10-lossy-graphics", 32, 32, 1, 10, 2, 0, 0, 3, true, true},
    {"colour", 32, 32, 3, 8, 1, 0, 0, 0, false, false},
    {"colour-lossy", 33, 32, 3, 8, 1, 0, 0, 4, false, false},
};

// Native samples as vrk_encode takes them: a ramp with a little noise.
Bytes native_samples(const Chunk& chunk) {
    Bytes bytes;
    std::uint32_t noise = 12345;
    const std::uint32_t top = (1u << chunk.bits) - 1;
    for (std::size_t i = 0; i < chunk.samples(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::size_t x = i / chunk.channels % chunk.width, y = i / chunk.channels / chunk.width;
        const std::uint32_t value =
            static_cast<std::uint32_t>((x * 7 + y * 5) * (top / 300 + 1) + (noise >> 28)) % (top + 1);
        if (chunk.bits > 8) {
            const auto word = static_cast<std::uint16_t>(value);
            bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&word),
                         reinterpret_cast<const std::uint8_t*>(&word) + 2);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

Bytes compress(const Chunk& chunk, const Bytes& samples) {
    vrk_options options;
    vrk_options_init(&options);
    options.loss_factor = chunk.loss_factor;
    options.fast = chunk.fast;
    options.graphics = chunk.graphics;
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    if (vrk_encode(samples.data(), samples.size(), 0, chunk.width, chunk.rows, chunk.channels, chunk.bits, &options,
                   &out, &size) != VRK_OK)
        std::abort();
    Bytes compressed(out, out + size);
    vrk_free(out);
    return compressed;
}

std::vector<unsigned> cd_values(const Chunk& chunk) {
    std::vector<unsigned> values(VRK_HDF5_CD_VALUES);
    values[VRK_HDF5_CD_VERSION] = VRK_HDF5_LAYOUT_VERSION;
    values[VRK_HDF5_CD_LOSS_FACTOR] = static_cast<unsigned>(chunk.loss_factor);
    values[VRK_HDF5_CD_FAST] = chunk.fast;
    values[VRK_HDF5_CD_GRAPHICS] = chunk.graphics;
    values[VRK_HDF5_CD_BITS] = chunk.element_size == 2 && chunk.bits != 16 ? chunk.bits : 0;
    values[VRK_HDF5_CD_COLOUR] = chunk.channels == 3;
    values[VRK_HDF5_CD_ROWS] = chunk.rows;
    values[VRK_HDF5_CD_WIDTH] = chunk.width;
    values[VRK_HDF5_CD_CHANNELS] = chunk.channels;
    values[VRK_HDF5_CD_ELEMENT_SIZE] = chunk.element_size;
    values[VRK_HDF5_CD_BIG_ENDIAN] = chunk.big_endian;
    values[VRK_HDF5_CD_SIGNED] = chunk.is_signed;
    values[VRK_HDF5_CD_CODED_BITS] = chunk.bits;
    return values;
}

// hdf5_filter_fuzzer's framing: mode, count, spare bytes, the cd_values, the chunk.
Bytes hdf5_input(std::uint8_t mode, const std::vector<unsigned>& values, std::uint8_t spare, const Bytes& chunk) {
    Bytes input{mode, static_cast<std::uint8_t>(values.size()), spare};
    for (unsigned v : values)
        for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<std::uint8_t>(v >> shift));
    input.insert(input.end(), chunk.begin(), chunk.end());
    return input;
}

// gdal_codec_fuzzer's framing: mode, the caller's buffer size, the option text, the chunk.
Bytes gdal_input(std::uint8_t mode, std::size_t capacity, const std::string& options, const Bytes& chunk) {
    Bytes input{mode, static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8),
                static_cast<std::uint8_t>(options.size())};
    input.insert(input.end(), options.begin(), options.end());
    input.insert(input.end(), chunk.begin(), chunk.end());
    return input;
}

void write(const std::string& path, const Bytes& bytes) {
    if (bytes.size() > 8192) std::abort();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        std::abort();
}

} // namespace

int main() {
    const std::string hdf5 = "fuzz/corpus/hdf5_filter/", gdal = "fuzz/corpus/gdal_codec/";
    for (const Chunk& chunk : chunks) {
        const Bytes samples = native_samples(chunk);
        const Bytes compressed = compress(chunk, samples);
        const auto values = cd_values(chunk);
        const std::string name = chunk.name;

        // HDF5: decoding the chunk; coding samples of the exact size, and a few bytes fitted to it.
        write(hdf5 + "decode-" + name, hdf5_input(1, values, 0, compressed));
        write(hdf5 + "encode-" + name, hdf5_input(0, values, 7, samples));
        write(hdf5 + "encode-fit-" + name, hdf5_input(2, values, 0, Bytes(samples.begin(), samples.begin() + 64)));

        // GDAL: decoding in each output mode (the caller's buffer exact, then one byte short), and coding.
        const std::size_t sample_bytes = chunk.bits > 8 ? 2 : 1;
        const std::size_t bytes = chunk.samples() * sample_bytes;
        write(gdal + "decode-size-" + name, gdal_input(0, 0, "", compressed));
        write(gdal + "decode-allocate-" + name, gdal_input(2, 0, "", compressed));
        write(gdal + "decode-caller-" + name, gdal_input(4, bytes, "", compressed));
        write(gdal + "decode-short-" + name, gdal_input(4, bytes - 1, "", compressed));
        std::string options =
            "id=vrk\nWIDTH=" + std::to_string(chunk.width) + "\nHEIGHT=" + std::to_string(chunk.rows) +
            "\nCHANNELS=" + std::to_string(chunk.channels) + "\nloss_factor=" + std::to_string(chunk.loss_factor) +
            "\ngraphics=" + (chunk.graphics ? "true" : "false") + "\nfast=" + (chunk.fast ? "1" : "0");
        // At an odd address the depth is left to the codec, which reads the largest sample to choose it.
        write(gdal + "encode-caller-odd-" + name, gdal_input(5 | 8, 8192, options + "\nthreads=2", samples));
        if (chunk.bits > 8) options += "\nbits_per_sample=" + std::to_string(chunk.bits);
        write(gdal + "encode-allocate-" + name, gdal_input(3, 0, options, samples));
    }
    return 0;
}
