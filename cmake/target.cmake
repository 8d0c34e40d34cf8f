# The board build: the loader's objects as one archive, its preprocessed
# linker script and a description of how to link them (link.cfg), which the
# image tool reads. Images are linked later, once the payload is known.

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

set(LOADER_COMMON_FLAGS
  "${LOADER_ARCH_FLAGS} -ffreestanding -fno-common -ffunction-sections -fdata-sections -fno-jump-tables -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fomit-frame-pointer -mno-check-zero-division -Wall -Wextra")
if(LOADER_TOOLCHAIN STREQUAL "gnu")
  # Keep gcc from turning loops into calls to memset/memcpy.
  string(APPEND LOADER_COMMON_FLAGS " -fno-tree-loop-distribute-patterns")
endif()
set(CMAKE_C_FLAGS "${LOADER_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS "${LOADER_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS "${LOADER_ARCH_FLAGS}")
set(CMAKE_C_FLAGS_RELEASE "-O2")
set(CMAKE_CXX_FLAGS_RELEASE "-O2")

# Big-endian MIPS for the linker, whichever it is.
if(LOADER_TOOLCHAIN STREQUAL "gnu")
  # Without --oformat, GNU ld takes the output format from the binary payload.
  set(LOADER_LINK_FLAGS -EB -m elf32btsmip --oformat=elf32-tradbigmips)
else()
  set(LOADER_LINK_FLAGS -EB -m elf32btsmip)
endif()
string(REPLACE ";" " " LOADER_LINK_FLAGS_STR "${LOADER_LINK_FLAGS}")

add_library(loader STATIC)

# Linker script, preprocessed for board.h.
set(LOADER_LDS ${CMAKE_BINARY_DIR}/loader.ld)
add_custom_command(
  OUTPUT ${LOADER_LDS}
  COMMAND ${CMAKE_C_COMPILER} -E -P -x c -undef
          -I${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/image/loader.ld.S -o ${LOADER_LDS}
  DEPENDS ${CMAKE_SOURCE_DIR}/image/loader.ld.S ${CMAKE_SOURCE_DIR}/image/board.h
  VERBATIM)
add_custom_target(loader_lds ALL DEPENDS ${LOADER_LDS})

# A program for the board that is linked like the loader but brings its own
# objects (a test's or a benchmark's main routine, say): an object library
# plus NAME.objects, the list of its object files, for the image tool's
# library to link ahead of the loader archive. Object files, not an archive,
# so that its definitions win over the loader's own whatever the linker.
function(loader_board_program name)
  add_library(${name} OBJECT ${ARGN})
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects
       CONTENT "$<JOIN:$<TARGET_OBJECTS:${name}>,\n>\n")
endfunction()

add_subdirectory(startup)
add_subdirectory(console)
add_subdirectory(decompress)
add_subdirectory(boot)
add_subdirectory(image)
# Test and benchmark programs for the board: tests/<unit>/target, bench/<unit>/target.
file(GLOB target_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/*/target ${CMAKE_SOURCE_DIR}/bench/*/target
     ${CMAKE_SOURCE_DIR}/demo)
foreach(dir IN LISTS target_dirs)
  if(EXISTS ${dir}/CMakeLists.txt)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
  endif()
endforeach()

# What the image tool needs to link an image: one key=value per line.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/link.cfg CONTENT
"toolchain=${LOADER_TOOLCHAIN}
linker=${LOADER_LINKER}
flags=${LOADER_LINK_FLAGS_STR}
script=${LOADER_LDS}
archive=$<TARGET_FILE:loader>
")

