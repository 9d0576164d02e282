# Helpers that keep each target's CMake to a few lines:
#   kav_add_library(name [STATIC] SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
#   kav_add_plugin(name SOURCES ... [LINKS ...] [OUTPUT_DIRECTORY dir] [SUFFIX .so])
#                                                       -> <build>/Plugins/name.plg
#   kav_add_program(name SOURCES ... [LINKS ...])
#   kav_add_test(name SOURCES ... [LINKS ...] [ENVIRONMENT ...] [TIMEOUT s] [RESOURCE_LOCK lock])
#   kav_add_benchmark(name SOURCES ... [LINKS ...])
include_guard(GLOBAL)

function(kav_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KAV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(_kav_common target)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  kav_warnings(${target})
endfunction()

function(kav_add_library name)
  cmake_parse_arguments(A "STATIC" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  if(A_STATIC)
    add_library(${name} STATIC ${A_SOURCES})
  else()
    add_library(${name} SHARED ${A_SOURCES})
  endif()
  _kav_common(${name})
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
endfunction()

# Sanitizer builds: the target's own code goes without UBSan's dynamic type
# (vptr) check, for classes whose type information its link cannot reach.
# Each caller says whose.
function(kav_no_vptr_check target)
  if(KAV_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

function(kav_add_plugin name)
  cmake_parse_arguments(A "" "OUTPUT_DIRECTORY;SUFFIX" "SOURCES;LINKS" ${ARGN})
  if(NOT A_OUTPUT_DIRECTORY)
    set(A_OUTPUT_DIRECTORY ${KAV_PLUGIN_DIR})
  endif()
  if(NOT A_SUFFIX)
    set(A_SUFFIX ".plg")
  endif()
  add_library(${name} MODULE ${A_SOURCES})
  _kav_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${A_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${A_OUTPUT_DIRECTORY})
endfunction()

function(kav_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _kav_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
endfunction()

# The environment every test runs in: headless video, GL, sound and Qt.
# Each test process also gets a private temporary folder for the registry,
# the runtime folder and TMPDIR (made by the shared test main).
set(KAV_TEST_ENVIRONMENT
  SDL_VIDEODRIVER=offscreen
  EGL_PLATFORM=surfaceless
  ALSOFT_DRIVERS=null
  QT_QPA_PLATFORM=offscreen
  LP_NUM_THREADS=2
  ASAN_OPTIONS=allocator_may_return_null=1
  KAV_TRACE=)
# Sanitizer builds: leak checks on, with the reports of outside libraries that
# hide ours suppressed (cmake/*.supp); a sanitizer report fails the test.
#
# intercept_tls_get_addr=0: GCC 12's runtime works out the bounds of a
# library's dynamic TLS block, where the block starts 16 bytes past a page
# boundary, from a header older C libraries wrote before it. Glibc 2.34 and
# later take the block from malloc, so the sanitizer reads its own heap chunk's
# header as those bounds and the leak check crashes scanning them (a test of
# libkav whose plug-in scan pulls in GnuTLS, whose exit handler first touches
# its TLS). The blocks stay in the leak check's roots without it: it counts
# every allocation of the dynamic linker as reachable (use_ld_allocations, on
# by default).
set(KAV_SANITIZER_ENVIRONMENT)
# The tests that start Qt WebEngine (without its sandbox) run with more:
# - new_delete_type_mismatch=0: the engine deletes some of its objects with
#   another size than it made them with as a page goes, and ASan can only turn
#   that check off as a whole.
# - malloc_context_size=2: an allocation keeps only the function that made it
#   (and the allocator's own frame). The leak check matches a suppression
#   against every frame it kept, and the engine's frames have no names (see
#   cmake/lsan.supp), so its line names the whole library; with the caller
#   alone kept, that line passes over what the engine allocates itself but
#   not what our scheme handler or request rules allocate when the engine
#   calls them. Their reports show that one frame; rerun the test with a
#   larger size to see who called it.
set(KAV_ENGINE_ASAN_OPTIONS :new_delete_type_mismatch=0:malloc_context_size=2)
if(KAV_SANITIZE)
  list(APPEND KAV_SANITIZER_ENVIRONMENT
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
endif()
if(KAV_TSAN)
  list(APPEND KAV_SANITIZER_ENVIRONMENT
    TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp:allocator_may_return_null=1)
endif()
list(APPEND KAV_TEST_ENVIRONMENT ${KAV_SANITIZER_ENVIRONMENT})

# Sets the ENVIRONMENT of a test added with add_test (not kav_add_test) to the
# given variables and, in sanitizer builds, the sanitizers' options as
# kav_add_test gives them.
function(kav_set_test_environment test)
  set(asan_options allocator_may_return_null=1)
  if(KAV_SANITIZE AND "QTWEBENGINE_DISABLE_SANDBOX=1" IN_LIST ARGN)
    string(APPEND asan_options ${KAV_ENGINE_ASAN_OPTIONS})
  endif()
  set_property(TEST ${test} PROPERTY ENVIRONMENT ${ARGN} ASAN_OPTIONS=${asan_options} ${KAV_SANITIZER_ENVIRONMENT})
endfunction()

# Every test links the shared main (test_main.cpp) and the shared test
# support (kav_test_support in src/tests).
function(kav_add_test name)
  cmake_parse_arguments(A "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LINKS;ENVIRONMENT" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Tests that share an outside resource (such as running "kavplayer"
  # processes) name one lock and never run at the same time.
  set(_kav_lock)
  if(A_RESOURCE_LOCK)
    set(_kav_lock RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  # Tests that check what a real-time thread produced (sound heard without a
  # gap) run alone, so that the other tests' load cannot starve that thread.
  if(A_RUN_SERIAL)
    list(APPEND _kav_lock RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${A_SOURCES})
  _kav_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS} kav_test_main kav_test_support)
  # The environment goes in through env(1) before the test binary: the
  # ENVIRONMENT property that discovery sets on each test keeps only the first
  # entry of a list.
  find_program(KAV_ENV_PROGRAM env REQUIRED)
  set(_kav_emulator ${KAV_ENV_PROGRAM} ${KAV_TEST_ENVIRONMENT} ${A_ENVIRONMENT})
  if(KAV_SANITIZE)
    if("QTWEBENGINE_DISABLE_SANDBOX=1" IN_LIST A_ENVIRONMENT)
      list(APPEND _kav_emulator ASAN_OPTIONS=allocator_may_return_null=1${KAV_ENGINE_ASAN_OPTIONS})
    endif()
    list(APPEND _kav_emulator ${PROJECT_SOURCE_DIR}/cmake/list_tests_without_leak_check.sh)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${_kav_emulator}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT}
               LABELS ${name}
               ${_kav_lock})
endfunction()

function(kav_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _kav_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS} benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# A libFuzzer target: the source's LLVMFuzzerTestOneInput built with clang and
# -fsanitize=fuzzer,address into <build>/fuzz/name, linked against the listed
# library targets. The sources under test (relative to the calling folder, or
# those of the listed static libraries) are compiled into it as well, so that
# the fuzzer sees their coverage. Only with KAV_FUZZ; g++ has no libFuzzer, so
# clang is called directly beside the project's compiler.
#   kav_add_fuzzer(name SOURCE entry.cpp [INSTRUMENT file.cpp...] [INSTRUMENT_LIBRARIES target...]
#                  LINKS target...)
function(kav_add_fuzzer name)
  if(NOT KAV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SOURCE" "INSTRUMENT;INSTRUMENT_LIBRARIES;LINKS" ${ARGN})
  set(sources ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE})
  foreach(source IN LISTS A_INSTRUMENT)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
  foreach(library IN LISTS A_INSTRUMENT_LIBRARIES)
    get_target_property(library_dir ${library} SOURCE_DIR)
    get_target_property(library_sources ${library} SOURCES)
    foreach(source IN LISTS library_sources)
      if(IS_ABSOLUTE ${source})
        list(APPEND sources ${source})
      else()
        list(APPEND sources ${library_dir}/${source})
      endif()
    endforeach()
  endforeach()
  find_program(KAV_CLANGXX NAMES clang++ clang++-14 REQUIRED)
  set(output ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(libraries)
  set(includes)
  foreach(link IN LISTS A_LINKS)
    get_target_property(type ${link} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      # An imported package (pkg-config): its headers and libraries as they are.
      set(dirs "$<TARGET_PROPERTY:${link},INTERFACE_INCLUDE_DIRECTORIES>")
      list(APPEND includes "$<$<BOOL:${dirs}>:-I$<JOIN:${dirs},$<SEMICOLON>-I>>")
      list(APPEND libraries "$<TARGET_PROPERTY:${link},INTERFACE_LINK_LIBRARIES>")
    else()
      list(APPEND libraries $<TARGET_FILE:${link}>)
    endif()
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${KAV_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address
      -I${PROJECT_SOURCE_DIR} ${includes} "-DKAV_EXPORT=__attribute__((visibility(\"default\")))"
      ${sources} ${libraries}
      -Wl,-rpath,${CMAKE_BINARY_DIR} -Wl,-rpath-link,${CMAKE_BINARY_DIR} -o ${output}
    DEPENDS ${sources} ${A_LINKS}
    COMMENT "Building fuzzer ${name} with clang"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()

# A test program's cases once more on an X server under a window manager, the
# way a desktop runs GUI programs (cmake/x11-session.sh):
#   kav_add_x11_test(name TARGET test_target FILTER gtest_filter [TIMEOUT s] [RESOURCE_LOCK lock])
find_program(KAV_XVFB_RUN xvfb-run)
function(kav_add_x11_test name)
  cmake_parse_arguments(A "" "TARGET;FILTER;TIMEOUT;RESOURCE_LOCK" "ENVIRONMENT" ${ARGN})
  if(NOT KAV_XVFB_RUN)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_test(NAME ${name}
    COMMAND ${KAV_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${PROJECT_SOURCE_DIR}/cmake/x11-session.sh $<TARGET_FILE:${A_TARGET}> --gtest_filter=${A_FILTER})
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TIMEOUT ${A_TIMEOUT})
  kav_set_test_environment(${name} SDL_VIDEODRIVER=x11 ALSOFT_DRIVERS=null LP_NUM_THREADS=2 KAV_TRACE= ${A_ENVIRONMENT})
  if(A_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
endfunction()
