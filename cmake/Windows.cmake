# The module (PE32 DLL), its unit tests under Wine, and the Windows test tools.
enable_language(ASM)

# MinGW has no _set_se_translator: its structured-exception seam lives in runtime/mingw.
if(MINGW)
  file(GLOB seam_sources CONFIGURE_DEPENDS runtime/mingw/*.cpp runtime/mingw/*.S)
else()
  file(GLOB seam_sources CONFIGURE_DEPENDS runtime/msvc/*.cpp)
endif()

add_library(tevra_core STATIC ${TEVRA_CORE_SOURCES} ${seam_sources})
target_link_libraries(tevra_core PUBLIC tevra_text ole32 oleaut32 uuid msi advapi32 user32 pathcch rpcrt4 shlwapi bcrypt)
target_compile_definitions(tevra_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
if(MINGW)
  # Faults must unwind through frames with live cleanups once translated into C++ exceptions.
  target_compile_options(tevra_core PUBLIC -fnon-call-exceptions -Wall -Wextra -Wno-unused-parameter)
  target_compile_options(tevra_text PUBLIC -fnon-call-exceptions)
endif()

# Nothing refers to the static object that attaches the log sinks and crash dumps when an image
# loads, so no link would take it from the archive: programs and modules of the library link
# tevra_module, which adds it as an object of their own.
add_library(tevra_load OBJECT ${TEVRA_LOAD_SOURCE})
target_link_libraries(tevra_load PRIVATE tevra_core)
add_library(tevra_module INTERFACE)
target_link_libraries(tevra_module INTERFACE tevra_core)
target_sources(tevra_module INTERFACE $<TARGET_OBJECTS:tevra_load>)

set(TEVRA_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${TEVRA_OUTPUT_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${TEVRA_OUTPUT_DIR})

add_library(TevraCustomActions SHARED entry/exports.def)
target_link_libraries(TevraCustomActions PRIVATE tevra_module -Wl,--whole-archive tevra_core -Wl,--no-whole-archive)
set_target_properties(TevraCustomActions PROPERTIES PREFIX "" OUTPUT_NAME TevraCustomActions)
if(MINGW)
  target_link_options(TevraCustomActions PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# Every Windows program of the build runs under Wine in a private prefix of this tree.
# Unit tests change their prefix's registry and files; real installs copy a template of
# their own, so that nothing a unit test leaves behind reaches them.
set(TEVRA_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/test/wine/wine-run --root=${CMAKE_BINARY_DIR}/wine-unit)

include(cmake/GoogleTest.cmake)
add_subdirectory(test)
add_subdirectory(bench)
add_subdirectory(tools/dryrun)
