# Native build of the pure text logic: unit tests and fuzz targets.
# What the Windows build takes from the system (runtime/vexception.cpp) has a native stand-in.
file(GLOB TEVRA_NATIVE_SEAMS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/native/*.cpp)
target_sources(tevra_text PRIVATE ${TEVRA_NATIVE_SEAMS})
list(APPEND TEVRA_TEXT_SOURCES ${TEVRA_NATIVE_SEAMS})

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

# The package author's checker of the custom table.
add_executable(tevra-check tools/check/TevraCheck.cpp)
target_link_libraries(tevra-check PRIVATE tevra_text)
add_test(NAME native.tevra-check COMMAND ${CMAKE_SOURCE_DIR}/test/native/check/tevra-check-test
         $<TARGET_FILE:tevra-check> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/check-test)
set_tests_properties(native.tevra-check PROPERTIES LABELS native)
add_test(NAME native.docs-examples COMMAND ${CMAKE_SOURCE_DIR}/test/native/check/docs-examples-test
         $<TARGET_FILE:tevra-check> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/check-test)
set_tests_properties(native.docs-examples PROPERTIES LABELS native)

# The two commands' usage.
add_test(NAME native.commands-help COMMAND ${CMAKE_SOURCE_DIR}/test/native/commands/commands-help-test
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/commands-help-test)
set_tests_properties(native.commands-help PROPERTIES LABELS native)

# The names of the Wine tests run again after a timeout, read from a small ctest run's record.
add_test(NAME native.ctest-retried COMMAND ${CMAKE_SOURCE_DIR}/test/native/commands/ctest-retried-test
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/ctest-retried-test)
set_tests_properties(native.ctest-retried PROPERTIES LABELS native)
