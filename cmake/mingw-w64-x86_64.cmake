# Builds the 64-bit Windows program with mingw-w64 (see mingw-w64-common.cmake). ctest runs the
# test programs under wine64, in a Wine prefix of the build folder's own (tools/wine_run.sh).
set(KV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tools/wine_run.sh ${CMAKE_BINARY_DIR}/wineprefix)
