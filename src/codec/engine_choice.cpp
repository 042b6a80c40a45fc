#include "codec/engine_choice.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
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
// The trial's groups of bands, coded one group after another while the two
// engines' sizes, summed over the groups so far, are too close to call: how
// many bands the trial then holds and how far apart the sizes must be. The
// bands are those centred at (2j + 1) / 2k of the height for k = 4, 12, 36
// (each k's bands hold the last k's); the first four come in two groups of
// two, so that an image far from the line costs half as much.
struct Group {
    int bands;
    double margin;
};
constexpr Group groups[] = {{2, 0.06}, {4, 0.04}, {12, 0.02}, {36, 0.015}};
// A group's bands are stacked into one trial image, so that each engine is
// set up once for them and its models learn from all of them. The seams between
// bands cost the wavelet engine more than the graphics engine; measured
// over photographs and scans, the trial favours the graphics engine by
// about 1.5% over coding the whole image.
constexpr double band_bias = 0.015;
// Above this share of exactly predicted samples in the first four bands,
// the image is drawn or rendered: the graphics engine codes such images far
// smaller (by 10% to 80% on the benchmark's), photographs and scans stay
// well below it.
constexpr double predicted_share_for_graphics = 0.5;
// The trial's rows beyond the first four bands: an eighth of the image, or
// this many samples when that is more.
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
    HeldRows(const Sample* samples, std::size_t row_samples) : samples_(samples), row_(row_samples) {}
    void read_rows(int first, int count, Sample* samples) override {
        std::copy_n(samples_ + static_cast<std::size_t>(first) * row_, static_cast<std::size_t>(count) * row_, samples);
    }

private:
    const Sample* samples_;
    std::size_t row_;
};

// Samples read in before they are used: left uninitialised, grown only.
template <class Sample>
class SampleBuffer {
public:
    Sample* hold(std::size_t n) {
        if (n > size_) {
            samples_.reset(new Sample[n]); // default-initialised: left as allocated
            size_ = n;
        }
        return samples_.get();
    }
    const Sample* data() const noexcept { return samples_.get(); }

private:
    std::unique_ptr<Sample[]> samples_;
    std::size_t size_ = 0;
};

// Runs `wavelet` and `graphics`, side by side when allowed; rethrows the
// first failure.
template <class Wavelet, class Graphics>
void run_both(bool side_by_side, Wavelet&& wavelet, Graphics&& graphics) {
    if (!side_by_side) {
        wavelet();
        graphics();
        return;
    }
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            wavelet();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        graphics();
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failure) std::rethrow_exception(failure);
}

std::size_t row_samples_of(const ImageParameters& image) noexcept {
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.plane_count());
}

// Codes `image` from held samples into `sink`; returns the image CRC.
template <class Sample>
std::uint32_t code_held(const ImageParameters& image, std::uint32_t header_crc, const Sample* samples, ByteSink& sink) {
    HeldRows<Sample> source(samples, row_samples_of(image));
    CompressedWriter writer(sink);
    return encode_strips(image, header_crc, source, writer, {1});
}

// The size of `rows` rows of samples coded as an image of their own with
// the engine `flags` say (the headers left out: the same for both engines).
template <class Sample>
std::uint64_t trial_size(const ImageParameters& image, const Sample* samples, int rows, std::uint32_t flags) {
    ImageParameters band = image;
    band.height = rows;
    band.loss_factor = 0;
    band.mode_flags = flags;
    CountingSink sink;
    code_held(band, 0, samples, sink);
    return sink.count;
}

struct Sizes {
    std::uint64_t wavelet = 0;
    std::uint64_t graphics = 0;
};

// Both engines' trial sizes of the same rows.
template <class Sample>
Sizes trial_sizes(const ImageParameters& image, const Sample* samples, int rows, bool side_by_side) {
    const std::uint32_t fast = image.mode_flags & mode_fast;
    Sizes sizes;
    run_both(
        side_by_side, [&] { sizes.wavelet = trial_size(image, samples, rows, fast); },
        [&] { sizes.graphics = trial_size(image, samples, rows, fast | mode_graphics); });
    return sizes;
}

