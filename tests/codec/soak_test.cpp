// Many threads at once through the C ABI: 8 threads x 500 calls of every
// kind (encode, decode, inspect, the stream calls, whole image files) on
// small images, with damaged files mixed in. Every call must give exactly
// what the same call gave alone on one thread: the same bytes, samples or
// status. The ThreadSanitizer build runs it too.
#include <vrk/vrk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_images.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vrk::test::Pattern;

struct Case {
    vrk::test::TestImage image;
    vrk_options options;
    Bytes samples;    // as vrk_encode takes them: bytes, or native uint16_t values
    Bytes compressed; // vrk_encode's output, alone on one thread
    Bytes decoded;    // vrk_decode's output, alone on one thread
    Bytes restored;   // vrk_restore_image's output: the PNM file
};

// A damaged file and the statuses vrk_decode, vrk_decode_stream and vrk_restore_image gave it alone on one
// thread (a byte past the end is refused in memory, but a stream is read only as far as the file goes).
struct Damaged {
    Bytes bytes;
    std::size_t case_index = 0;
    vrk_status decode = VRK_OK, stream = VRK_OK, restore = VRK_OK;
};

Bytes native_samples(const vrk::test::TestImage& image) {
    if (image.bytes_per_pixel != 2) return image.pixels;
    Bytes samples(image.pixels.size());
    for (std::size_t i = 0; i < image.sample_count(); ++i) {
        const auto value = static_cast<std::uint16_t>(image.sample(i));
        std::memcpy(samples.data() + 2 * i, &value, 2);
    }
    return samples;
}

vrk_status encode(const Case& c, Bytes& out, int threads) {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const auto& image = c.image;
    vrk_options options = c.options;
    options.threads = threads;
    const vrk_status status = vrk_encode(c.samples.data(), c.samples.size(), 0, image.width, image.height,
                                         image.planes(), image.bits_per_sample, &options, &data, &size);
    out.assign(data, data + size);
    vrk_free(data);
    return status;
}

vrk_status decode(const Bytes& compressed, std::size_t capacity, Bytes& out, int threads) {
    vrk_decode_options options;
    vrk_decode_options_init(&options);
    options.threads = threads;
    out.assign(capacity, 0);
    // Two-byte aligned for 16-bit samples: vector storage is.
    return vrk_decode(compressed.data(), compressed.size(), out.data(), 0, out.size(), &options);
}

// Decodes through vrk_decode_stream, reading in pieces of 7 bytes; rows appended to `out`.
vrk_status decode_stream(const Bytes& compressed, Bytes& out) {
    struct Context {
        const Bytes& in;
        std::size_t position = 0;
        Bytes& out;
    } context{compressed, 0, out};
    out.clear();
    const auto read = [](void* user, std::uint8_t* buffer, std::size_t capacity) -> std::size_t {
        auto& self = *static_cast<Context*>(user);
        const std::size_t n = std::min({capacity, std::size_t{7}, self.in.size() - self.position});
        std::memcpy(buffer, self.in.data() + self.position, n);
        self.position += n;
        return n;
    };
    const auto row = [](void* user, std::uint32_t, const void* samples, std::size_t bytes) -> int {
        auto& out = static_cast<Context*>(user)->out;
        out.insert(out.end(), static_cast<const std::uint8_t*>(samples),
                   static_cast<const std::uint8_t*>(samples) + bytes);
        return 0;
    };
    return vrk_decode_stream(read, row, &context, nullptr, nullptr);
}

vrk_status restore(const Bytes& compressed, Bytes& out) {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const vrk_status status = vrk_restore_image(compressed.data(), compressed.size(), nullptr, nullptr, &data, &size);
    out.assign(data, data + size);
    vrk_free(data);
    return status;
}

std::size_t sample_bytes(const Case& c) { return c.samples.size(); }

