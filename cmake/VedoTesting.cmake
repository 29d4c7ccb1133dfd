# GoogleTest built from Debian's sources with the flavour's own toolchain, and
# the helper that turns a test program into CTest tests.

enable_testing()

set(VEDO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${VEDO_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${VEDO_GOOGLETEST_SOURCE} (install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${VEDO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# vedo_unoptimised_test_code(TARGET): the target's own sources are compiled
# without optimisation in the optimised flavours, which builds test code in
# half the time. The libraries a test links (what ships) keep the flavour's
# flags; benchmarks and the programs the tests start are left alone.
function(vedo_unoptimised_test_code target)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
endfunction()
vedo_unoptimised_test_code(gtest)
vedo_unoptimised_test_code(gtest_main)

# GoogleTest's header, precompiled once per flavour for every test program
# (it is a third of a test file's build time). The owner is a program built
# as the test programs are, so its flags, and the header, fit them all;
# -Winvalid-pch, which CMake adds, fails the build where one would not.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vedo_gtest_pch.cpp CONTENT "int main() { return 0; }\n")
add_executable(vedo_gtest_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/vedo_gtest_pch.cpp)
target_link_libraries(vedo_gtest_pch PRIVATE vedo_options GTest::gtest_main)
target_precompile_headers(vedo_gtest_pch PRIVATE $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>)
vedo_unoptimised_test_code(vedo_gtest_pch)

if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(VEDO_WINE_ARCH win64)
    else()
        set(VEDO_WINE_ARCH win32)
    endif()
    set(VEDO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${VEDO_WINE_PREFIX} ${VEDO_WINE_ARCH})
    # Programs that write the registry run one at a time in a prefix, whose
    # registry they share: they are shared out between two prefixes,
    # wineprefix and wineprefix-1, which halves the chain of them that the
    # other tests wait on. The prefixes are listed in wineprefixes, one a
    # line after the architecture, for scripts/test-all.sh, which makes them
    # while the flavour builds.
    set(VEDO_WINE_REGISTRY_PREFIXES 2)
    set(prefixes "${VEDO_WINE_ARCH} ${VEDO_WINE_PREFIX}")
    foreach(slot RANGE 1 ${VEDO_WINE_REGISTRY_PREFIXES})
        if(slot LESS VEDO_WINE_REGISTRY_PREFIXES)
            list(APPEND prefixes "${VEDO_WINE_ARCH} ${VEDO_WINE_PREFIX}-${slot}")
        endif()
        # The seconds of tests each prefix has been given so far.
        math(EXPR index "${slot} - 1")
        set_property(GLOBAL PROPERTY VEDO_WINE_REGISTRY_COST_${index} 0)
    endforeach()
    list(JOIN prefixes "\n" prefixes)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wineprefixes CONTENT "${prefixes}\n")
endif()

# vedo_add_wine_test(NAME COST REGISTRY): the test of a Windows program under
# Wine; COST its seconds (empty: 1), REGISTRY true when it writes the
# registry. Such a program goes to the prefix with the fewest seconds of them
# so far, and holds that prefix's lock.
function(vedo_add_wine_test name cost registry)
    if(NOT registry)
        add_test(NAME ${name} COMMAND ${name})
        return()
    endif()
    if(NOT cost)
        set(cost 1)
    endif()
    set(chosen 0)
    get_property(least GLOBAL PROPERTY VEDO_WINE_REGISTRY_COST_0)
    math(EXPR last "${VEDO_WINE_REGISTRY_PREFIXES} - 1")
    foreach(slot RANGE ${last})
        get_property(given GLOBAL PROPERTY VEDO_WINE_REGISTRY_COST_${slot})
        if(given LESS least)
            set(chosen ${slot})
            set(least ${given})
        endif()
    endforeach()
    math(EXPR least "${least} + ${cost}")
    set_property(GLOBAL PROPERTY VEDO_WINE_REGISTRY_COST_${chosen} ${least})
    if(chosen EQUAL 0)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_registry)
    else()
        add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${VEDO_WINE_PREFIX}-${chosen}
                                      ${VEDO_WINE_ARCH} $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_registry_${chosen})
    endif()
endfunction()

include(GoogleTest)

# Every source file below tests/ belongs to a target, or a test that claims
# to run is never built. At the end of configuring, the sources of every
# target defined below tests/ (built in this flavour or not) are compared with
# the .c and .cpp files there; a file of neither kind fails the configure
# step. Targets that exist in other flavours only (fuzzers, benchmarks,
# programs of one platform) name their sources with
# vedo_test_sources_elsewhere() where this flavour skips them, so every
# flavour's check is complete.
function(vedo_test_sources_elsewhere)
    foreach(source IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
        set_property(GLOBAL APPEND PROPERTY VEDO_TEST_SOURCES_ELSEWHERE ${source})
    endforeach()
endfunction()

function(vedo_targets_below directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        vedo_targets_below(${subdirectory} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vedo_check_test_sources)
    set(root ${CMAKE_SOURCE_DIR}/tests)
    # CONFIGURE_DEPENDS: a file added later makes the next build configure
    # again, and fail there.
    file(GLOB_RECURSE orphans CONFIGURE_DEPENDS ${root}/*.c ${root}/*.cpp)
    get_property(built GLOBAL PROPERTY VEDO_TEST_SOURCES_ELSEWHERE)
    vedo_targets_below(${root} targets)
    foreach(target IN LISTS targets)
        get_target_property(directory ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        if(NOT sources)
            continue()
        endif()
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<") # object files of another target
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE)
            list(APPEND built ${source})
        endforeach()
    endforeach()
    if(built)
        list(REMOVE_ITEM orphans ${built})
    endif()
    if(orphans)
        list(TRANSFORM orphans REPLACE "^${CMAKE_SOURCE_DIR}/" "")
        list(JOIN orphans "\n  " orphans)
        message(FATAL_ERROR "test sources that no target builds, in any flavour:\n  ${orphans}\n"
                            "Add each to a test target, or name it with vedo_test_sources_elsewhere() "
                            "where a flavour skips its target.")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vedo_check_test_sources)

# vedo_libraries_beside_program(TARGET): the driver's code in a test program
# (Linux) finds the bridge library beside the program, as it finds it beside
# itself in the shared library. DT_RPATH rather than DT_RUNPATH: sanitizers
# call dlopen from their own runtime, and only the program's RPATH applies to
# such calls too.
function(vedo_libraries_beside_program target)
    set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN")
    target_link_options(${target} PRIVATE -Wl,--disable-new-dtags)
endfunction()

# vedo_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...]
#                [DEPENDS targets...] [REGISTRY] [DRIVER_FILE] [DEMO_SYSTEM]
#                [MEMCHECK] [MEMCHECK_SHARDS n] [COST seconds]): one test
# program. Natively each test case becomes a CTest test; under Wine the
# program runs as one test, which avoids starting Wine once per case.
# LABELS: CTest labels, for example "threads" for the tests that the
#   linux-tsan flavour runs.
# DEPENDS: targets built before the program, such as the libraries it loads
#   at run time.
# REGISTRY: the program writes registry values (tests/support/TestRegistry.h):
#   it links the helper, and under Wine runs alone among the programs that
#   write the prefix's registry.
# DRIVER_FILE: the program loads the built driver by path
#   (tests/support/HostDriver.h): VEDO_LIBRARY_FILE names the driver's file,
#   its public header is on the include path, and the driver is built first.
# DEMO_SYSTEM: VEDO_DEMO_SYSTEM names samples/demo-system/, final slash
#   included.
# MEMCHECK: the program runs once more under valgrind (vedo_add_memcheck).
# MEMCHECK_SHARDS n: the same, its cases split among n valgrind runs, for a
#   program whose run under valgrind would be the longest test by far.
# COST seconds: about how long its slowest case (under Wine: the program)
#   takes in the slowest flavour. CTest starts the costliest tests first
#   where it has no times of its own (a fresh build tree), so that a long one
#   is not left running alone at the end of a run on few cores.
function(vedo_add_gtest name)
    cmake_parse_arguments(arg "REGISTRY;DRIVER_FILE;DEMO_SYSTEM;MEMCHECK" "MEMCHECK_SHARDS;COST"
                          "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
    # The fuzz flavour runs only its fuzzers and the thread flavour only the
    # tests labelled "threads": the others stay defined but are not built.
    set(skip FALSE)
    if(VEDO_SANITIZE STREQUAL "fuzzer" OR (VEDO_SANITIZE STREQUAL "thread" AND NOT "threads" IN_LIST arg_LABELS))
        set(skip TRUE)
    endif()
    if(skip)
        add_executable(${name} EXCLUDE_FROM_ALL ${arg_SOURCES})
    else()
        add_executable(${name} ${arg_SOURCES})
    endif()
    target_link_libraries(${name} PRIVATE ${arg_LIBS} vedo_options GTest::gtest_main)
    vedo_unoptimised_test_code(${name})
    target_precompile_headers(${name} REUSE_FROM vedo_gtest_pch)
    vedo_test_program_options(${name} ${ARGN})
    if(skip)
        return()
    endif()
    if(WIN32)
        # The PE linker spends half a test program's link on its debug
        # sections; the symbol table stays.
        target_link_options(${name} PRIVATE -Wl,--strip-debug)
    else()
        vedo_libraries_beside_program(${name})
    endif()
    set(properties "")
    if(arg_LABELS)
        list(APPEND properties LABELS "${arg_LABELS}")
    endif()
    if(arg_COST)
        list(APPEND properties COST ${arg_COST})
    endif()
    if(CMAKE_CROSSCOMPILING)
        vedo_add_wine_test(${name} "${arg_COST}" "${arg_REGISTRY}")
        if(properties)
            set_tests_properties(${name} PROPERTIES ${properties})
        endif()
    elseif(properties)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
    if(arg_MEMCHECK OR arg_MEMCHECK_SHARDS)
        vedo_add_memcheck(${name} ${arg_MEMCHECK_SHARDS})
    endif()
endfunction()

# The build-side options that test programs, fuzzers and benchmarks share
# (DEPENDS, REGISTRY, DRIVER_FILE, DEMO_SYSTEM; see vedo_add_gtest).
function(vedo_test_program_options name)
    cmake_parse_arguments(arg "REGISTRY;DRIVER_FILE;DEMO_SYSTEM;MEMCHECK" "CORPUS;DICT;SECONDS;MEMCHECK_SHARDS;COST"
                          "SOURCES;LIBS;LABELS;DEPENDS;INCLUDES" ${ARGN})
    if(arg_DEPENDS)
        add_dependencies(${name} ${arg_DEPENDS})
    endif()
    if(arg_REGISTRY)
        target_link_libraries(${name} PRIVATE vedo_test_unit)
    endif()
    if(arg_DRIVER_FILE)
        target_link_libraries(${name} PRIVATE vedo_test_host)
        add_dependencies(${name} Vedovodiv)
    endif()
    if(arg_DEMO_SYSTEM)
        target_compile_definitions(${name} PRIVATE VEDO_DEMO_SYSTEM="${CMAKE_SOURCE_DIR}/samples/demo-system/")
    endif()
endfunction()

# vedo_add_fuzzer(NAME SOURCES... [LIBS libs...] [CORPUS dir] [DICT file]
# [SECONDS n] [DEPENDS targets...] [DEMO_SYSTEM]): a libFuzzer target, built
# in the linux-fuzz flavour only, and a CTest test (label "fuzz") that runs it
# for a bounded time over its seed corpus, with the words of the dictionary
# file if given, and fails on any crash, leak or sanitizer report. DEPENDS and
# DEMO_SYSTEM as for vedo_add_gtest.
function(vedo_add_fuzzer name)
    cmake_parse_arguments(arg "DEMO_SYSTEM" "CORPUS;DICT;SECONDS" "SOURCES;LIBS;DEPENDS" ${ARGN})
    if(NOT VEDO_SANITIZE STREQUAL "fuzzer")
        vedo_test_sources_elsewhere(${arg_SOURCES})
        return()
    endif()
    if(NOT arg_SECONDS)
        set(arg_SECONDS 30)
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} vedo_options)
    vedo_test_program_options(${name} ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    set(corpus_args ${work})
    if(arg_DICT)
        list(PREPEND corpus_args -dict=${arg_DICT})
    endif()
    if(arg_CORPUS)
        list(APPEND corpus_args ${arg_CORPUS})
    endif()
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${arg_SECONDS} -timeout=10 -rss_limit_mb=2048 \"$@\""
                $<TARGET_FILE:${name}> ${corpus_args})
    # COST: the longest runs start first, so that none is left running
    # alone at the end of a run on few cores.
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600 COST ${arg_SECONDS})
endfunction()

# vedo_add_memcheck(TARGET [SHARDS]): the whole test program once more under
# valgrind's memcheck (label "memcheck"), child processes included: any
# invalid access, use of an undefined value or leak fails it (exit code 99,
# which tests/support/ProgramRun.h fails a test on for any child it ran).
# With SHARDS, GoogleTest's sharding splits the cases among that many tests
# (TARGET_memcheck_0 ...), which run side by side. Native builds without
# sanitizers only, where valgrind sees the code as it ships.
if(NOT CMAKE_CROSSCOMPILING AND VEDO_SANITIZE STREQUAL "")
    option(VEDO_MEMCHECK "Run the end-to-end test programs under valgrind as well" ON)
else()
    set(VEDO_MEMCHECK OFF)
endif()
if(VEDO_MEMCHECK)
    find_program(VEDO_VALGRIND valgrind REQUIRED)
endif()

function(vedo_add_memcheck target)
    if(NOT VEDO_MEMCHECK)
        return()
    endif()
    # Inlined frames are left out of the stacks of a report: reading them
    # is a quarter of every traced program's start, and the tests start
    # hundreds of programs under valgrind.
    set(command ${VEDO_VALGRIND} --tool=memcheck --quiet --error-exitcode=99 --trace-children=yes
                --read-inline-info=no
                --leak-check=full --show-leak-kinds=definite,indirect,possible
                --errors-for-leak-kinds=definite,indirect,possible
                --suppressions=${CMAKE_SOURCE_DIR}/tests/support/valgrind.supp
                $<TARGET_FILE:${target}>)
    # Valgrind's runs are the longest tests of the flavour: they start
    # first (CTest runs the costliest first where it has no times of its own).
    set(cost 100)
    set(shards 1)
    if(ARGC GREATER 1) # ARGV1 unset would be the caller's
        set(shards ${ARGV1})
    endif()
    if(shards EQUAL 1)
        add_test(NAME ${target}_memcheck COMMAND ${command})
        set_tests_properties(${target}_memcheck PROPERTIES LABELS memcheck TIMEOUT 600 COST ${cost})
        return()
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
        add_test(NAME ${target}_memcheck_${shard} COMMAND ${command})
        set_tests_properties(${target}_memcheck_${shard} PROPERTIES LABELS memcheck TIMEOUT 600 COST ${cost}
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
endfunction()

# Google Benchmark, found once: benchmarks are built natively without
# sanitizers (the linux flavour) and run by hand, never by ctest.
if(NOT CMAKE_CROSSCOMPILING AND VEDO_SANITIZE STREQUAL "")
    set(VEDO_BENCHMARKS ON)
    find_package(benchmark REQUIRED)
else()
    set(VEDO_BENCHMARKS OFF)
endif()

# vedo_add_benchmark(NAME SOURCES... [LIBS libs...] [INCLUDES dirs...]
# [DEPENDS targets...] [DRIVER_FILE]): a benchmark program where benchmarks
# are built. INCLUDES: third-party header directories, as system headers.
# DEPENDS and DRIVER_FILE as for vedo_add_gtest.
function(vedo_add_benchmark name)
    cmake_parse_arguments(arg "DRIVER_FILE" "" "SOURCES;LIBS;INCLUDES;DEPENDS" ${ARGN})
    if(NOT VEDO_BENCHMARKS)
        vedo_test_sources_elsewhere(${arg_SOURCES})
        return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} benchmark::benchmark vedo_options)
    if(arg_INCLUDES)
        target_include_directories(${name} SYSTEM PRIVATE ${arg_INCLUDES})
    endif()
    vedo_test_program_options(${name} ${ARGN})
endfunction()

# The tool that lists a built library's symbols: its export table and, on
# Linux, the functions it calls.
if(WIN32)
    set(VEDO_EXPORT_DUMP_TOOL ${CMAKE_OBJDUMP})
else()
    find_program(VEDO_EXPORT_DUMP_TOOL NAMES nm REQUIRED)
endif()

# vedo_add_export_test(NAME LIBRARY target NAMES names... [ORDINALS n...]): a
# test that the built library exports exactly NAMES, with ORDINALS (same
# order, Windows only) when given, and on Windows imports only system DLLs.
function(vedo_add_export_test name)
    cmake_parse_arguments(arg "" "LIBRARY" "NAMES;ORDINALS" ${ARGN})
    list(JOIN arg_NAMES "," names)
    set(ordinals "")
    if(arg_ORDINALS)
        list(JOIN arg_ORDINALS "," ordinals)
        set(ordinals -DORDINALS=${ordinals})
    endif()
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -DDUMP_TOOL=${VEDO_EXPORT_DUMP_TOOL} -DLIBRARY=$<TARGET_FILE:${arg_LIBRARY}>
                -DWINDOWS=${WIN32} -DEXPECTED=${names} ${ordinals}
                -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()

# vedo_bridge_entry_points(VAR [OPTIONAL]): the PCI bridge library's exported
# names, in binding order, read from the one list of them (the X-macro
# QMPCIBRD_ENTRY_POINTS in bridge_libraries/api/qmpcibrd_api.h); with OPTIONAL the names
# the binding looks up without needing them (QMPCIBRD_OPTIONAL_ENTRY_POINTS).
# A change of the header configures again.
function(vedo_bridge_entry_points var)
    cmake_parse_arguments(arg "OPTIONAL" "" "" ${ARGN})
    set(macro QMPCIBRD_ENTRY_POINTS)
    if(arg_OPTIONAL)
        set(macro QMPCIBRD_OPTIONAL_ENTRY_POINTS)
    endif()
    set(header ${CMAKE_SOURCE_DIR}/bridge_libraries/api/qmpcibrd_api.h)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    file(READ ${header} text)
    # The macro's lines: the #define and every line continued from it.
    string(REGEX MATCH "#define ${macro}\\(X\\)([^\n]*\\\\\n)*[^\n]*" block "${text}")
    string(REGEX MATCHALL "[ \t]X\\([A-Za-z0-9_]+\\)" items "${block}")
    set(names "")
    foreach(item IN LISTS items)
        string(REGEX REPLACE "^[ \t]X\\(([A-Za-z0-9_]+)\\)$" "QmPciBrd_\\1" item "${item}")
        list(APPEND names ${item})
    endforeach()
    if(NOT names)
        message(FATAL_ERROR "no entry points in the X-macro ${macro} of ${header}")
    endif()
    set(${var} ${names} PARENT_SCOPE)
endfunction()
