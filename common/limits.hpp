// limits: the picture sizes every program takes at most.  The buffers of
// one row throughout the tools are sized from these.
#pragma once

namespace pix {

inline constexpr int kMaxWidth = 2048;   // widest picture any program takes
inline constexpr int kMaxHeight = 32767;  // rows: the largest 16-bit count

}  // namespace pix
