#include "engine/placeholders.h"

namespace engine {

}  // namespace engine
