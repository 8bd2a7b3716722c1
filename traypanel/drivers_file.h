// The configuration library's two calls as the tray program makes them:
// under "zem_drvsvr_file_mutex", like every other writer of DrvSvr.ini, so
// a rewrite by the service or an instance never loses this program's value.
#pragma once

#include "SvcConfig/svc_config.h"

namespace traypanel {

constexpr int kDriverRecords = 8;

int LockedGetDriversToServer(DriverRecord* records, int count);
int LockedSetDriversToServer(DriverServerRequest* request);

}  // namespace traypanel
