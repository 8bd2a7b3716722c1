// The simulated machine: SCSI ports with their drivers, the controllers of
// our driver with channels, disks, arrays and their background operations,
// enclosures, controller parameters, flash and the per-disk configuration
// area. One model serves the device library, the enclosure library and the
// zemsim tool; it knows nothing about the records the libraries exchange.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace hardware {

// Array status bits as the controller reports them.
enum : uint32_t {
  kStatusDisabled = 0x1,
  kStatusDegraded = 0x2,
  kStatusRebuilding = 0x4,
  kStatusCritical = 0x8,
  kStatusVerifying = 0x100,
  kStatusInitializing = 0x200,
  kStatusExpanding = 0x400,
  kStatusNeedMigrating = 0x800,
  kStatusInitPending = 0x1000,
  kStatusConfigRecord = 0x40000000,
};

// Disk flag bits as the controller reports them.
enum : uint32_t {
  kDiskDisabled = 0x1,
  kDiskNoSparePool = 0x4,
  kDiskFlag3 = 0x8,
  kDiskNumbered = 0x10,
  kDiskThreeLevel = 0x20,
  kDiskScsi = 0x40,
  kDiskInEnclosure = 0x80,
  kDiskUninitialized = 0x10000,
  kDiskLegacy = 0x20000,
  kDiskCritical = 0x40000,
  kDiskSpare = 0x80000000,
};

// RAID type codes of the records. Two-level arrays are RAID 0 (or RAID 1)
// arrays whose members are arrays.
enum : int { kRaid0 = 1, kRaid1 = 2, kRaid5 = 3, kRaid6 = 4, kRaid3 = 5, kJbod = 7 };

// Device event types the controller raises.
enum EventType : int {
  kEvDiskFailed = 1,
  kEvPlugged = 2,
  kEvDiskError = 3,
  kEvBuildStarted = 4,
  kEvBuildAborted = 5,
  kEvBuildCompleted = 6,
  kEvSpareTookOver = 7,
  kEvBuildFailed = 8,
  kEvVerifyStarted = 9,
  kEvVerifyAborted = 10,
  kEvVerifyFailed = 11,
  kEvVerifyCompleted = 12,
  kEvFgInitStarted = 13,
  kEvFgInitAborted = 14,
  kEvFgInitFailed = 15,
  kEvFgInitCompleted = 16,
  kEvInconsistent = 17,
  kEvTransformStarted = 18,
  kEvTransformPaused = 19,
  kEvTransformFailed = 20,
  kEvTransformCompleted = 21,
  kEvSmartFailed = 22,
  kEvSmartPassed = 23,
  kEvRepairFailed = 24,
  kEvRepaired = 25,
  kEvEraseFailed = 26,
  kEvErased = 27,
  kEvRebuildError = 28,
};

// One raw 44-byte device event, kept as bytes so that zemsim can queue any.
struct Event {
  std::vector<uint8_t> raw;  // 44 bytes
};
Event MakeEvent(int type, uint32_t deviceId, uint32_t word12 = 0);

struct TypeCapability {
  int code = 0;           // RAID type code as in the capability record
  int maxMembers = 16;
  int cachePolicies = 0;  // bit 0 none, bit 1 write through, bit 2 write back
};

struct Capabilities {
  int maxControllers = 4;
  bool crossController = true;
  int minStripe = 3;
  int maxStripe = 10;
  int maxNameLength = 15;
  bool noShutdownStateChange = false;
  bool safeRemoval = true;
  bool sectorSize = true;
  std::vector<TypeCapability> types;
  const TypeCapability* Find(int code) const;
};

struct Parameter {
  std::string name;
  int value = 0;
  int type = 0;
  int kind = 1;  // 1: query leaves the caller's flag byte set, 2: clears it
  int minValue = 0;
  int maxValue = 255;
};

struct Channel {
  bool numbered = true;  // false: master/slave
};

struct EnclosureElement {
  int type = 0;  // 2 power, 3 fan, 4 temperature, 18 voltage
  int status = 1;
  int32_t value = 0;
  std::string name;
};

struct BaymonProperty {
  uint32_t id = 0;
  std::string name;
  bool readOnly = true;
  int32_t value = 0;
  int type = 0;  // 0 number, 1 enumerated, 2 bit set
  int32_t low = 0;
  int32_t high = 0;
  std::vector<std::string> texts;  // per value from low (type 1) or per bit (type 2)
};

