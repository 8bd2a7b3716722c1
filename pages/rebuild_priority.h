// The controller's rebuild priority as the console shows and offers it: the
// parameter's value byte rounded into five steps.
#pragma once

namespace pages {

// 0 to 12 give 0, 13 to 37 give 25, 38 to 67 give 50, 68 to 87 give 75,
// 88 and above 100.
int RoundRebuildPriority(int value);

}  // namespace pages
