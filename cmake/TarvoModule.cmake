# Headers that most files include, parsed once per target instead of once per file.
set(TARVO_COMMON_HEADERS
  <chrono>
  <cstdint>
  <functional>
  <map>
  <memory>
  <mutex>
  <optional>
  <string>
  <string_view>
  <vector>
  <nlohmann/json.hpp>)

# tarvo_module(<name> SOURCES ... DEPENDS ... [PRIVATE_DEPENDS ...] [QT])
# One static library per module; include paths start at Sources/. QT marks a library of Qt
# widgets: only those run moc, so the rest of the build stays Qt-free.
function(tarvo_module name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(TARVO_PCH)
    target_precompile_headers(${name} PRIVATE ${TARVO_COMMON_HEADERS})
  endif()
endfunction()

# tarvo_test(<name> SOURCES ... DEPENDS ... [LABELS ...])
# One GoogleTest executable per module, discovered by CTest when the tests run; each process gets
# private user folders (Tests/Support/PrivateUserFolders.cpp).
function(tarvo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/Tests/Support/PrivateUserFolders.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Sources ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TARVO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/Tests/Fixtures")
  if(TARVO_PCH)
    target_precompile_headers(${name} PRIVATE ${TARVO_COMMON_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  if(ARG_LABELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")
  endif()
endfunction()

# tarvo_test_window(<name> <source>)
# A Qt window that an integration test reads or works in. It is a fixture, not code under test,
# so it is built without the sanitizers: Qt's own allocations would only add noise.
function(tarvo_test_window name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE Qt6::Widgets)
  target_compile_options(${name} PRIVATE -fno-sanitize=all)
  target_link_options(${name} PRIVATE -fno-sanitize=all)
endfunction()
