# Build helpers: one static library per concern folder, one test program per test folder.
include(GoogleTest)

# What every test adds to the environment it runs in. The sanitizer runtimes before clang 17 and
# gcc 14 take a dynamic TLS block that malloc placed 16 bytes past a page boundary for a block of
# glibc 2.19's own making and read its bounds from the allocator's chunk header in front of it;
# LeakSanitizer's tracer then crashes at exit scanning that made-up range, in a program that loaded
# a library with such TLS at run time (libjpeg behind Qt's JPEG plug-in) whenever the heap happens
# to fall that way. Without the hook on __tls_get_addr those blocks are scanned as the heap blocks
# they are, reached from the thread's vector of them.
set(MARLOX_TEST_ENVIRONMENT_MODIFICATION "")
if(MARLOX_SANITIZE AND ((CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND
                         CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17) OR
                        (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND
                         CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)))
  set(MARLOX_TEST_ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=path_list_append:intercept_tls_get_addr=0")
endif()

# marlox_library(<target> SOURCES <files...> [DEPS <targets...>])
# A static library of the listed sources (paths below the calling folder).
function(marlox_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# marlox_require_targets(<what> <deps...>)
# Stops the configuration when a dependency that is a target name (it contains "::" or starts with
# "marlox" or "kestrin") does not exist, instead of linking a missing library by name.
function(marlox_require_targets what)
  foreach(dep IN LISTS ARGN)
    if(NOT TARGET ${dep} AND (dep MATCHES "::" OR dep MATCHES "^(marlox|kestrin)"))
      message(FATAL_ERROR "${what}: ${dep} is not a target")
    endif()
  endforeach()
endfunction()

# marlox_test_labels(<out> FIXTURES <names...> LABELS <labels...>)
# The ctest labels of a test: "e2e" when it needs the MariaDB fixture or starts the server program,
# else "unit", followed by LABELS; LABELS naming "unit" or "e2e" itself overrides the guess.
function(marlox_test_labels out)
  cmake_parse_arguments(A "E2E" "" "FIXTURES;LABELS" ${ARGN})
  set(labels ${A_LABELS})
  if(NOT "unit" IN_LIST labels AND NOT "e2e" IN_LIST labels)
    if(A_E2E OR "mariadb" IN_LIST A_FIXTURES)
      list(PREPEND labels e2e)
    else()
      list(PREPEND labels unit)
    endif()
  endif()
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

# marlox_test(<target> DIR <dir> [E2E] [DEPS <targets...>] [FIXTURES <names...>]
#             [LABELS <labels...>])
# A GoogleTest program of every .cpp below DIR, each test registered with ctest and labelled by
# marlox_test_labels (E2E: it starts the server program). A room's end-to-end tests sit in its
# e2e/ subfolder, a program of their own: they are left out of the room's unit program.
function(marlox_test target)
  cmake_parse_arguments(A "E2E" "DIR" "DEPS;FIXTURES;LABELS" ${ARGN})
  set(base ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${base}/*.cpp)
  if(NOT A_DIR MATCHES "(^|/)e2e$")
    list(FILTER srcs EXCLUDE REGEX "^${base}/(.*/)?e2e/")
  endif()
  if(NOT srcs)
    message(FATAL_ERROR "${target}: no test sources below ${A_DIR}")
  endif()
  marlox_require_targets(${target} ${A_DEPS})
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    MARLOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MARLOX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(A_E2E)
    set(e2e E2E)
  endif()
  set(props)
  if(A_FIXTURES)
    list(APPEND props PROPERTIES FIXTURES_REQUIRED "${A_FIXTURES}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
  # The discovered tests take a property of one value only; their labels come from a file that
  # ctest reads after the discovered list.
  marlox_test_labels(labels ${e2e} FIXTURES ${A_FIXTURES} LABELS ${A_LABELS})
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  # A load test measures how the server keeps up under a flood it makes itself: it runs alone, so
  # that the other tests of the run are not a second flood beside it.
  set(serial "")
  if("load" IN_LIST labels)
    set(serial " RUN_SERIAL TRUE")
  endif()
  file(WRITE ${labels_file} "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\"${serial}\n"
    "    ENVIRONMENT_MODIFICATION \"${MARLOX_TEST_ENVIRONMENT_MODIFICATION}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# marlox_bench(<target> SOURCES <files...> [DEPS <targets...>])
# A Google Benchmark program. ctest runs it once as bench.<target> (label "bench") for a minimal
# time with MARLOX_BENCH_QUICK=1 set (programs with a fixed workload shrink it then), so that no
# benchmark stops building or running unnoticed; a benchmark that reports an error fails the test.
# The private MariaDB of the "mariadb" fixture is there for the programs that need a database.
function(marlox_bench target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  marlox_require_targets(${target} ${A_DEPS})
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  add_test(NAME bench.${target} COMMAND $<TARGET_FILE:${target}> --benchmark_min_time=0.001)
  set(ini ${CMAKE_BINARY_DIR}/test-mariadb/connection.ini)
  set_tests_properties(bench.${target} PROPERTIES
    LABELS bench
    FIXTURES_REQUIRED mariadb
    ENVIRONMENT "MARLOX_BENCH_QUICK=1;QT_QPA_PLATFORM=offscreen;MARLOX_BENCH_DB_INI=${ini};MARLOX_BENCH_MARIADB_INI=${ini}"
    ENVIRONMENT_MODIFICATION "${MARLOX_TEST_ENVIRONMENT_MODIFICATION}"
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
    TIMEOUT 300)
endfunction()

# marlox_fuzz(<target> SOURCE <file> CORPUS <dir> [DEPS <targets...>])
# With MARLOX_FUZZ a libFuzzer program that ctest runs briefly from its seed corpus;
# otherwise a plain program that ctest runs once over every seed.
function(marlox_fuzz target)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  marlox_require_targets(${target} ${A_DEPS})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  if(MARLOX_FUZZ)
    add_executable(${target} ${A_SOURCE})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.corpus)
    add_test(NAME fuzz.${target}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
        $<TARGET_FILE:${target}> -max_total_time=${MARLOX_FUZZ_SECONDS} -timeout=10
        -rss_limit_mb=2048 -print_final_stats=0 ${workdir} ${corpus})
    file(MAKE_DIRECTORY ${workdir})
  else()
    add_executable(${target} ${A_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/standalone_main.cpp)
    add_test(NAME fuzz.${target} COMMAND $<TARGET_FILE:${target}> ${corpus})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${A_DEPS} Threads::Threads)
  set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz)
endfunction()

# marlox_qt_library(<target> SOURCES <files...> [DEPS <targets...>])
# A static Qt library (one per client room: shell, meetings, messaging) of the listed .cpp, .h, .ui
# and .qrc files (relative to the calling folder), with moc, uic and rcc.
function(marlox_qt_library target)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS} ${MARLOX_QT_LIBS} Threads::Threads)
endfunction()

# marlox_qt_tests(DIR <dir> [E2E] [DEPS <targets...>] [FIXTURES <names...>] [LABELS <labels...>])
# One Qt Test program per .cpp below DIR (each file is one test class with QTEST_MAIN), run by
# ctest on the offscreen platform and labelled like marlox_test's.
function(marlox_qt_tests)
  cmake_parse_arguments(A "E2E" "DIR" "DEPS;FIXTURES;LABELS" ${ARGN})
  if(A_E2E)
    set(e2e E2E)
  endif()
  marlox_test_labels(labels ${e2e} FIXTURES ${A_FIXTURES} LABELS ${A_LABELS})
  marlox_require_targets("the Qt tests in ${A_DIR}" ${A_DEPS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(stem ${src} NAME_WE)
    string(REPLACE "/" "_" prefix "${A_DIR}")
    set(target qt_${prefix}_${stem})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${A_DEPS} ${MARLOX_QT_LIBS} Qt6::Test Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      MARLOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MARLOX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${prefix}.${stem} COMMAND ${target})
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
    if(MARLOX_TEST_ENVIRONMENT_MODIFICATION)
      list(APPEND props ENVIRONMENT_MODIFICATION "${MARLOX_TEST_ENVIRONMENT_MODIFICATION}")
    endif()
    if(A_FIXTURES)
      list(APPEND props FIXTURES_REQUIRED "${A_FIXTURES}")
    endif()
    if("load" IN_LIST labels)
      list(APPEND props RUN_SERIAL TRUE)  # alone, as marlox_test runs its load tests
    endif()
    set_tests_properties(${prefix}.${stem} PROPERTIES ${props} LABELS "${labels}")
  endforeach()
endfunction()
