# The Windows programs' tests, run under wine with a private prefix in the
# build tree. Included from tests/CMakeLists.txt.

add_executable(windows_unit_tests stamp_number_test.cpp stamp_text_test.cpp)
target_link_libraries(windows_unit_tests PRIVATE datomark_core test_main)
add_test(NAME windows.unit COMMAND windows_unit_tests)

add_executable(windows_program_tests windows_program_test.cpp run_child_windows.cpp)
target_link_libraries(windows_program_tests PRIVATE test_main)
target_include_directories(windows_program_tests PRIVATE ${PROJECT_SOURCE_DIR}/src) # the stamp record
target_compile_definitions(windows_program_tests PRIVATE
  DATOMARK_PATH="$<TARGET_FILE:datomark>"
  DATOMARK_NUMBER_PATH="$<TARGET_FILE:datomark-number>")
add_dependencies(windows_program_tests datomark datomark-number)
add_test(NAME windows.programs COMMAND windows_program_tests
  --gtest_filter=-*clock_changes*)
set_tests_properties(windows.programs PROPERTIES ENVIRONMENT TZ=UTC)

# Wine's zone data is right for these, from 2008 on.
foreach(zone Europe/Berlin Europe/London America/New_York Australia/Sydney)
  add_test(NAME windows.clock.${zone} COMMAND windows_program_tests --gtest_filter=*clock_changes*)
  set_tests_properties(windows.clock.${zone} PROPERTIES ENVIRONMENT TZ=${zone})
endforeach()

# Status 3 needs a user who does not own the file: run as root, the test
# becomes nobody; otherwise it is skipped.
add_test(NAME windows.refused_stamp
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_refused_stamp.sh $<TARGET_FILE:datomark>)
set_tests_properties(windows.refused_stamp PROPERTIES SKIP_RETURN_CODE 77)
