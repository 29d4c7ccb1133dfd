# Install layout and packages (CPack):
#   native Linux build: four Debian packages, <name>_<version>-<release>_<arch>.deb
#     libvedovodiv0      the driver (libVedovodiv.so.0), the PCI bridge library
#                        beside it, the registry file and description directory
#     libvedovodiv-dev   header, the link libVedovodiv.so, pkg-config and CMake
#                        files, vedovodiv(3)
#     vedovodiv          chassis-report, its manual pages and completion, the
#                        simulator, the user documents
#     python3-vedovodiv  the Python module (architecture all)
#   Windows builds:     an SDK archive, Vedovodiv-<version>-win64.zip / -win32.zip
# Build them with `cmake --build --preset P --target package`. The files and
# where they go are listed in docs/installing.md (Debian) and in the SDK's
# README, packaging/windows/README.md.in (Windows), which the package tests
# under tests/packaging/ compare the packages against.
#
# Install components, each rule below or in its own folder names one:
#   runtime        the driver (libVedovodiv.so.0 and its file, Vedovodiv.dll)
#   tools          chassis-report, its manual pages (the tool's and the
#                  description file's) and its bash completion
#   development    the header, the link for linking, import libraries, module
#                  definition, pkg-config and CMake package files, vedovodiv(3)
#   simulator      the simulated PCI bridge library, in its own folder
#                  beside the driver, for chassis-report --replay (on
#                  Windows also its manual and the demo system, for
#                  development without hardware)
#   documentation  the user documents (on Linux with the README, in
#                  /usr/share/doc/vedovodiv/; on Windows the SDK's README,
#                  vedovodiv(3) as text, licence and the example description)
#   python         the Python module vedovodiv (python/)
#   debian, debian_lib, debian_dev, debian_python
#                  each package's copyright and changelog where Debian
#                  expects them, and the example description (debian)
#   config         the registry file and the description directory in /etc
# The debian and config components are left out of a plain `cmake
# --install`, which must never write to /etc; only the Debian packages carry
# them.

# ---------------------------------------------------------------------------
# The real PCI bridge library for Linux (bridge_libraries/sysfs/): the target the
# package ships, and the install component its install rule uses (it names
# none, so CMake's default). This is the one place that names either.
set(VEDO_PACKAGE_BRIDGE_TARGET qmpcibrd_sysfs)
set(VEDO_PACKAGE_BRIDGE_COMPONENT Unspecified)
# ---------------------------------------------------------------------------

# The name of the Windows SDK archive and of the one folder it unpacks into.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VEDO_PACKAGE_FILE_NAME Vedovodiv-${PROJECT_VERSION}-win64)
elseif(WIN32)
    set(VEDO_PACKAGE_FILE_NAME Vedovodiv-${PROJECT_VERSION}-win32)
endif()

# The folder beside the driver that holds the shipped simulator (bridge_libraries/simulator/).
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

# The documents for the users of the driver, the tool, the description
# files and the Python module, which the SDK archive ships (in docs/, as
# here). Those for contributors (architecture, testing, packaging, ...) stay
# in the sources.
set(VEDO_USER_DOCUMENTS
    ${PROJECT_SOURCE_DIR}/docs/chassis-report.md
    ${PROJECT_SOURCE_DIR}/docs/descriptions.md
    ${PROJECT_SOURCE_DIR}/docs/host.md
    ${PROJECT_SOURCE_DIR}/docs/python.md)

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
set(VEDO_PACKAGE_LIB libvedovodiv${VEDO_DRIVER_SOVERSION})
set(VEDO_PACKAGE_DEV libvedovodiv-dev)
set(VEDO_PACKAGE_PYTHON python3-vedovodiv)
set(VEDO_PACKAGE_RELEASE 2)
# Release 1 was one package, vedovodiv, holding everything: the library and
# development packages take over its files from releases before this one.
set(VEDO_PACKAGE_SPLIT_RELEASE ${PROJECT_VERSION}-2)
# The documents the Debian packages install below /usr/share/doc/vedovodiv/
# (with the tool's package), as they lie in the sources so the README's
# links work there too: the README, the user documents, the installing
# guide and the bridge libraries' manuals.
set(VEDO_DEBIAN_DOCUMENTS README.md docs/installing.md bridge_libraries/simulator/README.md
    bridge_libraries/sysfs/README.md)
foreach(document IN LISTS VEDO_USER_DOCUMENTS)
    file(RELATIVE_PATH document ${PROJECT_SOURCE_DIR} ${document})
    list(APPEND VEDO_DEBIAN_DOCUMENTS ${document})
