include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS mavo_sdk EXPORT mavo_sdkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/mavo_interface DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT mavo_sdkTargets NAMESPACE mavo_sdk:: FILE mavo_sdkTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mavo_sdk)
file(WRITE ${PROJECT_BINARY_DIR}/mavo_sdkConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(nlohmann_json)
include("${CMAKE_CURRENT_LIST_DIR}/mavo_sdkTargets.cmake")
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/mavo_sdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mavo_sdkConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mavo_sdk)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mavo_sdkConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mavo_sdkConfig.cmake ${PROJECT_BINARY_DIR}/mavo_sdkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mavo_sdk)

# pkg-config, for builds that do not use CMake.
configure_file(${PROJECT_SOURCE_DIR}/cmake/mavo_sdk.pc.in ${PROJECT_BINARY_DIR}/mavo_sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mavo_sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The stand-in controller, for application writers without a vehicle.
if(TARGET mavo_sim)
  install(TARGETS mavo_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Everything the rules above install and nothing more (no tests, examples or benchmarks), so that
# `make install` can build it first whatever was built before: `cmake --install` copies, and
# stops at the first file a narrower build (the demo's) did not make.
add_custom_target(mavo_installed)
foreach(part mavo_sdk mavo_sim mavo pykolu_mavo_sdk pykolu_mavo_streams)
  if(TARGET ${part})
    add_dependencies(mavo_installed ${part})
  endif()
endforeach()
