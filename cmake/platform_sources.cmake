# Platform files, the same rule in every folder: a source whose name ends in
# _windows is built for Windows only, one ending in _posix everywhere else, and
# every other source on both. A module with platform parts keeps them as a
# <module>_posix.cpp / <module>_windows.cpp pair beside its shared sources.
#
# keep_platform_sources(<variable> <source>...) sets <variable> to the sources
# this build's platform takes.
function(keep_platform_sources variable)
  set(kept "")
  foreach(source ${ARGN})
    get_filename_component(name ${source} NAME_WE)
    if(name MATCHES "_windows$" AND NOT WIN32)
      continue()
    endif()
    if(name MATCHES "_posix$" AND WIN32)
      continue()
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${variable} ${kept} PARENT_SCOPE)
endfunction()
