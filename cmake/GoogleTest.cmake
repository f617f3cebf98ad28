# GoogleTest built for the target from Debian's sources (no download).
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
add_library(gtest STATIC ${GTEST_SOURCE_DIR}/googletest/src/gtest-all.cc)
target_include_directories(gtest SYSTEM PUBLIC ${GTEST_SOURCE_DIR}/googletest/include
                           PRIVATE ${GTEST_SOURCE_DIR}/googletest)
add_library(gtest_main STATIC ${GTEST_SOURCE_DIR}/googletest/src/gtest_main.cc)
target_link_libraries(gtest_main PUBLIC gtest)
# The framework itself needs no optimisation; keeping it at -O1 halves the clean build.
set_source_files_properties(${GTEST_SOURCE_DIR}/googletest/src/gtest-all.cc PROPERTIES COMPILE_OPTIONS -O1)
include(GoogleTest)
