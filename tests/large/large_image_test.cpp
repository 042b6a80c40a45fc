// An image past 2^32 bytes of samples (65535 x 33000, 16 bits: 4.3 GB),
// through the C ABI's stream calls both ways. The samples are made row by
// row and never held whole, so the run's memory is that of a few strips;
// what comes back is checked against a hash of what went in.
//
// VRK_LARGE_KEEP names a path to keep the compressed file at, for the Python
// package's test of the same image; without it, nothing is left behind.
#include <vrk/vrk.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "support/files.hpp"

namespace {

constexpr std::uint32_t width = 65535;
constexpr std::uint32_t height = 33000;
static_assert(std::uint64_t{width} * height * 2 > (std::uint64_t{1} << 32));

// Sample (x, y): ramps that wrap, a coarse pattern and 3 bits of grain, so
// that every strip codes something. python/tests/test_large.py makes the same.
std::uint16_t sample(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t grain = (x * 0x9E3779B1u + y * 0x85EBCA77u) >> 29;
    return static_cast<std::uint16_t>(x * 7 + y * 13 + ((x >> 5) ^ (y >> 3)) * 29 + grain);
}

// FNV-1a over the samples in order, 16 bits at a time.
struct Hash {
    std::uint64_t value = 0xCBF29CE484222325u;
    void add(const std::uint16_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) value = (value ^ samples[i]) * 0x100000001B3u;
    }
};

struct Encoding {
    std::FILE* file = nullptr;
    Hash hash;
    std::uint32_t next_row = 0;
};

struct Decoding {
    std::FILE* file = nullptr;
    Hash hash;
    std::uint32_t next_row = 0;
    bool rows_in_order = true;
};

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(LargeImage, StreamsPast4GiBOfSamplesInTheMemoryOfAFewStrips) {
    const vrk::test::ScratchDir scratch;
    const std::filesystem::path path = scratch / "large.vrk";
    // Prediction and prefix codes, the fastest of the modes (about twice the default's pace); the sizes
    // every mode works out are the same.
    vrk_options options;
    vrk_options_init(&options);
    options.fast = 1;
    options.graphics = 1;

    Encoding encoding;
    encoding.file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(encoding.file, nullptr);
    const auto row_source = [](void* user, std::uint32_t y, void* row, std::size_t row_bytes) -> int {
        auto& self = *static_cast<Encoding*>(user);
        if (y != self.next_row++ || row_bytes != std::size_t{width} * 2) return 1;
        auto* samples = static_cast<std::uint16_t*>(row);
        for (std::uint32_t x = 0; x < width; ++x) samples[x] = sample(x, y);
        self.hash.add(samples, width);
        return 0;
    };
    const auto write = [](void* user, const std::uint8_t* bytes, std::size_t size) -> int {
        return std::fwrite(bytes, 1, size, static_cast<Encoding*>(user)->file) == size ? 0 : 1;
    };
    auto start = std::chrono::steady_clock::now();
    std::uint64_t written = 0;
    const vrk_status encoded =
        vrk_encode_stream(width, height, 1, 16, row_source, write, &encoding, &options, &written);
    ASSERT_EQ(std::fclose(encoding.file), 0);
    const double encode_seconds = seconds_since(start);
    ASSERT_EQ(encoded, VRK_OK) << vrk_status_message(encoded);
    EXPECT_EQ(encoding.next_row, height);
    EXPECT_EQ(written, std::filesystem::file_size(path));

    Decoding decoding;
    decoding.file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(decoding.file, nullptr);
    const auto read = [](void* user, std::uint8_t* buffer, std::size_t capacity) -> std::size_t {
        auto& self = *static_cast<Decoding*>(user);
        const std::size_t n = std::fread(buffer, 1, capacity, self.file);
        return n == 0 && std::ferror(self.file) ? VRK_READ_FAILED : n;
    };
    const auto on_row = [](void* user, std::uint32_t y, const void* row, std::size_t row_bytes) -> int {
        auto& self = *static_cast<Decoding*>(user);
        self.rows_in_order = self.rows_in_order && y == self.next_row++ && row_bytes == std::size_t{width} * 2;
        self.hash.add(static_cast<const std::uint16_t*>(row), row_bytes / 2);
        return 0;
    };
    vrk_decode_options decode_options;
    vrk_decode_options_init(&decode_options);
    vrk_info info;
    vrk_info_init(&info);
    start = std::chrono::steady_clock::now();
    const vrk_status decoded = vrk_decode_stream(read, on_row, &decoding, &decode_options, &info);
    std::fclose(decoding.file);
    const double decode_seconds = seconds_since(start);
    ASSERT_EQ(decoded, VRK_OK) << vrk_status_message(decoded);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_TRUE(decoding.rows_in_order);
    EXPECT_EQ(decoding.next_row, height);
    EXPECT_EQ(decoding.hash.value, encoding.hash.value);

    // A strip is 32 rows of 128 KiB: the run's peak stays a small multiple of it, nowhere near the 4.3 GB.
    const long peak = peak_rss_kib();
    EXPECT_LT(peak, 256 * 1024);
    std::cout << "compressed " << std::uint64_t{width} * height * 2 << " bytes of samples into " << written
              << " bytes: encode " << encode_seconds << " s, decode " << decode_seconds << " s, peak RSS "
              << peak / 1024 << " MiB\n";

    if (const char* keep = std::getenv("VRK_LARGE_KEEP"); keep != nullptr && *keep != '\0' && !HasFailure()) {
        std::error_code error;
        std::filesystem::rename(path, keep, error);
        if (error) std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace
