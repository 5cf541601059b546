# Installation of the library: the static and the shared library, the
# headers, a CMake package (find_package(fcreplay)) and a pkg-config file
# (fcreplay.pc), all recorded in the install manifest.
#
# Expects the targets fcreplay_lib (static) and fcreplay_shared, both with the
# output name "fcreplay", FCREPLAY_CXX_RUNTIME_LIBS, FCREPLAY_INSTALL (nothing
# is installed when it is off) and include(GNUInstallDirs) done.
include(CMakePackageConfigHelpers)

# The C header carries the version as literal macros, so that it stands on its
# own; they must name the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/fcreplay/fcreplay.h FCREPLAY_HEADER_VERSION
  REGEX "^#define FCREPLAY_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
string(REGEX REPLACE "[^;]*_(MAJOR|MINOR|PATCH) ([0-9]+)" "\\2" FCREPLAY_HEADER_VERSION
  "${FCREPLAY_HEADER_VERSION}")
string(REPLACE ";" "." FCREPLAY_HEADER_VERSION "${FCREPLAY_HEADER_VERSION}")
if(NOT FCREPLAY_HEADER_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/fcreplay/fcreplay.h says version ${FCREPLAY_HEADER_VERSION}, "
    "the project ${PROJECT_VERSION}: update FCREPLAY_VERSION_MAJOR/MINOR/PATCH")
endif()

if(NOT FCREPLAY_INSTALL)
  return()
endif()

set_target_properties(fcreplay_lib PROPERTIES EXPORT_NAME fcreplay_static)
set_target_properties(fcreplay_shared PROPERTIES EXPORT_NAME fcreplay)
install(TARGETS fcreplay_lib fcreplay_shared EXPORT fcreplayTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/fcreplay/fcreplay.h
  ${PROJECT_SOURCE_DIR}/include/fcreplay/fcreplay.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fcreplay)

# CMake package.
set(FCREPLAY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fcreplay)
install(EXPORT fcreplayTargets NAMESPACE fcreplay:: DESTINATION ${FCREPLAY_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fcreplayConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fcreplayConfig.cmake INSTALL_DESTINATION ${FCREPLAY_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fcreplayConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fcreplayConfig.cmake
  ${PROJECT_BINARY_DIR}/fcreplayConfigVersion.cmake DESTINATION ${FCREPLAY_CMAKE_DIR})

# pkg-config. Libs.private names what a static link needs beyond the archive:
# the C++ runtime libraries (FCREPLAY_CXX_RUNTIME_LIBS), which a C program's
# link lacks.
list(TRANSFORM FCREPLAY_CXX_RUNTIME_LIBS PREPEND "-l" OUTPUT_VARIABLE FCREPLAY_PC_LIBS_PRIVATE)
list(JOIN FCREPLAY_PC_LIBS_PRIVATE " " FCREPLAY_PC_LIBS_PRIVATE)

# The file names the prefix that the installation goes to, which
# "cmake --install --prefix" may choose, so it is written at install time,
# into the build tree, and installed from there like any other file.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(FCREPLAY_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(FCREPLAY_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(FCREPLAY_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(FCREPLAY_PC_LIBDIR [=[${FCREPLAY_PC_LIBDIR}]=])
  set(FCREPLAY_PC_INCLUDEDIR [=[${FCREPLAY_PC_INCLUDEDIR}]=])
  set(FCREPLAY_PC_LIBS_PRIVATE [=[${FCREPLAY_PC_LIBS_PRIVATE}]=])
  set(PROJECT_VERSION [=[${PROJECT_VERSION}]=])
  configure_file([=[${CMAKE_CURRENT_LIST_DIR}/fcreplay.pc.in]=]
    [=[${PROJECT_BINARY_DIR}/pkgconfig/fcreplay.pc]=] @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/fcreplay.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
