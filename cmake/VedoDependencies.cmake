# Boost (header-only SmartPtr) and GoogleTest for every flavour.

if(CMAKE_CROSSCOMPILING)
    # The cross compilers must not see the host's /usr/include, so the Boost
    # headers are offered through a directory of their own in the build tree.
    set(VEDO_HOST_BOOST_DIR /usr/include/boost CACHE PATH "Host Boost header directory")
    if(NOT EXISTS ${VEDO_HOST_BOOST_DIR}/smart_ptr/shared_ptr.hpp)
        message(FATAL_ERROR "Boost headers not found in ${VEDO_HOST_BOOST_DIR} (install libboost-dev)")
    endif()
    set(boost_root ${CMAKE_BINARY_DIR}/boost-headers)
    file(MAKE_DIRECTORY ${boost_root})
    file(CREATE_LINK ${VEDO_HOST_BOOST_DIR} ${boost_root}/boost SYMBOLIC)
    add_library(vedo_boost INTERFACE)
    target_include_directories(vedo_boost SYSTEM INTERFACE ${boost_root})
else()
    find_package(Boost 1.74 REQUIRED)
    add_library(vedo_boost INTERFACE)
    target_link_libraries(vedo_boost INTERFACE Boost::headers)
endif()
add_library(Vedo::boost ALIAS vedo_boost)
