#include <gtest/gtest.h>
#include "directx.h"
