# Cross build of the loader with the GNU toolchain, named by its prefix:
# CROSS_COMPILE=mips-linux-gnu- (the default) or any other MIPS prefix.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(LOADER_TARGET ON)
set(LOADER_TOOLCHAIN gnu)

if(NOT DEFINED CROSS_COMPILE)
  if(DEFINED ENV{CROSS_COMPILE})
    set(CROSS_COMPILE "$ENV{CROSS_COMPILE}")
  else()
    set(CROSS_COMPILE mips-linux-gnu-)
  endif()
endif()
set(CMAKE_C_COMPILER ${CROSS_COMPILE}gcc)
set(CMAKE_CXX_COMPILER ${CROSS_COMPILE}g++)
set(CMAKE_ASM_COMPILER ${CROSS_COMPILE}gcc)
find_program(LOADER_LINKER ${CROSS_COMPILE}ld REQUIRED)
find_program(CMAKE_AR ${CROSS_COMPILE}ar REQUIRED)
find_program(CMAKE_RANLIB ${CROSS_COMPILE}ranlib REQUIRED)
find_program(LOADER_OBJDUMP ${CROSS_COMPILE}objdump)
find_program(LOADER_OBJCOPY ${CROSS_COMPILE}objcopy REQUIRED)

# The cross compiler's C++ headers pull in glibc's, which refuse soft-float:
# keep to gcc's own freestanding headers.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE LOADER_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(LOADER_ARCH_FLAGS "-march=mips32r2 -mabi=32 -EB -msoft-float -mno-abicalls -fno-pic -G0 -mno-gpopt -nostdinc -isystem ${LOADER_GCC_INCLUDE}")
