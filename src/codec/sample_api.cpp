// The library's samples <-> .vrk functions: rows of samples straight into
// the strip driver, and the decoder's rows straight out to the caller.
#include "codec/sample_api.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/api_common.hpp"
#include "codec/codec.hpp"
#include "codec/compressed_stream.hpp"
#include "codec/container.hpp"
#include "codec/engine_choice.hpp"
#include "core/error.hpp"

namespace vrk::lib {

namespace {

// The caller's image as the public entry points describe it. row_samples is width times channels.
// deep means samples above 8 bits, held as 16-bit values.
struct Shape {
    int width = 0;
    int height = 0;
    int channels = 1;
    int bits_per_sample = 8;

    std::size_t row_samples() const noexcept {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    }
    bool deep() const noexcept { return bits_per_sample > 8; }
};

// Channels and depth the library cannot take (invalid_argument), then fewer
// than 32 columns or rows (invalid_dimension), then more than the header can
// store (invalid_parameters), as for the vrk command.
void check_shape(const Shape& shape) {
    const int bits = shape.bits_per_sample;
    // Three channels are taken only at 8 bits. Grey takes any depth from 8 to 16.
    if ((shape.channels != 1 && shape.channels != 3) || bits < 8 || bits > 16 || (shape.channels == 3 && bits != 8))
        fail(ErrorCode::invalid_argument);
    // The order of the checks sets which error wins. A 20 x 5000000 image is invalid_dimension,
    // not invalid_parameters.
    if (shape.width < 32 || shape.height < 32) fail(ErrorCode::invalid_dimension);
    if (shape.width > max_dimension || shape.height > max_dimension) fail(ErrorCode::invalid_parameters);
}

// The parameters the PNM reader gives the PGM or PPM file of these samples:
// "P5\n<w> <h>\n<maxval>\n" (maxval 255 at 8 bits, 2^bits - 1 above) for
// one channel, "P6\n<w> <h>\n255\n" for three. Returns the header CRC.
std::uint32_t parameters_for(const Shape& shape, const Options& options, ImageParameters& image) {
    const bool colour = shape.channels == 3;
    // For example, 12 bits gives 4095. Colour always reaches the 255 branch, since check_shape
    // allows three channels only at 8 bits.
    const int maximum = shape.bits_per_sample == 8 ? 255 : (1 << shape.bits_per_sample) - 1;
    const std::string header = std::string(colour ? "P6\n" : "P5\n") + std::to_string(shape.width) + " " +
                               std::to_string(shape.height) + "\n" + std::to_string(maximum) + "\n";
    image.format = colour ? ImageFormat::ppm : ImageFormat::pgm;
    image.width = shape.width;
    image.height = shape.height;
    // 3 for colour, 2 for grey above 8 bits, 1 for 8-bit grey.
    image.bytes_per_pixel = colour ? 3 : shape.deep() ? 2 : 1;
    image.bits_per_sample = shape.bits_per_sample;
    image.loss_factor = options.loss_factor;
    image.mode_flags = mode_flags_for(options);
    image.image_header_bytes.assign(header.begin(), header.end());
    // The container header is made from the fields set above, so it must come after them. The
    // header CRC is taken only once both headers are in place.
    make_container_header(image);
    check_image_parameters(image, false);
    return header_crc_of(image);
}

// The caller's rows, each asked for once and copied into the strip: a row
// shorter than the image's is invalid_argument, a sample above 2^bits - 1
// invalid_parameters.
class CallerRows final : public SampleSource {
public:
    // row_ is held by reference, so the caller's function must outlive this object.
    CallerRows(const Shape& shape, const std::function<Row(int)>& row) : shape_(shape), row_(row) {}

    void read_rows(int first, int count, std::uint8_t* samples) override {
        const std::size_t n = shape_.row_samples();
        for (int y = first; y < first + count; ++y, samples += n) {
            const Row row = row_(y);
            // A longer row is accepted; only its first n samples are copied.
            if (row.samples8.size() < n) fail(ErrorCode::invalid_argument);
            std::memcpy(samples, row.samples8.data(), n);
        }
    }

