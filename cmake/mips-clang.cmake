# Cross build of the loader with clang and ld.lld: MIPS32r2, big-endian, o32.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(LOADER_TARGET ON)
set(LOADER_TOOLCHAIN clang)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET mips-unknown-elf)
set(CMAKE_CXX_COMPILER_TARGET mips-unknown-elf)
set(CMAKE_ASM_COMPILER_TARGET mips-unknown-elf)
find_program(LOADER_LINKER ld.lld REQUIRED)
find_program(CMAKE_AR llvm-ar REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib REQUIRED)
find_program(LOADER_OBJDUMP llvm-objdump)
find_program(LOADER_OBJCOPY llvm-objcopy REQUIRED)

# Only the compiler's own freestanding headers: no C or C++ library.
# LLVM's delay-slot filler looks into the branch's successor blocks only when
# asked; asked, it fills most of the slots that stay nops otherwise: 4.4%
# fewer instructions per byte decoded on the board (69.42 -> 66.37, corpus,
# build/bench/board/board-bench) and 470 bytes less code.
set(LOADER_ARCH_FLAGS "-march=mips32r2 -mabi=32 -EB -msoft-float -mno-abicalls -fno-pic -G0 -nostdlibinc -mllvm -disable-mips-df-succbb-search=false")