struct Enclosure {
  std::string vendor;
  std::string product;
  std::string revision;
  int i2cAddress = 0x40;
  bool offline = false;
  std::vector<EnclosureElement> elements;
  // The element count the newer enclosure record reports; negative: the
  // number of elements.
  int64_t reportedElements = -1;
  std::vector<BaymonProperty> properties;
  // The enclosure processor's registers and flash, reached over I2C.
  uint32_t firmwareVersion = 0x0100040B;
  int alarm = 0;
  std::map<uint32_t, std::vector<uint8_t>> flashPages;  // (area << 24 | offset) of 4 KB pages
  std::map<uint32_t, uint32_t> flashLengths;            // area -> end of the furthest write
  // Bytes of an area from offset; unwritten bytes read 0xFF.
  void FlashRead(uint32_t area, uint32_t offset, uint8_t* out, uint32_t length) const;
  // CRC-32 of the area's first length bytes.
  uint32_t FlashChecksum(uint32_t area, uint32_t length) const;
  bool Processor() const { return product.rfind("KQ4820", 0) == 0; }
};

struct Controller {
  std::string product;
  std::string vendor;
  int pciBus = 0, pciDevice = 0, pciFunction = 0;
  std::vector<Channel> channels;
  std::vector<Enclosure> enclosures;
  bool enclosureSupport = true;
  std::vector<Parameter> parameters;
  // Extended information (the newer controller record).
  uint32_t infoValid = 0;
  std::string iopModel;
  uint32_t sdramBytes = 0;
  int batteryInstalled = 0, batteryStatus = 0, batteryVoltage = 0, batteryTemperature = 0;
  int batteryMbStatus = 0;
  uint32_t batteryBackupMinutes = 0;
  uint32_t firmwareVersion = 0;
  std::string serial;
  int cpuTemperature = 0, boardTemperature = 0;
  int mv3p3 = 0, mv2p5 = 0, mv1p8 = 0, mv1p5 = 0, mv1p0 = 0;
  uint32_t flashSize = 0x400000;
  std::map<uint32_t, std::vector<uint8_t>> flashPages;  // 4 KB pages that differ from erased
  // The array-configuration window of flash: its size and end, read at the
  // pseudo addresses -3 and -2; the write marker at -1.
  uint32_t flashWindowSize = 0x10000;
  int flashMarker = 0;
  // Lengths of the last firmware (at 0x100000) and option ROM (at 0x10000)
  // images loaded; 0 while none was.
  uint32_t firmwareLength = 0;
  uint32_t romLength = 0;
  // CRC-32 of length bytes of flash from address.
  uint32_t FlashChecksum(uint32_t address, uint32_t length) const;
  uint32_t FlashWindowStart() const { return flashSize - flashWindowSize; }
  void FlashRead(uint32_t address, uint8_t* out, uint32_t length) const;
  void FlashWrite(uint32_t address, const uint8_t* in, uint32_t length);
  // The array names of the configuration records at the start of the window.
  std::vector<std::string> FlashRecordNames() const;
  std::map<int, uint32_t> slotLights;                   // slot number -> status bits
  bool alarmMuted = false;
  std::vector<std::vector<uint8_t>> i2cLog;  // last commands, newest last
  Parameter* FindParameter(const std::string& name);
};

// One SMART attribute of an ATA disk: the data sector's entry and the
// threshold sector's entry of the same id.
struct SmartAttribute {
  int id = 0;
  int flags = 0;
  int current = 100;
  int worst = 100;
  uint64_t raw = 0;  // 48 bits
  int threshold = 0;
};

