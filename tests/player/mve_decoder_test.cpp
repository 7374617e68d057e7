#include <gtest/gtest.h>
#include "video_decoder8.h"
