# The updater program run inside units as the update front end runs it.
tidewell_gtest(updater_program_test SOURCES updater_program_test.cpp LIBS tidewell_test_support
               TIMEOUT 900)
add_dependencies(updater_program_test updater kest-test-patch tidewell-sfdisk tidewell-cksum
                 kest-checksum-list kest-board)

# A test build of the updater program: the same steps with the test writer
# and clock in place of the real ones, for kills at an exact byte and acts at
# an exact wait.
add_executable(kest-test-updater ${CMAKE_SOURCE_DIR}/updater/src/updater_main.cpp
               updater_test_seams.cpp)
target_include_directories(kest-test-updater PRIVATE ${CMAKE_SOURCE_DIR}/updater/src)
target_link_libraries(kest-test-updater PRIVATE updater_steps kestcore)
if(NOT TIDEWELL_SANITIZE)
  target_link_options(kest-test-updater PRIVATE -static)
endif()
tidewell_gtest(updater_safety_test SOURCES updater_safety_test.cpp LIBS tidewell_test_support
               TIMEOUT 900)
add_dependencies(updater_safety_test updater kest-test-updater kest-test-patch tidewell-sfdisk
                 tidewell-cksum kest-checksum-list kest-board)
