// Stands in for the Win32 profile (INI file) functions with the meaning the
// system relies on: sections and keys match without regard to case, the
// first match wins, a missing file reads as empty, values and defaults are
// trimmed and lose one pair of surrounding quotes, lists come back as
// NUL-separated names ending in an extra NUL. Every write replaces the file
// atomically (the new text goes to "<file>.tmp", which is then renamed over
// the file), so another process reads either the old or the new file, never
// half of one. Writers of every process take turns on an flock of that
// temporary file, and one killed halfway leaves only that file, which the
// next write takes over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// section null: the section names; key null: the keys of the section;
// else the value or the default. Returns the characters copied, without the
// final NUL(s); size - 1 (size - 2 for lists) when the buffer was too small.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                                 uint32_t size, const char* file);
// The value read as a decimal integer (leading digits, optional sign), or
// the default when the key is missing.
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);
uint32_t GetPrivateProfileSectionNames(char* buf, uint32_t size, const char* file);
// The "key=value" lines of a section, NUL-separated, ending in an extra NUL.
uint32_t GetPrivateProfileSection(const char* section, char* buf, uint32_t size, const char* file);
// key null deletes the section, value null deletes the key; false when the
// file cannot be written (or section is null).
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);

// Convenience forms over the same rules.
std::string ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& def = "");
std::vector<std::string> ReadProfileSectionNames(const std::string& file);
std::vector<std::string> ReadProfileKeys(const std::string& file, const std::string& section);

}  // namespace os
