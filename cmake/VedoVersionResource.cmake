# vedo_version_resource(TARGET FILE_NAME DESCRIPTION): a version resource in
# a Windows binary: file and product version from the project's version, the
# description, the file name, product and maker, as Explorer's properties and
# GetFileVersionInfoW show them. Compiled by the toolchain's windres as
# CMake's RC language. Elsewhere a shared library gets the version as an ELF
# note instead (cmake/version_note.c.in), which chassis-report record
# --bundle reads from the file; programs get nothing.
function(vedo_version_resource target file_name description)
    if(NOT WIN32)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            set(note ${CMAKE_CURRENT_BINARY_DIR}/${target}.version_note.c)
            configure_file(${PROJECT_SOURCE_DIR}/cmake/version_note.c.in ${note} @ONLY)
            target_sources(${target} PRIVATE ${note})
        endif()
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
