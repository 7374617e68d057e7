# Fails the build when a host cell of tovel.exe is not at its address: a
# capture library with its default settings would skip it, or write past it.
#   cmake -DNM=<nm> -DPROGRAM=<tovel.exe> -P check_host_cells.cmake
set(expected
  host_sound_gate=00410094
  host_movie_name=00410098
  host_frame_flag=004104d0
  host_frames_dropped=0041350c
  host_frames_played=00413530)
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PROGRAM})
  message(FATAL_ERROR "${NM} cannot read ${PROGRAM}")
endif()
foreach(cell ${expected})
  string(REPLACE "=" ";" pair ${cell})
  list(GET pair 0 name)
  list(GET pair 1 address)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] _${name}\n" found "${symbols}")
  string(TOLOWER "${CMAKE_MATCH_1}" at)
  if(NOT at STREQUAL address)
    file(REMOVE ${PROGRAM})
    message(FATAL_ERROR "${name} lies at 0x${at} in ${PROGRAM}, not at 0x${address}")
  endif()
endforeach()
