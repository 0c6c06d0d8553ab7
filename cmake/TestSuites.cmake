# One CTest test per GoogleTest test suite of a test executable, named
# "<executable>:<Suite>" and running "<executable> --gtest_filter=<Suite>.*".
# A sanitizer build pays a fraction of a second for every process it
# starts; one process per test case made that start-up most of the test
# time. ctest -R <Suite> still selects a suite; --gtest_filter picks a single
# test.
#
# The suites are listed when ctest starts (the include file below runs the
# listing), and again only after the executable has changed.
#
# wz_add_test_suites(<target> LABEL <label> MS_PER_TEST <estimate>
#                    TIMEOUT_BASE <seconds> TIMEOUT_PER_TEST <seconds>
#                    [PROCESSORS <count>])
#   MS_PER_TEST: a rough run time per test case, in milliseconds. ctest
#     starts the suites with the largest estimate first, so that long suites
#     do not run alone at the end of a parallel run in a fresh build (once
#     ctest has run in a build, it orders by the times it measured).
#   TIMEOUT_BASE + TIMEOUT_PER_TEST * <cases>: the suite's time-out, a bound
#     for a hang rather than a measure: the tests' own waits tell a failure.
#     It is far above the time a suite takes on two loaded cores, and
#     WZ_TEST_TIMEOUT_SCALE (a whole number in ctest's environment)
#     multiplies it on a machine slower still.
#   PROCESSORS: the processors one suite keeps busy (a test that runs the
#     program and its servers beside it); ctest -j counts them.
#   TOGETHER: the suites run in one process, one CTest test named
#     "<executable>:together" that runs all but the APART suites: window
#     suites then share one X server and GTK, which a process starts once
#     (on two cores the start cost more than many suites' cases). The time-out
#     and cost add up. Select one suite with the executable's --gtest_filter.
#   APART <suite>...: suites that keep a process (and a CTest test) of their
#     own, as without TOGETHER: those that start the display differently.

# The labels are the stages of scripts/run-tests.sh, quickest first so that
# a failure shows early: "unit" (the libraries below the presentation tier;
# the target unit_tests builds their programs), "window" (GTK windows on a
# private X server, software OpenGL), then "peer" (real servers) and
# "crosscheck".

set(WZ_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TestSuitesDiscover.cmake")

# The test programs of the first stage, which scripts/run-tests.sh builds
# and runs before the rest is built.
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

function(wz_add_test_suites target)
  cmake_parse_arguments(T "TOGETHER" "LABEL;MS_PER_TEST;TIMEOUT_BASE;TIMEOUT_PER_TEST;PROCESSORS"
                        "APART" ${ARGN})
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(include_file "${base}_include.cmake")
  set(tests_file "${base}_tests.cmake")
  string(CONCAT content
    "include([==[${WZ_TEST_SUITES_SCRIPT}]==])\n"
    "if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "   NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "   NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${WZ_TEST_SUITES_SCRIPT}]==] OR\n"
    "   NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "  wz_discover_test_suites(\n"
    "    NAME [==[${target}]==]\n"
    "    EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "    TESTS_FILE [==[${tests_file}]==]\n"
    "    LABEL [==[${T_LABEL}]==]\n"
    "    MS_PER_TEST [==[${T_MS_PER_TEST}]==]\n"
    "    TIMEOUT_BASE [==[${T_TIMEOUT_BASE}]==]\n"
    "    TIMEOUT_PER_TEST [==[${T_TIMEOUT_PER_TEST}]==]\n"
    "    PROCESSORS [==[${T_PROCESSORS}]==]\n"
    "    TOGETHER [==[${T_TOGETHER}]==]\n"
    "    APART [==[${T_APART}]==])\n"
    "endif()\n"
    "if(EXISTS [==[${tests_file}]==])\n"
    "  include([==[${tests_file}]==])\n"
    "endif()\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  get_target_property(imported ${target} IMPORTED)
  if(T_LABEL STREQUAL "unit" AND NOT imported)
    add_dependencies(unit_tests ${target})
  endif()
endfunction()
