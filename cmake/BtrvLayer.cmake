# Helpers that give every layer the same shape.
#
# btrv_add_layer(<name>
#     SOURCES <files...>          sources of the layer
#     HEADERS <files...>          public headers (installed, and included by <btrv.h>)
#     DEPS <layers...>            layers below it that it uses (names without btrv_)
#     LIBS <targets...>           external libraries it links privately
#     [GENERATIONS]               compiled once more for the framework generation
#                                 without a large-integer field type (BTRV_NO_LARGEINT)
#     [HIDDEN])                   symbols hidden by default: only what the public
#                                 headers declare (between BTRV_PUBLIC_BEGIN and
#                                 BTRV_PUBLIC_END, engine/export.h) leaves the library
#
# creates the static library btrv_<name> (and btrv_<name>_legacy with GENERATIONS).
# The shared deliverables collect the layers in BtrvPackage.cmake.

set(BTRV_WARNINGS -Wall -Wextra -Werror)
# GCC 12 at -O3 reports overlapping copies (-Wrestrict) and uninitialized members
# (-Wmaybe-uninitialized) inside libstdc++'s own string code where there are none; they
# would fail a Release build. The second stays a warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND BTRV_WARNINGS -Wno-restrict -Wno-error=maybe-uninitialized)
endif()

# The layers end up in shared libraries: without this, every call to an exported
# function of the library, even inside one file, stays an out-of-line call through the
# procedure linkage table, so that another library could interpose it; the library's
# own calls need no such detour.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(BTRV_CODEGEN -fno-semantic-interposition)
endif()

define_property(GLOBAL PROPERTY BTRV_LAYER_TARGETS
  BRIEF_DOCS "layer libraries" FULL_DOCS "layer libraries in build order")
define_property(GLOBAL PROPERTY BTRV_EXTERNAL_LIBS
  BRIEF_DOCS "external libraries" FULL_DOCS "external libraries the layers link")
define_property(GLOBAL PROPERTY BTRV_PUBLIC_HEADERS
  BRIEF_DOCS "public headers" FULL_DOCS "public headers relative to the source root")

function(_btrv_layer_target target name)
  cmake_parse_arguments(L "GENERATIONS;HIDDEN" "" "SOURCES;HEADERS;DEPS;LIBS;PUBLIC_LIBS;DEFINES"
    ${ARGN})
  add_library(${target} STATIC ${L_SOURCES} ${L_HEADERS})
  if(L_HIDDEN)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
  target_compile_options(${target} PRIVATE ${BTRV_WARNINGS} ${BTRV_CODEGEN})
  target_compile_definitions(${target} PUBLIC ${L_DEFINES})
  foreach(dep IN LISTS L_DEPS)
    if(L_DEFINES AND TARGET btrv_${dep}_legacy)
      target_link_libraries(${target} PUBLIC btrv_${dep}_legacy)
    else()
      target_link_libraries(${target} PUBLIC btrv_${dep})
    endif()
  endforeach()
  if(L_LIBS)
    target_link_libraries(${target} PRIVATE ${L_LIBS})
    set_property(GLOBAL APPEND PROPERTY BTRV_EXTERNAL_LIBS ${L_LIBS})
  endif()
  if(L_PUBLIC_LIBS)
    target_link_libraries(${target} PUBLIC ${L_PUBLIC_LIBS})
    set_property(GLOBAL APPEND PROPERTY BTRV_EXTERNAL_LIBS ${L_PUBLIC_LIBS})
  endif()
endfunction()

function(btrv_add_layer name)
  cmake_parse_arguments(L "GENERATIONS;HIDDEN" "" "SOURCES;HEADERS;DEPS;LIBS;PUBLIC_LIBS" ${ARGN})
  set(_hidden "")
  if(L_HIDDEN)
    set(_hidden HIDDEN)
  endif()
  _btrv_layer_target(btrv_${name} ${name} SOURCES ${L_SOURCES} HEADERS ${L_HEADERS}
    DEPS ${L_DEPS} LIBS ${L_LIBS} PUBLIC_LIBS ${L_PUBLIC_LIBS} ${_hidden})
  set_property(GLOBAL APPEND PROPERTY BTRV_LAYER_TARGETS btrv_${name})
  if(L_GENERATIONS AND BTRV_LEGACY)
    _btrv_layer_target(btrv_${name}_legacy ${name} SOURCES ${L_SOURCES} HEADERS ${L_HEADERS}
      DEPS ${L_DEPS} LIBS ${L_LIBS} PUBLIC_LIBS ${L_PUBLIC_LIBS} DEFINES BTRV_NO_LARGEINT=1
      ${_hidden})
  endif()
  foreach(h IN LISTS L_HEADERS)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${h})
    set_property(GLOBAL APPEND PROPERTY BTRV_PUBLIC_HEADERS ${rel})
  endforeach()
endfunction()

# btrv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable registered with CTest, one CTest test per test case.
function(btrv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${BTRV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${T_PROPERTIES})
endfunction()
