// The enclosure library's C interface (libbaymon.so), as ctlagent calls it.
// Results: 0 success; zem_baymon_init returns -2 when its configuration
// file does not exist. zem_baymon_get_properties fills entries of 56 bytes:
// name 0-31 (NUL-terminated), property id 32-35, read-only flag 36-39,
// value 40-43, value type 44-47 (0 number, 1 enumerated, 2 bit set),
// lowest and highest enumerated value 48-51 and 52-55; it returns their
// number (0 or negative: none).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int zem_baymon_init(const char* configPath);
int zem_baymon_deinit(void);
int zem_baymon_set_status(int controller, int slot, uint32_t bits);
int zem_baymon_get_properties(void* entries, int capacity);
int zem_baymon_get_valuestring(uint32_t propertyId, int bitOrValue, char* text, int size);
int zem_baymon_set_property(uint32_t propertyId, int32_t value);

#ifdef __cplusplus
}
#endif
