# One static library per subsystem, built from every .cpp in its folders
# except the *_test.cpp files, which form the subsystem's test executable.
# Tests against real peers (servers started by the test on 127.0.0.1) live in
# *Peer_test.cpp files and form a second executable labelled "peer".
# CTest runs each test suite of an executable as one test (TestSuites.cmake).
#
# Libraries are always linked whole: static initialisers register classes
# with the class registry, and nothing else refers to those objects.

function(wz_whole_archive out)
  set(items)
  foreach(lib IN LISTS ARGN)
    list(APPEND items "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# wz_tiers(<tier>...): the tiers without a toolkit, lowest first;
# wz_presentation_tiers(<tier>...): the presentation tiers above them, which
# alone may link a toolkit, lowest first. Each library belongs to one tier;
# scripts/check-layering.py holds a library to libraries of its own tier or
# lower ones, and keeps the toolkits out of the tiers of wz_tiers().
function(wz_tiers)
  set_property(GLOBAL PROPERTY WZ_TIERS ${ARGN})
endfunction()
function(wz_presentation_tiers)
  set_property(GLOBAL PROPERTY WZ_PRESENTATION_TIERS ${ARGN})
  set_property(GLOBAL APPEND PROPERTY WZ_TIERS ${ARGN})
endfunction()

# wz_subsystem(NAME <target> TIER <tier> DIRS <dir>... [DEPENDS <subsystem targets>...]
#              [LIBS <other libraries>...] [TEST_LIBS <libraries for tests>...]
#              [TESTS_APART <suite>...])
# TESTS_APART: in the presentation tier, whose unit suites share one process
# (TOGETHER in TestSuites.cmake), the suites that need one of their own.
function(wz_subsystem)
  cmake_parse_arguments(S "" "NAME;TIER" "DIRS;DEPENDS;LIBS;TEST_LIBS;TESTS_APART" ${ARGN})
  get_property(tiers GLOBAL PROPERTY WZ_TIERS)
  if(NOT S_TIER IN_LIST tiers)
    message(FATAL_ERROR "wz_subsystem(${S_NAME}): TIER \"${S_TIER}\" is none of wz_tiers() (${tiers})")
  endif()
  set(sources)
  set(tests)
  set(peer_tests)
  foreach(dir IN LISTS S_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    foreach(f IN LISTS dir_sources)
      if(f MATCHES "Peer_test\\.cpp$")
        list(APPEND peer_tests "${f}")
      elseif(f MATCHES "_test\\.cpp$")
        list(APPEND tests "${f}")
      else()
        list(APPEND sources "${f}")
      endif()
    endforeach()
  endforeach()

  add_library(${S_NAME} STATIC ${sources})
  wz_use_library_pch(${S_NAME})
  target_include_directories(${S_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  wz_whole_archive(deps ${S_DEPENDS})
  target_link_libraries(${S_NAME} PUBLIC ${deps} ${S_LIBS} Threads::Threads)

  wz_whole_archive(self ${S_NAME})
  # Every test executable keeps the shared logger quiet (see the file).
  set(test_support ${PROJECT_SOURCE_DIR}/tests/support/ZTestLogging.cpp)
  if(WZ_BUILD_TESTS AND tests)
    add_executable(${S_NAME}_tests ${tests} ${test_support})
    target_link_libraries(${S_NAME}_tests PRIVATE ${self} ${S_TEST_LIBS} wz_test_support
                          GTest::gtest GTest::gmock GTest::gtest_main)
    wz_use_test_pch(${S_NAME}_tests)
    get_property(presentation_tiers GLOBAL PROPERTY WZ_PRESENTATION_TIERS)
    if(S_TIER IN_LIST presentation_tiers)
      # Windows on a private X server and software OpenGL: each case takes
      # seconds, the first in a program longer (GTK's GL renderer compiles
      # its shaders), and a few times that on two loaded cores. One process
      # starts the X server, GTK and GL once for the suites.
      wz_add_test_suites(${S_NAME}_tests LABEL window MS_PER_TEST 3000
                         TIMEOUT_BASE 240 TIMEOUT_PER_TEST 60 TOGETHER APART ${S_TESTS_APART})
    else()
      wz_add_test_suites(${S_NAME}_tests LABEL unit MS_PER_TEST 100
                         TIMEOUT_BASE 120 TIMEOUT_PER_TEST 20)
    endif()
  endif()
  if(WZ_BUILD_TESTS AND peer_tests)
    add_executable(${S_NAME}_peer_tests ${peer_tests} ${test_support})
    target_link_libraries(${S_NAME}_peer_tests PRIVATE ${self} ${S_TEST_LIBS} wz_test_support
                          GTest::gtest GTest::gmock GTest::gtest_main)
    wz_use_test_pch(${S_NAME}_peer_tests)
    # Peer tests wait for real servers to start and answer.
    wz_add_test_suites(${S_NAME}_peer_tests LABEL peer MS_PER_TEST 5000
                       TIMEOUT_BASE 300 TIMEOUT_PER_TEST 120)
  endif()
endfunction()
