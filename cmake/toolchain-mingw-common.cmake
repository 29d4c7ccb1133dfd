set(CMAKE_C_COMPILER   ${VEDO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEDO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VEDO_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP      ${VEDO_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(VEDO_DLLTOOL       ${VEDO_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")

# Only the toolchain's own sysroot: the host's /usr/include must never leak in.
set(CMAKE_FIND_ROOT_PATH /usr/${VEDO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so the DLLs need only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
