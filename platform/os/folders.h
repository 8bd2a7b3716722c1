// Stands in for GetModuleFileName / GetWindowsDirectory / GetTempPath.
// The "Windows folder" is ZEM_WINDOWS_DIR when set, else a folder "windows"
// beside the programs; it holds the data files by default, the registry and
// service stand-in files, and the runtime folder for locks, events and pipes.
#pragma once

#include <string>
#include <vector>

namespace os {

// Folder of the running executable, with a trailing '/'.
std::string GetProgramFolder();
// Full path of the running executable.
std::string GetProgramPath();
// The Windows-folder stand-in, without a trailing '/'; created on first use.
std::string GetWindowsFolder();
// Owner-only folder under the Windows folder for lock files, events, pipes.
std::string GetRuntimeFolder();

bool FolderExists(const std::string& path);
bool FileExists(const std::string& path);
// Stands in for FindFirstFile / FindNextFile with "*SUFFIX": the names of
// the entries of the folder (files and folders alike) that end with suffix,
// in name order (byte order) so that every caller sees the same list. Empty
// when the folder cannot be read.
std::vector<std::string> ListFolder(const std::string& folder, const std::string& suffix);
// Creates the folder and its parents; mode applies to the folders created.
bool CreateFolders(const std::string& path, unsigned mode = 0755);

}  // namespace os
