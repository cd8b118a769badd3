# The platform layer's units by target platform. imos/ holds the portable units and the POSIX
# ones; imos/posix/ the POSIX side of the units that are split in two; imos/win32/ the Win32
# side of every unit that calls the operating system. Included by the top-level CMakeLists.txt
# with IMOS_SOURCES holding the globbed sources of imos/.
if(WIN32)
  # The units of imos/ that are POSIX throughout; imos/win32/ has their Win32 counterparts.
  list(REMOVE_ITEM IMOS_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/imos/imcs.cpp)
  file(GLOB IMOBJ_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/imos/win32/*.cpp)
else()
  file(GLOB IMOBJ_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/imos/posix/*.cpp)
endif()
list(APPEND IMOS_SOURCES ${IMOBJ_PLATFORM_SOURCES})

# The DLLs are named as Windows names them: imobj.dll, imobj_hostkit.dll (import libraries keep
# the lib prefix).
if(WIN32)
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
endif()
