# The tests' temporary folder FOLDER: STEP=prepare empties it and opens it to every account with
# the sticky bit (as /tmp is); STEP=remove removes it, failing with the names of what the tests
# left in it.
if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE ${FOLDER})
  file(MAKE_DIRECTORY ${FOLDER})
  execute_process(COMMAND chmod 1777 ${FOLDER} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "can't open ${FOLDER} to every account")
  endif()
elseif(STEP STREQUAL "remove")
  file(GLOB left LIST_DIRECTORIES true ${FOLDER}/* ${FOLDER}/.*)
  # Read-only folders that a test left would stop the removal.
  execute_process(COMMAND chmod -R u+rwx ${FOLDER})
  file(REMOVE_RECURSE ${FOLDER})
  if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "the tests left these in ${FOLDER}:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "STEP must be prepare or remove")
endif()
