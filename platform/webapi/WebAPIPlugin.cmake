# tidewell_webapi_plugin(NAME SOURCES src... [LIBS lib...] [MIN_VERSION n] [MAX_VERSION n]
#                        [RUN_AS user] [TEST_ONLY] [API name])
# A web API plug-in: a MODULE named after its API that exports GetAPITable
# and nothing else, so that two plug-ins carrying copies of one library never
# merge their process-wide state. Beside it goes its descriptor NAME.api.
# Installed plug-ins and descriptors go to the unit's descriptor directory; a
# TEST_ONLY plug-in is not installed, and its descriptor (in the build tree,
# naming the build tree's module) is copied into a unit by the test that
# needs it. API (TEST_ONLY plug-ins) serves another API than NAME: a test
# build of a plug-in that a test puts in place of the real one.
set(TIDEWELL_WEBAPI_VERSION_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/plugin.version" CACHE INTERNAL "")
set(TIDEWELL_WEBAPI_INSTALL_DIR webapi CACHE INTERNAL "")
# The unprivileged account that plug-ins run as (RUN_AS), made by the unit
# image; only a plug-in's privilege sections raise to user and group 0.
set(TIDEWELL_WEBAPI_ACCOUNT kestwebapi CACHE INTERNAL "")

function(tidewell_webapi_plugin name)
  cmake_parse_arguments(P "TEST_ONLY" "MIN_VERSION;MAX_VERSION;RUN_AS;API" "SOURCES;LIBS" ${ARGN})
  if(NOT P_API)
    set(P_API ${name})
  endif()
  if(NOT P_MIN_VERSION)
    set(P_MIN_VERSION 1)
  endif()
  if(NOT P_MAX_VERSION)
    set(P_MAX_VERSION ${P_MIN_VERSION})
  endif()
  if(NOT P_RUN_AS)
    set(P_RUN_AS root)
  endif()
  string(MAKE_C_IDENTIFIER "webapi_${name}" target)
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
      OUTPUT_NAME "${name}" PREFIX "" SUFFIX ".so"
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      LINK_DEPENDS "${TIDEWELL_WEBAPI_VERSION_SCRIPT}")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${TIDEWELL_WEBAPI_VERSION_SCRIPT}")
  # In the fuzz build the sanitizers' and the fuzzer's runtimes are the
  # executable's, so a module leaves their symbols undefined.
  if(NOT TIDEWELL_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  target_link_libraries(${target} PRIVATE kestwebapi ${P_LIBS})
  if(P_TEST_ONLY)
    set(lib "$<TARGET_FILE:${target}>")
  else()
    set(lib "${name}.so")
  endif()
  set(descriptor "${CMAKE_CURRENT_BINARY_DIR}/${name}.api")
  file(GENERATE OUTPUT "${descriptor}" CONTENT
      "{\"api\": \"${P_API}\", \"lib\": \"${lib}\", \"min_version\": ${P_MIN_VERSION}, \"max_version\": ${P_MAX_VERSION}, \"run_as\": \"${P_RUN_AS}\"}\n")
  if(NOT P_TEST_ONLY)
    install(TARGETS ${target} LIBRARY DESTINATION ${TIDEWELL_WEBAPI_INSTALL_DIR})
    install(FILES "${descriptor}" DESTINATION ${TIDEWELL_WEBAPI_INSTALL_DIR})
  endif()
endfunction()
