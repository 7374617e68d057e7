# Installation under the GNU folders (bin, lib, share/man, share/bash-completion).
#
# tovel finds libdirectx.so through a run path relative to its own place
# ($ORIGIN), in the build tree and once installed, so that neither the
# installed program nor a copy of it reaches back into the build tree.
file(RELATIVE_PATH quarvel_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

if(TARGET tovel AND TARGET directx)
  # The build tree keeps the installed places of tovel and libdirectx relative
  # to each other, so that tovel carries one run path, the same in both. A run
  # path that the install rewrites would be padded with a ':' in the build
  # tree: an empty entry, by which the loader searches the current folder.
  get_target_property(tovel_dir tovel BINARY_DIR)
  get_filename_component(directx_dir ${tovel_dir}/${quarvel_bin_to_lib} ABSOLUTE)
  set_target_properties(directx PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${directx_dir})
  set_target_properties(tovel PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/${quarvel_bin_to_lib}")
endif()

foreach(program quarvel tovel)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The capture library is loaded by path with LD_PRELOAD and libdirectx by the
# player's run path: both are plain shared libraries in the library folder.
foreach(library directx morvix)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

# Manual pages and shell completion are for the Linux build.
if(WIN32)
  return()
endif()
if(TARGET quarvel)
  install(FILES ${CMAKE_SOURCE_DIR}/man/quarvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/completion/quarvel
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
if(TARGET tovel)
  install(FILES ${CMAKE_SOURCE_DIR}/man/tovel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET morvix)
  install(FILES ${CMAKE_SOURCE_DIR}/man/morvix.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
endif()