endforeach()
set(VEDO_PACKAGE_CONTACT "The Vedovodiv developers <vedovodiv@example.org>")
# The registry file and the directory below which the descriptions lie.
set(VEDO_PACKAGE_CONFIG_DIR /etc/vedovodiv)

if(VEDO_PACKAGE_LINUX OR WIN32)
    # The CMake package of both packages: it finds the prefix from where it
    # lies, so an installed tree can be moved (or unpacked anywhere to test
    # it). The version file also refuses a build of the other pointer size.
    include(CMakePackageConfigHelpers)
    set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vedovodiv)
    # On Windows the target's import library is MinGW's; the configuration
    # gives the Microsoft toolchains theirs (source/).
    set(VEDO_MSVC_IMPORT_LIBRARY "")
    if(WIN32)
        set(VEDO_MSVC_IMPORT_LIBRARY ${CMAKE_INSTALL_LIBDIR}/Vedovodiv.lib)
    endif()
    configure_package_config_file(${VEDO_PACKAGE_SOURCE}/VedovodivConfig.cmake.in
        ${VEDO_PACKAGE_BINARY}/VedovodivConfig.cmake INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file(${VEDO_PACKAGE_BINARY}/VedovodivConfigVersion.cmake
        COMPATIBILITY SameMinorVersion)
    install(FILES ${VEDO_PACKAGE_BINARY}/VedovodivConfig.cmake ${VEDO_PACKAGE_BINARY}/VedovodivConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)
    # Vedovodiv::Vedovodiv, from the driver's install rule (source/).
    install(EXPORT VedovodivTargets NAMESPACE Vedovodiv:: DESTINATION ${cmake_dir} COMPONENT development)
endif()

if(VEDO_PACKAGE_LINUX)
    # The pkg-config file, like the CMake package, finds the prefix from
    # where it lies.
    file(RELATIVE_PATH VEDO_PC_PREFIX_FROM_PCFILEDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
    string(REGEX REPLACE "/$" "" VEDO_PC_PREFIX_FROM_PCFILEDIR "${VEDO_PC_PREFIX_FROM_PCFILEDIR}")
    configure_file(${VEDO_PACKAGE_SOURCE}/vedovodiv.pc.in ${VEDO_PACKAGE_BINARY}/vedovodiv.pc @ONLY)
    install(FILES ${VEDO_PACKAGE_BINARY}/vedovodiv.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

    # Manual pages and Debian changelog compressed as Debian wants them (gzip
    # -9, no name or time stamp, so a rebuild gives the same bytes).
    find_program(VEDO_GZIP gzip REQUIRED)
    configure_file(${VEDO_PACKAGE_SOURCE}/chassis-report.1.in ${VEDO_PACKAGE_BINARY}/chassis-report.1 @ONLY)
    configure_file(${VEDO_PACKAGE_SOURCE}/chassis-description.5.in ${VEDO_PACKAGE_BINARY}/chassis-description.5 @ONLY)
    set(VEDO_MAN_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    configure_file(${VEDO_PACKAGE_SOURCE}/vedovodiv.3.in ${VEDO_PACKAGE_BINARY}/vedovodiv.3 @ONLY)
    set(compressed "")
    foreach(pair "chassis-report.1|${VEDO_PACKAGE_BINARY}/chassis-report.1"
                 "chassis-description.5|${VEDO_PACKAGE_BINARY}/chassis-description.5"
                 "vedovodiv.3|${VEDO_PACKAGE_BINARY}/vedovodiv.3"
                 "changelog.Debian|${VEDO_PACKAGE_SOURCE}/changelog")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 name)
        list(GET pair 1 input)
        add_custom_command(OUTPUT ${VEDO_PACKAGE_BINARY}/${name}.gz
            COMMAND ${VEDO_GZIP} -9 -n -c ${input} > ${VEDO_PACKAGE_BINARY}/${name}.gz
            DEPENDS ${input} VERBATIM)
        list(APPEND compressed ${VEDO_PACKAGE_BINARY}/${name}.gz)
    endforeach()
    # The user documents, their links to documents not installed with them
    # made plain text (cmake/VedoInstalledDocument.cmake).
    set(installed_documents "")
    foreach(document IN LISTS VEDO_DEBIAN_DOCUMENTS)
        string(APPEND installed_documents "${document}|")
    endforeach()
    foreach(document IN LISTS VEDO_DEBIAN_DOCUMENTS)
        set(output ${VEDO_PACKAGE_BINARY}/doc/${document})
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${document} -DOUTPUT=${output}
                    -DSELF=${document} -DINSTALLED=${installed_documents}
                    -P ${PROJECT_SOURCE_DIR}/cmake/VedoInstalledDocument.cmake
            DEPENDS ${PROJECT_SOURCE_DIR}/${document} ${PROJECT_SOURCE_DIR}/cmake/VedoInstalledDocument.cmake VERBATIM)
        list(APPEND compressed ${output})
        cmake_path(GET document PARENT_PATH folder)
        install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEDO_PACKAGE_NAME}/${folder}
            COMPONENT documentation)
    endforeach()
    add_custom_target(vedo_package_files ALL DEPENDS ${compressed})
    install(FILES ${VEDO_PACKAGE_BINARY}/chassis-report.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    install(FILES ${VEDO_PACKAGE_BINARY}/chassis-description.5.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT tools)
    install(FILES ${VEDO_PACKAGE_BINARY}/vedovodiv.3.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
    # The Python module where Debian's python3 finds the modules of packages.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vedovodiv DESTINATION lib/python3/dist-packages COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed")
    # Bash completion where bash-completion looks for it by command name.
    install(FILES ${VEDO_PACKAGE_SOURCE}/chassis-report.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME chassis-report COMPONENT tools)

    # Each package's copyright and changelog in its own documentation folder.
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEDO_PACKAGE_NAME})
    foreach(pair "debian|${VEDO_PACKAGE_NAME}" "debian_lib|${VEDO_PACKAGE_LIB}" "debian_dev|${VEDO_PACKAGE_DEV}"
                 "debian_python|${VEDO_PACKAGE_PYTHON}")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 component)
        list(GET pair 1 package)
        install(FILES ${VEDO_PACKAGE_SOURCE}/copyright ${VEDO_PACKAGE_BINARY}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
    endforeach()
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
    # vedovodiv(3) as text, and the Python module beside bin/, where it finds
    # the driver.
    find_program(VEDO_GROFF groff REQUIRED)
    set(VEDO_MAN_LIBDIR "lib/<multiarch>")
    configure_file(${VEDO_PACKAGE_SOURCE}/vedovodiv.3.in ${VEDO_PACKAGE_BINARY}/vedovodiv.3 @ONLY)
    add_custom_command(OUTPUT ${VEDO_PACKAGE_BINARY}/vedovodiv.3.txt
        COMMAND ${VEDO_GROFF} -man -Tutf8 -P-cbou -rLL=78n -rcR=1 ${VEDO_PACKAGE_BINARY}/vedovodiv.3
                > ${VEDO_PACKAGE_BINARY}/vedovodiv.3.txt
        DEPENDS ${VEDO_PACKAGE_BINARY}/vedovodiv.3 VERBATIM)
    add_custom_target(vedo_package_files ALL DEPENDS ${VEDO_PACKAGE_BINARY}/vedovodiv.3.txt)
    install(FILES ${VEDO_PACKAGE_BINARY}/vedovodiv.3.txt DESTINATION docs COMPONENT documentation)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vedovodiv DESTINATION python COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed")
    # The archive's own README, for the SDK's users, written for this
    # flavour; the user documents beside it, in docs/ as in the sources, so
    # the links between them hold.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(VEDO_SDK_MACHINE x64)
        set(VEDO_SDK_CLANG_TARGET x86_64-pc-windows-msvc)
        set(VEDO_SDK_WINE_ARCH win64)
    else()
        set(VEDO_SDK_MACHINE x86)
        set(VEDO_SDK_CLANG_TARGET i686-pc-windows-msvc)
        set(VEDO_SDK_WINE_ARCH win32)
    endif()
    configure_file(${VEDO_PACKAGE_SOURCE}/windows/README.md.in ${VEDO_PACKAGE_BINARY}/README.md @ONLY)
    install(FILES ${VEDO_PACKAGE_BINARY}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT documentation)
    install(FILES ${VEDO_USER_DOCUMENTS} DESTINATION docs COMPONENT documentation)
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

# CPack: on Linux a package per group of components, on Windows one archive.
set(CPACK_PACKAGE_VENDOR "The Vedovodiv developers")
set(CPACK_PACKAGE_CONTACT "${VEDO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL runtime tools development simulator documentation python)

if(VEDO_PACKAGE_LINUX)
    set(CPACK_GENERATOR DEB)
    list(APPEND CPACK_COMPONENTS_ALL debian debian_lib debian_dev debian_python config ${VEDO_PACKAGE_BRIDGE_COMPONENT})
    set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
    set(CPACK_PACKAGE_NAME ${VEDO_PACKAGE_NAME})
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEDO_PACKAGE_RELEASE})
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    # The library package says which package a program linked against
    # libVedovodiv.so.0 needs (its shlibs file).
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(version ${PROJECT_VERSION}-${VEDO_PACKAGE_RELEASE})
    set(taken_over "${VEDO_PACKAGE_NAME} (<< ${VEDO_PACKAGE_SPLIT_RELEASE})")
    set(about "Test software asks the driver how many chassis of a vendor and model are
connected and which PCI root bus number each root bus of a chassis has. The
driver answers from chassis description files and from the live PCI tree,
read through its PCI bridge library over sysfs.
")
    include(CPackComponent)
    # Each package's first line of its description is its summary.
    # group: package name, section, components
    set(lib ${VEDO_PACKAGE_LIB} libs runtime ${VEDO_PACKAGE_BRIDGE_COMPONENT} config debian_lib)
    set(dev ${VEDO_PACKAGE_DEV} libdevel development debian_dev)
    set(tool ${VEDO_PACKAGE_NAME} utils tools simulator documentation debian)
    set(python ${VEDO_PACKAGE_PYTHON} python python debian_python)
    foreach(group lib dev tool python)
        string(TOUPPER ${group} GROUP)
        list(POP_FRONT ${group} CPACK_DEBIAN_${GROUP}_PACKAGE_NAME CPACK_DEBIAN_${GROUP}_PACKAGE_SECTION)
        cpack_add_component_group(${group})
        foreach(component IN LISTS ${group})
            cpack_add_component(${component} GROUP ${group})
        endforeach()
    endforeach()
    set(CPACK_DEBIAN_LIB_DESCRIPTION "PXI Express chassis driver Vedovodiv: the library
${about}
This package holds the driver, libVedovodiv.so.0, the PCI bridge library over
sysfs beside it, the registry file /etc/vedovodiv/registry.reg that names the
installation directory, and the directory for chassis descriptions.")
    set(CPACK_DEBIAN_DEV_DESCRIPTION "PXI Express chassis driver Vedovodiv: development files
${about}
This package holds the C header, with every status code and its sentence,
the link libVedovodiv.so, pkg-config and CMake package files, and the manual
page vedovodiv(3).")
    set(CPACK_DEBIAN_TOOL_DESCRIPTION "PXI Express chassis driver Vedovodiv: chassis-report and documents
${about}
This package holds chassis-report, which shows what the driver finds and why,
checks descriptions, and draws and records the PCI tree, with its manual
pages and bash completion; a simulated PCI bridge library, which the driver
never loads by itself, for replaying recorded trees with chassis-report
--replay; and the user documents.")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION "PXI Express chassis driver Vedovodiv: Python module
${about}
This package holds the Python 3 module vedovodiv: the driver's functions over
ctypes, its codes as exceptions with their names and sentences, and
python3 -m vedovodiv, which prints the report of chassis-report.")
    set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
    # The registry file is a configuration file; the libraries in the
    # multiarch directory activate the ldconfig trigger.
    set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${VEDO_PACKAGE_SOURCE}/conffiles ${VEDO_PACKAGE_SOURCE}/triggers)
    set(CPACK_DEBIAN_LIB_PACKAGE_BREAKS "${taken_over}")
    set(CPACK_DEBIAN_LIB_PACKAGE_REPLACES "${taken_over}")
    set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VEDO_PACKAGE_LIB} (= ${version})")
    set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "${taken_over}")
    set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "${taken_over}")
    set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${VEDO_PACKAGE_NAME}")
    set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${VEDO_PACKAGE_LIB} (= ${version})")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${VEDO_PACKAGE_LIB} (>= ${version})")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "${VEDO_PACKAGE_NAME}")
    # Byte-compiled at installation and cleaned at removal, as Debian's
    # Python packages are.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${VEDO_PACKAGE_SOURCE}/python/postinst
        ${VEDO_PACKAGE_SOURCE}/python/prerm)
elseif(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chassis driver of PXI Express chassis for the PXI chassis description interface")
    set(CPACK_PACKAGE_NAME Vedovodiv)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_PACKAGE_FILE_NAME ${VEDO_PACKAGE_FILE_NAME})
    set(CPACK_ARCHIVE_FILE_NAME ${VEDO_PACKAGE_FILE_NAME})
    # One folder of the archive's name holds everything.
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
