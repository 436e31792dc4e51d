# quorvel_add_gtests(<target> [ONE_PROCESS suite...] [LABELS label...] [TIMEOUT seconds])
#
# Registers the cases of a GoogleTest program with CTest. Each suite named in
# ONE_PROCESS becomes one entry, "<suite>.*", run as one process, so whatever its
# cases share (a started program, a server) starts once; gtest's output still
# names each case. Every other case is discovered and runs alone.
include(GoogleTest)

function(quorvel_add_gtests target)
  cmake_parse_arguments(arg "" "TIMEOUT" "ONE_PROCESS;LABELS" ${ARGN})
  set(props TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    list(APPEND props LABELS "${arg_LABELS}")
  endif()
  set(grouped "")
  foreach(suite IN LISTS arg_ONE_PROCESS)
    add_test(NAME "${suite}.*" COMMAND ${target} "--gtest_filter=${suite}.*")
    # A suite renamed or emptied would otherwise pass by running nothing.
    set_tests_properties("${suite}.*" PROPERTIES ${props} FAIL_REGULAR_EXPRESSION "Running 0 tests from")
    list(APPEND grouped "${suite}.*")
  endforeach()
  set(filter "")
  if(grouped)
    list(JOIN grouped ":" filter)
    set(filter TEST_FILTER "-${filter}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${props})
endfunction()
