# Writes OUTPUT, a header defining VLOGO_SOURCE_TIME, the moment a build's
# files are dated with: SOURCE_DATE_EPOCH, else the last commit's time in
# SOURCE_DIR, else the start of 1980. Rewritten only when it changes, so a
# build at the same commit compiles nothing again.
if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(time $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT time MATCHES "^[0-9]+$")
    set(time 315532800)
  endif()
endif()
file(WRITE ${OUTPUT}.new "// VLOGO's source time (seconds since 1970, UTC), written by source_time.cmake.\n#pragma once\n#define VLOGO_SOURCE_TIME ${time}LL\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