struct Disk {
  uint32_t id = 0;
  int controller = 0, channel = 0, device = 0;
  int enclosure = 0;  // of a disk in an enclosure (kDiskInEnclosure)
  std::string model, serial, firmware;
  uint64_t sectors = 0;
  int transferMode = 0;
  int deviceType = 1;
  uint32_t locationFlags = kDiskNumbered;  // numbered, three-level, SCSI, enclosure, no-spare-pool
  bool present = true;
  bool failed = false;
  bool spare = false;
  bool uninitialized = false;
  bool legacy = false;
  bool critical = false;
  bool inUseBySystem = false;
  bool locateLed = false;
  int features = 0;  // read ahead 0x01/0x02, write cache 0x04/0x08, TCQ 0x10/0x20, NCQ 0x40/0x80
  int os1 = 255, os2 = 255;
  std::vector<uint8_t> config;  // the 2048-byte configuration area (empty: all zero)
  bool smartSupported = true;   // ATA disks only; SCSI disks answer no ATA commands
  bool smartEnabled = true;
  std::vector<SmartAttribute> smart;
  // SCSI health as the disk's log and mode pages report it (SCSI disks).
  int scsiTemperature = 36;            // degrees Celsius, log page 0Dh
  int scsiReferenceTemperature = 65;
  int ieAsc = 0, ieAscq = 0;           // informational exception, log page 2Fh and REQUEST SENSE
  int ieFlags = 0x10;                  // mode page 1Ch byte 2: EWASC 10h, DEXCPT 08h
  int ieMrie = 4;
  uint32_t grownDefects = 0;
  uint64_t powerOnMinutes = 0;
  std::vector<int> logPages;           // supported log pages; empty: the default set
  std::map<int, uint64_t> logValues;   // (page << 8 | parameter) -> value of the counter pages
  // Identify words (by number) answered instead of the generated ones, by
  // IDENTIFY DEVICE and IDENTIFY PACKET DEVICE alike.
  std::map<int, uint32_t> identifyWords;
  // SCSI commands by key (ScsiCommandKey): the bytes a data-in command
  // answers instead of the generated ones, and the commands the disk
  // refuses with CHECK CONDITION (a key of the operation code alone
  // refuses every page or format of it).
  std::map<std::string, std::vector<uint8_t>> rawReplies;
  std::vector<std::string> refused;
  SmartAttribute* FindSmart(int id);
  bool Refuses(const std::string& key) const;
  // True when an attribute is at or below its threshold (SMART RETURN STATUS).
  bool SmartExceeded() const;
  uint32_t Flags() const;
  // The channel byte of the disk's record: the enclosure of a disk in one,
  // the channel of any other.
  int RecordChannel() const { return (Flags() & kDiskInEnclosure) ? enclosure : channel; }
  // The slot whose lights show the disk: its place (device) within the
  // enclosure of a disk in one, its channel otherwise.
  int Slot() const { return (Flags() & kDiskInEnclosure) ? device : channel; }
};

// The key of a SCSI command in Disk::rawReplies and Disk::refused: the
// operation code in two lower-case hex digits, for LOG SENSE (4d) and MODE
// SENSE (1a, 5a) followed by "." and the page code ("4d.2f", "1a.1c"), for
// READ DEFECT DATA (37) by "." and the list format ("37.4"); REQUEST SENSE
// is "03".
std::string ScsiCommandKey(const uint8_t* cdb);

// A background operation of an array. Progress is anchored: the value at
// anchorMs, advancing at the machine's rate while running.
struct Task {
  bool active = false;   // started and not finished (running or paused)
  bool running = false;  // advancing
  double progress = 0;   // hundredths of a percent at anchorMs
  int64_t anchorMs = 0;
};

struct Array {
  uint32_t id = 0;
  std::string name;
  int type = kRaid0;
  int stripe = 7;
  std::vector<uint32_t> members;  // disk ids, or member arrays of a two-level array; 0 = missing
  uint32_t parent = 0;
  uint64_t sectors = 0;        // capacity
  uint64_t memberSectors = 0;  // what each member gives
  int cache = 0;
  int sectorSize = 0;
  bool configRecord = false;
  uint32_t transformSource = 0, transformDest = 0;
  bool foregroundInit = false;   // the build task initialises in the foreground
  bool initPending = false;      // initialisation requested and not finished
  std::vector<uint32_t> rebuilding;  // members being rebuilt onto
  Task build;                    // rebuild or initialisation
  Task verify;
  Task transform;                // on the destination of an expansion or migration
  uint32_t extraStatus = 0;      // status bits set from outside (zemsim)
  int os1 = 255, os2 = 255;
  bool inUseBySystem = false;
  bool inconsistent = false;     // a verify will report the data as not consistent
  bool twoLevel = false;          // members are arrays
};

struct Port {
  int number = 0;
  std::string driver;
  uint32_t version = 0x2000001;
  Capabilities caps;
  std::vector<Controller> controllers;
  std::vector<Disk> disks;
  std::vector<Array> arrays;
  std::deque<Event> events;
  // What the miniport pass-through of this port answers, for tests: the
  // presence word (0: the number of controllers) and an error every call
  // fails with (31: the device reports a general failure; 0: none).
  uint32_t miniportPresence = 0;
  uint32_t miniportFault = 0;
  // The driver marks every array made by the level-3 create call as one
  // that has a configuration record (status bit 0x40000000), so the
  // management side records it in the flash table at its next reload.
  bool recordCreatedArrays = false;
};

// Our miniport driver family: "zemraid" and its siblings named "zemraid..."
// ("zemraid2"), so that one machine can hold several controllers, each
// under its own driver and DrvSvr.ini section.
bool IsOurDriver(const std::string& driver);

// The whole machine.
class Machine {
 public:
  std::vector<Port> ports;
  double rate = 100;  // progress of background operations, hundredths of a percent per second
  uint32_t nextDiskId = 0x10001;
  uint32_t nextArrayId = 0x1000001;
  uint64_t generation = 0;

