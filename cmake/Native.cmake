# Native build of the pure text logic: unit tests and fuzz targets.
include(cmake/GoogleTest.cmake)
add_subdirectory(test/native)
if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
  add_subdirectory(fuzz)
endif()

# Benchmarks of the pure text logic run natively too.
file(GLOB text_bench_sources CONFIGURE_DEPENDS bench/text/*_bench.cpp)
foreach(source IN LISTS text_bench_sources)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE tevra_text)
endforeach()
