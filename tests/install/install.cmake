# The installed system, checked from outside the build: `cmake --install` into a
# temporary prefix and the programs run from there, the man pages, and
# quarvel's bash completion.
set(install_test_dir ${CMAKE_CURRENT_LIST_DIR})

# A sanitized libmorvix needs the ASan runtime first in LD_PRELOAD.
set(install_asan_runtime "")
if(SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE install_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

if(TARGET quarvel AND TARGET tovel AND TARGET morvix)
  add_test(NAME install.ProgramsRunFromPrefix
    COMMAND bash ${install_test_dir}/installed_programs_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
      $<TARGET_FILE:tovel> ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_MANDIR}
      ${CMAKE_INSTALL_DATADIR} "${install_asan_runtime}")
  set_tests_properties(install.ProgramsRunFromPrefix PROPERTIES TIMEOUT 300)
endif()

if(TARGET quarvel)
  add_test(NAME install.QuarvelManPage
    COMMAND bash ${install_test_dir}/man_page_test.sh ${CMAKE_SOURCE_DIR}/man/quarvel.1 "^-"
      $<TARGET_FILE:quarvel>)
  # The page and the README's table of options agree.
  add_test(NAME install.QuarvelManPageFollowsReadme
    COMMAND bash ${install_test_dir}/man_page_test.sh ${CMAKE_SOURCE_DIR}/man/quarvel.1 "^-"
      sed -n "/^## quarvel$/,/^## /{/^| `-/p}" ${CMAKE_SOURCE_DIR}/README.md)
  add_test(NAME install.QuarvelCompletion
    COMMAND bash ${install_test_dir}/completion_test.sh ${CMAKE_SOURCE_DIR}/completion/quarvel
      $<TARGET_FILE:quarvel> ${CMAKE_SOURCE_DIR}/README.md)
endif()
if(TARGET tovel)
  # The player's own options begin with two dashes; the others are the
  # capture library's, named in the page.
  add_test(NAME install.TovelManPage
    COMMAND bash ${install_test_dir}/man_page_test.sh ${CMAKE_SOURCE_DIR}/man/tovel.1 "^--"
      $<TARGET_FILE:tovel> --help)
  add_test(NAME install.TovelManPageFollowsReadme
    COMMAND bash ${install_test_dir}/man_page_test.sh ${CMAKE_SOURCE_DIR}/man/tovel.1 "^--"
      sed -n "/^## tovel and morvix$/,/^## /{/^| `-/p}" ${CMAKE_SOURCE_DIR}/README.md)
endif()
if(TARGET tovel AND TARGET morvix)
  # morvix shows its usage text when the player is started with no argument.
  set(install_preload $<TARGET_FILE:morvix>)
  if(install_asan_runtime)
    set(install_preload ${install_asan_runtime}:${install_preload})
  endif()
  add_test(NAME install.MorvixManPage
    COMMAND bash ${install_test_dir}/man_page_test.sh ${CMAKE_SOURCE_DIR}/man/morvix.7 "^-"
      env LD_PRELOAD=${install_preload} $<TARGET_FILE:tovel>)
endif()
