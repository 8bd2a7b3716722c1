// The texts the disk-health page shows for SCSI sense codes and log
// parameters.
#pragma once

#include <cstdint>

namespace engine {

// The description of an additional sense code and qualifier, or null.
const char* SenseCodeText(uint8_t asc, uint8_t ascq);
// The name of a log parameter by key (page code << 8 | parameter code), or null.
const char* LogParameterName(uint32_t key);

}  // namespace engine
