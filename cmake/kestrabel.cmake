# Shared helpers for the project's libraries: warnings, the library shape
# (include/ + src/), its test executable and its benchmark executable.

function(kestrabel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wimplicit-fallthrough
    # g++ 12 raises false -Wrestrict on std::string concatenation at -O2/-O3.
    -Wno-restrict)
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

# kestrabel_fuzz_targets(LIB): fuzz/*.cpp, each its own executable
# LIB-fuzz-<name>. With KESTRABEL_FUZZ=ON and clang++
# (scripts/fuzz.sh) they are libFuzzer programs; otherwise each is linked with
# a small driver (cmake/fuzz_driver.cpp) and registered with ctest to run once
# over its seeds, fuzz/seeds/<name>. Sets LIB_FUZZ_TARGETS in the caller's
# scope.
function(kestrabel_fuzz_targets lib)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  set(targets "")
  foreach(source ${fuzz_sources})
    get_filename_component(stem ${source} NAME_WE)
    set(target ${lib}-fuzz-${stem})
    if(KESTRABEL_FUZZ)
      add_executable(${target} ${source})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    else()
      add_executable(${target} ${source} ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
      set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${stem})
      if(EXISTS ${seeds})
        add_test(NAME ${target} COMMAND ${target} ${seeds})
      else()
        add_test(NAME ${target} COMMAND ${target})
      endif()
      set_tests_properties(${target} PROPERTIES LABELS fuzz-seeds)
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE ${lib})
    kestrabel_warnings(${target})
    list(APPEND targets ${target})
  endforeach()
  set(${lib}_FUZZ_TARGETS ${targets} PARENT_SCOPE)
endfunction()

# kestrabel_gxx_sources(TARGET SOURCE...): in the fuzzing build (clang++),
# compiles these sources of TARGET (paths relative to the current folder)
# with g++ instead, with the target's include folders and definitions and the
# same sanitizers, and links the objects in. For sources clang 14 cannot
# compile in C++20 (Asio's coroutines need a newer clang); they go without
# coverage feedback. Does nothing in other builds.
function(kestrabel_gxx_sources target)
  if(NOT KESTRABEL_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  find_program(KESTRABEL_GXX g++ REQUIRED)
  get_target_property(sources ${target} SOURCES)
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  foreach(source ${ARGN})
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    list(REMOVE_ITEM sources ${path})
    string(MAKE_C_IDENTIFIER ${source} stem)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/gxx/${stem}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gxx
      COMMAND ${KESTRABEL_GXX} -std=c++20 -O1 -g -fsanitize=address,undefined
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
              -c ${path} -o ${object}
      DEPENDS ${path}
      IMPLICIT_DEPENDS CXX ${path}
      COMMAND_EXPAND_LISTS
      COMMENT "Compiling ${source} with g++ for the fuzzing build")
    list(APPEND sources ${object})
  endforeach()
  set_target_properties(${target} PROPERTIES SOURCES "${sources}")
endfunction()
