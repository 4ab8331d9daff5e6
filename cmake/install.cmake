# Install rules of the library: the shared object with its SONAME links, the header, an
# exported CMake package (find_package(rnnkit CONFIG) -> rnnkit::rnnkit) and rnnkit.pc.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RNNKIT_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rnnkit)

install(TARGETS rnnkit EXPORT rnnkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT rnnkitTargets
  NAMESPACE rnnkit::
  FILE rnnkitTargets.cmake
  DESTINATION ${RNNKIT_CMAKE_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rnnkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rnnkitConfig.cmake
  INSTALL_DESTINATION ${RNNKIT_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rnnkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rnnkitConfig.cmake ${PROJECT_BINARY_DIR}/rnnkitConfigVersion.cmake
  DESTINATION ${RNNKIT_CMAKE_PACKAGE_DIR})

# rnnkit.pc finds its prefix from its own place, so `cmake --install --prefix` anywhere works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(RNNKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(RNNKIT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(RNNKIT_PC_PREFIX "\${pcfiledir}/..")
  string(REPLACE "/" ";" rnnkit_libdir_parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(part IN LISTS rnnkit_libdir_parts)
    string(APPEND RNNKIT_PC_PREFIX "/..")
  endforeach()
  set(RNNKIT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(RNNKIT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(RNNKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# Programs linked with `pkg-config --libs rnnkit` find the library at run time without
# LD_LIBRARY_PATH: an rpath to libdir, except where the loader looks anyway.
set(RNNKIT_PC_RPATH "")
if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  set(RNNKIT_PC_RPATH "-Wl,-rpath,\${libdir} ")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/rnnkit.pc.in ${PROJECT_BINARY_DIR}/rnnkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rnnkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
