// Finds the SCSI ports that lead to controllers of this system through the
// miniport pass-through and names each controller's driver.
#pragma once

#include <cstdint>

#include "SvcConfig/svc_config.h"

namespace svcconfig {

constexpr uint32_t kPresenceCode = 0x3702400;
constexpr uint32_t kControllerInfoCode = 0x3702408;

// Discovery, then the driver name of every present record; returns count.
// The caller clears the records first.
int EnumerateDrivers(DriverRecord* records, int count);
// The number of distinct controllers found, at most count.
int DiscoverControllers(DriverRecord* records, int count);
// 0 when the port device does not open, else 1 (also when the presence
// query failed; the port is then closed again).
int OpenScsiPort(int port, uint32_t* presence);
// 0 on success, -1 on failure, on the open port.
int MiniportIoctl(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength);
int QueryMiniportControllerInfo(MiniportControllerInfo* info);
void ResolveDriverName(DriverRecord* record);

}  // namespace svcconfig