  static Machine Default();

  Port* FindPort(int number);
  Port* OurPort(int number);  // the port when our driver serves it (IsOurDriver)
  Disk* FindDisk(Port& p, uint32_t id);
  Array* FindArray(Port& p, uint32_t id);
  // Finds a disk or array on any port.
  Port* PortOf(uint32_t id);

  // Current status bits and progress, with time taken into account.
  uint32_t ArrayStatus(Port& p, const Array& a, int64_t nowMs) const;
  uint32_t BuildProgress(const Array& a, int64_t nowMs) const;
  uint32_t TransformProgress(Port& p, const Array& a, int64_t nowMs) const;
  // Free capacity of a disk, in sectors.
  uint64_t FreeSectors(Port& p, const Disk& d) const;
  // Arrays (not the two-level parents) that use a disk.
  std::vector<uint32_t> ArraysUsing(Port& p, uint32_t diskId) const;

  // Moves background operations on to nowMs: completes what is done and
  // queues the events. True when anything besides progress changed.
  bool Advance(int64_t nowMs);
  // True when Advance(nowMs) would complete anything.
  bool AdvanceDue(int64_t nowMs) const;
  // Fixes the progress of running operations at nowMs, before the rate changes.
  void Reanchor(int64_t nowMs);

  // Operations; each returns 0 or a failure code and queues the events a
  // controller raises.
  struct CreateRequest {
    int type = 0;
    int blockByte = 0;
    int options = 0;
    std::string name;
    uint64_t capacity = 0;  // sectors; 0 = as large as the disks allow
    std::vector<uint32_t> members;
    int sectorSize = 0;
  };
  // Returns the new array id or 0; a message says why it failed.
  uint32_t CreateArray(Port& p, const CreateRequest& r, int64_t nowMs, std::string* why);
  uint32_t CreateTransform(Port& p, uint32_t source, const CreateRequest& r, int64_t nowMs,
                           std::string* why);
  int CalcMaxCapacity(Port& p, uint32_t source, const CreateRequest& r, uint64_t* sectors,
                      std::string* why);
  int DeleteArray(Port& p, uint32_t id);
  int AddDiskToArray(Port& p, uint32_t arrayId, uint32_t diskId, int64_t nowMs);
  int AddSpare(Port& p, uint32_t diskId);
  int RemoveSpare(Port& p, uint32_t diskId);
  int SetArrayState(Port& p, uint32_t arrayId, int code, int64_t nowMs);
  int RenameArray(Port& p, uint32_t arrayId, const std::string& name);
  int SetCachePolicy(Port& p, uint32_t arrayId, int policy);
  int SetDiskFeature(Port& p, uint32_t diskId, int mask, int enable);
  int InitDisk(Port& p, uint32_t diskId);
  int QueryRemove(Port& p, const std::vector<uint32_t>& ids);  // 0 or 1-based position
  // 0 once the operating system has let go of the device (no disk numbers).
  int RemoveDevice(Port& p, uint32_t id);

  // Changes from outside (zemsim).
  int PullDisk(uint32_t id, int64_t nowMs);
  int InsertDisk(uint32_t id, int64_t nowMs);
  int FailDisk(uint32_t id, int64_t nowMs);
  int FinishOperation(uint32_t arrayId, int64_t nowMs);
  int AbortOperation(uint32_t arrayId, int64_t nowMs);

  void Queue(Port& p, const Event& e) { p.events.push_back(e); }
  // The array's name is in a configuration record of the controller's flash table.
  bool HasConfigRecord(Port& p, const Array& a) const;

 private:
  void StartBuild(Port& p, Array& a, bool init, bool foreground, int64_t nowMs);
  void CompleteBuild(Port& p, Array& a);
  void CompleteVerify(Port& p, Array& a);
  void CompleteTransform(Port& p, Array& a);
  void FailMember(Port& p, uint32_t diskId, int64_t nowMs);
  // A disk gone from its slot (pulled) or failed where it sits: the same
  // event, and its arrays lose it.
  int LoseDisk(uint32_t id, int64_t nowMs, bool pulled);
  // sizing: only the capacity is asked, which a disk still to be
  // initialised (uninitialised or legacy) gives as if it were empty.
  bool ValidateMembers(Port& p, const CreateRequest& r, uint32_t source, uint64_t* perMember,
                       std::string* why, bool sizing = false);
  void EraseArray(Port& p, uint32_t id);
  Array* TopOf(Port& p, Array& a);
  bool TryTakeSpare(Port& p, Array& a, size_t slot, int64_t nowMs);
};

int64_t NowMs();

}  // namespace hardware
