# Builds the 32-bit Windows program with mingw-w64 (see mingw-w64-common.cmake). SSE2 arithmetic,
# as in the Linux i386 build, gives the floating-point results of the 64-bit build. Nothing here
# runs it: Debian's 32-bit Wine cannot be installed beside wine64 without breaking it.
set(KV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(KV_MINGW_ARCH_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
