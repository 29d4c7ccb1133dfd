# vedo_version_resource(TARGET FILE_NAME DESCRIPTION): a version resource in
# a Windows binary (nothing elsewhere): file and product version from the
# project's version, the description, the file name, product and maker, as
# Explorer's properties and GetFileVersionInfoW show them. Compiled by the
# toolchain's windres as CMake's RC language.
function(vedo_version_resource target file_name description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(VEDO_RC_FILE_TYPE VFT_APP)
    else()
        set(VEDO_RC_FILE_TYPE VFT_DLL)
    endif()
    set(VEDO_RC_FILE_NAME ${file_name})
    set(VEDO_RC_DESCRIPTION ${description})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
