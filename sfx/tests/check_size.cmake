# Reports the size of the self-extractor size probe and fails past the space that the engine's
# writer reserves for the stub; also checks that it needs nothing beyond the C and C++ runtime.
if(NOT EXISTS "${PROBE}")
  message(FATAL_ERROR "size probe not built: ${PROBE} (build the target sfx_size_probe)")
endif()
file(SIZE "${PROBE}" size)
math(EXPR size_hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR limit_hex "${LIMIT}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR percent "${size} * 100 / ${LIMIT}")
message(STATUS "self-extractor core size probe: ${size} bytes (${size_hex}), ${percent}% of the limit ${LIMIT} (${limit_hex})")

execute_process(COMMAND readelf -d "${PROBE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(rc EQUAL 0)
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  foreach(entry ${needed})
    string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" lib "${entry}")
    message(STATUS "  needs ${lib}")
    if(NOT lib MATCHES "^(libc|libm|libstdc\\+\\+|libgcc_s|ld-linux-x86-64|libpthread)\\.so")
      message(FATAL_ERROR "the self-extractor must link only the C and C++ runtime, but needs ${lib}")
    endif()
  endforeach()
endif()

# iostream, locale and regex pull in far more than they give the stub.
execute_process(COMMAND readelf --dyn-syms -W "${PROBE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc EQUAL 0 AND symbols MATCHES "(_ZSt4cout|_ZNSt6locale|basic_ostream|basic_regex)")
  message(FATAL_ERROR "the self-extractor core uses iostream, locale or regex: ${CMAKE_MATCH_1}")
endif()

if(size GREATER LIMIT)
  message(FATAL_ERROR "the self-extractor core has grown past the reserved space: ${size} > ${LIMIT} bytes")
endif()
