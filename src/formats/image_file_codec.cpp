/*
 * Turns an image file's pixel bytes into rows of samples for the strip encoder, and decoded rows
 * back into pixel bytes. 8-bit samples pass straight through. 16-bit samples are converted high
 * byte first through one reused buffer sized for `max_strip_rows` rows. encode_image_file either
 * codes the strips or, given strips already coded, reads past the pixels and writes those strips.
 * Both paths then check that the file ends and close it before finishing the compressed stream.
 * decode_image_file writes the rows, closes the file and checks the CRC last.
 */
#include "formats/image_file_codec.hpp"

#include <algorithm>

#include "codec/codec.hpp"
#include "core/error.hpp"
#include "core/strip_schedule.hpp"

namespace vrk {

namespace {

std::size_t row_samples_of(const ImageParameters& image) noexcept {
    // For example, 48 pixels wide with 3 planes gives 144 samples per row.
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.plane_count());
}

// 16-bit samples travel through one strip of file bytes, reused.
std::size_t wide_bytes(const ImageParameters& image) noexcept {
    // 8-bit images get an empty buffer. For 16-bit images each call may pass at most
    // `max_strip_rows` rows, or the buffer overruns.
    return image.bytes_per_pixel == 2 ? 2 * static_cast<std::size_t>(max_strip_rows) * row_samples_of(image) : 0;
}

} // namespace

ImageFileSource::ImageFileSource(const ImageParameters& image, ByteSource& file)
    : file_(file), row_samples_(row_samples_of(image)), bytes_(wide_bytes(image)) {}

// The first row index is unused: rows are taken strictly in file order.
void ImageFileSource::read_rows(int, int count, std::uint8_t* samples) {
    file_.read_exact(samples, static_cast<std::size_t>(count) * row_samples_);
}

void ImageFileSource::read_rows(int, int count, std::uint16_t* samples) {
    const std::size_t n = static_cast<std::size_t>(count) * row_samples_;
    file_.read_exact(bytes_.data(), 2 * n);
    // Bytes 0x0A then 0xBC become the sample 0x0ABC.
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
}

ImageFileSink::ImageFileSink(const ImageParameters& image, ByteSink& file)
    : file_(file), row_samples_(row_samples_of(image)), bytes_(wide_bytes(image)) {}

void ImageFileSink::write_rows(int, int count, const std::uint8_t* samples) {
    file_.write_exact(samples, static_cast<std::size_t>(count) * row_samples_);
}

void ImageFileSink::write_rows(int, int count, const std::uint16_t* samples) {
    const std::size_t n = static_cast<std::size_t>(count) * row_samples_;
    for (std::size_t i = 0; i < n; ++i) {
        bytes_[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
        bytes_[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
    }
    file_.write_exact(bytes_.data(), 2 * n);
}

void finish_image_file(ByteSource& image_file) {
    // Any byte after the last pixel row means the file holds more than its dimensions say; a
    // negative `read_byte` result marks the end.
    if (image_file.read_byte() >= 0) fail(ErrorCode::image_too_large);
    if (!image_file.close()) fail(ErrorCode::cannot_close_image);
}

void finish_image_file(ByteSink& image_file) {
    if (!image_file.close()) fail(ErrorCode::cannot_close_image);
}

std::uint64_t encode_image_file(const ImageParameters& image, std::uint32_t header_crc, ByteSource& image_file,
                                CompressedWriter& out, int threads, const CodedStrips* coded) {
    if (coded != nullptr) {
        // The same reads and checks of the file as coding it.
        const std::uint64_t total = std::uint64_t{image.row_bytes()} * static_cast<std::uint64_t>(image.height);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(
            std::min<std::uint64_t>(total, std::uint64_t{image.row_bytes()} * max_strip_rows)));
        // The whole pixel area is still read, so a cut or overlong file fails here just as it
        // would while coding.
        for (std::uint64_t left = total; left != 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, pixels.size()));
            image_file.read_exact(pixels.data(), n);
            left -= n;
        }
        out.write_strips(coded->records);
        finish_image_file(image_file);
        // The CRC passed to `finish` is the one stored with the precoded strips, since no strips
        // were coded here.
        return out.finish(coded->crc);
    }
    ImageFileSource source(image, image_file);
    const std::uint32_t crc = encode_strips(image, header_crc, source, out, {threads});
    finish_image_file(image_file);
    return out.finish(crc);
}

void decode_image_file(const ImageParameters& image, std::uint32_t header_crc, CompressedReader& in,
                       ByteSink& image_file, int threads) {
    ImageFileSink sink(image, image_file);
    const std::uint32_t crc = decode_strips(image, header_crc, in, sink, {threads});
    finish_image_file(image_file);
    // The CRC is checked only after the image file is closed, so the restored file is complete
    // even when the check fails.
    in.finish(crc);
}

} // namespace vrk
