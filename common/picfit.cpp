#include "picfit.hpp"

namespace pix {

PicFit picfit(std::int32_t width, std::int32_t height, int scale, std::int32_t areaw,
              std::int32_t areah)
{
    for (int s = scale; s >= 1; --s)
        if (static_cast<std::int64_t>(width) * s <= areaw &&
            static_cast<std::int64_t>(height) * s <= areah)
            return {s, width, height};
    // The side that binds keeps the whole area; the other shrinks by the
    // same ratio, rounded down, and keeps one pixel at least.
    const std::int64_t w = width, h = height;
    if (w * areah >= h * areaw) {
        const std::int64_t th = h * areaw / w;
        return {1, areaw, static_cast<std::int32_t>(th > 0 ? th : 1)};
    }
    const std::int64_t tw = w * areah / h;
    return {1, static_cast<std::int32_t>(tw > 0 ? tw : 1), areah};
}

}  // namespace pix
