// The tray program's state pictures, drawn here: a drive, grey with a
// question mark when the service is not installed, with a green light when
// it runs and a red one when it is stopped.
#pragma once

#include "platform/vcl/image_list.h"

namespace traypanel {

void AddStatePictures(vcl::TImageList* list);

}  // namespace traypanel