// The whole image's strips as the encoder codes them with one engine.
template <class Sample>
CodedStrips coded_whole(ImageParameters image, const EngineSetup& setup, bool graphics, const Sample* samples) {
    const std::uint32_t header_crc = setup(image, graphics);
    MemorySink sink;
    sink.reserve(static_cast<std::size_t>(image.height) * row_samples_of(image) * sizeof(Sample) / 2);
    CodedStrips coded;
    coded.crc = code_held(image, header_crc, samples, sink);
    coded.records = sink.take();
    return coded;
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
    Chooser(const ImageParameters& image, ImageRows& rows, bool side_by_side, const EngineSetup* setup)
        : image_(image), rows_(rows), side_by_side_(side_by_side), setup_(setup), row_samples_(row_samples_of(image)) {}

    EngineChoice choose() {
        const auto height = static_cast<std::size_t>(image_.height);
        if (height * row_samples_ <= whole_trial_samples || image_.height < 4 * band_rows) {
            // Small enough, or too short for separate bands: the whole image, exactly.
            const Centre whole[] = {{0, 1}};
            read_bands(whole, image_.height);
            if (setup_ != nullptr) return code_whole();
            const Sizes sizes = trial_sizes(image_, samples_.data(), image_.height, side_by_side_);
            return {sizes.graphics < sizes.wavelet, {}};
        }
        // The first four bands are cheap to read: their share of exactly predicted samples comes first,
        // then the first two groups code them from where they are held.
        const std::vector<Centre> order = band_order();
        read_bands(std::span(order).first(4), band_rows);
        if (mostly_predicted(4)) return {true, {}};
        const std::size_t budget_rows = std::min(height, std::max(height / 8, budget_samples / row_samples_ + 1));
        const std::size_t band_samples = band_rows * row_samples_;
        Sizes total;
        int coded = 0;
        double difference = 0;
        for (const Group& group : groups) {
            const auto rows = static_cast<std::size_t>(group.bands) * band_rows;
            if (group.bands > 4 && (rows > budget_rows || rows * row_samples_ > max_held_samples)) break;
            const int count = group.bands - coded;
            const Sample* bands = samples_.data() + static_cast<std::size_t>(coded) * band_samples;
            if (group.bands > 4) {
                read_bands(std::span(order).subspan(static_cast<std::size_t>(coded), static_cast<std::size_t>(count)),
                           band_rows);
                bands = samples_.data();
            }
            const Sizes sizes = trial_sizes(image_, bands, count * band_rows, side_by_side_);
            coded = group.bands;
            total.wavelet += sizes.wavelet;
            total.graphics += sizes.graphics;
            // Relative to the wavelet engine's size; positive favours it.
            difference = (static_cast<double>(total.graphics) - static_cast<double>(total.wavelet)) /
                             static_cast<double>(std::max<std::uint64_t>(total.wavelet, 1)) +
                         band_bias;
            if (std::abs(difference) >= group.margin) break;
        }
        return {difference < 0, {}};
    }

private:
    // Both engines code the whole image as the encoder would; the smaller wins.
    EngineChoice code_whole() {
        CodedStrips wavelet, graphics;
        run_both(
            side_by_side_, [&] { wavelet = coded_whole(image_, *setup_, false, samples_.data()); },
            [&] { graphics = coded_whole(image_, *setup_, true, samples_.data()); });
        const bool graphics_wins = graphics.records.size() < wavelet.records.size();
        return {graphics_wins, std::move(graphics_wins ? graphics : wavelet)};
    }

    // A band's centre: `numerator` / `denominator` of the height.
    struct Centre {
        int numerator, denominator;
    };

    // Every band's centre in the order the groups code them: k = 4's as 1/8,
    // 5/8, 3/8, 7/8 (the first two groups), then those of k = 12 and 36 that
    // the last k's do not hold.
    static std::vector<Centre> band_order() {
        std::vector<Centre> centres = {{1, 8}, {5, 8}, {3, 8}, {7, 8}};
        for (const int count : {12, 36})
            for (int j = 0; j < count; ++j)
                if ((2 * j + 1) % 3 != 0) centres.push_back({2 * j + 1, 2 * count});
        return centres;
    }

    // The bands of `rows` rows at `centres`, stacked into one trial image.
    void read_bands(std::span<const Centre> centres, int rows) {
        Sample* held = samples_.hold(centres.size() * static_cast<std::size_t>(rows) * row_samples_);
        for (std::size_t j = 0; j < centres.size(); ++j) {
            const long long centre =
                static_cast<long long>(centres[j].numerator) * image_.height / centres[j].denominator;
            const auto first = static_cast<int>(std::clamp<long long>(centre - rows / 2, 0, image_.height - rows));
            rows_.read_rows(first, rows, held + j * static_cast<std::size_t>(rows) * row_samples_);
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
    const EngineSetup* setup_;
    std::size_t row_samples_;
    SampleBuffer<Sample> samples_; // the trial image
};

} // namespace

EngineChoice choose_engine(const ImageParameters& image, ImageRows& rows, int threads, const EngineSetup* setup) {
    const bool side_by_side = stage_threads(threads) >= 2;
    if (image.bytes_per_pixel == 2) return Chooser<std::uint16_t>(image, rows, side_by_side, setup).choose();
    return Chooser<std::uint8_t>(image, rows, side_by_side, setup).choose();
}

} // namespace vrk
