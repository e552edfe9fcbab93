# Writes what the installed programs carry beside them, taken from the built programs themselves:
# the manual pages of quorvel (its hidden `__man` command) and of quorvel-sandbox (help2man, when
# HELP2MAN is set), and quorvel's bash, zsh and fish completion scripts, each program run in an
# empty environment so that nothing of the builder's (PORT, QUORVEL_*) shows in them; then
# compresses the pages and the changelog as Debian wants them (gzip -9n).
# Arguments (-D): QUORVEL, SANDBOX, HELP2MAN, SANDBOX_SUMMARY, GZIP, VERSION, CHANGELOG, OUT.
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(R "" "OUTPUT_FILE" "COMMAND" ${ARGN})
  set(clean env -i)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    list(APPEND clean "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
  endif()
  if(R_OUTPUT_FILE)
    execute_process(COMMAND ${clean} ${R_COMMAND} OUTPUT_FILE ${R_OUTPUT_FILE}
                    RESULT_VARIABLE rc)
  else()
    execute_process(COMMAND ${clean} ${R_COMMAND} RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${R_COMMAND}: ${rc}")
  endif()
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/man/quorvel ${OUT}/man/sandbox ${OUT}/completion ${OUT}/doc)

run(COMMAND ${QUORVEL} __man ${OUT}/man/quorvel)
foreach(shell_file bash=quorvel zsh=_quorvel fish=quorvel.fish)
  string(REPLACE "=" ";" pair ${shell_file})
  list(GET pair 0 shell)
  list(GET pair 1 name)
  run(COMMAND ${QUORVEL} completion ${shell} OUTPUT_FILE ${OUT}/completion/${name})
endforeach()
if(HELP2MAN)
  run(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
      "--name=${SANDBOX_SUMMARY}" --output=${OUT}/man/sandbox/quorvel-sandbox.1 ${SANDBOX})
endif()
file(COPY_FILE ${CHANGELOG} ${OUT}/doc/changelog)

file(GLOB_RECURSE plain ${OUT}/man/*.1 ${OUT}/doc/changelog)
foreach(f ${plain})
  run(COMMAND ${GZIP} -9nf ${f})
endforeach()
file(TOUCH ${OUT}/stamp)
