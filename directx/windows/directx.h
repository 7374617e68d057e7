// The Windows build's directx.h: our names on the platform's own DirectDraw and
// DirectSound (the mingw-w64 ddraw.h and dsound.h), with the same slot lists
// and extras as libdirectx.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <ddraw.h>
#include <dsound.h>

#include <cstdint>

#include "../include/directx_slots.h"

// The extras of libdirectx that tovel calls (directx_windows.cpp).
#include "../include/directx_extras.h"
