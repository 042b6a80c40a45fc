// The entropy coder's loops are compiled once for each instruction set
// (core/instruction_set.hpp). What they are made of sits in an inline
// namespace named after the set, so that each copy's inline functions are
// symbols of their own: the linker can never let the portable code call a
// copy compiled for AVX2. A file that compiles another copy defines
// VRK_TARGET_NAMESPACE before its first include.
#pragma once

#ifndef VRK_TARGET_NAMESPACE
#define VRK_TARGET_NAMESPACE baseline
#endif
