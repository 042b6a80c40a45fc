#include "formats/file_engine_choice.hpp"

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "codec/container.hpp"
#include "codec/engine_choice.hpp"
#include "core/error.hpp"

namespace vrk {

namespace {

// Reads `n` bytes of the file from `offset`.
using ReadAt = std::function<void(std::uint64_t offset, std::uint8_t* bytes, std::size_t n)>;

// The image's rows straight from the file's pixel bytes: 16-bit samples high
// byte first, rows packed after the image header, as ImageFileSource reads them.
class FileRows final : public ImageRows {
public:
    FileRows(const ImageParameters& image, ReadAt read_at)
        : read_at_(std::move(read_at)), offset_(image.image_header_bytes.size()), row_bytes_(image.row_bytes()) {}

    void read_rows(int first, int count, std::uint8_t* samples) override {
        read_at_(offset_ + static_cast<std::uint64_t>(first) * row_bytes_, samples,
                 static_cast<std::size_t>(count) * row_bytes_);
    }

    void read_rows(int first, int count, std::uint16_t* samples) override {
        const std::size_t n = static_cast<std::size_t>(count) * row_bytes_;
        bytes_.resize(n);
        read_at_(offset_ + static_cast<std::uint64_t>(first) * row_bytes_, bytes_.data(), n);
        for (std::size_t i = 0; i < n / 2; ++i)
            samples[i] = static_cast<std::uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
    }

private:
    ReadAt read_at_;
    std::uint64_t offset_;
    std::size_t row_bytes_;
    std::vector<std::uint8_t> bytes_;
};

// Whether a file of `size` bytes holds every pixel byte of `image`.
bool holds_pixels(const ImageParameters& image, std::uint64_t size) noexcept {
    const std::uint64_t needed =
        image.image_header_bytes.size() + static_cast<std::uint64_t>(image.height) * image.row_bytes();
    return size >= needed;
}

std::uint32_t set_engine(ImageParameters& image, bool graphics) {
    image.mode_flags = graphics ? image.mode_flags | mode_graphics : image.mode_flags & ~mode_graphics;
    make_container_header(image);
    return header_crc_of(image);
}

FileEngine keep_wavelet(ImageParameters& image) { return {set_engine(image, false), {}}; }

// The choice over the file's rows; its coded strips, if any, are the file's.
FileEngine chosen(ImageParameters& image, FileRows& rows, int threads) {
    const EngineSetup setup = set_engine;
    EngineChoice choice = choose_engine(image, rows, threads, &setup);
    return {set_engine(image, choice.graphics), std::move(choice.coded)};
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

FileEngine choose_file_engine(ImageParameters& image, std::span<const std::uint8_t> file, int threads) {
    if (!holds_pixels(image, file.size())) return keep_wavelet(image);
    FileRows rows(image, [file](std::uint64_t offset, std::uint8_t* bytes, std::size_t n) {
        std::memcpy(bytes, file.data() + offset, n);
    });
    return chosen(image, rows, threads);
}

FileEngine choose_file_engine(ImageParameters& image, const std::string& path, int threads) {
    // A second handle on the file, so that the encoder's stays at the first pixel.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return keep_wavelet(image);
    const long size = std::ftell(file.get());
    if (size < 0 || !holds_pixels(image, static_cast<std::uint64_t>(size))) return keep_wavelet(image);
    // The file held the bytes a moment ago; one that shrinks meanwhile is not coded by guesswork.
    FileRows rows(image, [&file](std::uint64_t offset, std::uint8_t* bytes, std::size_t n) {
        if (offset > static_cast<std::uint64_t>(LONG_MAX) ||
            std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
            std::fread(bytes, 1, n, file.get()) != n)
            fail(ErrorCode::cannot_read);
    });
    return chosen(image, rows, threads);
}

} // namespace vrk
