// Call journal and failure injection of the simulated device library, for
// tests. The enclosure library (libbaymon.so) writes to the same journal and
// obeys the same failure table.
//
// Journal lines: one per zem_* or zem_baymon_* call, the call name followed
// by its arguments separated by single blanks. Device ids are written as
// 0x%x, state codes, flags, counts, indexes and lengths in decimal, paths and
// names as given, e.g.
//   zem_dev_init \\.\scsi2: 1
//   zem_set_array_state 0x1000002 8
//   zem_get_logical_devices 32
//   zem_get_device_info_v4 0x10003
//   zem_create_array_v3 type=3 count=3 block=0x7 options=0x4 capacity=0 sector=0 ids=0x10001,0x10002,0x10005 name=R5
//   zem_baymon_set_status 0 3 0x100                   (controller, slot, bits in hex)
// Record arguments are written as the fields that matter (see each call in
// zemdev.cpp); a create request (all create, transform and capacity calls)
// as every field the library decoded, each from its own offset: the count
// byte as written, the capacity field as written (none in the 136-byte
// form, sector only in the 380-byte form), the name last. Buffers are not
// written, except the pass-through commands:
//   zem_ide_pass_through 0x10001 D0 00 00 4F C2 A0 B0 01 01
//     (features, count, LBA low, mid, high, device, command, protocol,
//     sectors: every register in hex)
//   zem_scsi_passthrough 0x10006 1 4d00400000000000fc00 252
//     (direction, the CDB in hex, the transfer length, and for data out the
//     data in hex, such as MODE SELECT's parameter list)
// When the environment variable ZEM_JOURNAL names a file, every line is also
// appended to it at once (O_APPEND, one write per line), so tests of whole
// processes can read what a running ctlagent asked.
//
// Failure injection: a matching call returns the given result without doing
// anything (it is still journaled). Calls that return a device id return the
// result as an unsigned 32-bit value. Whole-process tests set the
// environment variable ZEM_FAIL to a comma list of call[@0xID]=result, e.g.
//   ZEM_FAIL=zem_set_array_state@0x1000002=-1,zem_baymon_init=-1
// A ":n" after the call (and its device) fails only the n-th matching call,
// e.g. zem_i2c_transaction:3=-1 lets two pass and fails the third.
// The pass-through calls also match a name with the command in upper-case
// hex: zem_ide_pass_through#EC (the ATA command register),
// zem_scsi_passthrough#4D (the CDB's operation code).
// read at zem_dev_init (and at zem_baymon_init when no zem_dev_init came first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemdev {

// The in-process journal, oldest line first. It keeps lines only once a
// test asked for them: the environment variable ZEM_JOURNAL_KEEP (not "0",
// set for every unit test by the test build), KeepJournal(true), or a
// ClearJournal, which empties it and keeps what follows.
std::vector<std::string> JournalLines();
void ClearJournal();
void KeepJournal(bool keep);
// Makes the named call fail with result. deviceId 0 matches any device;
// times -1 fails for ever, n > 0 the next n matching calls.
void InjectFailure(const std::string& call, int result, uint32_t deviceId = 0, int times = -1);
// Makes only the n-th matching call from now on (n >= 1) fail with result.
void InjectFailureAt(const std::string& call, int result, int n, uint32_t deviceId = 0);
void ClearFailures();

}  // namespace zemdev
