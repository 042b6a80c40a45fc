# The AVX2 copy of the entropy coder's loops keeps its instructions to itself:
# in its object file, every function that uses an AVX (VEX-coded), BMI or
# POPCNT instruction is named after something of the vrk::avx2 namespace (its own,
# or a template instantiated with one of its types), or is its entry point.
# A shared inline function compiled there with those instructions could be
# the copy the linker keeps for the portable code too, and fault on a
# processor without AVX2.
#   cmake -DOBJDUMP=objdump -DOBJECT=entropy_coder_avx2.cpp.o -P check_avx2_copy.cmake
execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${OBJECT}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${OBJECT}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(function "")
set(functions 0)
set(faults "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
    set(function "${CMAKE_MATCH_1}")
    math(EXPR functions "${functions} + 1")
  elseif(line MATCHES ":\t(v[a-z0-9]+|shlx|shrx|sarx|rorx|mulx|andn|blsr|blsi|blsmsk|tzcnt|lzcnt|popcnt|pdep|pext|bzhi)( |$)")
    if(NOT function MATCHES "vrk::avx2::" AND NOT function MATCHES "^vrk::make_avx2_body\\(")
      list(APPEND faults "${function}")
    endif()
  endif()
endforeach()
if(functions EQUAL 0)
  message(FATAL_ERROR "no function found in ${OBJECT}")
endif()
if(faults)
  list(REMOVE_DUPLICATES faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "compiled for AVX2 outside vrk::avx2:\n  ${text}")
endif()
