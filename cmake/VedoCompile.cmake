# Compiler settings shared by every target of the project.

# Recorded source files are project-relative: short, and free of build paths.
# (The compiler's options only: the resource compiler takes none of them.)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=>")

# Warnings for the project's own targets (link vedo_options); third-party code
# built in the tree keeps its own settings.
add_library(vedo_options INTERFACE)
target_compile_options(vedo_options INTERFACE
    "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;$<$<BOOL:${VEDO_WERROR}>:-Werror>>")

if(VEDO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(VEDO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(VEDO_SANITIZE STREQUAL "fuzzer")
    # Without clang's vptr and function checks: they live in the C++ half of
    # its UBSan runtime, which a C host of the driver does not link (the
    # linux-asan flavour keeps the vptr check).
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr,function
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT VEDO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "unknown VEDO_SANITIZE value: ${VEDO_SANITIZE}")
endif()

if(WIN32)
    # Unicode Win32 entry points; no min/max macros from windows.h.
    add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0602)
endif()
