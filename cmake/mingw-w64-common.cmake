# The part of the Windows toolchains that both word sizes share; mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake set KV_MINGW_TRIPLET (and KV_MINGW_ARCH_FLAGS) and include it.
#
# Debian's mingw-w64 compilers with the POSIX thread model (the default "win32" model has no
# std::thread). Programs are linked statically, the compiler's runtime included, so an .exe needs
# no DLL beside it. The image libraries and GoogleTest are looked up only in KV_MINGW_PREFIX,
# which tools/build_mingw_deps.sh fills from Debian's source packages; by default that is
# deps/<triplet> inside the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KV_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${KV_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Ranlib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# GCC keeps the Windows stack at 16-byte alignment but may spill 32-byte AVX registers to it with
# aligned moves (GCC bug 54412); the assembler turns those into unaligned moves, which never fault.
set(CMAKE_C_FLAGS_INIT "${KV_MINGW_ARCH_FLAGS} -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "${KV_MINGW_ARCH_FLAGS} -Wa,-muse-unaligned-vector-move")

if(NOT KV_MINGW_PREFIX)
    set(KV_MINGW_PREFIX "${CMAKE_BINARY_DIR}/deps/${KV_MINGW_TRIPLET}")
endif()
set(KV_MINGW_PREFIX "${KV_MINGW_PREFIX}" CACHE PATH
    "Installed Windows builds of the image libraries and GoogleTest")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_MINGW_PREFIX KV_MINGW_TRIPLET)

# Libraries, headers and CMake packages from the prefix only, never the build machine's;
# programs (nasm, awk) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${KV_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${KV_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
