# Run by CPack after each generator; after the ZIP archive it makes the
# floppy image VLOGO.IMG beside it and the
# FreeDOS package, FREEDOS/VLOGO.ZIP: FreeDOS's package tools take the
# package's name from the file's, so it needs a folder of its own beside
# the DOS archive VLOGO.ZIP. The files go in by name, in sorted order, and
# with SOURCE_DATE_EPOCH's time, so the same sources make the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
set(stage ${CPACK_TOPLEVEL_DIRECTORY}/freedos-package)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${CPACK_VLOGO_BINARY_DIR} --component freedos --prefix ${stage}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
list(SORT files)
set(package ${CPACK_PACKAGE_DIRECTORY}/FREEDOS/VLOGO.ZIP)
file(MAKE_DIRECTORY ${CPACK_PACKAGE_DIRECTORY}/FREEDOS)
file(REMOVE ${package})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${package} --format=zip ${files}
  WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "FreeDOS package: ${package} generated.")

# The floppy VLOGO.IMG goes beside the DOS archive: the build's own, the one
# the Debian package holds too.
file(COPY_FILE ${CPACK_VLOGO_BINARY_DIR}/VLOGO.IMG ${CPACK_PACKAGE_DIRECTORY}/VLOGO.IMG ONLY_IF_DIFFERENT)
message(STATUS "Floppy image: ${CPACK_PACKAGE_DIRECTORY}/VLOGO.IMG generated.")
