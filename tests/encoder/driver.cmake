quarvel_test(command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp MODULES command_line)
quarvel_test(mve_writer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mve_writer_test.cpp MODULES mve_writer)
quarvel_test(run_report_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_report_test.cpp MODULES run_report)
quarvel_test(conversion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversion_test.cpp MODULES)
