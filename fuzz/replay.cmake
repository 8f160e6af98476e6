# Replays every file of the folders INPUTS ("|"-separated) through the harness
# HARNESS.  Each run must end with status 0, 1 or 255 (the library's clean
# exits) and print no sanitizer report; a death by a signal, a sanitizer
# report or a run over 10 seconds (the inputs run in well under one) fails
# the test.
#   cmake -DHARNESS=fuzz_kind -DINPUTS=dir1|dir2 -P replay.cmake
if(NOT HARNESS OR NOT DEFINED INPUTS)
  message(FATAL_ERROR "usage: cmake -DHARNESS=PROGRAM -DINPUTS=DIR|DIR -P replay.cmake")
endif()

# A sanitizer report gets its own status, so that it cannot pass for the
# library's status 1.  An allocation too large to be served returns NULL, as
# the system's allocator does (and as under AFL): the library reports that
# itself.  (The harnesses also cap one allocation at 256 MB under the
# sanitizer, see harness_main.cpp.)  Leaks are not checked: the library ends the process on bad input
# with the scene still open, by design.
set(ENV{ASAN_OPTIONS} "detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:exitcode=86")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1:exitcode=86")

# The first folder is the kept corpus; it must not be empty (a replay of
# nothing would pass whatever the library does).
string(REPLACE "|" ";" dirs "${INPUTS}")
list(GET dirs 0 corpus)
file(GLOB kept LIST_DIRECTORIES false "${corpus}/*")
if(NOT kept)
  message(FATAL_ERROR "no inputs in ${corpus}")
endif()
set(count 0)
set(failures "")
foreach(dir ${dirs})
  file(GLOB inputs LIST_DIRECTORIES false "${dir}/*")
  list(SORT inputs)
  foreach(input ${inputs})
    get_filename_component(name "${input}" NAME)
    if(name STREQUAL "README.md")
      continue()
    endif()
    math(EXPR count "${count} + 1")
    execute_process(COMMAND "${HARNESS}" "${input}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 10)
    if(NOT status MATCHES "^(0|1|255)$" OR err MATCHES "ERROR: [A-Za-z]*Sanitizer|runtime error")
      string(REGEX MATCH "[^\n]*(ERROR: [A-Za-z]*Sanitizer|runtime error)[^\n]*" report "${err}")
      list(APPEND failures "${input}: status ${status} ${report}")
      message("FAIL ${input}: status ${status}\n${err}")
    endif()
  endforeach()
endforeach()

list(LENGTH failures failed)
message("replayed ${count} inputs, ${failed} failed")
if(failed GREATER 0)
  message(FATAL_ERROR "faults:\n${failures}")
endif()
