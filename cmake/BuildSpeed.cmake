# What keeps a cold build short (CI builds everything with the sanitizers,
# possibly on two cores and without a compiler cache):
#
# - Debug builds carry line tables (-g1) rather than full debug info: the
#   sanitizers' reports and backtraces need file, function and line only,
#   and the objects the linker reads shrink by a fifth.
#   WZ_FULL_DEBUG_INFO=ON gives a debugger its local variables back.
# - The executables are linked with lld where it is installed: bfd ld took
#   twice the processor time and three times as long on each sanitizer
#   executable. mold took the same processor time as lld (6.3 s for the
#   viewer tests), so lld stays: it comes with clang's packages.
# - Sanitizer builds link position-dependent executables: a PIE of the
#   test programs' size carries some 750,000 relative relocations that the
#   loader applies page by page at every start, more than a quarter of the
#   processor time a tool takes to start and end (codec_tool: 0.67 s as a
#   PIE, 0.48 s without); the tests start hundreds of programs. Shipped
#   builds stay PIE.
# - Test units include gtest/gmock (and the standard headers most of them
#   use) through one precompiled header shared by every test executable
#   (wz_use_test_pch): parsing those was most of an empty test unit's time.
#   Library units share one of the standard headers (wz_use_library_pch).

option(WZ_FULL_DEBUG_INFO "Full debug info (-g) in Debug builds instead of line tables (-g1)" OFF)
if(NOT WZ_FULL_DEBUG_INFO)
  # Comes after CMAKE_<LANG>_FLAGS_DEBUG's -g on the command line, so it wins.
  add_compile_options($<$<CONFIG:Debug>:-g1>)
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld WZ_HAVE_LLD)
if(WZ_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(WZ_SANITIZE)
  add_link_options(-no-pie)
endif()

# ccache reuses an object built with a precompiled header only when it may
# ignore the macros and the build time the header was made with, and when
# it can see the header: GCC names it in the preprocessed text
# (-fpch-preprocess); clang's must not carry the time it was made.
set(WZ_PCH_CCACHE_FLAGS)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(WZ_PCH_CCACHE_FLAGS -fpch-preprocess)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(WZ_PCH_CCACHE_FLAGS "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  # The header is made by this build just before its users: ninja orders
  # that, so the check for headers changed during a compile is not needed.
  # The depend mode takes the headers from the compiler's own dependency
  # file instead of running the preprocessor first: a miss, as every unit
  # is in a build on a machine without a cache, then costs little more
  # than the compile.
  #
  # In another clone or work tree, clang's header differs although it was
  # made from the same files: it names the folder it was built in. The
  # targets that make one write a checksum of what went into it beside it
  # (pch-sum.sh), which ccache hashes instead (CCACHE_PCH_EXTSUM); the
  # units' own dependency lists still name every header it holds. The
  # header itself is named only through -include-pch, whose path ccache
  # takes relative to CCACHE_BASEDIR: the -include of its source that CMake
  # adds beside it is an opaque -Xclang argument naming the folder, and
  # clang needs only the precompiled header.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_DEPEND=1 CCACHE_PCH_EXTSUM=1 ${CMAKE_CXX_COMPILER_LAUNCHER})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
    set(WZ_PCH_LAUNCHER sh "${CMAKE_CURRENT_LIST_DIR}/pch-sum.sh" ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

# Gives a target that makes a precompiled header the launcher that writes
# its checksum.
function(wz_pch_target target)
  if(WZ_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${WZ_PCH_LAUNCHER}")
  endif()
endfunction()

# The standard headers most units include: parsing them was about half of
# a typical library unit's time.
set(WZ_PCH_STANDARD_HEADERS
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
    <mutex> <string> <thread> <vector>)

# One precompiled header for every subsystem library (wz_use_library_pch),
# built once in a target of its own. Some libraries get -pthread from
# their dependencies' flags; the header is only valid where _REENTRANT is
# defined as when it was built, so every user takes -pthread.
set(pch_source "${CMAKE_CURRENT_BINARY_DIR}/wz_library_pch.cpp")
file(CONFIGURE OUTPUT "${pch_source}" CONTENT "// Only carries the precompiled header.\n")
add_library(wz_library_pch OBJECT "${pch_source}")
target_compile_options(wz_library_pch PRIVATE -pthread ${WZ_PCH_CCACHE_FLAGS})
target_precompile_headers(wz_library_pch PRIVATE ${WZ_PCH_STANDARD_HEADERS})
wz_pch_target(wz_library_pch)

function(wz_use_library_pch target)
  target_precompile_headers(${target} REUSE_FROM wz_library_pch)
  target_compile_options(${target} PRIVATE -pthread ${WZ_PCH_CCACHE_FLAGS})
endfunction()

# One precompiled header for every test executable (wz_use_test_pch): built
# once, in a target of its own, with the flags all test units share.
if(WZ_BUILD_TESTS)
  set(pch_source "${CMAKE_CURRENT_BINARY_DIR}/wz_test_pch.cpp")
  file(CONFIGURE OUTPUT "${pch_source}" CONTENT "// Only carries the precompiled header.\n")
  add_library(wz_test_pch OBJECT "${pch_source}")
  target_link_libraries(wz_test_pch PRIVATE GTest::gtest GTest::gmock)
  # Some test executables get -pthread from their libraries' flags; the
  # header is only valid where _REENTRANT is defined as when it was built.
  target_compile_options(wz_test_pch PRIVATE -pthread ${WZ_PCH_CCACHE_FLAGS})
  target_precompile_headers(wz_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> ${WZ_PCH_STANDARD_HEADERS})
  wz_pch_target(wz_test_pch)
endif()

function(wz_use_test_pch target)
  if(TARGET wz_test_pch)
    target_precompile_headers(${target} REUSE_FROM wz_test_pch)
    target_compile_options(${target} PRIVATE -pthread ${WZ_PCH_CCACHE_FLAGS})
  endif()
endfunction()
