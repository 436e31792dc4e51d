# Runs a copy of the program with --version in an empty folder: it must print
# exactly "quorvel <version>", exit 0 at once, and leave no files beside itself
# (which it would if the server had started).
#   cmake -DPROGRAM=... -DVERSION=... -DWORK=... -P version_flag.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${PROGRAM}" DESTINATION "${WORK}")
get_filename_component(name "${PROGRAM}" NAME)
execute_process(COMMAND "${WORK}/${name}" --version
  WORKING_DIRECTORY "${WORK}" TIMEOUT 10
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "--version ended with ${rc}; stderr: ${err}")
endif()
if(NOT out STREQUAL "quorvel ${VERSION}\n")
  message(FATAL_ERROR "--version printed '${out}', want 'quorvel ${VERSION}'")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "--version wrote to stderr: ${err}")
endif()
file(GLOB left RELATIVE "${WORK}" "${WORK}/*")
if(NOT left STREQUAL "${name}")
  message(FATAL_ERROR "--version left files beside the program: ${left}")
endif()
file(REMOVE_RECURSE "${WORK}")