    void read_rows(int first, int count, std::uint16_t* samples) override {
        const std::size_t n = shape_.row_samples();
        // For 12 bits this is 4095, so a sample of 4096 anywhere in the row fails.
        const std::uint32_t maximum = (std::uint32_t{1} << shape_.bits_per_sample) - 1;
        for (int y = first; y < first + count; ++y, samples += n) {
            const Row row = row_(y);
            if (row.samples16.size() < n) fail(ErrorCode::invalid_argument);
            // The row's largest sample is tracked while copying, so the range is checked once per
            // row. The row is already in `samples` when the check fails.
            std::uint16_t largest = 0;
            for (std::size_t i = 0; i < n; ++i) {
                samples[i] = row.samples16[i];
                largest = std::max(largest, samples[i]);
            }
            if (largest > maximum) fail(ErrorCode::invalid_parameters);
        }
    }

private:
    Shape shape_;
    const std::function<Row(int)>& row_;
};

// The caller's rows, read through CallerRows's checks, for the engine
// choice: any rows, any number of times (a view's rows).
class ViewRows final : public ImageRows {
public:
    // Forwards each read to CallerRows, so the engine choice meets the same length and range
    // errors as the encode. Each read calls the caller's function again.
    explicit ViewRows(CallerRows& rows) noexcept : rows_(rows) {}
    void read_rows(int first, int count, std::uint8_t* samples) override { rows_.read_rows(first, count, samples); }
    void read_rows(int first, int count, std::uint16_t* samples) override { rows_.read_rows(first, count, samples); }

private:
    CallerRows& rows_;
};

// A stream's first rows, read once and kept: the engine choice judges from
// them, then the encoder gets them before the rest of the stream.
class StreamHead final : public ImageRows, public SampleSource {
public:
    // A stream's rows cannot be asked for twice, so the engine choice judges only these first
    // rows.
    static constexpr int max_rows = 128;

    StreamHead(const Shape& shape, CallerRows& rows) : rows_(rows), row_samples_(shape.row_samples()) {
        // For an image shorter than max_rows, every row is kept and the stream is never read
        // again.
        head_rows_ = std::min(shape.height, max_rows);
        const std::size_t samples = static_cast<std::size_t>(head_rows_) * row_samples_;
        if (shape.deep()) {
            head16_.resize(samples);
            rows_.read_rows(0, head_rows_, head16_.data());
        } else {
            head8_.resize(samples);
            rows_.read_rows(0, head_rows_, head8_.data());
        }
    }
    int rows() const noexcept { return head_rows_; }

    void read_rows(int first, int count, std::uint8_t* samples) override { serve(head8_, first, count, samples); }
    void read_rows(int first, int count, std::uint16_t* samples) override { serve(head16_, first, count, samples); }

private:
    // Kept rows from memory (any number of times), the rest from the stream.
    template <class Sample>
    void serve(const std::vector<Sample>& head, int first, int count, Sample* samples) {
        // This is how many of the requested rows lie in the kept head. For example, with 128 kept,
        // first = 100 and count = 64 gives 28 from memory and 36 from the stream, starting at row
        // 128. first = 200 gives 0.
        const int kept = std::clamp(head_rows_ - first, 0, count);
        if (kept > 0) {
            const auto start =
                head.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * row_samples_);
            std::copy_n(start, static_cast<std::size_t>(kept) * row_samples_, samples);
        }
        if (kept < count)
            rows_.read_rows(first + kept, count - kept, samples + static_cast<std::size_t>(kept) * row_samples_);
    }

