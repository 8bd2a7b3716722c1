// engine/device: the device-library access layer, its packed records and the
// device settings; above base.
//
// The management layer over the device library. The rest of the engine
// talks to the controller only through these calls: they pass their
// arguments on unchanged and add the side effects the callers rely on
// (slot lights after changes, scheduled tasks kept in step with arrays).
// The first argument is a connection handle, always 0, which the library
// does not use; it keeps these calls interchangeable with the file-backed
// management calls. The layer keeps no state and takes no lock of its own.
#pragma once

#include <cstdint>

#include "engine/device/device_records.h"
#include "engine/device/device_settings.h"
#include "engine/enclosure/slot_lights.h"

namespace engine {

uint32_t ApiGetVersion(uint32_t handle);
int ApiGetDriverCapabilities(uint32_t handle, DriverCapabilities* caps);
// The caller clears the 128 bytes and sets the size word to 44.
int ApiGetDriverCapabilitiesV2(uint32_t handle, DriverCapabilitiesV2* caps);
int ApiGetControllerCount(uint32_t handle);
int ApiGetControllerInfoV2(uint32_t handle, int controller, ControllerInfoV2* info);
int ApiGetControllerInfoV3(uint32_t handle, int controller, ControllerInfoV3* info);
int ApiGetChannelInfo(uint32_t handle, int controller, int channel, ChannelInfo* info);
int ApiGetChannelInfoV2(uint32_t handle, int controller, int channel, ChannelInfoV2* info);

// Top-level device ids (arrays and disks used alone); negative on failure.
int ApiGetLogicalDevices(uint32_t handle, uint32_t* ids, int capacity);
int ApiGetPhysicalDevices(uint32_t handle, uint32_t* ids, int capacity);
// Sets the size word to 452 and byte 4 to 0 before asking.
int ApiGetDeviceInfoV4(uint32_t handle, uint32_t deviceId, DeviceInfoV4* info);

// Negative when the driver has no enclosure support.
int ApiGetEnclosureCount(uint32_t handle, int controller);
int ApiGetEnclosureInfo(uint32_t handle, int controller, int enclosure, EnclosureInfo* info);
int ApiGetEnclosureInfoV2(uint32_t handle, int controller, int enclosure, EnclosureInfoV2* info);
int ApiGetEnclosureInfoV4(uint32_t handle, int controller, int enclosure, EnclosureInfoV4* info);

// Create calls return the new array's id (0 or -1: failure) and refresh
// its slots when one was made.
uint32_t ApiCreateArray(uint32_t handle, const CreateArrayParamsV1* params);
uint32_t ApiCreateArrayV2(uint32_t handle, const CreateArrayParams* params);
uint32_t ApiCreateArrayV3(uint32_t handle, const CreateArrayParamsV3* params);
uint32_t ApiCreateTransform(uint32_t handle, uint32_t sourceId, const CreateArrayParams* params);
uint32_t ApiCreateTransformV2(uint32_t handle, uint32_t sourceId, const CreateArrayParamsV3* params);
int ApiCalcMaxArrayCapacity(uint32_t handle, uint32_t sourceId, const CreateArrayParams* params,
                            uint64_t* capacity);
int ApiCalcMaxArrayCapacityV2(uint32_t handle, uint32_t sourceId, const CreateArrayParamsV3* params,
                              uint64_t* capacity);

// Deletes the array and, once it is gone, the scheduled tasks that aim at it
// or at its members; -1 when its record cannot be read.
int ApiDeleteArray(uint32_t handle, uint32_t arrayId, int flag);
int ApiAddDiskToArray(uint32_t handle, uint32_t arrayId, uint32_t diskId);
int ApiAddSpareDisk(uint32_t handle, uint32_t diskId);
int ApiRemoveSpareDisk(uint32_t handle, uint32_t diskId);
int ApiSetArrayState(uint32_t handle, uint32_t arrayId, int stateCode);
// A rename (flag bit 0) re-keys the array's scheduled tasks to the new name.
int ApiSetArrayInfo(uint32_t handle, uint32_t arrayId, const ArrayInfoUpdate* update);
int ApiSetDeviceInfoV2(uint32_t handle, uint32_t deviceId, const DeviceInfoUpdateV2* update);
int ApiSetVdevInfo(uint32_t handle, uint32_t arrayId, const VdevInfo* info);
// Refreshes the listed disks' slots whatever the library answered.
int ApiInitDisks(uint32_t handle, int count, const uint32_t* ids);
// With any of bits 8-15 in the count word the request goes to the library
// unchanged; otherwise devices are removed one by one and the slots of the
// disks each stood for are marked removed.
int ApiRemoveDevices(uint32_t handle, uint32_t countWord, const uint32_t* ids);
// 0 when no listed device is in use, else the 1-based position of the first
// one that is; negative on failure.
int ApiQueryRemove(uint32_t handle, int count, const uint32_t* ids);

int ApiIdePassThrough(uint32_t handle, AtaPassThroughRecord* record);
int ApiGetParameter(uint32_t handle, ControllerParameter* param);
int ApiSetParameter(uint32_t handle, ControllerParameter* param);

int ApiFlashReadBuf(uint32_t handle, int controller, uint32_t address, void* buffer, uint32_t length);
int ApiFlashWriteBuf(uint32_t handle, int controller, uint32_t address, const void* buffer,
                     uint32_t length);
int ApiFlashWriteBufV2(uint32_t handle, int controller, uint32_t address, const void* buffer,
                       uint32_t length);
// Refreshes every slot first, then rescans.
int ApiRescanDevices(uint32_t handle);

// These three take no handle.
int ApiLoadBios(int controller, const void* image, uint32_t length, int flag);
int ApiLoadFlash(int controller, const void* image);
// The request's size depends on the operation (a 512-byte piece or a whole
// 2,048-byte area), so it travels as raw bytes laid out by its builder.
int ApiAccessConfigReg(void* request);

}  // namespace engine
