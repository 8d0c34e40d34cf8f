# The host build: image tool, board emulator, tests and benchmarks, plus the
# loader itself for the board, once with each cross toolchain.

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
add_compile_options(-Wall -Wextra)

option(LOADER_SANITIZE "Build the host code with AddressSanitizer and UBSan" OFF)
if(LOADER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

include(ExternalProject)
set(LOADER_TOOLCHAINS clang gnu CACHE STRING "Cross toolchains to build the loader with")
foreach(tc IN LISTS LOADER_TOOLCHAINS)
  set(dir ${CMAKE_BINARY_DIR}/target-${tc})
  ExternalProject_Add(target-${tc}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mips-${tc}.cmake
               -DCMAKE_BUILD_TYPE=Release
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
  set(LOADER_TARGET_DIR_${tc} ${dir})
endforeach()
list(TRANSFORM LOADER_TOOLCHAINS PREPEND target- OUTPUT_VARIABLE LOADER_TARGET_BUILDS)

enable_testing()
include(GoogleTest)

# A libFuzzer target, built with clang whatever compiles the rest, and a
# bounded run of it in every test pass (label fuzz; the sanitizer pass
# leaves it out, as it has its own sanitizers). Longer runs by hand:
#   tests/support/run_fuzz.sh build/tests/UNIT/NAME.bin tests/UNIT/fuzz_seeds 3600 -jobs=8
#   loader_fuzz_test(NAME SOURCES files... DEPENDS files... [LINK flags...] [ARGS options...] LABEL unit)
find_program(LOADER_CLANGXX NAMES clang++ clang++-14)
set(LOADER_FUZZ_SECONDS 20 CACHE STRING "Seconds that each fuzz test runs")
function(loader_fuzz_test name)
  cmake_parse_arguments(PARSE_ARGV 1 fz "" "LABEL" "SOURCES;DEPENDS;LINK;ARGS")
  if(NOT LOADER_CLANGXX)
    return()
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${LOADER_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=all -I${CMAKE_SOURCE_DIR} ${fz_SOURCES} -o ${bin} ${fz_LINK}
    DEPENDS ${fz_SOURCES} ${fz_DEPENDS}
    VERBATIM)
  add_custom_target(${name}_target ALL DEPENDS ${bin})
  add_test(NAME ${fz_LABEL}_${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run_fuzz.sh ${bin}
                   ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds ${LOADER_FUZZ_SECONDS} ${fz_ARGS})
  set_tests_properties(${fz_LABEL}_${name} PROPERTIES LABELS "${fz_LABEL};fuzz" TIMEOUT 300)
endfunction()

# A folder that gains a CMakeLists.txt joins at the next build.
file(GLOB LOADER_FOLDER_LISTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*/CMakeLists.txt)
foreach(sub console decompress startup boot image tools emu tests bench)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${sub}/CMakeLists.txt)
    add_subdirectory(${sub})
  endif()
endforeach()
