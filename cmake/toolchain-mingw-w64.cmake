# The Windows build on Linux: MinGW-w64 against a Qt for Windows prefix, programs and tests run under
# Wine.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#         -DCORVANE_QT_WINDOWS=$(scripts/qt-windows.sh)
# CORVANE_QT_WINDOWS may also come from the environment.
set(CORVANE_QT_WINDOWS "$ENV{CORVANE_QT_WINDOWS}" CACHE PATH "Qt for Windows prefix (scripts/qt-windows.sh)")
if(NOT CORVANE_QT_WINDOWS)
    message(FATAL_ERROR "Set CORVANE_QT_WINDOWS to a Qt for Windows prefix (scripts/qt-windows.sh prints one)")
endif()
# try_compile projects read this file again, with only the variables named here
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_QT_WINDOWS)

# Qt's own toolchain file loads the prefix's copy of mingw-w64-x86_64.cmake and adds the prefix to the
# search paths.
include("${CORVANE_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake")
# moc, rcc and uic of the same version from this machine's Qt
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# ctest and every $<TARGET_FILE:...> run go through Wine, in a Wine prefix of the build tree's own
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
