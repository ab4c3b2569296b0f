# The hooks, the pre-update check and the key store: their in-unit cases in
# the static test program, the program run in units, and the test tool that
# seals and opens stores with keys derived apart from the updater's code.
target_sources(updater_static_test PRIVATE updater_hooks_in_unit_test.cpp)
add_executable(kest-test-vault vault_tool_main.cpp)
target_link_libraries(kest-test-vault PRIVATE sodium)
tidewell_gtest(updater_hooks_test SOURCES updater_hooks_test.cpp LIBS tidewell_test_support
               TIMEOUT 900)
add_dependencies(updater_hooks_test updater updater_static_test kest-test-patch kest-test-vault
                 tidewell-sfdisk tidewell-cksum kest-checksum-list)
tidewell_gtest(updater_tmp_names_test SOURCES updater_tmp_names_test.cpp
               LIBS tidewell_test_support TIMEOUT 900)
add_dependencies(updater_tmp_names_test updater kest-test-patch tidewell-sfdisk tidewell-cksum
                 kest-checksum-list kest-board)
