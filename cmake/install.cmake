# What `cmake --install` puts under the prefix: the library (with its SONAME links on Linux,
# the DLL and its import library on Windows), the public header, a pkg-config file and a CMake
# package that gives the target qvtrak::qvtrak.
include(CMakePackageConfigHelpers)
set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvtrak)

set_target_properties(qvtrak PROPERTIES EXPORT_NAME qvtrak)
install(TARGETS qvtrak EXPORT qvtrakTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qvtrak.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qvtrakTargets NAMESPACE qvtrak:: FILE qvtrakTargets.cmake DESTINATION ${QV_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qvtrakConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/qvtrakConfig.cmake INSTALL_DESTINATION ${QV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvtrakConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvtrakConfig.cmake ${PROJECT_BINARY_DIR}/qvtrakConfigVersion.cmake
        DESTINATION ${QV_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so `cmake --install --prefix` may
# choose another prefix than the one configured.
file(RELATIVE_PATH QV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qvtrak.pc.in ${PROJECT_BINARY_DIR}/qvtrak.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvtrak.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
