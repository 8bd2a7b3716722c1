// The machine the programs find when no state file exists yet: SCSI port 2
// served by our driver with one controller, a few channels, eight disks of
// mixed models and sizes, a mirror, a RAID 5, a spare and free disks, and one
// enclosure with fans, sensors and slot lights. Other drivers own ports 0
// and 1, as on a real machine.
#include <algorithm>

#include "platform/hardware/machine.h"

namespace hardware {

namespace {

// Fills in what differs from disk to disk. Spare state and SMART data are not passed here: Default
// sets them once the list stands.
Disk MakeDisk(uint32_t id, int channel, int device, const char* model, const char* serial,
              const char* firmware, uint64_t sectors, int mode, uint32_t location, int features) {
  Disk d;
  d.id = id;
  d.channel = channel;
  d.device = device;
  d.model = model;
  d.serial = serial;
  d.firmware = firmware;
  d.sectors = sectors;
  d.transferMode = mode;
  d.locationFlags = location;
  d.features = features;
  return d;
}

Capabilities DefaultCapabilities() {
  Capabilities c;
  c.types = {
      {kRaid0, 16, 0x7}, {kRaid1, 2, 0x7},  {kRaid5, 16, 0x6}, {kRaid6, 16, 0x6},
      {kRaid3, 16, 0x6}, {kJbod, 16, 0x7}, {0x12, 16, 0x7},   {0x13, 16, 0x6},
  };
  return c;
}

// The type decides how the texts are looked up: for 1 by the value minus lo, for 2 by bit number,
// so their order matters. A plain number, type 0, needs none.
BaymonProperty Prop(uint32_t id, const char* name, bool ro, int32_t value, int type, int32_t lo, int32_t hi,
                    std::vector<std::string> texts = {}) {
  BaymonProperty p;
  p.id = id;
  p.name = name;
  p.readOnly = ro;
  p.value = value;
  p.type = type;
  p.low = lo;
  p.high = hi;
  p.texts = std::move(texts);
  return p;
}

}  // namespace

Machine Machine::Default() {
  Machine m;
  Port ide;
  ide.number = 0;
  ide.driver = "atapi";
  Port usb;
  usb.number = 1;
  usb.driver = "usbstor";

  Port p;
  p.number = 2;
  p.driver = "zemraid";
  p.version = 0x2000001;
  p.caps = DefaultCapabilities();
  p.recordCreatedArrays = true;

  Controller c;
  c.product = "Stellarray 3520 SATA/SAS RAID";
  c.vendor = "Zemtech Storage";
  c.pciBus = 3;
  c.pciDevice = 1;
  c.pciFunction = 0;
  c.channels = {{false}, {false}, {true}, {true}, {true}, {true}};
  c.infoValid = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x800 | 0x1000 | 0x2000 |
                0x40000 | 0x80000 | 0x800000 | 0x1000000;
  c.iopModel = "Zemtech ZIOP-341";
  c.sdramBytes = 256u << 20;
  c.batteryInstalled = 1;
  c.batteryMbStatus = 1;
  c.batteryStatus = 100;
  c.batteryVoltage = 3;
  c.batteryTemperature = 1;
  c.batteryBackupMinutes = 4320;
  c.firmwareVersion = 0x01020304;
  c.serial = "ZT35200412345";
  c.cpuTemperature = 48;
  c.boardTemperature = 39;
  c.mv3p3 = 3310;
  c.mv2p5 = 2490;
  c.mv1p8 = 1800;
  c.mv1p5 = 1510;
  c.mv1p0 = 1000;
  c.parameters = {
      {"Audible Alarm", 1, 2, 1, 0, 1},
      {"Rebuild Priority", 50, 0, 1, 0, 100},
      {"Spindown Idle Disk (minutes)", 0, 0, 2, 0, 255},
      {"Auto Rebuild", 1, 0, 1, 0, 1},
      {"Continue Rebuilding on Error", 0, 0, 1, 0, 1},
  };

  Enclosure e;
  e.vendor = "ZEMTECH";
  e.product = "KQ4820 SATA BAY";
  e.revision = "1.07";
  e.i2cAddress = 0x40;
  e.elements = {
      {2, 1, 1, "Power Supply 1"},
      {3, 1, 3100, "Fan 1"},
      {3, 1, 2950, "Fan 2"},
      {4, 1, 34, "Temperature 1"},
      {4, 1, 37, "Temperature 2"},
      {18, 1, 12050, "Voltage 12V"},
      {18, 1, 5010, "Voltage 5V"},
      {18, 1, 3300, "Voltage 3.3V"},
  };
  e.properties = {
      Prop(0, "Fan 1 Status(RPM)", true, 3100, 0, 0, 0),
      Prop(1, "Fan 2 Status(RPM)", true, 2950, 0, 0, 0),
      Prop(2, "Enclosure Temperature(C)", true, 34, 0, 0, 0),
      Prop(3, "Temperature Threshold", false, 55, 0, 0, 0),
      Prop(4, "12V Output(mv)", true, 12050, 0, 0, 0),
      Prop(5, "Buzzer", false, 0, 1, 0, 1, {"Off", "On"}),
      Prop(6, "Email Notify", true, 0, 2, 0, 31,
           {"Fan failure. ", "Temperature over threshold. ", "Voltage out of range. ",
            "Power supply failure. ", "Enclosure door opened. "}),
  };
  c.enclosures.push_back(e);
  // The controller's option ROM, where the BIOS version text is found.
  std::vector<uint8_t> rom(4096, 0);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[2] = 8;  // 512-byte blocks
  const char banner[] = "Zemtech Stellarray RAID BIOS v1.23 (c) Zemtech Storage";
  std::copy(banner, banner + sizeof banner - 1, rom.begin() + 0x1F0);  // across the first block border
  c.flashPages[0x10000] = rom;
  p.controllers.push_back(c);

  // ATA disks on two master/slave channels, SATA disks on numbered ports,
  // SCSI disks in the enclosure (0 of the controller), each in a slot of
  // its own there.
  const uint32_t ata = 0, sata = kDiskNumbered, scsi = kDiskNumbered | kDiskScsi | kDiskInEnclosure;
  p.disks = {
      MakeDisk(0x10001, 0, 0, "WDC WD2500JB-00GVA0", "WD-WCAL72281054", "08.02D08", 488397168, 13, ata, 0x0F),
      MakeDisk(0x10002, 0, 1, "Maxtor 6Y160P0", "Y43B2VXE", "YAR41BW0", 320173056, 12, ata, 0x0F),
      MakeDisk(0x10003, 1, 0, "ST3500630AS", "9QG0KX4T", "3.AAK", 976773168, 16, ata, 0xCF),
      MakeDisk(0x10004, 2, 0, "ST3500630AS", "9QG0KY1B", "3.AAK", 976773168, 16, sata, 0xCF),
      MakeDisk(0x10005, 3, 0, "HDS722580VLSA80", "VN6R3BC3C0TJ1D", "V32OA63A", 160836480, 15, sata, 0x0F),
      MakeDisk(0x10006, 4, 2, "ST373455SS", "3LQ0XF2K", "0002", 143374744, 16, scsi, 0x3F),
      MakeDisk(0x10007, 5, 0, "ST373455SS", "3LQ0XG7M", "0002", 143374744, 16, scsi, 0x3F),
      MakeDisk(0x10008, 5, 1, "MAX3147RC", "DQ04P6A00HBW", "5205", 287277984, 16, scsi, 0x3F),
  };
  p.disks[4].spare = true;
  // SMART data of the ATA disks: healthy, at a comfortable temperature.
  uint64_t hours = 8760;
  for (auto& d : p.disks) {
    if (d.locationFlags & kDiskScsi) {
      d.smartSupported = d.smartEnabled = false;
      d.powerOnMinutes = hours * 60;
      d.logValues = {{0x0305, 0x3A5F1C2000ull}, {0x0205, 0x1C2E8F0000ull}, {0x0300, 12}, {0x0303, 12},
                     {0x0500, 0},                {0x0600, 3}};
      hours += 2500;
      continue;
    }
    int temp = 30 + int(d.id & 7);
    d.smart = {
        {1, 0x000F, 200, 200, 0, 51},   {3, 0x0003, 180, 178, 5600, 21}, {4, 0x0032, 100, 100, 112, 0},
        {5, 0x0033, 200, 200, 0, 140},  {7, 0x000E, 200, 200, 0, 51},    {9, 0x0032, 88, 88, hours, 0},
        {10, 0x0012, 100, 100, 0, 51},  {12, 0x0032, 100, 100, 110, 0},  {194, 0x0022, 117, 100, uint64_t(temp), 0},
        {197, 0x0012, 200, 200, 0, 0},  {198, 0x0010, 200, 200, 0, 0},
    };
    hours += 3100;
  }
  m.nextDiskId = 0x10009;

  Array mirror;
  mirror.id = 0x1000001;
  mirror.name = "Mirror";
  mirror.type = kRaid1;
  mirror.stripe = 0;
  mirror.members = {0x10003, 0x10004};
  mirror.memberSectors = 976773168 - 976773168 % 2048;
  mirror.sectors = mirror.memberSectors;
  mirror.cache = 2;
  mirror.os1 = 2;
  mirror.os2 = 0;
  Array data;
  data.id = 0x1000002;
  data.name = "Data";
  data.type = kRaid5;
  data.stripe = 7;
  data.members = {0x10006, 0x10007, 0x10008};
  data.memberSectors = 143374744 - 143374744 % 2048;
  data.sectors = data.memberSectors * 2;
  data.cache = 1;
  data.os1 = 2;
  data.os2 = 1;
  p.arrays = {mirror, data};
  m.nextArrayId = 0x1000003;

  m.ports = {ide, usb, p};
  return m;
}

}  // namespace hardware
