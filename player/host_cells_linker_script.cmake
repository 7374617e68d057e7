# Writes tovel.exe's linker script: ld's own default script for a Windows
# program with one section added in front, the host cells (host_cells.ld.in),
# and the program text moved behind it.
#   cmake -DLINKER=<ld> -DCELLS=<host_cells.ld.in> -DOUTPUT=<script> -P host_cells_linker_script.cmake
execute_process(COMMAND ${LINKER} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${LINKER} --verbose failed")
endif()
string(FIND "${verbose}" "==================================================" first)
string(FIND "${verbose}" "==================================================" last REVERSE)
if(first LESS 0 OR last LESS_EQUAL first)
  message(FATAL_ERROR "no default linker script in the output of ${LINKER} --verbose")
endif()
math(EXPR start "${first} + 50")
math(EXPR length "${last} - ${start}")
string(SUBSTRING "${verbose}" ${start} ${length} script)
set(text_line "  .text  __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :")
string(FIND "${script}" "${text_line}" at)
if(at LESS 0)
  message(FATAL_ERROR "the default linker script of ${LINKER} has no .text section where expected")
endif()
file(READ ${CELLS} cells)
string(REPLACE "${text_line}" "${cells}  .text ALIGN(__section_alignment__) :" script "${script}")
file(WRITE ${OUTPUT} "${script}")
