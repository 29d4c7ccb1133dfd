# Install layout and packages (CPack):
#   native Linux build: a Debian package, vedovodiv_<version>-<release>_<arch>.deb
#   Windows builds:     an SDK archive, Vedovodiv-<version>-win64.zip / -win32.zip
# Build one with `cmake --build --preset P --target package`. The files and
# where they go are listed in docs/installing.md, which the package tests
# under tests/packaging/ compare the packages against.
#
# Install components, each rule below or in its own folder names one:
#   runtime        the driver (libVedovodiv.so, Vedovodiv.dll)
#   tools          chassis-report, its manual pages (the tool's and the
#                  description file's) and its bash completion
#   development    the header, import library, module definition, pkg-config
#                  and CMake package files
#   simulator      the simulated PCI bridge library, in its own folder
#                  beside the driver, for chassis-report --replay (on
#                  Windows also its manual and the demo system, for
#                  development without hardware)
#   documentation  README, docs/, licence and the example description
#                  (Windows archive)
#   debian         copyright, changelog and the example description where
#                  Debian expects them
#   config         the registry file and the description directory in /etc
# The last two are left out of a plain `cmake --install`, which must never
# write to /etc; only the Debian package carries them.

# ---------------------------------------------------------------------------
# The real PCI bridge library for Linux (sysfs_bridge/): the target the
# package ships, and the install component its install rule uses (it names
# none, so CMake's default). This is the one place that names either.
set(VEDO_PACKAGE_BRIDGE_TARGET qmpcibrd_sysfs)
set(VEDO_PACKAGE_BRIDGE_COMPONENT Unspecified)
# ---------------------------------------------------------------------------

# The folder beside the driver that holds the shipped simulator (simulator/).
set(VEDO_SIMULATOR_DIRECTORY vedovodiv-simulator)

# The driver's file as hosts load it: on Linux its SONAME, libVedovodiv.so.0
# (the file itself is libVedovodiv.so.<version>; the link libVedovodiv.so is
# for linking only, and ships with the development files).
set(VEDO_DRIVER_SOVERSION 0)
if(WIN32)
    set(VEDO_DRIVER_FILE Vedovodiv.dll)
else()
    set(VEDO_DRIVER_FILE
        ${CMAKE_SHARED_LIBRARY_PREFIX}Vedovodiv${CMAKE_SHARED_LIBRARY_SUFFIX}.${VEDO_DRIVER_SOVERSION})
endif()

