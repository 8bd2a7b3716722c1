// The device library's C interface (libzemdev.so), as ctlagent calls it.
// Records are passed as raw byte buffers: their layouts are the engine's
// business on one side and the library's own byte-offset code on the other,
// so a layout mistake on either side shows up in a test.
// Results: 0 success, non-zero failure unless noted; create calls return the
// new device id (0 or 0xFFFFFFFF: failure); counts are >= 0, negative on failure.
//
// Records the library writes, with the sizes it writes (never more):
//   DriverCapabilities 44 (size word 44 required), DriverCapabilitiesV2 60 of
//   the caller's 128 (size word 44 required), ControllerInfo 80,
//   ControllerInfoV2 88, ControllerInfoV3 200 (the V2 head, then the extended
//   fields), ChannelInfo 16, ChannelInfoV2 68, DeviceInfoV4 452 (size word 452
//   required), EnclosureInfo 36, EnclosureInfoV2 3236, EnclosureInfoV3 44 (I2C
//   address as a 32-bit word at 36), EnclosureInfoV4 44, element record 40,
//   DeviceEvent 44. Enclosure records: byte 0 is 1 for an enclosure processor
//   that answers the enclosure I2C commands; vendor (8), product (16) and
//   revision (4) at 4, 12 and 28 are blank-padded, so bytes 4-35 also read
//   as the enclosure's name.
// Records the library reads, where no other document fixes them:
//   ArrayInfoUpdate: 32-bit flags at 0 (bit 0: new name), name at 4 (100).
//   DeviceInfoUpdateV2 (64): switch mask at 0 (2 TCQ, 4 NCQ, 8 write cache,
//     16 read ahead), new states at bytes 5, 6, 7, 8; device 0 with mask 0
//     silences the alarm.
//   VdevInfo (5): {1, 2, 1, 0, policy} an array's cache policy (0 none,
//     1 write through, 2 write back), {0, 5, 1, 0, on} a disk's locate light.
//   ConfigRegRequest: a write (operation 0) carries 128 << size code bytes
//     from byte 12 (code 2: 512, code 4: 2048); a read returns the area from
//     the offset to its end (2048 - offset bytes) from byte 16.
//   CreateArrayParams (176) capacity: sectors when the interface version is
//     0x2000000 or above, else megabytes; 0: as large as the disks allow.
//   Create requests (136, 176 and 380 bytes): a member count above the
//     record's room (8, 16 and 64 ids) fails the call; nothing is cut.
// Flash: the array-configuration window is found through the pseudo
// addresses 0xFFFFFFFD (window size) and 0xFFFFFFFE (its end), each read as
// a 32-bit word; the byte at 0xFFFFFFFF is the write marker. The option ROM
// sits at 0x10000; zem_load_bios replaces it. A firmware image for
// zem_load_flash begins with the simulator's own header, ZEM_FIRMWARE_HEADER
// (8 bytes); an image without it is refused and nothing is written.
// Journal and failure injection for tests: platform/zemdev/journal.h.
#pragma once

#include <stdint.h>

#define ZEM_FIRMWARE_HEADER "ZEMFWIMG"
#define ZEM_FIRMWARE_HEADER_SIZE 8

#ifdef __cplusplus
extern "C" {
#endif

int zem_dev_init(const char* devicePath, int newFlag);
int zem_get_event(void* event44);
uint32_t zem_get_version(void);
int zem_get_driver_capabilities(void* caps44);
int zem_get_driver_capabilities_v2(void* caps128);

int zem_get_controller_count(void);
int zem_get_controller_info(int controller, void* info);
int zem_get_controller_info_v2(int controller, void* info88);
int zem_get_controller_info_v3(int controller, void* info);
int zem_get_channel_info(int controller, int channel, void* info);
int zem_get_channel_info_v2(int controller, int channel, void* info68);

int zem_get_logical_devices(uint32_t* ids, int capacity);
int zem_get_physical_devices(uint32_t* ids, int capacity);
int zem_get_device_info_v4(uint32_t id, void* info452);

int zem_get_enclosure_count(int controller);
int zem_get_enclosure_info(int controller, int enclosure, void* info);
int zem_get_enclosure_info_v2(int controller, int enclosure, void* info3236);
int zem_get_enclosure_info_v3(int controller, int enclosure, void* info);
int zem_get_enclosure_info_v4(int controller, int enclosure, void* info);
int zem_get_enclosure_element_info(int controller, int enclosure, int element, void* info);

uint32_t zem_create_array(const void* params);
uint32_t zem_create_array_v2(const void* params);
uint32_t zem_create_array_v3(const void* params380);
uint32_t zem_create_transform(uint32_t sourceId, const void* params);
uint32_t zem_create_transform_v2(uint32_t sourceId, const void* params380);
int zem_calc_max_array_capacity(uint32_t sourceId, const void* params, uint64_t* capacity);
int zem_calc_max_array_capacity_v2(uint32_t sourceId, const void* params380, uint64_t* capacity);
int zem_delete_array(uint32_t arrayId, int flag);
int zem_add_disk_to_array(uint32_t arrayId, uint32_t diskId);
int zem_add_spare_disk(uint32_t diskId);
int zem_remove_spare_disk(uint32_t diskId);
int zem_set_array_state(uint32_t arrayId, int stateCode);
int zem_set_array_info(uint32_t arrayId, const void* update);
int zem_set_device_info_v2(uint32_t deviceId, const void* update);
int zem_set_vdev_info(uint32_t arrayId, const void* info);
int zem_init_disks(int count, const uint32_t* ids);
int zem_remove_devices(uint32_t countWord, const uint32_t* ids);
int zem_query_remove(int count, const uint32_t* ids);
int zem_rescan_devices(void);
int zem_reenumerate_device(uint32_t deviceId);

int zem_ide_pass_through(void* record);
int zem_scsi_passthrough(void* request, int requestLength, void* reply, int replyLength);
int zem_do_smart_per_device(uint32_t diskId);

int zem_get_parameter(void* param200);
int zem_set_parameter(void* param200);

int zem_flash_read_buf(int controller, uint32_t address, void* buffer, uint32_t length);
int zem_flash_write_buf(int controller, uint32_t address, const void* buffer, uint32_t length);
int zem_flash_write_buf_v2(int controller, uint32_t address, const void* buffer, uint32_t length);
int zem_load_bios(int controller, const void* image, uint32_t length, int flag);
int zem_load_flash(int controller, const void* image);

int zem_access_config_reg(void* request);
int zem_i2c_transaction(const void* request, int requestLength, void* reply, int replyCapacity,
                        int* replyCount);

#ifdef __cplusplus
}
#endif
