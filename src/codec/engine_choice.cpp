#include "codec/engine_choice.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "codec/compressed_stream.hpp"
#include "core/byte_io.hpp"

namespace vrk {

namespace {

// Images of up to this many samples are coded whole with both engines: the
// exact answer, at a cost that is small beside a process's start.
constexpr std::size_t whole_trial_samples = 65536;
// One trial band: one full strip, so that no band is a short last strip.
constexpr int band_rows = 32;
// The trial's levels: bands spread evenly down the image (each level holds
// the one before: centres at (2j + 1) / 2k of the height, k = 4, 12, 36),
// and how far apart the engines' sizes must be to decide at that level.
struct Level {
    int bands;
    double margin;
};
constexpr Level levels[] = {{4, 0.04}, {12, 0.02}, {36, 0.015}};
// The bands are stacked into one trial image per level, so that each engine
// is set up once and its models learn from all of them. The seams between
// bands cost the wavelet engine more than the graphics engine; measured
// over photographs and scans, the trial favours the graphics engine by
// about 1.5% over coding the whole image.
constexpr double band_bias = 0.015;
// Above this share of exactly predicted samples in the first level's bands,
// the image is drawn or rendered: the graphics engine codes such images far
// smaller (by 10% to 80% on the benchmark's), photographs and scans stay
// well below it.
constexpr double predicted_share_for_graphics = 0.5;
// The trial's rows beyond the first level: an eighth of the image, or this
// many samples when that is more.
constexpr std::size_t budget_samples = 65536;
// And never more samples held for the trial than this (16 MB of 16-bit samples).
constexpr std::size_t max_held_samples = std::size_t{1} << 23;

// Counts the bytes of a trial and keeps none.
class CountingSink final : public ByteSink {
public:
    std::size_t write(const std::uint8_t*, std::size_t n) override {
        count += n;
        return n;
    }
    std::uint64_t count = 0;
};

// Rows held in memory as one image's samples.
template <class Sample>
class HeldRows final : public SampleSource {
public:
    HeldRows(const std::vector<Sample>& samples, std::size_t row_samples) : samples_(samples), row_(row_samples) {}
    void read_rows(int first, int count, Sample* samples) override {
        const auto start = samples_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * row_);
        std::copy_n(start, static_cast<std::size_t>(count) * row_, samples);
    }

private:
    const std::vector<Sample>& samples_;
    std::size_t row_;
};

// The size of `rows` rows of samples coded as an image of their own with
// the engine `flags` say (the headers left out: the same for both engines).
template <class Sample>
std::uint64_t trial_size(const ImageParameters& image, const std::vector<Sample>& samples, int rows,
                         std::uint32_t flags) {
    ImageParameters band = image;
    band.height = rows;
    band.loss_factor = 0;
    band.mode_flags = flags;
    const std::size_t row_samples =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.plane_count());
    HeldRows<Sample> source(samples, row_samples);
    CountingSink sink;
    CompressedWriter writer(sink);
    encode_strips(band, 0, source, writer, {1});
    return sink.count;
}

struct Sizes {
    std::uint64_t wavelet = 0;
    std::uint64_t graphics = 0;
};

// Both engines' trial sizes of the same rows, side by side when allowed.
template <class Sample>
Sizes trial_sizes(const ImageParameters& image, const std::vector<Sample>& samples, int rows, bool side_by_side) {
    const std::uint32_t fast = image.mode_flags & mode_fast;
    Sizes sizes;
    if (!side_by_side) {
        sizes.wavelet = trial_size(image, samples, rows, fast);
        sizes.graphics = trial_size(image, samples, rows, fast | mode_graphics);
        return sizes;
    }
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            sizes.wavelet = trial_size(image, samples, rows, fast);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        sizes.graphics = trial_size(image, samples, rows, fast | mode_graphics);
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failure) std::rethrow_exception(failure);
    return sizes;
}

// The share of samples (past a band's first row and column) that the
// median edge predictor gets exactly from their left, upper and upper-left
// neighbours of the same channel.
template <class Sample>
struct PredictedShare {
    std::uint64_t exact = 0;
    std::uint64_t counted = 0;

