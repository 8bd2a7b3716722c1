// The enclosure library's configuration files: "baymon.conf" in the
// program folder is the active one, read once at start; the folder may hold
// further "*.conf" files, one per kind of enclosure. The settings page lists
// them, marks the one whose first two lines match the active file's, and
// makes a listed one active by copying it over "baymon.conf".
#pragma once

#include <string>

#include <tinyxml.h>

#include "engine/base/locks.h"
#include "pages/page_outcome.h"

namespace pages {

// Held while the folder is searched and while the active file is replaced.
engine::CriticalSectionHolder& EnclosureConfigLock();

// The folder of the files: the program folder, or another one a test sets
// (an empty folder restores the program folder). Ends with '/'.
std::string EnclosureConfigFolder();
void SetEnclosureConfigFolder(const std::string& folder);

// -1 when either file cannot be opened; 1 when the first two lines of both
// (line ends included) are equal; 0 otherwise.
int CompareFirstTwoLines(const std::string& a, const std::string& b);

// Appends "SAFTE" to parent: one "file" per candidate in name order, with
// "description", "filepath" and "flag" ("1" for the one that matches the
// active file), and the "N/A" entry when none is listed or none matches.
void ListSafteConfigFiles(TiXmlElement* parent);

// The "SetSAFTE" command: makes the candidate named by the "saftefile"
// value the active file. The outcome is the message the settings page
// shows; a refusal or a failed copy leaves "baymon.conf" as it was.
Outcome SetSafteConfigFile(const std::string& chosen);

}  // namespace pages
