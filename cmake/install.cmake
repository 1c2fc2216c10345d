# cmake --install: the public headers, both libraries with their SONAMEs,
# tqrcap, pkg-config files, the CMake package (find_package(TQRCamera)) and
# the udev rules. Included from the top-level CMakeLists.txt after the targets.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The folder for the udev rules, relative to the prefix unless absolute.
set(TQR_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "where cmake --install puts 70-tqrcamera.rules")
# The group that gets the cameras where no logged-in seat does (uaccess).
set(TQR_UDEV_GROUP "plugdev" CACHE STRING "group owning the cameras' device nodes")

foreach(library tqrcamera tqrcamera_sim)
  target_include_directories(${library} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
set_target_properties(tqrcamera PROPERTIES EXPORT_NAME tqrcamera)
set_target_properties(tqrcamera_sim PROPERTIES EXPORT_NAME tqrcamera_sim)

install(FILES ${CMAKE_SOURCE_DIR}/include/TQRCamera.h ${CMAKE_SOURCE_DIR}/include/TQRCameraSim.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tqrcamera tqrcamera_sim EXPORT TQRCameraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(TARGET tqrcap)
  # tqrcap loads the libraries at run time: its run path points from its own
  # folder to the installed library folder, wherever the prefix is.
  file(RELATIVE_PATH tqr_bin_to_lib
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(tqrcap PROPERTIES INSTALL_RPATH "$ORIGIN/${tqr_bin_to_lib}")
  install(TARGETS tqrcap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# pkg-config: the prefix is found from the .pc file's own folder, so the files
# stay right when the tree is copied or installed with DESTDIR.
file(RELATIVE_PATH tqr_pc_to_prefix
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" tqr_pc_to_prefix "${tqr_pc_to_prefix}")
set(TQR_PC_PREFIX "\${pcfiledir}/${tqr_pc_to_prefix}")
foreach(pc tqrcamera tqrcamera-sim)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(tqr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/TQRCamera)
install(EXPORT TQRCameraTargets NAMESPACE TQRCamera:: DESTINATION ${tqr_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TQRCameraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/TQRCameraConfig.cmake INSTALL_DESTINATION ${tqr_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/TQRCameraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/TQRCameraConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/TQRCameraConfigVersion.cmake DESTINATION ${tqr_cmake_dir})

configure_file(${CMAKE_SOURCE_DIR}/udev/70-tqrcamera.rules.in
  ${CMAKE_BINARY_DIR}/udev/70-tqrcamera.rules @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/udev/70-tqrcamera.rules DESTINATION ${TQR_UDEV_RULES_DIR})
