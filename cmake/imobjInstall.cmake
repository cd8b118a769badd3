# Installation: headers, the libraries, the CMake package (find_package(imobj) gives imobj::imobj,
# imobj::hostkit and, when they are built, imobj::lua and imobj::json) and pkg-config files. Included at the end of
# the top-level CMakeLists.txt, once every installed target exists.
include(CMakePackageConfigHelpers)

set(IMOBJ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/imobj)
set(IMOBJ_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed libraries find the ones they depend on next to themselves.
set_target_properties(imobj_hostkit PROPERTIES INSTALL_RPATH "$ORIGIN")

set(IMOBJ_INSTALL_TARGETS imobj imobj_hostkit)
if(TARGET imobj_lua)
  set_target_properties(imobj_lua PROPERTIES EXPORT_NAME lua INSTALL_RPATH "$ORIGIN")
  list(APPEND IMOBJ_INSTALL_TARGETS imobj_lua)
endif()
if(TARGET imobj_json)
  set_target_properties(imobj_json PROPERTIES EXPORT_NAME json INSTALL_RPATH "$ORIGIN")
  list(APPEND IMOBJ_INSTALL_TARGETS imobj_json)
endif()

install(TARGETS ${IMOBJ_INSTALL_TARGETS} EXPORT imobjTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY inc/ hostkit/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET imobj_lua)
  install(DIRECTORY lua/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(TARGET imobj_json)
  install(DIRECTORY json/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(EXPORT imobjTargets NAMESPACE imobj:: DESTINATION ${IMOBJ_INSTALL_CMAKEDIR})

configure_package_config_file(cmake/imobjConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/imobjConfig.cmake
  INSTALL_DESTINATION ${IMOBJ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/imobjConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imobjConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/imobjConfigVersion.cmake
  DESTINATION ${IMOBJ_INSTALL_CMAKEDIR})

# pkg-config files, relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH IMOBJ_PC_TO_PREFIX "/${IMOBJ_INSTALL_PKGCONFIGDIR}" "/")
string(REGEX REPLACE "/$" "" IMOBJ_PC_TO_PREFIX "${IMOBJ_PC_TO_PREFIX}")
function(imobj_install_pc name description libs requires)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${description})
  set(PC_LIBS ${libs})
  set(PC_REQUIRES ${requires})
  configure_file(cmake/imobj.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc
    DESTINATION ${IMOBJ_INSTALL_PKGCONFIGDIR})
endfunction()
imobj_install_pc(imobj "Dynamic, reference-counted object model" "-limobj" "")
imobj_install_pc(imobj-hostkit "Ready host modules and a tree print sink for imobj"
  "-limobj_hostkit" "imobj")
if(TARGET imobj_lua)
  imobj_install_pc(imobj-lua "Lua 5.4 script engine for imobj" "-limobj_lua" "imobj")
endif()
if(TARGET imobj_json)
  imobj_install_pc(imobj-json "JSON reader and writer for imobj" "-limobj_json" "imobj")
endif()
