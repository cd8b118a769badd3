# The tests' shared support sources, for every test program of the project (tests/, lua/tests/):
# the portable doubles in tests/support/ and the helpers that call the operating system, from
# tests/support/posix/ or tests/support/win32/ (there, child processes too).
file(GLOB IMOBJ_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
if(WIN32)
  file(GLOB IMOBJ_TEST_SUPPORT_PLATFORM_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/win32/*.cpp)
else()
  file(GLOB IMOBJ_TEST_SUPPORT_PLATFORM_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/posix/*.cpp)
endif()
list(APPEND IMOBJ_TEST_SUPPORT_SOURCES ${IMOBJ_TEST_SUPPORT_PLATFORM_SOURCES})
