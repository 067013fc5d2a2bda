# quintaro_module(<name> [DEPS targets...] [TEST_DEPS targets...] [DB] [LABELS labels...])
#
# One folder, one static library q_<name> made of its *.cpp files; its *_test.cpp files form one
# test executable <name>_tests, registered with CTest; *_bench.cpp files form <name>_bench.
# DB marks tests that need the throwaway MariaDB (the "mariadb" CTest fixture).
function(quintaro_module name)
  cmake_parse_arguments(M "DB" "" "DEPS;TEST_DEPS;LABELS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(bench_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_bench\\.cpp$")
      list(APPEND bench_sources ${src})
    elseif(NOT src MATCHES "_main\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(q_${name} STATIC ${lib_sources})
    target_link_libraries(q_${name} PUBLIC ${M_DEPS})
  else()
    add_library(q_${name} INTERFACE)
    target_link_libraries(q_${name} INTERFACE ${M_DEPS})
  endif()
  if(lib_sources)
    target_include_directories(q_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  else()
    target_include_directories(q_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()

  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE q_testzone q_${name} ${M_TEST_DEPS} q_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    # The tests' own code is unoptimised, like the test helpers: it gains nothing from speed, and a test file
    # full of GoogleTest macros compiles about three times faster at -O0 than at -O2. The code under test
    # keeps the build's level.
    target_compile_options(${name}_tests PRIVATE -O0)
    # gtest_discover_tests passes property values through its own list handling, which cannot
    # carry a list: one label per test, made of the module's name and its tags ("mysql-db").
    # `ctest -L` takes a regular expression, so `-L db` and `-L mysql` both select it.
    set(label ${name})
    if(M_DB)
      string(APPEND label "-db")
    endif()
    foreach(extra IN LISTS M_LABELS)
      string(APPEND label "-${extra}")
    endforeach()
    set(props LABELS ${label})
    if(M_DB)
      list(APPEND props FIXTURES_REQUIRED mariadb ENVIRONMENT "QUINTARO_TEST_DB_FILE=${QUINTARO_TEST_DB_FILE}")
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()

  if(bench_sources AND QUINTARO_BUILD_BENCHMARKS)
    add_executable(${name}_bench ${bench_sources})
    target_link_libraries(${name}_bench PRIVATE q_${name} ${M_TEST_DEPS} q_testsupport benchmark::benchmark)
  endif()
endfunction()

# quintaro_zone_tests(): every test added with add_test in the calling folder runs in the tests' time zone,
# whatever the caller's, and a test database it starts (scripts/test-db) runs in it too. The test programs of
# quintaro_module set theirs themselves. Call it after the folder's add_test lines.
function(quintaro_zone_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "TZ=${QUINTARO_TEST_TZ}" "QUINTARO_TEST_TZ=${QUINTARO_TEST_TZ}")
  endif()
endfunction()
