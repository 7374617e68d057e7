#include <gtest/gtest.h>
#include "player_test_util.h"
