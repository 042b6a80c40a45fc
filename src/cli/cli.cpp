/*
 * Drives the command-line tool: run reads the arguments, picks compression or restoration from the
 * input name's detected format, and fills a FileRun with the switches, a loss factor or a deferred
 * raw shape before handing it to run_file. Callbacks on that FileRun ask the console before
 * overwriting, print the image description and start the CPU clock. After a written output, run
 * prints the size in bits per sample and the CPU time. run_command_line wraps run, turning library
 * errors and allocation failures into a message and status 1.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "core/error.hpp"
#include "formats/file_run.hpp"

namespace vrk {

namespace {

constexpr int max_extra_arguments = 4;

void print_usage(std::FILE* out) {
    std::fputs("\n\t*** Encoder arguments:\n\n[-fg] file_name.ext [loss_factor (optional, from 1 to 12)]\n"
               "\t or:\n[-fg] file_name.raw width [height] [bytes/pixel] [loss_factor]\n\n",
               out);
    std::fputs("Switches: f = fast, g = graphics\n\n\n", out);
    std::fputs("\t*** Decoder arguments:\n\nfile_name.vrk\n\n\n", out);
}

// Only the switch's second and third characters count.
std::uint32_t switch_flags(const std::string& switch_argument) {
    std::uint32_t flags = 0;
    // The first character is not looked at; run only passes an argument that starts with '-', so
    // "-fg" sets both flags and "-gx" sets only graphics.
    for (std::size_t i = 1; i <= 2 && i < switch_argument.size(); ++i) {
        if (switch_argument[i] == 'f') flags |= mode_fast;
        if (switch_argument[i] == 'g') flags |= mode_graphics;
    }
    return flags;
}

// Reads one answer line of any length; only a first character 'y' agrees.
bool user_agrees_to_overwrite(const Console& console, const std::string& name) {
    std::fprintf(console.out, "\n Overwrite file %s? (y = yes, otherwise quit) ", name.c_str());
    std::fflush(console.out);
    const int first = std::fgetc(console.in);
    // Drains the rest of the line so leftover characters cannot answer a later prompt; at end of
    // input, first is EOF and the answer is no.
    for (int c = first; c != EOF && c != '\n';) c = std::fgetc(console.in);
    return first == 'y';
}

// std::clock measures processor time used by this process, so the printed time is CPU time, not
// elapsed time.
float process_milliseconds() { return static_cast<float>(std::clock()) * 1000.0f / CLOCKS_PER_SEC; }

void describe_image(const Console& console, const ImageParameters& image) {
    std::fputs(image.plane_count() == 1 ? "\n Grayscale image " : "\n Color image ", console.out);
    std::fprintf(console.out, "has width %d, height %d, and %d bits/pixel\n", image.width, image.height,
                 image.bits_per_sample);
    if (image.loss_factor != 0) std::fprintf(console.out, " Lossy reproduction factor = %d\n", image.loss_factor);
}

// A .raw file's width [height] [bytes/pixel] [loss factor] as written; the
// height defaults to the width. A number beyond int is "Invalid image
// parameters".
RawShape raw_shape_of(std::span<const std::string> arguments) {
    // Bytes/pixel defaults to 1 and the loss factor to 0, so "640" gives {640, 640, 1, 0} and "640
    // 480 3" gives {640, 480, 3, 0}.
    int numbers[4] = {0, 0, 1, 0};
    for (std::size_t i = 0; i < arguments.size() && i < 4; ++i) {
        const ParsedNumber parsed = parse_number(arguments[i]);
        if (parsed.overflow) fail(ErrorCode::invalid_parameters);
        numbers[i] = parsed.value;
    }
    return {numbers[0], arguments.size() >= 2 ? numbers[1] : numbers[0], numbers[2], numbers[3]};
}

int run(std::span<const std::string> arguments, const Console& console, int threads, bool choose_engine) {
    if (arguments.empty()) {
        print_usage(console.out);
        return 0;
    }
    const std::size_t name_position = arguments[0].starts_with('-') ? 1 : 0;
    // A lone switch such as ["-f"] has no name and gets the usage text, as does a name followed by
    // more than four values.
    if (name_position >= arguments.size() || arguments.size() - name_position - 1 > max_extra_arguments) {
        print_usage(console.out);
        return 0;
    }
    const std::string& name = arguments[name_position];
    const std::span<const std::string> extra = arguments.subspan(name_position + 1);
    FileRun file;
    file.input_path = name;
    file.threads = threads;
    file.detected = detect_image_format(name); // before any file is opened
    if (file.detected.compressed) {
        // Compressed input takes nothing else, so even a switch in front of a compressed name is
        // refused.
        if (arguments.size() != 1) {
            print_usage(console.out);
            return 0;
        }
    } else {
        const bool raw = file.detected.format == ImageFormat::raw;
        file.mode_flags = name_position == 1 ? switch_flags(arguments[0]) : 0;
        // The graphics switch turns off engine choice even when the caller asked for it.
        file.choose_engine = choose_engine && (file.mode_flags & mode_graphics) == 0;
        // A raw file needs at least its width; other formats accept at most a loss factor.
        if (raw ? extra.empty() : extra.size() > 1) {
            print_usage(console.out);
            return 0;
        }
        if (raw) {
            // Read once the input has opened, so that a missing file is reported first.
            file.raw_shape = [extra] { return raw_shape_of(extra); };
        } else if (!extra.empty()) {
            const ParsedNumber loss = parse_number(extra[0]);
            file.loss_factor = loss.overflow ? -1 : loss.value; // beyond int: out of range, never wrapped
        }
    }

    float start = 0;
    file.may_overwrite = [&console](const std::string& output) { return user_agrees_to_overwrite(console, output); };
    file.on_start = [&](const ImageParameters& image) {
        describe_image(console, image);
        start = process_milliseconds();
    };
    const FileOutcome outcome = run_file(file);
    if (!outcome.written) return 0;
    if (!file.detected.compressed) {
        const ImageParameters& image = outcome.image;
        // Computed in double so that width times height times planes cannot overflow; for example,
        // 5000 bytes for a 100 by 100 grayscale image gives 40000 / 10000 = 4.00.
        const double samples = static_cast<double>(image.width) * image.height * image.plane_count();
        std::fprintf(console.out, "\n Compressed file size = %ld bytes (%5.2f bits/pixel/color).\n",
                     static_cast<long>(outcome.compressed_size),
                     static_cast<double>(outcome.compressed_size) * 8.0 / samples);
    }
    std::fprintf(console.out, "\n CPU time = %5.2f s.\n",
                 static_cast<double>((process_milliseconds() - start) * 0.001f));
    return 0;
}

} // namespace

// Skips leading spaces, takes one optional sign, then stops at the first non-digit, so "12abc"
// gives 12 and "" gives 0, both without overflow.
ParsedNumber parse_number(const std::string& text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // The cap at INT_MAX + 1 keeps magnitude * 10 within long long and lets "-2147483648"
        // become INT_MIN, while "2147483648" is flagged as overflow.
        if (magnitude > 1LL + INT_MAX) {
            overflow = true;
            magnitude = 1LL + INT_MAX; // keeps accumulating without wrapping
        }
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX || value < INT_MIN) overflow = true;
    return {overflow ? 0 : static_cast<int>(value), overflow};
}

// Any non-digit makes the whole setting 0, so "4x" gives 0; clamping at 1000 on each digit keeps
// the arithmetic in range.
int threads_setting(const char* value) noexcept {
    if (value == nullptr || *value == '\0') return 0;
    int threads = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        threads = std::min(threads * 10 + (*c - '0'), 1000);
    }
    return threads;
}

// Only the exact text "auto" enables engine choice; case and surrounding spaces matter.
bool engine_choice_setting(const char* value) noexcept { return value != nullptr && std::strcmp(value, "auto") == 0; }

int run_command_line(std::span<const std::string> arguments, const Console& console, int threads, bool choose_engine) {
    try {
        return run(arguments, console, threads, choose_engine);
    } catch (const Error& error) {
        // Flushing the normal output first keeps its messages ahead of the error text when both go
        // to one terminal.
        std::fflush(console.out);
        if (error.code() == ErrorCode::out_of_memory)
            std::fputs("\n Error: not enough memory.\n\n", console.err);
        else
            std::fprintf(console.err, "\n\a\a Error: %s.\n\n", error.what());
    } catch (const std::bad_alloc&) {
        std::fflush(console.out);
        std::fputs("\n Error: not enough memory.\n\n", console.err);
    }
    // Only a failure reaches this line; usage text and a declined overwrite return 0 from run.
    return 1;
}

} // namespace vrk
