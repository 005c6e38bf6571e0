# Read by CPack before it makes each package.
#
# Without dpkg-shlibdeps (dpkg-dev), or the file utility it is fed from,
# CPack would make a .deb with no Depends at all: refuse instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool IN ITEMS dpkg-shlibdeps file)
    find_program(DIVEZEDOROZE_${tool}_EXECUTABLE ${tool})
    if(NOT DIVEZEDOROZE_${tool}_EXECUTABLE)
      message(FATAL_ERROR "The Debian package needs ${tool} to read its dependencies off the binary "
                          "(apt-get install dpkg-dev file)")
    endif()
  endforeach()
endif()
