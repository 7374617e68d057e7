// The platform's decoder states, complete, for the members of TVideoDecoder
// and TAudioDecoder that both platforms share (media_decoders.cpp). Each
// state has the same surface: the file's name, the stream's description,
// open, open_decoder, the decoding, and what it counts.
#pragma once

#if defined(_WIN32)
#include "input/avifile_decoder_states.h"
#else
#include "input/ffmpeg_decoder_states.h"
#endif