    void add(const Sample* band, int rows, std::size_t row_samples, int channels) {
        const auto step = static_cast<std::size_t>(channels);
        for (int y = 1; y < rows; ++y) {
            const Sample* above = band + static_cast<std::size_t>(y - 1) * row_samples;
            const Sample* here = above + row_samples;
            for (std::size_t i = step; i < row_samples; ++i) {
                const int a = here[i - step], b = above[i], c = above[i - step];
                const int low = std::min(a, b), high = std::max(a, b);
                const int predicted = c >= high ? low : c <= low ? high : a + b - c;
                exact += predicted == here[i] ? 1 : 0;
            }
            counted += row_samples - step;
        }
    }
    bool mostly_exact() const noexcept {
        return counted != 0 &&
               static_cast<double>(exact) >= predicted_share_for_graphics * static_cast<double>(counted);
    }
};

template <class Sample>
class Chooser {
public:
    Chooser(const ImageParameters& image, ImageRows& rows, bool side_by_side)
        : image_(image), rows_(rows), side_by_side_(side_by_side),
          row_samples_(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.plane_count())) {}

    bool graphics() {
        const auto height = static_cast<std::size_t>(image_.height);
        if (height * row_samples_ <= whole_trial_samples || image_.height < levels[0].bands * band_rows) {
            // Small enough, or too short for separate bands: the whole image, exactly.
            read_bands(1, image_.height);
            const Sizes sizes = trial_sizes(image_, samples_, image_.height, side_by_side_);
            return sizes.graphics < sizes.wavelet;
        }
        const std::size_t budget_rows = std::min(height, std::max(height / 8, budget_samples / row_samples_ + 1));
        double difference = 0;
        for (const Level& level : levels) {
            const auto rows = static_cast<std::size_t>(level.bands) * band_rows;
            const bool first = &level == &levels[0];
            if (!first && (rows > budget_rows || rows * row_samples_ > max_held_samples)) break;
            read_bands(level.bands, band_rows);
            if (first && mostly_predicted(level.bands)) return true;
            const Sizes sizes = trial_sizes(image_, samples_, static_cast<int>(rows), side_by_side_);
            // Relative to the wavelet engine's size; positive favours it.
            difference = (static_cast<double>(sizes.graphics) - static_cast<double>(sizes.wavelet)) /
                             static_cast<double>(std::max<std::uint64_t>(sizes.wavelet, 1)) +
                         band_bias;
            if (std::abs(difference) >= level.margin) break;
        }
        return difference < 0;
    }

private:
    // `count` bands of `rows` rows, stacked into one trial image: band j
    // centred at (2j + 1) / 2count of the height.
    void read_bands(int count, int rows) {
        samples_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(rows) * row_samples_);
        for (int j = 0; j < count; ++j) {
            const long long centre = (2LL * j + 1) * image_.height / (2LL * count);
            const auto first = static_cast<int>(std::clamp<long long>(centre - rows / 2, 0, image_.height - rows));
            rows_.read_rows(first, rows, samples_.data() + static_cast<std::size_t>(j) * rows * row_samples_);
        }
    }

    // Whether the stacked bands' samples are mostly exactly predicted.
    bool mostly_predicted(int count) const {
        PredictedShare<Sample> share;
        for (int j = 0; j < count; ++j)
            share.add(samples_.data() + static_cast<std::size_t>(j) * band_rows * row_samples_, band_rows, row_samples_,
                      image_.plane_count());
        return share.mostly_exact();
    }

    const ImageParameters& image_;
    ImageRows& rows_;
    bool side_by_side_;
    std::size_t row_samples_;
    std::vector<Sample> samples_; // the trial image
};

} // namespace

bool graphics_engine_fits(const ImageParameters& image, ImageRows& rows, int threads) {
    const bool side_by_side = stage_threads(threads) >= 2;
    if (image.bytes_per_pixel == 2) return Chooser<std::uint16_t>(image, rows, side_by_side).graphics();
    return Chooser<std::uint8_t>(image, rows, side_by_side).graphics();
}

} // namespace vrk
