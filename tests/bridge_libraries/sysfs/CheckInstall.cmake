# Installs the build into PREFIX and checks the layout a user gets: the
# driver under its SONAME with the link for linking, the Linux bridge library
# beside it (not the simulator of the same name), the host tool, and the
# simulator only in a folder of its own beside the driver with a link to the
# driver. Run with -DBUILD_DIR, -DPREFIX, -DSYSFS_LIBRARY (the built Linux
# library), -DSIMULATOR (the shipped simulator), -DSIMULATOR_DIR (its
# folder's name), -DLIBDIR (the library directory below PREFIX),
# -DDRIVER_FILE (the driver's SONAME) and -DDRIVER_REAL_FILE (its file).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
foreach(expected ${LIBDIR}/${DRIVER_REAL_FILE} ${LIBDIR}/${DRIVER_FILE} ${LIBDIR}/libVedovodiv.so ${LIBDIR}/libqmpcibrd.so
                 bin/chassis-report include/Vedovodiv.h)
    if(NOT expected IN_LIST installed)
        message(FATAL_ERROR "not installed: ${expected} (installed: ${installed})")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREFIX}/${LIBDIR}/libqmpcibrd.so ${SYSFS_LIBRARY}
    RESULT_VARIABLE different)
if(different)
    message(FATAL_ERROR "${LIBDIR}/libqmpcibrd.so is not the Linux bridge library ${SYSFS_LIBRARY}")
endif()
set(simulator ${LIBDIR}/${SIMULATOR_DIR}/libqmpcibrd.so)
foreach(file IN LISTS installed)
    get_filename_component(name ${file} NAME)
    if(name STREQUAL "libqmpcibrd.so" AND NOT file STREQUAL "${LIBDIR}/libqmpcibrd.so"
       AND NOT file STREQUAL simulator)
        message(FATAL_ERROR "a second bridge library is installed: ${file}")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREFIX}/${simulator} ${SIMULATOR}
    RESULT_VARIABLE different)
if(different)
    message(FATAL_ERROR "${simulator} is not the simulator ${SIMULATOR}")
endif()
# SONAME -> file, and the development link -> SONAME, as ldconfig makes them.
foreach(pair "${DRIVER_FILE}|${DRIVER_REAL_FILE}" "libVedovodiv.so|${DRIVER_FILE}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 target)
    file(READ_SYMLINK ${PREFIX}/${LIBDIR}/${name} link)
    if(NOT link STREQUAL target)
        message(FATAL_ERROR "${LIBDIR}/${name} is no link to ${target}: ${link}")
    endif()
endforeach()
file(READ_SYMLINK ${PREFIX}/${LIBDIR}/${SIMULATOR_DIR}/${DRIVER_FILE} link)
if(NOT link STREQUAL "../${DRIVER_FILE}")
    message(FATAL_ERROR "${LIBDIR}/${SIMULATOR_DIR}/${DRIVER_FILE} is no link to the driver beside its folder: ${link}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed: ${installed}")
