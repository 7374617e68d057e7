// Pass-through bases of the wrappers, derived from the one description of each
// interface's slots in directx.h: every slot calls the same slot of `inner`
// with the same arguments and returns its result unchanged. A wrapper derives
// from its base and writes by hand only the slots that do something; the
// vtable keeps the interface's slot order, so a pointer to the wrapper is the
// interface pointer the host calls.
#pragma once

#include <directx.h>

#include <cstdint>
#include <string>

// In the platform's calling convention of interface methods (stdcall on
// 32-bit Windows), or the host's calls would leave the stack unbalanced.
#define MORVIX_PASS_SLOT(slot, ret, name, params, args) \
  ret STDMETHODCALLTYPE name params override { return inner->name args; }

#define MORVIX_PASS_THROUGH_BASE(Base, Interface, SLOTS)                      \
  class Base : public Interface {                                             \
   public:                                                                    \
    DIRECTX_IUNKNOWN_SLOTS(MORVIX_PASS_SLOT)                                  \
    SLOTS(MORVIX_PASS_SLOT)                                                   \
    Interface* inner;                                                         \
    std::int32_t number;                                                      \
    std::string name;                                                         \
                                                                              \
   protected:                                                                 \
    Base(Interface* real, morvix::TWrapperName id)                            \
        : inner(real), number(id.number), name(std::move(id.name)) {}         \
    ~Base() = default;                                                        \
  };

namespace morvix {

// The wrapper's number and name in the log: "MyIDirectDraw(1)".
struct TWrapperName {
  std::int32_t number;
  std::string name;
};

MORVIX_PASS_THROUGH_BASE(TPassDirectDraw, IDirectDraw, DIRECTX_IDIRECTDRAW_SLOTS)
MORVIX_PASS_THROUGH_BASE(TPassDirectDrawSurface, IDirectDrawSurface, DIRECTX_IDIRECTDRAWSURFACE_SLOTS)
MORVIX_PASS_THROUGH_BASE(TPassDirectDrawPalette, IDirectDrawPalette, DIRECTX_IDIRECTDRAWPALETTE_SLOTS)
MORVIX_PASS_THROUGH_BASE(TPassDirectSound, IDirectSound, DIRECTX_IDIRECTSOUND_SLOTS)
MORVIX_PASS_THROUGH_BASE(TPassDirectSoundBuffer, IDirectSoundBuffer, DIRECTX_IDIRECTSOUNDBUFFER_SLOTS)

}  // namespace morvix