set(VEDO_PACKAGE_LINUX FALSE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    set(VEDO_PACKAGE_LINUX TRUE)
endif()

# Libraries go to the multiarch directory (lib/x86_64-linux-gnu), also in a
# plain `cmake --install`, so every installed tree has the package's layout.
# GNUInstallDirs picks it only for the prefix /usr, so it is set first; its
# plain default "lib", cached by an earlier configure, is replaced too.
if(VEDO_PACKAGE_LINUX AND CMAKE_LIBRARY_ARCHITECTURE
   AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)" FORCE)
endif()
include(GNUInstallDirs)

set(VEDO_PACKAGE_SOURCE ${PROJECT_SOURCE_DIR}/packaging)
set(VEDO_PACKAGE_BINARY ${PROJECT_BINARY_DIR}/packaging)
set(VEDO_PACKAGE_NAME vedovodiv)
set(VEDO_PACKAGE_RELEASE 1)
set(VEDO_PACKAGE_CONTACT "The Vedovodiv developers <vedovodiv@example.org>")
# The registry file and the directory below which the descriptions lie.
set(VEDO_PACKAGE_CONFIG_DIR /etc/vedovodiv)

if(VEDO_PACKAGE_LINUX)
    # pkg-config file and CMake package: both find the prefix from where they
    # lie, so an installed tree can be moved (or unpacked anywhere to test it).
    file(RELATIVE_PATH VEDO_PC_PREFIX_FROM_PCFILEDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
    string(REGEX REPLACE "/$" "" VEDO_PC_PREFIX_FROM_PCFILEDIR "${VEDO_PC_PREFIX_FROM_PCFILEDIR}")
    configure_file(${VEDO_PACKAGE_SOURCE}/vedovodiv.pc.in ${VEDO_PACKAGE_BINARY}/vedovodiv.pc @ONLY)
    install(FILES ${VEDO_PACKAGE_BINARY}/vedovodiv.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

    include(CMakePackageConfigHelpers)
    set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vedovodiv)
    configure_package_config_file(${VEDO_PACKAGE_SOURCE}/VedovodivConfig.cmake.in
        ${VEDO_PACKAGE_BINARY}/VedovodivConfig.cmake INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file(${VEDO_PACKAGE_BINARY}/VedovodivConfigVersion.cmake
        COMPATIBILITY SameMinorVersion)
    install(FILES ${VEDO_PACKAGE_BINARY}/VedovodivConfig.cmake ${VEDO_PACKAGE_BINARY}/VedovodivConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)
    # Vedovodiv::Vedovodiv, from the driver's install rule (source/).
    install(EXPORT VedovodivTargets NAMESPACE Vedovodiv:: DESTINATION ${cmake_dir} COMPONENT development)

    # Manual page and Debian changelog compressed as Debian wants them (gzip
    # -9, no name or time stamp, so a rebuild gives the same bytes).
    find_program(VEDO_GZIP gzip REQUIRED)
    configure_file(${VEDO_PACKAGE_SOURCE}/chassis-report.1.in ${VEDO_PACKAGE_BINARY}/chassis-report.1 @ONLY)
    configure_file(${VEDO_PACKAGE_SOURCE}/chassis-description.5.in ${VEDO_PACKAGE_BINARY}/chassis-description.5 @ONLY)
    set(compressed "")
    foreach(pair "chassis-report.1|${VEDO_PACKAGE_BINARY}/chassis-report.1"
                 "chassis-description.5|${VEDO_PACKAGE_BINARY}/chassis-description.5"
                 "changelog.Debian|${VEDO_PACKAGE_SOURCE}/changelog")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 name)
        list(GET pair 1 input)
        add_custom_command(OUTPUT ${VEDO_PACKAGE_BINARY}/${name}.gz
            COMMAND ${VEDO_GZIP} -9 -n -c ${input} > ${VEDO_PACKAGE_BINARY}/${name}.gz
            DEPENDS ${input} VERBATIM)
        list(APPEND compressed ${VEDO_PACKAGE_BINARY}/${name}.gz)
    endforeach()
    add_custom_target(vedo_package_files ALL DEPENDS ${compressed})
    install(FILES ${VEDO_PACKAGE_BINARY}/chassis-report.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    install(FILES ${VEDO_PACKAGE_BINARY}/chassis-description.5.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT tools)
    # Bash completion where bash-completion looks for it by command name.
    install(FILES ${VEDO_PACKAGE_SOURCE}/chassis-report.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME chassis-report COMPONENT tools)

    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEDO_PACKAGE_NAME})
    install(FILES ${VEDO_PACKAGE_SOURCE}/copyright ${VEDO_PACKAGE_BINARY}/changelog.Debian.gz
        DESTINATION ${doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${VEDO_PACKAGE_SOURCE}/examples/example-chassis.ini
        DESTINATION ${doc_dir}/examples COMPONENT debian EXCLUDE_FROM_ALL)

    # The registry file names the description directory, created empty.
    install(FILES ${VEDO_PACKAGE_SOURCE}/registry.reg
        DESTINATION ${VEDO_PACKAGE_CONFIG_DIR} COMPONENT config EXCLUDE_FROM_ALL)
    install(DIRECTORY DESTINATION "${VEDO_PACKAGE_CONFIG_DIR}/PXIe Chassis" COMPONENT config EXCLUDE_FROM_ALL)

    # The changelog's latest entry must be the version being packaged.
    file(STRINGS ${VEDO_PACKAGE_SOURCE}/changelog latest LIMIT_COUNT 1)
    if(NOT latest MATCHES "^${VEDO_PACKAGE_NAME} \\(${PROJECT_VERSION}-${VEDO_PACKAGE_RELEASE}\\) ")
        message(FATAL_ERROR "packaging/changelog starts with \"${latest}\", not with version "
                            "${PROJECT_VERSION}-${VEDO_PACKAGE_RELEASE}: add an entry for it")
    endif()
elseif(WIN32)
    # The README links to docs/, so the documents go beside it.
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION . COMPONENT documentation)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs COMPONENT documentation FILES_MATCHING PATTERN "*.md")
    install(FILES ${VEDO_PACKAGE_SOURCE}/examples/example-chassis.ini DESTINATION examples COMPONENT documentation)
    # The example host, the registry file template, and for development
    # without hardware the demo system beside the shipped simulator (whose
    # own rule puts it in bin/vedovodiv-simulator/, a folder the driver never
    # loads from).
    install(FILES ${PROJECT_SOURCE_DIR}/samples/host/chassis-host.c DESTINATION examples COMPONENT development)
    install(FILES ${VEDO_PACKAGE_SOURCE}/windows/vedovodiv.reg DESTINATION registry COMPONENT development)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/demo-system/
        DESTINATION ${CMAKE_INSTALL_BINDIR}/${VEDO_SIMULATOR_DIRECTORY}/demo-system COMPONENT simulator)
