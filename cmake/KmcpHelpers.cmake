# One helper per kind of target, so every folder's CMakeLists reads the same way:
#   kmcp_cc_library(NAME json SRCS writer.cpp DEPS kmcp::base Boost::json)
#   kmcp_cc_test(NAME json_test SRCS writer_test.cpp DEPS kmcp::json)
include_guard(GLOBAL)

# Precompiled headers: the standard library, Boost.JSON, fmt and, for the
# tests, GoogleTest are parsed once per build instead of once per file. Two
# targets build them; every other target reuses theirs (and links what they
# link, so that both see the same macros). The fuzzing build turns them off,
# which also checks that each file includes what it uses.
option(KMCP_PCH "Precompile the headers most files include" ON)

# Test programs are built at -O1 in optimized builds: their own speed hardly
# matters, and it halves their compile time. What they test (the libraries
# and the binary) keeps the build type's level.
set(kmcp_test_compile_options $<$<NOT:$<CONFIG:Debug>>:-O1>)

if(KMCP_PCH)
  add_library(kmcp_pch_common OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/empty.cpp)
  target_link_libraries(kmcp_pch_common PUBLIC Boost::json fmt::fmt)
  target_precompile_headers(kmcp_pch_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/common.h)
  if(KMCP_BUILD_TESTS)
    add_library(kmcp_pch_test OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/empty.cpp)
    target_link_libraries(kmcp_pch_test PUBLIC Boost::json fmt::fmt GTest::gmock)
    target_compile_options(kmcp_pch_test PRIVATE ${kmcp_test_compile_options})
    target_precompile_headers(kmcp_pch_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/test.h)
  endif()
endif()

# kmcp_use_pch(<target> common|test)
function(kmcp_use_pch target kind)
  if(KMCP_PCH)
    get_target_property(deps kmcp_pch_${kind} LINK_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${deps})
    target_precompile_headers(${target} REUSE_FROM kmcp_pch_${kind})
  endif()
endfunction()

function(kmcp_cc_library)
  cmake_parse_arguments(K "" "NAME" "SRCS;DEPS" ${ARGN})
  set(target kmcp_${K_NAME})
  if(K_SRCS)
    add_library(${target} STATIC ${K_SRCS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${K_DEPS})
    kmcp_use_pch(${target} common)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${K_DEPS})
  endif()
  add_library(kmcp::${K_NAME} ALIAS ${target})
endfunction()

function(kmcp_cc_test)
  cmake_parse_arguments(K "" "NAME;TIMEOUT" "SRCS;DEPS;LABELS" ${ARGN})
  if(NOT KMCP_BUILD_TESTS)
    return()
  endif()
  add_executable(${K_NAME} ${K_SRCS})
  target_link_libraries(${K_NAME} PRIVATE ${K_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_options(${K_NAME} PRIVATE ${kmcp_test_compile_options})
  kmcp_use_pch(${K_NAME} test)
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 120)
  endif()
  gtest_discover_tests(${K_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${K_TIMEOUT} LABELS "${K_LABELS}")
endfunction()