class Soak : public testing::Test {
protected:
    static void SetUpTestSuite() {
        struct Shape {
            int width, height, bytes_per_pixel, bits;
            Pattern pattern;
            bool fast, graphics;
            int loss_factor;
        };
        const Shape shapes[] = {
            {40, 36, 1, 8, Pattern::photo, false, false, 0}, {33, 50, 2, 12, Pattern::photo, true, false, 0},
            {48, 40, 3, 8, Pattern::blocks, false, true, 0}, {37, 41, 2, 16, Pattern::noise, false, false, 3},
            {64, 33, 1, 8, Pattern::text, true, true, 2},
        };
        std::mt19937 random(20);
        for (const Shape& s : shapes) {
            Case c;
            c.image = vrk::test::make_image(s.width, s.height, s.bytes_per_pixel, s.bits, s.pattern, random());
            vrk_options_init(&c.options);
            c.options.fast = s.fast;
            c.options.graphics = s.graphics;
            c.options.loss_factor = s.loss_factor;
            c.samples = native_samples(c.image);
            ASSERT_EQ(encode(c, c.compressed, 1), VRK_OK);
            ASSERT_EQ(decode(c.compressed, sample_bytes(c), c.decoded, 1), VRK_OK);
            ASSERT_EQ(restore(c.compressed, c.restored), VRK_OK);
            // Cut short, bytes flipped (headers and strips alike), and a byte too many.
            for (int k = 0; k < 6; ++k) {
                Damaged d{c.compressed, cases_.size()};
                if (k < 2) {
                    d.bytes.resize(random() % d.bytes.size());
                } else if (k < 5) {
                    for (int flips = 0; flips < k - 1; ++flips)
                        d.bytes[random() % d.bytes.size()] ^= 1u << (random() % 8);
                } else {
                    d.bytes.push_back(0);
                }
                Bytes ignored;
                d.decode = decode(d.bytes, sample_bytes(c), ignored, 1);
                d.stream = decode_stream(d.bytes, ignored);
                d.restore = restore(d.bytes, ignored);
                damaged_.push_back(std::move(d));
            }
            cases_.push_back(std::move(c));
        }
    }

    static inline std::vector<Case> cases_;
    static inline std::vector<Damaged> damaged_;
};

TEST_F(Soak, ManyThreadsGiveWhatOneThreadGives) {
    constexpr int threads = 8;
    constexpr int calls = 500;
    std::atomic<int> mismatches{0};
    std::vector<std::string> first_mismatch(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 random(static_cast<std::uint32_t>(t));
            const auto mismatch = [&](const std::string& what) {
                ++mismatches;
                if (first_mismatch[t].empty()) first_mismatch[t] = what;
            };
            for (int call = 0; call < calls; ++call) {
                const Case& c = cases_[random() % cases_.size()];
                const int kind = static_cast<int>(random() % 7);
                const std::string where = "thread " + std::to_string(t) + " call " + std::to_string(call) + ": ";
                Bytes out;
                switch (kind) {
                case 0:
                    if (encode(c, out, 1 + call % 2) != VRK_OK || out != c.compressed) mismatch(where + "encode");
                    break;
                case 1:
                    if (decode(c.compressed, sample_bytes(c), out, 1 + call % 2) != VRK_OK || out != c.decoded)
                        mismatch(where + "decode");
                    break;
                case 2: {
                    vrk_info info;
                    vrk_info_init(&info);
                    if (vrk_inspect(c.compressed.data(), c.compressed.size(), &info) != VRK_OK ||
                        info.width != static_cast<std::uint32_t>(c.image.width) ||
                        info.bits_per_sample != static_cast<std::uint32_t>(c.image.bits_per_sample))
                        mismatch(where + "inspect");
                    break;
                }
                case 3:
                    if (decode_stream(c.compressed, out) != VRK_OK || out != c.decoded)
                        mismatch(where + "decode_stream");
                    break;
                case 4:
                    if (restore(c.compressed, out) != VRK_OK || out != c.restored) mismatch(where + "restore_image");
                    break;
                default: {
                    // Damaged files, twice as often as the others: the same status in each way in.
                    const Damaged& d = damaged_[random() % damaged_.size()];
                    const vrk_status got = decode(d.bytes, sample_bytes(cases_[d.case_index]), out, 1 + call % 2);
                    if (got != d.decode) mismatch(where + "damaged decode gave " + vrk_status_name(got));
                    if (decode_stream(d.bytes, out) != d.stream) mismatch(where + "damaged decode_stream");
                    const vrk_status restored = restore(d.bytes, out);
                    if (restored != d.restore || (restored != VRK_OK && !out.empty()))
                        mismatch(where + "damaged restore_image");
                    break;
                }
                }
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    std::string first;
    for (const std::string& what : first_mismatch)
        if (first.empty()) first = what;
    EXPECT_EQ(mismatches.load(), 0) << "first: " << first;
    // Damage that decoding refuses must be among the cases, or the soak proves little.
    int refused = 0;
    for (const Damaged& d : damaged_) refused += d.decode != VRK_OK && d.stream != VRK_OK && d.restore != VRK_OK;
    EXPECT_GE(refused, static_cast<int>(damaged_.size()) / 2);
}

} // namespace