endif()

# CPack: one package of the components below.
set(CPACK_PACKAGE_VENDOR "The Vedovodiv developers")
set(CPACK_PACKAGE_CONTACT "${VEDO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chassis driver of PXI Express chassis for the PXI chassis description interface")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL runtime tools development simulator)

if(VEDO_PACKAGE_LINUX)
    set(CPACK_GENERATOR DEB)
    list(APPEND CPACK_COMPONENTS_ALL debian config ${VEDO_PACKAGE_BRIDGE_COMPONENT})
    set(CPACK_PACKAGE_NAME ${VEDO_PACKAGE_NAME})
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_PACKAGE_NAME ${VEDO_PACKAGE_NAME})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEDO_PACKAGE_RELEASE})
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Test software asks the driver how many chassis of a vendor and model are\n"
        "connected and which PCI root bus number each root bus of a chassis has. The\n"
        "driver answers from chassis description files and from the live PCI tree,\n"
        "read through its PCI bridge library over sysfs.\n"
        "\n"
        "The package holds the driver library, the PCI bridge library, the\n"
        "chassis-report tool, the C header, and pkg-config and CMake package files,\n"
        "and a simulated PCI bridge library, which the driver never loads by itself,\n"
        "for replaying recorded trees with chassis-report --replay.")
    string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The registry file is a configuration file; the libraries in the
    # multiarch directory activate the ldconfig trigger.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VEDO_PACKAGE_SOURCE}/conffiles ${VEDO_PACKAGE_SOURCE}/triggers)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(WIN32)
    set(CPACK_GENERATOR ZIP)
    list(APPEND CPACK_COMPONENTS_ALL documentation)
    set(CPACK_PACKAGE_NAME Vedovodiv)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(VEDO_PACKAGE_FILE_NAME Vedovodiv-${PROJECT_VERSION}-win64)
    else()
        set(VEDO_PACKAGE_FILE_NAME Vedovodiv-${PROJECT_VERSION}-win32)
    endif()
    set(CPACK_PACKAGE_FILE_NAME ${VEDO_PACKAGE_FILE_NAME})
    set(CPACK_ARCHIVE_FILE_NAME ${VEDO_PACKAGE_FILE_NAME})
    # One folder of the archive's name holds everything.
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
