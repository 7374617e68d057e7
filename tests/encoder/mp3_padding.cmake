# The encoder delay and padding MP3 files state about themselves, checked
# against what FFmpeg's MP3 reader, which drops them, decodes.
quarvel_test(mp3_padding_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp3_padding_test.cpp)
