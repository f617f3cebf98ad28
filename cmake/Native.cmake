# Native build of the pure text logic: unit tests and fuzz targets.
include(cmake/GoogleTest.cmake)
add_subdirectory(test/native)
if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
  add_subdirectory(fuzz)
endif()
