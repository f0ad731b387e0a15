# Read by CPack for each generator: the Debian package holds the host
# tools, the ZIP archive the DOS distribution (the FreeDOS package follows it:
# freedos_package.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL host)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL dos)
endif()

# The same sources make the same packages: every file time in them is the
# last commit's unless SOURCE_DATE_EPOCH says otherwise, and the ZIPs' DOS
# times (local time) are written in UTC.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_VLOGO_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
set(ENV{TZ} UTC)
