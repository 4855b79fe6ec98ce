# Shared helpers for the project's libraries: warnings, the library shape
# (include/ + src/), its test executable and its benchmark executable.

function(kestrabel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wimplicit-fallthrough
    # g++ 12 raises false -Wrestrict on std::string concatenation at -O2/-O3.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  if(KESTRABEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kestrabel_library(NAME [DEPS lib...] [SYSTEM_DEPS target...])
# Sources are src/*.cpp; public headers live in include/.
function(kestrabel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # Header-only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
  kestrabel_warnings(${name})
endfunction()

# kestrabel_tests(LIB [DEPS target...]): tests/*_test.cpp into one executable
# named LIB-tests, each test registered with ctest.
function(kestrabel_tests lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}-tests ${sources})
  target_include_directories(${lib}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${lib}-tests PRIVATE ${lib} ${ARG_DEPS} kestrabel-testing GTest::gtest GTest::gtest_main GTest::gmock)
  kestrabel_warnings(${lib}-tests)
  gtest_discover_tests(${lib}-tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTRABEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# kestrabel_bench(LIB [DEPS target...]): bench/*.cpp into LIB-bench, built only
# with KESTRABEL_BENCH=ON and never registered with ctest.
function(kestrabel_bench lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT KESTRABEL_BENCH)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}-bench ${sources})
  target_include_directories(${lib}-bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_SOURCE_DIR}/bench)
  target_link_libraries(${lib}-bench PRIVATE ${lib} ${ARG_DEPS} benchmark::benchmark)
  kestrabel_warnings(${lib}-bench)
endfunction()

# The fuzzing build (KESTRABEL_FUZZ=ON with clang++: scripts/fuzz.sh and the
# test command) compiles every source under AddressSanitizer and
# UndefinedBehaviorSanitizer, with libFuzzer's coverage feedback.
if(KESTRABEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTRABEL_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kestrabel_asio_coroutines(TARGET): TARGET, and whatever links it, may use
# Asio's C++20 coroutines. Clang 14 needs three things for them in the fuzzing
# build: Boost 1.74's Asio does not detect clang's coroutines; its
# awaitable.hpp uses std::exchange without including <utility>, which
# libstdc++ 12 does not pull in under clang; and clang 14 cannot emit UBSan's
# function check in a file that holds coroutines ("cannot represent a
# difference across sections"), so that one check is left out there. Does
# nothing in other builds.
function(kestrabel_asio_coroutines target)
  if(KESTRABEL_FUZZ)
    target_compile_definitions(${target} PUBLIC BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
    target_compile_options(${target} PUBLIC "SHELL:-include utility" -fno-sanitize=function)
  endif()
endfunction()

# kestrabel_fuzz_targets(LIB): fuzz/*.cpp, each its own executable
# LIB-fuzz-<name>, over its seeds in fuzz/seeds/<name>. With KESTRABEL_FUZZ=ON
# they are libFuzzer programs, registered with ctest to run once over their
# seeds; otherwise each is linked with a small driver (cmake/fuzz_driver.cpp)
# and registered to do the same. Either way the tests are labelled
# fuzz-seeds, and the target kestrabel-fuzz-targets builds every fuzz target.
# Sets LIB_FUZZ_TARGETS in the caller's scope.
function(kestrabel_fuzz_targets lib)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  if(NOT TARGET kestrabel-fuzz-targets)
    add_custom_target(kestrabel-fuzz-targets)
  endif()
  set(targets "")
  foreach(source ${fuzz_sources})
    get_filename_component(stem ${source} NAME_WE)
    set(target ${lib}-fuzz-${stem})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${stem})
    if(KESTRABEL_FUZZ)
      add_executable(${target} ${source})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      # -runs=0: each seed once (and the empty input), no mutations. Undefined
      # behaviour fails the run as in scripts/fuzz.sh.
      if(EXISTS ${seeds})
        add_test(NAME ${target} COMMAND ${target} -runs=0 ${seeds})
      else()
        add_test(NAME ${target} COMMAND ${target} -runs=0)
      endif()
      set_tests_properties(${target} PROPERTIES
        ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;ASAN_OPTIONS=detect_leaks=1")
    else()
      add_executable(${target} ${source} ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
      if(EXISTS ${seeds})
        add_test(NAME ${target} COMMAND ${target} ${seeds})
      else()
        add_test(NAME ${target} COMMAND ${target})
      endif()
    endif()
    set_tests_properties(${target} PROPERTIES LABELS fuzz-seeds)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE ${lib})
    kestrabel_warnings(${target})
    add_dependencies(kestrabel-fuzz-targets ${target})
    list(APPEND targets ${target})
  endforeach()
  set(${lib}_FUZZ_TARGETS ${targets} PARENT_SCOPE)
endfunction()
