# Installs the build into fresh prefixes and compares what landed with what
# should: a plain install is lark alone, with its manual, and the stand-ins
# come only with their own component. Run as
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -P install_test.cmake

function(check_install name expected)
  set(prefix ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: cmake --install failed (${status}):\n${output}")
  endif()
  file(GLOB_RECURSE landed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  list(SORT landed)
  list(SORT expected)
  if(NOT landed STREQUAL expected)
    message(FATAL_ERROR "${name}: installed\n  ${landed}\nexpected\n  ${expected}")
  endif()
  message(STATUS "${name}: ${landed}")
endfunction()

if(NOT BUILD_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "BUILD_DIR and WORK_DIR must be given")
endif()

check_install(default "bin/linux64/lark;bin/version.txt;share/man/man1/lark.1")
check_install(sim
  "bin/linux64/heron;bin/linux64/kite;bin/linux64/libtandem_api.so;bin/linux64/libtolva_api.so;sim/bin/tolva-runtime-launch-client"
  --component sim)

# The scripts must have kept their execute bits.
foreach(command "sim/bin/tolva-runtime-launch-client;true" "bin/linux64/kite;link")
  list(POP_FRONT command program)
  execute_process(COMMAND ${WORK_DIR}/sim/${program} ${command} RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed ${program} does not run: ${status}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
