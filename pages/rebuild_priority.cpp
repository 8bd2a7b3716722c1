/*
 * Rounds by ascending upper bounds, first match winning; a negative value gives 0.
 */
#include "pages/rebuild_priority.h"

namespace pages {

int RoundRebuildPriority(int value) {
    if (value < 13) return 0;
    if (value < 38) return 25;
    if (value < 68) return 50;
    if (value < 88) return 75;
    return 100;
}

}  // namespace pages
