# The updater program run inside units as the update front end runs it.
tidewell_gtest(updater_program_test SOURCES updater_program_test.cpp LIBS tidewell_test_support
               TIMEOUT 900)
add_dependencies(updater_program_test updater kest-test-patch tidewell-sfdisk tidewell-cksum
                 kest-checksum-list kest-board)
