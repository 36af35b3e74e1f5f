/*
 * Holds the shared settings; a reset drops outfile without closing it.
 */
#include "settings.hpp"

namespace pix {

Settings settings;

void settings_reset()
{
    settings = Settings{};
}

}  // namespace pix
