/*
 * Converts between a dataset's cd_values and a ChunkLayout, the per-chunk coding settings.
 * plan_layout checks the caller's option slots, the element type and the chunk shape, and returns
 * either a layout or a message saying why the dataset cannot be coded. store_layout writes a
 * layout into the full cd_values array. load_layout reads that array back and refuses any value
 * plan_layout would not produce. set_engine decodes the engine slot of layout version 2 and is
 * shared by planning and loading.
 */
#include "layout.hpp"

#include <vrk/hdf5_filter.h>

namespace vrk::hdf5 {
namespace {

// Bounds for both the width and the stacked row count; load_layout applies them again to stored
// values.
constexpr std::uint64_t min_side = 32;
constexpr std::uint64_t max_side = 65535;
constexpr unsigned max_loss_factor = 12;

std::string side_error(const char* what, std::uint64_t value) {
    return std::string("images are 32 to 65535 pixels a side, and this chunk's ") + what + " is " +
           std::to_string(value);
}

// Slot 3 of layout version 2; false for a value that is no engine.
bool set_engine(ChunkLayout& layout, unsigned engine) {
    // Values above automatic are refused. Any other value sets at most one of graphics and
    // choose_engine, and sets neither for the plain engine.
    if (engine > VRK_HDF5_ENGINE_AUTOMATIC) return false;
    layout.graphics = engine == VRK_HDF5_ENGINE_GRAPHICS;
    layout.choose_engine = engine == VRK_HDF5_ENGINE_AUTOMATIC;
    return true;
}

} // namespace

std::variant<ChunkLayout, std::string> plan_layout(std::span<const unsigned> user_values, const ElementType& type,
                                                   std::span<const std::uint64_t> chunk_dims) {
    // Missing slots are 0, every option's default.
    auto slot = [&](std::size_t i) { return i < user_values.size() ? user_values[i] : 0u; };
    // 0 means the caller gave no version and takes the version 1 path below, where the engine slot
    // is a plain graphics flag.
    unsigned version = slot(VRK_HDF5_CD_VERSION);
    if (version != 0 && version != VRK_HDF5_LAYOUT_VERSION && version != VRK_HDF5_LAYOUT_VERSION_ENGINES)
        return "cd_values[0] is layout version " + std::to_string(version) + "; this plugin knows versions 1 and 2";
    ChunkLayout layout;
    layout.loss_factor = slot(VRK_HDF5_CD_LOSS_FACTOR);
    if (layout.loss_factor > max_loss_factor)
        return "the loss factor must be 0 to 12, not " + std::to_string(layout.loss_factor);
    layout.fast = slot(VRK_HDF5_CD_FAST) != 0;
    if (version == VRK_HDF5_LAYOUT_VERSION_ENGINES) {
        if (!set_engine(layout, slot(VRK_HDF5_CD_GRAPHICS)))
            return "cd_values[3] is the engine in layout version 2: 0, 1 or 2 (automatic), not " +
                   std::to_string(slot(VRK_HDF5_CD_GRAPHICS));
        // Automatic engine choice is only allowed for lossless coding; load_layout refuses the
        // same combination.
        if (layout.choose_engine && layout.loss_factor != 0)
            return std::string("the automatic engine choice is for lossless coding: the loss factor must be 0");
    } else {
        layout.graphics = slot(VRK_HDF5_CD_GRAPHICS) != 0;
    }
    layout.colour = slot(VRK_HDF5_CD_COLOUR) != 0;

    // An 8-bit type is refused for colour further down, so 16-bit elements are always grey.
    if (!type.integer || (type.size != 1 && type.size != 2))
        return std::string("only 8- and 16-bit integers can be coded, not this dataset's ") +
               (type.integer ? std::to_string(type.size * 8) + "-bit integers" : type.kind);
    layout.element_size = static_cast<std::uint32_t>(type.size);
    layout.is_signed = type.is_signed;
    layout.big_endian = type.big_endian;

    unsigned bits = slot(VRK_HDF5_CD_BITS);
    if (type.size == 1) {
        if (bits != 0 && bits != 8) return "8-bit elements are coded with 8 bits, not " + std::to_string(bits);
        layout.bits = 8;
    } else {
        if (bits != 0 && (bits < 9 || bits > 16))
            return "16-bit elements are coded with 9 to 16 bits, not " + std::to_string(bits);
        // 0 means the default, the full 16 bits.
        layout.bits = bits == 0 ? 16 : bits;
    }

    // The last dimension is the width (width x 3 for colour); the others stack as rows.
    std::size_t rank = chunk_dims.size();
    // For example, grey chunk dims {4, 16, 64} give row_dims 2, width 64 and rows 4 x 16 = 64.
    // Colour dims {64, 64, 3} give row_dims 1, width 64 (pixels, not samples) and rows 64.
    std::size_t row_dims = rank == 0 ? 0 : rank - 1;
    if (layout.colour) {
        if (type.size != 1) return std::string("colour is for 8-bit elements only");
        if (rank < 2 || chunk_dims[rank - 1] != 3)
            return std::string("colour chunks end in a dimension of 3 (the channels)");
        layout.channels = 3;
        row_dims = rank - 2;
    }
    // A rank-0 chunk gets width 0 and fails the side check.
    std::uint64_t width = rank > row_dims ? chunk_dims[row_dims] : 0;
    std::uint64_t rows = 1;
    for (std::size_t i = 0; i < row_dims; ++i) {
        rows *= chunk_dims[i];
        // Once the product passes the bound the chunk is refused anyway. A zero dimension leaves
        // rows at 0, which is refused too.
        if (rows > max_side) break; // before it can overflow
    }
    if (width < min_side || width > max_side) return side_error("width", width);
    if (rows < min_side || rows > max_side) return side_error("stacked height (its rows)", rows);
    layout.width = static_cast<std::uint32_t>(width);
    layout.rows = static_cast<std::uint32_t>(rows);
    return layout;
}

void store_layout(const ChunkLayout& layout, std::span<unsigned> values) {
    // Version 1 whenever it can say it all: such datasets stay as they always were.
    values[VRK_HDF5_CD_VERSION] = layout.choose_engine ? VRK_HDF5_LAYOUT_VERSION_ENGINES : VRK_HDF5_LAYOUT_VERSION;
    values[VRK_HDF5_CD_LOSS_FACTOR] = layout.loss_factor;
    values[VRK_HDF5_CD_FAST] = layout.fast;
    values[VRK_HDF5_CD_GRAPHICS] = layout.choose_engine ? VRK_HDF5_ENGINE_AUTOMATIC : layout.graphics;
    // The user bits slot stays 0 whenever the default applies (8-bit, or 16 of 16 bits). The
    // coded-bits slot below always holds the real depth.
    values[VRK_HDF5_CD_BITS] = layout.element_size == 2 && layout.bits != 16 ? layout.bits : 0;
    values[VRK_HDF5_CD_COLOUR] = layout.colour;
    values[VRK_HDF5_CD_ROWS] = layout.rows;
    values[VRK_HDF5_CD_WIDTH] = layout.width;
    values[VRK_HDF5_CD_CHANNELS] = layout.channels;
    values[VRK_HDF5_CD_ELEMENT_SIZE] = layout.element_size;
    values[VRK_HDF5_CD_BIG_ENDIAN] = layout.big_endian;
    values[VRK_HDF5_CD_SIGNED] = layout.is_signed;
    values[VRK_HDF5_CD_CODED_BITS] = layout.bits;
}

std::optional<ChunkLayout> load_layout(std::span<const unsigned> values) {
    // Shorter arrays cannot hold every slot and are not this filter's.
    if (values.size() < VRK_HDF5_CD_VALUES) return std::nullopt;
    const unsigned version = values[VRK_HDF5_CD_VERSION];
    if (version != VRK_HDF5_LAYOUT_VERSION && version != VRK_HDF5_LAYOUT_VERSION_ENGINES) return std::nullopt;
    ChunkLayout layout;
    layout.loss_factor = values[VRK_HDF5_CD_LOSS_FACTOR];
    layout.fast = values[VRK_HDF5_CD_FAST] != 0;
    // In version 1 any nonzero engine slot means graphics. Automatic choice cannot appear there.
    if (version == VRK_HDF5_LAYOUT_VERSION)
        layout.graphics = values[VRK_HDF5_CD_GRAPHICS] != 0;
    else if (!set_engine(layout, values[VRK_HDF5_CD_GRAPHICS]) || (layout.choose_engine && layout.loss_factor != 0))
        return std::nullopt;
    layout.colour = values[VRK_HDF5_CD_COLOUR] != 0;
    layout.rows = values[VRK_HDF5_CD_ROWS];
    layout.width = values[VRK_HDF5_CD_WIDTH];
    layout.channels = values[VRK_HDF5_CD_CHANNELS];
    layout.element_size = values[VRK_HDF5_CD_ELEMENT_SIZE];
    layout.big_endian = values[VRK_HDF5_CD_BIG_ENDIAN] != 0;
    layout.is_signed = values[VRK_HDF5_CD_SIGNED] != 0;
    layout.bits = values[VRK_HDF5_CD_CODED_BITS];
    // Values a file could carry but the filter never writes: refused, so that nothing below trusts them.
    bool sides =
        layout.rows >= min_side && layout.rows <= max_side && layout.width >= min_side && layout.width <= max_side;
    // Same depth rules as plan_layout: 8-bit samples have 8 bits and 1 or 3 channels, and 16-bit
    // samples have 9 to 16 bits and 1 channel. Any other element size is refused.
    bool depth = layout.element_size == 1   ? layout.bits == 8 && (layout.channels == 1 || layout.channels == 3)
                 : layout.element_size == 2 ? layout.bits >= 9 && layout.bits <= 16 && layout.channels == 1
                                            : false;
    if (!sides || !depth || layout.loss_factor > max_loss_factor) return std::nullopt;
    return layout;
}

} // namespace vrk::hdf5