    CallerRows& rows_;
    std::size_t row_samples_;
    int head_rows_ = 0;
    std::vector<std::uint8_t> head8_;
    std::vector<std::uint16_t> head16_;
};

// The image the engine choice judges: `rows` rows of the shape, lossless.
ImageParameters choice_image(const Shape& shape, int rows, const Options& options) {
    // No loss factor, format or header bytes are set: the choice is for lossless coding and looks
    // only at shape, depth and the mode flags. The height may be just the stream head's rows.
    ImageParameters image;
    image.width = shape.width;
    image.height = rows;
    image.bytes_per_pixel = shape.channels == 3 ? 3 : shape.deep() ? 2 : 1;
    image.bits_per_sample = shape.bits_per_sample;
    image.mode_flags = mode_flags_for(options);
    return image;
}

// `stream`: the rows come once each, in order; otherwise any row may be
// asked for any number of times.
std::uint64_t encode_rows(const Shape& shape, const std::function<Row(int)>& row, const Options& options, ByteSink& out,
                          bool stream) {
    // Both option checks run before any caller row is read.
    check_threads(options.threads);
    check_engine_choice(options);
    CallerRows caller(shape, row);
    std::optional<StreamHead> head;
    Options settings = options;
    std::optional<CodedStrips> coded;
    if (options.choose_engine) {
        if (stream) {
            // Constructing the head reads the first rows. The choice then only sets the graphics
            // switch, and the encoder below reads from the head.
            head.emplace(shape, caller);
            settings.graphics =
                choose_engine(choice_image(shape, head->rows(), options), *head, options.threads).graphics;
        } else {
            ViewRows rows(caller);
            // Gives the chooser the parameters the final encode would make with that engine's
            // switch fixed. This lets it keep the winning strips when it codes the whole image.
            const EngineSetup setup = [&](ImageParameters& image, bool graphics) {
                Options engine = options;
                engine.choose_engine = false;
                engine.graphics = graphics;
                return parameters_for(shape, engine, image);
            };
            EngineChoice choice =
                choose_engine(choice_image(shape, shape.height, options), rows, options.threads, &setup);
            settings.graphics = choice.graphics;
            coded = std::move(choice.coded);
        }
    }
    ImageParameters image;
    // The parameters and the header CRC come after the choice, because the graphics switch is part
    // of the header.
    const std::uint32_t header_crc = parameters_for(shape, settings, image);
    CompressedWriter writer(out);
    writer.write_headers(image);
    // The chooser has already coded the whole image with the chosen engine. Its records and CRC
    // are written as they are, without coding the image again.
    if (coded) {
        writer.write_strips(coded->records);
        return writer.finish(coded->crc);
    }
    // The head is set only for a stream with the engine choice, so its kept rows are served before
    // the rest of the stream. Otherwise the caller's rows are read directly.
    SampleSource& source = head ? static_cast<SampleSource&>(*head) : caller;
    return writer.finish(encode_strips(image, header_crc, source, writer, {options.threads}));
}

Info info_of(const ImageParameters& image) {
    Info info;
    info.width = image.width;
    info.height = image.height;
    info.channels = image.plane_count();
    info.bits_per_sample = image.bits_per_sample;
    // Colour, with 3 bytes per pixel, still reports 1 byte per sample.
    info.bytes_per_sample = image.bytes_per_pixel == 2 ? 2 : 1;
    info.loss_factor = image.loss_factor;
    info.fast = image.fast();
    info.graphics = image.graphics();
    info.format = image.format;
    info.header = image.image_header_bytes;
    return info;
}

// Rows into the caller's buffer, `stride` samples apart.
template <class Sample>
class BufferRows final : public SampleSink {
public:
    // stride is in samples, not bytes. Row y starts at base + y * stride.
    BufferRows(std::size_t row_samples, Sample* base, std::size_t stride)
        : row_samples_(row_samples), base_(base), stride_(stride) {}

    void write_rows(int first, int count, const Sample* samples) override {
        for (int y = first; y < first + count; ++y, samples += row_samples_)
            std::memcpy(base_ + static_cast<std::size_t>(y) * stride_, samples, row_samples_ * sizeof(Sample));
    }

private:
    std::size_t row_samples_;
    Sample* base_;
    std::size_t stride_;
};

// Rows to the caller's function, one at a time.
class CallbackRows final : public SampleSink {
public:
    // Each row is passed as a span over the samples given to write_rows, with the unused depth
    // left empty.
    CallbackRows(std::size_t row_samples, const RowFunction& on_row) : row_samples_(row_samples), on_row_(on_row) {}

