# The later steps of the updater (trust check, factory partition and BIOS,
# installation after flashing) in the steps library, and the program itself,
# linked statically; a patch carries it, the package does not install it.
target_sources(updater_steps PRIVATE src/updater_run.cpp src/updater_trust.cpp
               src/updater_factory.cpp src/updater_install.cpp)
add_executable(updater src/updater_main.cpp)
target_include_directories(updater PRIVATE src)
target_link_libraries(updater PRIVATE updater_steps kestcore)
if(NOT TIDEWELL_SANITIZE)
  target_link_options(updater PRIVATE -static)
endif()
