// The automatic engine choice: its file is the chosen engine's byte for
// byte, every way in (samples, streams, image files, files on disk, the
// command with VRK_ENGINE=auto) agrees, threads change nothing, and it is
// refused where it means nothing.
#include <vrk/vrk.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "pixel_support.hpp"
#include "support/files.hpp"

namespace vrk::test {
namespace {

Options automatic(int threads = 0) {
    Options options;
    options.choose_engine = true;
    options.threads = threads;
    return options;
}

Options engine(bool graphics, bool fast = false) {
    Options options;
    options.graphics = graphics;
    options.fast = fast;
    return options;
}

std::vector<std::uint8_t> stream_encode(const TestImage& image, const Samples& samples, const Options& options) {
    const ImageView view = view_of(image, samples);
    const std::size_t row = static_cast<std::size_t>(image.width) * channels_of(image);
    RowSource rows{image.width, image.height, channels_of(image), image.bits_per_sample, {}};
    rows.row = [&](int y) {
        const std::size_t start = static_cast<std::size_t>(y) * row;
        return view.bits_per_sample > 8 ? Row{{}, view.samples16.subspan(start, row)}
                                        : Row{view.samples8.subspan(start, row), {}};
    };
    std::vector<std::uint8_t> out;
    encode_stream(
        rows, [&](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }, options);
    return out;
}

// The image `top` over the rows of `bottom` below its first `rows` rows.
TestImage stacked(const TestImage& top, const TestImage& bottom, int rows) {
    TestImage image = bottom;
    const std::size_t bytes = static_cast<std::size_t>(rows) * top.width * top.bytes_per_pixel;
    std::copy_n(top.pixels.begin(), bytes, image.pixels.begin());
    return image;
}

struct Case {
    const char* name;
    int width, height, bytes_per_pixel, bits;
    Pattern pattern;
    bool fast;
};
// Small images are coded whole both ways; larger ones by bands, drawn ones
// by their share of exactly predicted samples.
constexpr Case cases[] = {
    {"small photo", 64, 64, 1, 8, Pattern::photo, false},
    {"small blocks, fast", 96, 80, 2, 12, Pattern::blocks, true},
    {"photo", 320, 400, 1, 8, Pattern::photo, false},
    {"deep photo", 256, 520, 2, 14, Pattern::photo, false},
    {"colour photo", 200, 300, 3, 8, Pattern::photo, false},
    {"text", 400, 300, 1, 8, Pattern::text, false},
    {"colour text, fast", 300, 256, 3, 8, Pattern::text, true},
    {"noise", 256, 256, 2, 10, Pattern::noise, false},
    {"short and wide", 1200, 100, 1, 8, Pattern::photo, false},
};

TEST(EngineChoice, MakesTheChosenEnginesFileWithinOnePercentOfTheSmaller) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage image = make_image(c.width, c.height, c.bytes_per_pixel, c.bits, c.pattern, 7);
        const Samples samples = samples_of(image);
        Options options = automatic();
        options.fast = c.fast;
        const std::vector<std::uint8_t> chosen = encode(view_of(image, samples), options);
        const std::vector<std::uint8_t> wavelet = encode(view_of(image, samples), engine(false, c.fast));
        const std::vector<std::uint8_t> graphics = encode(view_of(image, samples), engine(true, c.fast));
        const Info info = inspect(chosen);
        EXPECT_EQ(chosen, info.graphics ? graphics : wavelet);
        EXPECT_EQ(info.fast, c.fast);
        EXPECT_LE(static_cast<double>(chosen.size()),
                  1.01 * static_cast<double>(std::min(wavelet.size(), graphics.size())))
            << "wavelet " << wavelet.size() << ", graphics " << graphics.size();
        if (c.pattern == Pattern::text) {
            EXPECT_TRUE(info.graphics);
        }
    }
}

