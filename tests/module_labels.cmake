# Labels each GoogleTest test of a program with its module, after a build: cmake -P with
#   PROGRAM     the test program
#   DISCOVERED  the CTest file that gtest_discover_tests wrote for it (read here, not run)
#   LABELS      "file=label,..." for the program's test files
#   OUT         the CTest file to write: one set_tests_properties(... LABELS ...) per test
# The program's own list names each test's file; the discovered file gives each CTest name its
# GoogleTest name (the --gtest_filter of its command).

string(REPLACE "," ";" file_labels "${LABELS}")
foreach(entry IN LISTS file_labels)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 file)
  list(GET pair 1 label)
  set("label_of_file_${file}" ${label})
endforeach()

get_filename_component(list_json "${OUT}.list.json" ABSOLUTE)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_output=json:${list_json}"
                OUTPUT_QUIET RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${listed})")
endif()
file(READ "${list_json}" json)
string(JSON suites GET "${json}" testsuites)
string(JSON suite_count LENGTH "${suites}")
math(EXPR last_suite "${suite_count} - 1")
foreach(s RANGE ${last_suite})
  string(JSON suite GET "${suites}" ${s})  # one suite at a time: each lookup parses less
  string(JSON suite_name GET "${suite}" name)
  string(JSON tests GET "${suite}" testsuite)
  string(JSON test_count LENGTH "${tests}")
  math(EXPR last_test "${test_count} - 1")
  foreach(t RANGE ${last_test})
    string(JSON test_name GET "${tests}" ${t} name)
    string(JSON test_file GET "${tests}" ${t} file)
    get_filename_component(test_file "${test_file}" NAME)
    set("label_of_test_${suite_name}.${test_name}" "${label_of_file_${test_file}}")
  endforeach()
endforeach()

# In script mode add_test and set_tests_properties are free names: the discovered file's calls
# come here instead.
set(lines "")
function(add_test name)
  foreach(arg IN LISTS ARGN)
    if(arg MATCHES "^--gtest_filter=(.*)$")
      set(label "${label_of_test_${CMAKE_MATCH_1}}")
      if(label)
        string(APPEND lines "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${label})\n")
        set(lines "${lines}" PARENT_SCOPE)
      endif()
    endif()
  endforeach()
endfunction()
function(set_tests_properties)
endfunction()
include("${DISCOVERED}")
file(WRITE "${OUT}" "${lines}")
