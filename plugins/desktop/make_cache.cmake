# Writes a gdk-pixbuf loaders cache of the one MODULE: cmake -DQUERY=gdk-pixbuf-query-loaders
# -DMODULE=libpixbufloader-vrk.so -DCACHE=loaders.cache [-DPRELOAD=libasan.so] -P make_cache.cmake
set(environment "")
if(PRELOAD)
  set(environment ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${environment} ${QUERY} ${MODULE} OUTPUT_FILE ${CACHE}.tmp RESULT_VARIABLE status)
file(READ ${CACHE}.tmp entries)
if(NOT status EQUAL 0 OR NOT entries MATCHES "\"image/x-vrk\"")
  file(REMOVE ${CACHE}.tmp)
  message(FATAL_ERROR "${QUERY} could not load ${MODULE} (status ${status})")
endif()
file(RENAME ${CACHE}.tmp ${CACHE})
