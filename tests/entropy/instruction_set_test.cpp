// The choice of the entropy coder's loops: never a copy this processor cannot
// run, and the portable code when the environment asks for it (the suite's
// baseline.* runs). That both give the same bytes is the round trips' test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/instruction_set.hpp"

namespace vrk::test {
namespace {

// What the processor says of itself, asked here apart from the library.
bool processor_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

TEST(InstructionSet, SelectedSetRunsOnThisProcessor) {
    const InstructionSet selected = selected_instruction_set();
    EXPECT_TRUE(instruction_set_available(selected));
    EXPECT_TRUE(instruction_set_available(InstructionSet::baseline));
    if (instruction_set_available(InstructionSet::avx2) || selected == InstructionSet::avx2) {
        EXPECT_TRUE(processor_has_avx2());
    }
    EXPECT_EQ(selected_instruction_set(), selected); // chosen once
}

TEST(InstructionSet, FollowsTheEnvironment) {
    const char* asked = std::getenv("VRK_ISA");
    const bool portable =
        (asked != nullptr && std::strcmp(asked, "baseline") == 0) || !instruction_set_available(InstructionSet::avx2);
    EXPECT_EQ(selected_instruction_set(), portable ? InstructionSet::baseline : InstructionSet::avx2);
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
    // An x86-64 build always holds the AVX2 copy.
    EXPECT_EQ(instruction_set_available(InstructionSet::avx2), processor_has_avx2());
#endif
    EXPECT_STREQ(instruction_set_name(InstructionSet::baseline), "baseline");
    EXPECT_STREQ(instruction_set_name(InstructionSet::avx2), "avx2");
}

} // namespace
} // namespace vrk::test