    void write_rows(int first, int count, const std::uint8_t* samples) override {
        for (int y = first; y < first + count; ++y, samples += row_samples_)
            on_row_(y, Row{{samples, row_samples_}, {}});
    }
    void write_rows(int first, int count, const std::uint16_t* samples) override {
        for (int y = first; y < first + count; ++y, samples += row_samples_)
            on_row_(y, Row{{}, {samples, row_samples_}});
    }

private:
    std::size_t row_samples_;
    const RowFunction& on_row_;
};

// Reads the headers, checks the options, lets `make_sink` check its own
// needs (it runs before any buffer for the image is allocated) and decodes.
template <class MakeSink>
Info decode_from(ByteSource& source, const DecodeOptions& options, MakeSink&& make_sink) {
    CompressedReader reader(source);
    ImageParameters image;
    const std::uint32_t header_crc = reader.read_headers(image);
    // The options, including the pixel limit, are checked from the headers before make_sink can
    // allocate or check a buffer.
    check_decode_options(image, options);
    auto sink = make_sink(image);
    // finish reads the trailing word only after every strip is decoded, and compares it with the
    // CRC decode_strips returns.
    reader.finish(decode_strips(image, header_crc, reader, sink, {options.threads}));
    return info_of(image);
}

template <class Sample>
Info decode_into_buffer(std::span<const std::uint8_t> compressed, std::span<Sample> destination, std::size_t row_stride,
                        const DecodeOptions& options) {
    MemorySource source(compressed);
    return decode_from(source, options, [&](const ImageParameters& image) {
        // The buffer's sample width must match the image's depth. For example, a 16-bit grey image
        // into a byte buffer is invalid_argument, and colour needs bytes.
        if ((image.bytes_per_pixel == 2) != (sizeof(Sample) == 2)) fail(ErrorCode::invalid_argument);
        const std::size_t row = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.plane_count());
        // For example, 100 samples per row, 50 rows and stride 0 need 49 * 100 + 100 = 5000
        // samples; with stride 120 they need 5980.
        if (destination.size() < units_needed(row, image.height, row_stride, ErrorCode::buffer_too_small))
            fail(ErrorCode::buffer_too_small);
        return BufferRows<Sample>(row, destination.data(), row_stride == 0 ? row : row_stride);
    });
}

} // namespace

// Reads and checks only the headers. No strip or CRC word is read.
Info inspect(std::span<const std::uint8_t> compressed) {
    MemorySource source(compressed);
    CompressedReader reader(source);
    ImageParameters image;
    reader.read_headers(image);
    return info_of(image);
}

std::uint64_t encode(const ImageView& view, const Options& options, ByteSink& out) {
    const Shape shape{view.width, view.height, view.channels, view.bits_per_sample};
    check_shape(shape);
    const std::size_t available = shape.deep() ? view.samples16.size() : view.samples8.size();
    const std::size_t n = shape.row_samples();
    // The view's span must hold every row at its stride, so each row's subspan below stays in
    // range.
    if (available < units_needed(n, shape.height, view.row_stride, ErrorCode::invalid_argument))
        fail(ErrorCode::invalid_argument);
    const std::size_t stride = view.row_stride == 0 ? n : view.row_stride;
    const std::function<Row(int)> rows = [&](int y) {
        // Row y starts y strides into the view, and only its first n samples are given.
        const std::size_t start = static_cast<std::size_t>(y) * stride;
        return shape.deep() ? Row{{}, view.samples16.subspan(start, n)} : Row{view.samples8.subspan(start, n), {}};
    };
    // A view's rows can be read any number of times, so the engine choice may code the whole image
    // from them.
    return encode_rows(shape, rows, options, out, false);
}

std::uint64_t encode_stream(const RowSource& rows, const Options& options, ByteSink& out) {
    const Shape shape{rows.width, rows.height, rows.channels, rows.bits_per_sample};
    check_shape(shape);
    // An empty row function is refused before anything is read or written.
    if (!rows.row) fail(ErrorCode::invalid_argument);
    // Rows come once each, in order, so the engine choice, when asked for, works from the stream
    // head.
    return encode_rows(shape, rows.row, options, out, true);
}

Info decode_into(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> destination, std::size_t row_stride,
                 const DecodeOptions& options) {
    return decode_into_buffer(compressed, destination, row_stride, options);
}

Info decode_into(std::span<const std::uint8_t> compressed, std::span<std::uint16_t> destination, std::size_t row_stride,
                 const DecodeOptions& options) {
    return decode_into_buffer(compressed, destination, row_stride, options);
}

Info decode_stream(ByteSource& compressed, const RowFunction& on_row, const DecodeOptions& options,
                   const std::function<void(const Info&)>& on_info) {
    if (!on_row) fail(ErrorCode::invalid_argument);
    return decode_from(compressed, options, [&](const ImageParameters& image) {
        // on_info is optional. When given, it is called once, after the headers and before the
        // first row.
        if (on_info) on_info(info_of(image));
        return CallbackRows(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.plane_count()),
                            on_row);
    });
}

} // namespace vrk::lib
