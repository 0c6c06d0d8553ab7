# Runs when ctest starts (see TestSuites.cmake): lists the test suites of a
# GoogleTest executable and writes the CTest tests for them into TESTS_FILE.

set(WZ_TEST_SUITES_DISCOVER_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# A suite counts as skipped only when every one of its tests skipped: the
# summary says nothing passed and ends with the list of skipped tests. ctest
# lets a match win over the exit status, so a failure must never match.
set(WZ_ALL_SKIPPED_RE
    "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

function(wz_discover_test_suites)
  cmake_parse_arguments(D ""
    "NAME;EXECUTABLE;WORKING_DIRECTORY;TESTS_FILE;LABEL;MS_PER_TEST;TIMEOUT_BASE;TIMEOUT_PER_TEST;PROCESSORS;TOGETHER"
    "APART" ${ARGN})
  file(REMOVE "${D_TESTS_FILE}")
  if(EXISTS "${D_EXECUTABLE}")
    execute_process(COMMAND "${D_EXECUTABLE}" --gtest_list_tests
                    WORKING_DIRECTORY "${D_WORKING_DIRECTORY}"
                    TIMEOUT 120
                    OUTPUT_VARIABLE listing
                    ERROR_VARIABLE listing_errors
                    RESULT_VARIABLE listing_result)
  else()
    set(listing_result "not built")
  endif()
  if(NOT listing_result STREQUAL "0")
    # Written into no file, so the next ctest run lists again; running the
    # listing as a test shows why it failed.
    add_test("${D_NAME}:list" "${D_EXECUTABLE}" --gtest_list_tests)
    set_tests_properties("${D_NAME}:list" PROPERTIES LABELS "${D_LABEL}"
                         WORKING_DIRECTORY "${D_WORKING_DIRECTORY}")
    return()
  endif()

  # Suite lines end in "." and test lines are indented, either followed by
  # a "# TypeParam = ..." or "# GetParam() = ..." comment.
  set(suites)
  set(suite)
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("cases_${suite}" 0)
      set("enabled_${suite}" 0)
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
      math(EXPR "cases_${suite}" "${cases_${suite}} + 1")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
        math(EXPR "enabled_${suite}" "${enabled_${suite}} + 1")
      endif()
    endif()
  endforeach()

  if(NOT D_PROCESSORS)
    set(D_PROCESSORS 1)
  endif()
  # The scale is read each time ctest starts, not when the list is made.
  string(CONCAT out
    "# Written by ${WZ_TEST_SUITES_DISCOVER_SCRIPT} from ${D_NAME} --gtest_list_tests\n"
    "set(wz_timeout_scale 1)\n"
    "if(\"\$ENV{WZ_TEST_TIMEOUT_SCALE}\" MATCHES \"^[1-9][0-9]*$\")\n"
    "  set(wz_timeout_scale \"\$ENV{WZ_TEST_TIMEOUT_SCALE}\")\n"
    "endif()\n")
  # With TOGETHER, the suites not kept apart become one group run by a
  # negative filter, so that every suite runs once whatever its name.
  set(groups)
  if(D_TOGETHER)
    set(together_cases 0)
    set(together_enabled 0)
    set(exclude)
    foreach(suite IN LISTS suites)
      # No IN_LIST: ctest reads this file under the old policies.
      list(FIND D_APART "${suite}" apart)
      if(apart GREATER -1)
        list(APPEND groups "${suite}")
        list(APPEND exclude "${suite}.*")
      else()
        math(EXPR together_cases "${together_cases} + ${cases_${suite}}")
        math(EXPR together_enabled "${together_enabled} + ${enabled_${suite}}")
      endif()
    endforeach()
    if(together_cases GREATER 0)
      set(cases_wz_together "${together_cases}")
      set(enabled_wz_together "${together_enabled}")
      string(REPLACE ";" ":" exclude "${exclude}")
      set(filter_wz_together "*")
      if(exclude)
        set(filter_wz_together "-${exclude}")
      endif()
      list(PREPEND groups "wz_together")
    endif()
  else()
    set(groups ${suites})
  endif()
  foreach(suite IN LISTS groups)
    set(cases "${cases_${suite}}")
    math(EXPR timeout "${D_TIMEOUT_BASE} + ${D_TIMEOUT_PER_TEST} * ${cases}")
    math(EXPR cost "(${cases} * ${D_MS_PER_TEST} + 999) / 1000")
    if(suite STREQUAL "wz_together")
      set(name "${D_NAME}:together")
      set(filter "${filter_wz_together}")
    else()
      set(name "${D_NAME}:${suite}")
      set(filter "${suite}.*")
    endif()
    string(APPEND out
      "add_test([==[${name}]==] [==[${D_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "math(EXPR wz_timeout \"${timeout} * \${wz_timeout_scale}\")\n"
      "set_tests_properties([==[${name}]==] PROPERTIES\n"
      "  LABELS [==[${D_LABEL}]==] TIMEOUT \${wz_timeout} COST ${cost} PROCESSORS ${D_PROCESSORS}\n"
      "  WORKING_DIRECTORY [==[${D_WORKING_DIRECTORY}]==]\n"
      "  SKIP_REGULAR_EXPRESSION [==[${WZ_ALL_SKIPPED_RE}]==])\n")
    if("${enabled_${suite}}" EQUAL 0)
      string(APPEND out "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
  file(WRITE "${D_TESTS_FILE}" "${out}")
endfunction()
