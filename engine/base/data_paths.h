// The data folder shared by every instance and the paths of the data files
// in it, settled once at start-up (after CreateFileMutexes) and read-only
// afterwards. Before InitDataFilePaths every path is empty.
#pragma once

#include <string>

namespace engine {

// Resolves the data folder ("EventLogPath" of DrvSvr.ini, else the Windows
// folder; a stored folder that does not exist is replaced by the Windows
// folder, which is written back) and fills the path table. instanceName is
// the instance's section in DrvSvr.ini and names its event log.
void InitDataFilePaths(const std::string& instanceName);

const std::string& DataFolder();        // without a trailing '/'
const std::string& EventLogFile();      // <data>/zem_<instance>.log
const std::string& EventSpoolFile();    // <data>/zem_<instance>.spool: the device event in flight
const std::string& RecordFile();        // <data>/zemrec.bin
const std::string& UsersFile();         // <data>/zemuser.dat
const std::string& MailSettingsFile();  // <data>/zemmailset.dat
const std::string& TasksFile();         // <data>/zemtask.dat
const std::string& BiosImageFile();     // <data>/zembios.bin
const std::string& EnclosureConfigFile();  // <program folder>/baymon.conf

// ctlagent's own DrvSvr.ini, beside the programs. Tests point it elsewhere
// with SetDrvSvrIniFile (an empty path restores the default).
std::string DrvSvrIniFile();
void SetDrvSvrIniFile(const std::string& path);
// ctlagent never creates DrvSvr.ini (the configuration library does): the
// file counts only when it exists and can be opened for reading and writing.
bool DrvSvrIniUsable(const std::string& file);

}  // namespace engine
