# Windows tests run under Wine with the prefix inside the build tree, quiet, and without the Mono and
# Gecko prompts, also when ctest is run by hand rather than through scripts/test.
function(velmor_wine_environment test)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEARCH=win64;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()
endfunction()

# velmor_package(<name> SOURCES ... [POSIX ...] [WINDOWS ...] [DEPS ...] [LIBS ...]
#                [TESTS ...] [POSIX_TESTS ...] [WINDOWS_TESTS ...] [TEST_DEPS ...] [BENCH ...] [BENCH_LIBS ...])
# Makes the static library velmor_<name> from the shared sources plus this OS's own files,
# one test binary <name>_test from the shared tests plus this OS's own (one ctest test, so Wine
# starts once per package) and,
# natively and when Google Benchmark is present, one benchmark binary <name>_bench.
function(velmor_package name)
  cmake_parse_arguments(P "" ""
    "SOURCES;POSIX;WINDOWS;DEPS;LIBS;TESTS;POSIX_TESTS;WINDOWS_TESTS;TEST_DEPS;BENCH;BENCH_LIBS" ${ARGN})
  set(srcs ${P_SOURCES})
  set(tests ${P_TESTS})
  if(WIN32)
    list(APPEND srcs ${P_WINDOWS})
    list(APPEND tests ${P_WINDOWS_TESTS})
  else()
    list(APPEND srcs ${P_POSIX})
    list(APPEND tests ${P_POSIX_TESTS})
  endif()
  set(lib velmor_${name})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_link_libraries(${lib} PUBLIC ${P_DEPS} ${P_LIBS})
  else()
    add_library(${lib} INTERFACE)
    target_link_libraries(${lib} INTERFACE ${P_DEPS} ${P_LIBS})
  endif()
  if(BUILD_TESTING AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${lib} ${P_TEST_DEPS} velmor_testutil GTest::gmock velmor_testmain)
    add_test(NAME ${name} COMMAND ${name}_test --gtest_brief=1)
    velmor_wine_environment(${name})
  endif()
  if(P_BENCH AND TARGET benchmark::benchmark AND NOT CMAKE_CROSSCOMPILING)
    add_executable(${name}_bench ${P_BENCH})
    target_link_libraries(${name}_bench PRIVATE ${lib} ${P_BENCH_LIBS} benchmark::benchmark_main)
  endif()
endfunction()

# velmor_test_data(<name> <macro> <dir>): the test binary <name>_test gets <dir>, beside the calling
# package's sources, as the string macro <macro>. Wine sees the Linux tree as drive Z:.
function(velmor_test_data name macro dir)
  if(NOT TARGET ${name}_test)
    return()
  endif()
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(CMAKE_CROSSCOMPILING)
    set(path "Z:${path}")
  endif()
  target_compile_definitions(${name}_test PRIVATE ${macro}="${path}")
endfunction()

# The fuzz configuration (native, clang with libFuzzer, ASan and UBSan): every library is
# instrumented, and only the fuzz targets link the fuzzer's main. scripts/fuzz builds and runs it.
option(VELMOR_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VELMOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMOR_FUZZ needs clang (for example -DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers std::expected only when __cpp_concepts is at least 202002L. Clang 16
  # implements the conditionally trivial members <expected> relies on but still reports 201907L.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  endif()
  add_custom_target(fuzzers)
endif()

# velmor_fuzzer(<name> SOURCE <file> DEPS <libs...>): a libFuzzer target, built only when VELMOR_FUZZ
# is on. Its seed corpus lives in testdata/fuzz/<name>/ beside the source; scripts/fuzz finds the
# binary and the seeds through <build>/fuzzers/<name>.txt.
function(velmor_fuzzer name)
  if(NOT VELMOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SOURCE" "DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name}.txt
       CONTENT "$<TARGET_FILE:${name}>\n${CMAKE_CURRENT_SOURCE_DIR}/testdata/fuzz/${name}\n")
endfunction()
