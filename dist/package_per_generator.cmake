# Read by CPack for each generator: the Debian package holds the host
# tools, the ZIP archive the DOS distribution.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL host)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL dos)
endif()
