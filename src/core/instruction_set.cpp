#include "core/instruction_set.hpp"

#include <cstdlib>
#include <cstring>

namespace vrk {

namespace {

bool processor_runs_avx2() noexcept {
#if defined(VRK_HAVE_AVX2_CODE) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

InstructionSet choose() noexcept {
    const bool avx2 = processor_runs_avx2();
    // An unknown name, or none, leaves the choice to the processor.
    const char* asked = std::getenv("VRK_ISA");
    if (asked != nullptr && std::strcmp(asked, "baseline") == 0) return InstructionSet::baseline;
    return avx2 ? InstructionSet::avx2 : InstructionSet::baseline;
}

} // namespace

bool instruction_set_available(InstructionSet set) noexcept {
    return set == InstructionSet::baseline || processor_runs_avx2();
}

InstructionSet selected_instruction_set() noexcept {
    // Read once: the environment and the processor do not change under a run.
    static const InstructionSet selected = choose();
    return selected;
}

const char* instruction_set_name(InstructionSet set) noexcept {
    return set == InstructionSet::avx2 ? "avx2" : "baseline";
}

} // namespace vrk
