// The instruction set the entropy coder's loops run with: the portable code,
// or a copy compiled for AVX2 (with BMI and POPCNT) where the build holds one
// and the processor runs it. The choice is made once per process; setting
// VRK_ISA=baseline in the environment forces the portable code, and
// VRK_ISA=avx2 asks for the AVX2 copy, which is still refused where it
// cannot run. Both give the same bytes.
#pragma once

namespace vrk {

enum class InstructionSet { baseline, avx2 };

// Whether this build holds code for the set and this processor can run it.
bool instruction_set_available(InstructionSet set) noexcept;

// The best available set, or the one VRK_ISA names when it is available.
InstructionSet selected_instruction_set() noexcept;

// "baseline" or "avx2".
const char* instruction_set_name(InstructionSet set) noexcept;

} // namespace vrk