TEST(EngineChoice, EveryWayAndEveryThreadCountAgree) {
    ScratchDir dir;
    for (const Case& c : {cases[0], cases[2], cases[3], cases[6]}) {
        SCOPED_TRACE(c.name);
        const TestImage image = make_image(c.width, c.height, c.bytes_per_pixel, c.bits, c.pattern, 3);
        const Samples samples = samples_of(image);
        Options options = automatic(1);
        options.fast = c.fast;
        const std::vector<std::uint8_t> expected = encode(view_of(image, samples), options);
        for (int threads : {0, 2}) {
            options.threads = threads;
            EXPECT_EQ(encode(view_of(image, samples), options), expected) << threads << " threads";
        }
        EXPECT_EQ(compress_image(image.pnm_file(), image.pnm_format(), options), expected);
        const std::string name = image.bytes_per_pixel == 3 ? "image.ppm" : "image.pgm";
        write_file(dir / name, image.pnm_file());
        EXPECT_EQ(read_file(compress_file((dir / name).string(), options, {}, true)), expected);
        // The command, told by its environment; a g switch still means graphics.
        ::setenv("VRK_ENGINE", "auto", 1);
        EXPECT_EQ(command_compress(dir, name, image.pnm_file(), engine(false, c.fast)), expected);
        EXPECT_TRUE(inspect(command_compress(dir, name, image.pnm_file(), engine(true, c.fast))).graphics);
        ::unsetenv("VRK_ENGINE");
    }
}

TEST(EngineChoice, StreamsJudgeFromTheirFirstRows) {
    // Drawn rows on top of a photograph: a stream sees only the drawing before it must write the header.
    const TestImage text = make_image(256, 600, 1, 8, Pattern::text, 5);
    const TestImage photo = make_image(256, 600, 1, 8, Pattern::photo, 5);
    const TestImage image = stacked(text, photo, 128);
    const Samples samples = samples_of(image);
    const std::vector<std::uint8_t> streamed = stream_encode(image, samples, automatic());
    EXPECT_TRUE(inspect(streamed).graphics);
    EXPECT_EQ(streamed, encode(view_of(image, samples), engine(true)));
    // Shorter than the rows it keeps: the whole image, as encode judges it.
    const TestImage small = make_image(300, 100, 2, 12, Pattern::photo, 5);
    const Samples small_samples = samples_of(small);
    EXPECT_EQ(stream_encode(small, small_samples, automatic(1)), encode(view_of(small, small_samples), automatic()));
}

TEST(EngineChoice, IsRefusedWithGraphicsOrALossFactor) {
    ScratchDir dir;
    const TestImage image = make_image(64, 64, 1, 8, Pattern::photo, 1);
    const Samples samples = samples_of(image);
    write_file(dir / "image.pgm", image.pnm_file());
    Options with_graphics = automatic();
    with_graphics.graphics = true;
    Options lossy = automatic();
    lossy.loss_factor = 3;
    for (const Options& options : {with_graphics, lossy}) {
        EXPECT_EQ(code_of([&] { encode(view_of(image, samples), options); }), ErrorCode::invalid_argument);
        EXPECT_EQ(code_of([&] { stream_encode(image, samples, options); }), ErrorCode::invalid_argument);
        EXPECT_EQ(code_of([&] { compress_image(image.pnm_file(), ImageFormat::pgm, options); }),
                  ErrorCode::invalid_argument);
        EXPECT_EQ(code_of([&] { compress_file((dir / "image.pgm").string(), options, {}, true); }),
                  ErrorCode::invalid_argument);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "image.vrk"));
}

TEST(EngineChoice, LeavesDamagedInputToTheEncodersOwnErrors) {
    // A file cut inside its pixels, one with bytes past them, and a sample above its depth: the same
    // error with the choice as without, whether bands are judged or the whole image is coded both ways
    // and the winner kept.
    ScratchDir dir;
    for (const TestImage& image :
         {make_image(400, 300, 2, 12, Pattern::photo, 2), make_image(100, 90, 2, 12, Pattern::photo, 2)}) {
        SCOPED_TRACE(image.width);
        std::vector<std::uint8_t> cut = image.pnm_file();
        cut.resize(cut.size() - 1000);
        std::vector<std::uint8_t> longer = image.pnm_file();
        longer.push_back(0);
        for (const std::vector<std::uint8_t>& file : {cut, longer}) {
            const ErrorCode expected = code_of([&] { compress_image(file, ImageFormat::pgm, {}); });
            EXPECT_NE(expected, ErrorCode::ok);
            EXPECT_EQ(code_of([&] { compress_image(file, ImageFormat::pgm, automatic()); }), expected);
            write_file(dir / "image.pgm", file);
            EXPECT_EQ(code_of([&] { compress_file((dir / "image.pgm").string(), automatic(), {}, true); }), expected);
        }
        Samples samples = samples_of(image);
        samples.s16[static_cast<std::size_t>(image.height / 2) * image.width + 7] = 4096;
        EXPECT_EQ(code_of([&] { encode(view_of(image, samples), automatic()); }), ErrorCode::invalid_parameters);
    }
}

} // namespace
} // namespace vrk::test
